# Shared build helpers of the tool set.

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order.
function(qx_add_subdirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Integrity manifest: one file per shipped binary under share/qxhsa/manifest, named after
# the binary and holding its SHA-256 digest in hex. The build tree's entry is rewritten
# every time the target is linked; cmake --install writes the installed tree's own.
set(QXHSA_MANIFEST_DIR ${CMAKE_BINARY_DIR}/share/qxhsa/manifest)
file(MAKE_DIRECTORY ${QXHSA_MANIFEST_DIR})

function(qx_manifest target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${target}> -DOUT_DIR=${QXHSA_MANIFEST_DIR}
            -P ${PROJECT_SOURCE_DIR}/cmake/QxManifest.cmake
    VERBATIM)
endfunction()

# A deliverable tool: an executable in bin/, linked with the integrity check, with its
# manifest entry. Usage: qx_add_tool(NAME SOURCES src... LIBS lib...)
function(qx_add_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qxhsa_integrity qxhsa_headers ${T_LIBS})
  qx_manifest(${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  install(CODE "include(${PROJECT_SOURCE_DIR}/cmake/QxManifest.cmake)
    qx_write_manifest(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/$<TARGET_FILE_NAME:${name}>\"
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/qxhsa/manifest\")")
endfunction()

# A platform shared library with its soname (libNAME.so.SOVERSION) and manifest entry.
# Usage: qx_add_platform_library(target OUTPUT_NAME name SOVERSION n SOURCES src... LIBS lib...)
function(qx_add_platform_library target)
  cmake_parse_arguments(L "" "OUTPUT_NAME;SOVERSION" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${L_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${L_OUTPUT_NAME})
  if(L_SOVERSION)
    set_target_properties(${target} PROPERTIES SOVERSION ${L_SOVERSION} VERSION ${L_SOVERSION})
  endif()
  target_link_libraries(${target} PRIVATE qxhsa_headers ${L_LIBS})
  qx_manifest(${target})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
  install(CODE "include(${PROJECT_SOURCE_DIR}/cmake/QxManifest.cmake)
    qx_write_manifest(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_SONAME_FILE_NAME:${target}>\"
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/qxhsa/manifest\")")
endfunction()
