# Helpers of the install script (include()d by the install rules of cmake/QxHsa.cmake and by
# the packages' pre-build script, cmake/QxPackageModes.cmake).

# The installed RPATH of a shipped binary: the installed library
# directory itself, PREFIX/LIBDIR, normalised. A prefix that is not absolute would make the
# loader search relative to the working directory, and one with a colon would split into
# several entries: both are refused, as is a directory longer than the ROOM the binaries
# were linked with.
function(qx_installed_rpath out prefix libdir room)
  if(NOT IS_ABSOLUTE "${prefix}")
    message(FATAL_ERROR "The install prefix \"${prefix}\" is not an absolute path.")
  endif()
  cmake_path(SET dir NORMALIZE "${prefix}/${libdir}")
  string(REGEX REPLACE "/+$" "" dir "${dir}")
  if(dir MATCHES "[:;]")
    message(FATAL_ERROR "The library directory \"${dir}\" has a colon or semicolon in it.")
  endif()
  string(LENGTH "${dir}" length)
  if(length GREATER room)
    message(FATAL_ERROR "The library directory \"${dir}\" is longer than ${room} characters.")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# Makes DIR and each missing directory above it 0755, whatever the umask (file(INSTALL) and
# file(MAKE_DIRECTORY) leave the modes of the directories they make to it). Directories that
# exist are left as they are: they are not the tool set's to change.
function(qx_make_install_dir dir)
  cmake_path(SET dir NORMALIZE "${dir}")
  string(REGEX REPLACE "/+$" "" dir "${dir}")
  set(missing "")
  while(NOT dir STREQUAL "" AND NOT EXISTS "${dir}")
    list(PREPEND missing "${dir}")
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    qx_chmod_install_dir("${path}")
  endforeach()
endfunction()

# Gives the directory DIR the mode of every directory the tool set installs, 0755.
function(qx_chmod_install_dir dir)
  file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
