# CPack pre-build script: every directory of the staged packages 0755. CPack makes the top
# of each staging tree (usr/) itself, under the umask; the install rules give every other
# directory and file its mode.
include(${CMAKE_CURRENT_LIST_DIR}/QxInstallScript.cmake)
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    qx_chmod_install_dir("${entry}")
  endif()
endforeach()
