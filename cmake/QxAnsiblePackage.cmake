# Debian package qxhsa-ansible: the varden.hsa Ansible collection (ansible/) as
# "ansible-galaxy collection build" makes it, unpacked where Debian's ansible-core looks for
# collections, /usr/share/ansible/collections. The collection runs on the control node and
# calls the tools on the managed hosts, so the package needs ansible-core, not the tools, and
# is the same for every architecture. Without ansible-galaxy (ansible-core, which make deps
# installs) the package is left out of the build.
find_program(QXHSA_ANSIBLE_GALAXY ansible-galaxy)
if(NOT QXHSA_ANSIBLE_GALAXY)
  message(STATUS "ansible-galaxy not found: no qxhsa-ansible package")
  return()
endif()

set(collection_src ${PROJECT_SOURCE_DIR}/ansible/ansible_collections/varden/hsa)
file(STRINGS ${collection_src}/galaxy.yml collection_version REGEX "^version: ")
string(REGEX REPLACE "^version: *" "" collection_version "${collection_version}")
file(GLOB_RECURSE collection_files CONFIGURE_DEPENDS ${collection_src}/*)
list(FILTER collection_files EXCLUDE REGEX "/tests/output/|/__pycache__/")
set(collection_out ${CMAKE_BINARY_DIR}/ansible)
set(collection_tarball ${collection_out}/varden-hsa-${collection_version}.tar.gz)
set(collection_tree ${collection_out}/tree)
# ansible-galaxy keeps its own files under ANSIBLE_HOME: the build tree's, not the builder's.
add_custom_command(
  OUTPUT ${collection_tarball} ${collection_tree}/MANIFEST.json
  COMMAND ${CMAKE_COMMAND} -E env ANSIBLE_HOME=${collection_out}/home PYTHONDONTWRITEBYTECODE=1
          ${QXHSA_ANSIBLE_GALAXY} collection build --force --output-path ${collection_out}
          ${collection_src}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${collection_tree}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${collection_tree}
  COMMAND ${CMAKE_COMMAND} -E chdir ${collection_tree} ${CMAKE_COMMAND} -E tar xzf
          ${collection_tarball}
  DEPENDS ${collection_files}
  COMMENT "Building the varden.hsa collection ${collection_version}")
add_custom_target(qxhsa-ansible-collection ALL DEPENDS ${collection_tarball})

set(collection_dest ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/varden/hsa)
qx_install_dir(${collection_dest} ansible)
install(DIRECTORY ${collection_tree}/ DESTINATION ${collection_dest} COMPONENT ansible
        FILE_PERMISSIONS ${QXHSA_DATA_PERMISSIONS}
        DIRECTORY_PERMISSIONS ${QXHSA_RUNTIME_PERMISSIONS})

qx_install_dir(${CMAKE_INSTALL_DATADIR}/lintian/overrides ansible)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/qxhsa-ansible/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qxhsa-ansible
        COMPONENT ansible PERMISSIONS ${QXHSA_DATA_PERMISSIONS})

qx_debian_package(ansible qxhsa-ansible)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_DEPENDS "ansible-core (>= 2.14), python3")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SUGGESTS "qxhsa-tools")
set(CPACK_DEBIAN_ANSIBLE_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_ANSIBLE_DESCRIPTION
"Ansible collection for the HSA host agent tools
The varden.hsa collection runs the HSA host agent tools on a fleet through
Ansible: agent status facts, the periodic SMART log switch, the agent's TLS
client certificate, Triage collections, full power cycles, controller hard
resets and raw IPMI requests, each tool's documented outputs and exit statuses
turned into ok, changed or failed, idempotent where the job has a state, with
check mode. The triage role makes a collection on every host and fetches each
to the control node under the host's name.
.
Install it on the control node; the managed hosts need qxhsa-tools.")
