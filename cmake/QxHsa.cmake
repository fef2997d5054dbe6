# Shared build helpers of the tool set.

# Adds every direct sub-folder of DIR, in name order. Each must have a CMakeLists.txt: a
# folder without one stops the configure step rather than drop out of the build unseen.
function(qx_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(NOT IS_DIRECTORY ${path})
      continue()
    endif()
    if(NOT EXISTS ${path}/CMakeLists.txt)
      message(FATAL_ERROR "${dir}/${child} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir}/${child})
  endforeach()
endfunction()

# Installed layout (administrator tools): the tools in sbin/, the emulated platform
# libraries in a private directory that no other program searches (they must never stand in
# for a vendor's library of the same name), the integrity manifest under share/.
#
# RPATH: a shipped binary is linked with QXHSA_TREE_RPATH, $ORIGIN/../lib for the build tree
# followed by slashes that make room for the installed value (the loader drops trailing
# slashes of an entry, so the padding names no other directory); the install then rewrites
# it in place to the installed library directory itself, PREFIX/lib/qxhsa, for the tools and
# the libraries alike (cmake/QxInstallScript.cmake). An absolute path, because $ORIGIN in an
# installed tool would follow a hard link of it to any directory, where a lookalike library
# beside the link would be loaded before the integrity check could refuse it. (CMake's own
# split of build and install RPATH is not used: it pads the build-tree RPATH with empty
# entries, which the loader takes for the current directory.)
set(QXHSA_INSTALL_LIBDIR lib/qxhsa)
set(QXHSA_INSTALL_MANIFESTDIR ${CMAKE_INSTALL_DATADIR}/qxhsa/manifest)
set(QXHSA_RPATH_ROOM 240)
string(LENGTH "$ORIGIN/../lib" length)
math(EXPR length "${QXHSA_RPATH_ROOM} - ${length}")
string(REPEAT "/" ${length} padding)
set(QXHSA_TREE_RPATH "$ORIGIN/../lib${padding}")
# Every installed mode is set, none left to the umask: the integrity check refuses a file or
# directory others than its owner can write, and a umask of 077 would hide the tools from the
# users that the man pages and the completion serve.
set(QXHSA_RUNTIME_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(QXHSA_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(QXHSA_DATA_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QXHSA_RUNTIME_PERMISSIONS})
# The RPATH is recorded as DT_RPATH, not DT_RUNPATH: the loader searches DT_RPATH before
# LD_LIBRARY_PATH (and for the libraries' own dependencies too), so a lookalike of a platform
# library in the library search path is never loaded in place of the tool set's own.
add_link_options(LINKER:--disable-new-dtags)

# Integrity manifest: one file per shipped binary under share/qxhsa/manifest, named after
# the binary and holding its SHA-256 digest in hex. The build tree's entry is rewritten
# every time the target is linked; cmake --install writes the installed tree's own.
set(QXHSA_MANIFEST_DIR ${CMAKE_BINARY_DIR}/share/qxhsa/manifest)
file(MAKE_DIRECTORY ${QXHSA_MANIFEST_DIR})

# Debug information in separate files, as Debian's debug-symbol packages keep it: a binary
# with a manifest entry is stripped right after it is linked (its .comment, the compilers'
# version strings, too, as Debian's packaging tools remove it) and keeps a debug link
# (.gnu_debuglink, with the CRC of the debug file) to .debug/NAME.debug beside it, where gdb
# and valgrind look. The build tree's binaries are then the lean files a package ships, and
# the integrity check reads no debug information at every start. Off in the sanitizer
# presets, whose reports read the line tables inside the binaries.
option(QXHSA_SPLIT_DEBUG "Keep the debug information of shipped binaries in separate files" ON)
function(qx_split_debug target)
  if(NOT QXHSA_SPLIT_DEBUG)
    return()
  endif()
  set(dir "$<TARGET_FILE_DIR:${target}>/.debug")
  set(debug "${dir}/$<TARGET_FILE_NAME:${target}>.debug")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment --add-gnu-debuglink=${debug}
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The entry is written from the lean file, after its debug information went to its own.
function(qx_manifest target)
  qx_split_debug(${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DOUT_DIR=${QXHSA_MANIFEST_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/QxManifest.cmake
    VERBATIM)
endfunction()

# An install rule of COMPONENT that makes the directory DESTINATION (relative to the prefix)
# and the missing ones above it with mode 0755 before the files of the next rules go there.
# The prefix is checked first (qx_installed_rpath), so a prefix the RPATH cannot name stops
# the install before it writes anything.
function(qx_install_dir destination component)
  install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/QxInstallScript.cmake\")
    qx_installed_rpath(rpath \"\${CMAKE_INSTALL_PREFIX}\" \"${QXHSA_INSTALL_LIBDIR}\"
                       ${QXHSA_RPATH_ROOM})
    qx_make_install_dir(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}\")"
    COMPONENT ${component})
endfunction()

# Installs a target's binary into DESTINATION (relative to the prefix) in COMPONENT with
# fixed modes (programs 0755, libraries 0644), rewrites its RPATH to the installed library
# directory and, unless NO_MANIFEST, writes the manifest entry of the file as installed
# (after the rewrite). DESTDIR is honoured. The target joins the global list
# QXHSA_SHIPPED_TARGETS (tests/hardening checks each). A copy installed before (already
# rewritten) is removed first so that it is copied afresh.
# Usage: qx_install_binary(target KIND RUNTIME|LIBRARY DESTINATION dir FILE_NAME genex
#                          COMPONENT c [NO_MANIFEST] [EXTRA args...])
function(qx_install_binary target)
  cmake_parse_arguments(I "NO_MANIFEST" "KIND;DESTINATION;FILE_NAME;COMPONENT" "EXTRA" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QXHSA_TREE_RPATH}")
  set_property(GLOBAL APPEND PROPERTY QXHSA_SHIPPED_TARGETS ${target})
  set(dest "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${I_DESTINATION}/${I_FILE_NAME}")
  install(CODE "file(RPATH_CHECK FILE \"${dest}\" RPATH \"${QXHSA_TREE_RPATH}\")"
          COMPONENT ${I_COMPONENT})
  qx_install_dir(${I_DESTINATION} ${I_COMPONENT})
  qx_install_dir(${QXHSA_INSTALL_MANIFESTDIR} ${I_COMPONENT})
  install(TARGETS ${target} ${I_KIND} DESTINATION ${I_DESTINATION} COMPONENT ${I_COMPONENT}
          PERMISSIONS ${QXHSA_${I_KIND}_PERMISSIONS} ${I_EXTRA})
  set(rewrite "
    include(\"${PROJECT_SOURCE_DIR}/cmake/QxInstallScript.cmake\")
    qx_installed_rpath(rpath \"\${CMAKE_INSTALL_PREFIX}\" \"${QXHSA_INSTALL_LIBDIR}\"
                       ${QXHSA_RPATH_ROOM})
    file(RPATH_CHANGE FILE \"${dest}\" OLD_RPATH \"${QXHSA_TREE_RPATH}\"
         NEW_RPATH \"\${rpath}\")")
  if(NOT I_NO_MANIFEST)
    string(APPEND rewrite "
      include(\"${PROJECT_SOURCE_DIR}/cmake/QxManifest.cmake\")
      qx_write_manifest(\"${dest}\"
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QXHSA_INSTALL_MANIFESTDIR}\")")
  endif()
  install(CODE "${rewrite}" COMPONENT ${I_COMPONENT})
endfunction()

# Tool code and its tests, one rule. The code of tool NAME is the object library
# NAME-objects (its SOURCES, the file with main among them); a part that tests link without
# the rest is a module object library NAME-PART-objects (qx_add_tool_module), listed in the
# tool's MODULES (or a shared module such as qxhsa_smihelper). The executable NAME links
# those objects and a generated entry, NAME-entry.cpp, whose main only calls the tool's own:
# every source of NAME-objects is compiled with main renamed to ID_main, ID being NAME made a
# C identifier (Invoke-HSAPKIHelper: Invoke_HSAPKIHelper_main), so a test can run the tool's
# main in process. Each source is compiled once (once per build of a BIOS tool); a test links
# NAME-objects (and the modules it needs) and never compiles a tool's source itself. Object
# libraries carry their usage requirements, their modules' and the tool set's own helpers
# (USES: qxhsa_inipath, ...), not the platform libraries nor the integrity check and exit
# helpers: the executable links those (LIBS), and a test links the real ones or a fake of
# its own (tests/README.md).
# Object libraries are not carried on by linking: a test links each one it needs by name.

# Tool code is linked into executables only (the tools, the tests): compiled as executable
# code (-fPIE) as the tools always were, not as the library code (-fPIC) CMake gives an
# object library.
function(qx_executable_objects target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
endfunction()

# NAME-objects of SOURCES, with main renamed and the USES and MODULES it compiles against.
function(qx_tool_objects name)
  cmake_parse_arguments(T "" "" "SOURCES;MODULES;USES" ${ARGN})
  string(MAKE_C_IDENTIFIER ${name} id)
  add_library(${name}-objects OBJECT ${T_SOURCES})
  qx_executable_objects(${name}-objects)
  target_compile_definitions(${name}-objects PRIVATE main=${id}_main)
  target_link_libraries(${name}-objects PUBLIC qxhsa_headers ${T_MODULES} ${T_USES})
endfunction()

# A module of TOOL: the object library TOOL-PART-objects of SOURCES, compiled against (and
# carrying) USES and the include directories INCLUDES (relative to the tool's folder).
# Usage: qx_add_tool_module(TOOL PART SOURCES src... [INCLUDES dir...] [USES lib...])
function(qx_add_tool_module tool part)
  cmake_parse_arguments(M "" "" "SOURCES;INCLUDES;USES" ${ARGN})
  add_library(${tool}-${part}-objects OBJECT ${M_SOURCES})
  qx_executable_objects(${tool}-${part}-objects)
  target_link_libraries(${tool}-${part}-objects PUBLIC qxhsa_headers ${M_USES})
  list(TRANSFORM M_INCLUDES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  target_include_directories(${tool}-${part}-objects PUBLIC ${M_INCLUDES})
endfunction()

# The build-tree binary of a tool: an executable in bin/ of its generated entry, NAME-objects
# and MODULES, linked with LIBS, the integrity check and the opening of the standard
# descriptors, with its manifest entry. NAME-objects is made first (qx_tool_objects).
function(qx_tool_binary name)
  cmake_parse_arguments(T "" "" "MODULES;LIBS" ${ARGN})
  string(MAKE_C_IDENTIFIER ${name} id)
  set(entry ${CMAKE_CURRENT_BINARY_DIR}/${name}-entry.cpp)
  file(CONFIGURE OUTPUT ${entry} CONTENT "// Generated by qx_tool_binary: the entry of ${name}.
int ${id}_main(int argc, char **argv);
int main(int argc, char **argv) { return ${id}_main(argc, argv); }
" @ONLY)
  add_executable(${name} ${entry})
  target_link_libraries(${name} PRIVATE qxhsa_start qxhsa_integrity qxhsa_exit qxhsa_headers
                        ${name}-objects ${T_MODULES} ${T_LIBS})
  qx_manifest(${name})
endfunction()

# A deliverable tool: NAME-objects and its build-tree binary, installed into sbin/ in
# COMPONENT (default: tools) with its manifest entry, its man page and, when the completion
# file completes it, its bash completion.
# Usage: qx_add_tool(NAME [COMPONENT c] SOURCES src... [MODULES obj...] [USES lib...]
#                    LIBS lib...)
function(qx_add_tool name)
  cmake_parse_arguments(T "" "COMPONENT" "SOURCES;MODULES;USES;LIBS" ${ARGN})
  if(NOT T_COMPONENT)
    set(T_COMPONENT tools)
  endif()
  qx_tool_objects(${name} SOURCES ${T_SOURCES} MODULES ${T_MODULES} USES ${T_USES})
  qx_tool_binary(${name} MODULES ${T_MODULES} LIBS ${T_LIBS})
  qx_install_binary(${name} KIND RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
                    FILE_NAME "$<TARGET_FILE_NAME:${name}>"
                    COMPONENT ${T_COMPONENT})
  qx_install_man(${name} ${T_COMPONENT})
  qx_install_completion(${name} ${T_COMPONENT})
endfunction()

# Back-end of the delivered reset and power tools: ESXI (the BIOS library's ESXi kernel
# module over the management channel) or DIRECT (the BIOS library's calling interface).
set(QXHSA_BIOS_BACKEND ESXI CACHE STRING "Back-end of the delivered reset and power tools: ESXI or DIRECT")
set_property(CACHE QXHSA_BIOS_BACKEND PROPERTY STRINGS ESXI DIRECT)

# A reset or power tool: NAME, delivered, with the back-end QXHSA_BIOS_BACKEND selects, and
# NAME-direct, always with the direct back-end so that both are tested (a build-tree binary
# with its manifest entry, not installed). The sources choose the back-end by
# QXHSA_BIOS_BACKEND_ESXI, so each build has its own object library (NAME-objects,
# NAME-direct-objects); both get the tool folder's common/include.
# Usage: qx_add_bios_tool(NAME SOURCES src... [MODULES obj...] [USES lib...] LIBS lib...)
function(qx_add_bios_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;MODULES;USES;LIBS" ${ARGN})
  qx_add_tool(${name} SOURCES ${T_SOURCES} MODULES ${T_MODULES} USES ${T_USES} LIBS ${T_LIBS})
  qx_tool_objects(${name}-direct SOURCES ${T_SOURCES} MODULES ${T_MODULES} USES ${T_USES})
  qx_tool_binary(${name}-direct MODULES ${T_MODULES} LIBS ${T_LIBS})
  if(QXHSA_BIOS_BACKEND STREQUAL "DIRECT")
    target_compile_definitions(${name}-objects PRIVATE QXHSA_BIOS_BACKEND_ESXI=0)
  else()
    target_compile_definitions(${name}-objects PRIVATE QXHSA_BIOS_BACKEND_ESXI=1)
  endif()
  target_compile_definitions(${name}-direct-objects PRIVATE QXHSA_BIOS_BACKEND_ESXI=0)
  foreach(target ${name}-objects ${name}-direct-objects)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/common/include)
  endforeach()
endfunction()

# A program of the emulated platform (no integrity check of its own): installed into sbin/
# in the platform component with its man page and bash completion, without manifest entry.
function(qx_install_platform_program name)
  qx_install_binary(${name} KIND RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR}
                    FILE_NAME "$<TARGET_FILE_NAME:${name}>"
                    COMPONENT platform NO_MANIFEST)
  qx_install_man(${name} platform)
  qx_install_completion(${name} platform)
endfunction()

# Compresses IN into OUT with gzip -9n (no name, no time stamp: the same bytes at every
# build, as Debian's packaging tools compress documentation).
function(qx_gzip in out)
  add_custom_command(OUTPUT ${out} COMMAND sh -c "gzip -9n -c -- \"$0\" > \"$1\"" ${in} ${out}
                     DEPENDS ${in} VERBATIM)
endfunction()

# Installs man/NAME.8, compressed, into the manual's section 8 in COMPONENT.
function(qx_install_man name component)
  set(page ${CMAKE_BINARY_DIR}/man/${name}.8.gz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  qx_gzip(${PROJECT_SOURCE_DIR}/man/${name}.8 ${page})
  add_custom_target(${name}-man ALL DEPENDS ${page})
  qx_install_dir(${CMAKE_INSTALL_MANDIR}/man8 ${component})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT ${component}
          PERMISSIONS ${QXHSA_DATA_PERMISSIONS})
endfunction()

# The one bash completion file of the tool set, installed under the name of every command
# it completes (a "complete -F function NAME" line), where bash-completion loads it on the
# first completion of that command.
set(QXHSA_COMPLETION_FILE ${PROJECT_SOURCE_DIR}/completion/qxhsa-tools.bash)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QXHSA_COMPLETION_FILE})
function(qx_install_completion name component)
  file(STRINGS ${QXHSA_COMPLETION_FILE} lines REGEX "^complete -F [A-Za-z0-9_]+ ${name}$")
  if(lines)
    qx_install_dir(${CMAKE_INSTALL_DATADIR}/bash-completion/completions ${component})
    install(FILES ${QXHSA_COMPLETION_FILE}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${name} COMPONENT ${component} PERMISSIONS ${QXHSA_DATA_PERMISSIONS})
  endif()
endfunction()

# A platform shared library with its soname (libNAME.so.SOVERSION) and manifest entry,
# installed into the private library directory (component platform), where it finds the
# other platform libraries beside it. Its symbols are hidden but for those its interface
# header declares with default visibility (tests/exports compares the two).
# Usage: qx_add_platform_library(target OUTPUT_NAME name SOVERSION n SOURCES src... LIBS lib...)
function(qx_add_platform_library target)
  cmake_parse_arguments(L "" "OUTPUT_NAME;SOVERSION" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${L_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(L_SOVERSION)
    set_target_properties(${target} PROPERTIES SOVERSION ${L_SOVERSION} VERSION ${L_SOVERSION})
  endif()
  target_link_libraries(${target} PRIVATE qxhsa_headers ${L_LIBS})
  qx_manifest(${target})
  qx_install_binary(${target} KIND LIBRARY DESTINATION ${QXHSA_INSTALL_LIBDIR}
                    FILE_NAME "$<TARGET_SONAME_FILE_NAME:${target}>"
                    COMPONENT platform EXTRA NAMELINK_SKIP)
endfunction()
