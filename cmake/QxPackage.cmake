# Debian packages of the tool set (cpack -G DEB in the build tree, or the "package" target):
#   qxhsa-tools     the nine tools, their man pages, bash completion and manifest entries
#   qxhsa-platform  the emulated platform: the six libraries in the private library
#                   directory, hsaplatform and its man page, the libraries' manifest entries,
#                   the maintainer scripts that lay out (and on purge take away) what the
#                   agent's installation would on a host
# Both install under /usr, each with its documentation directory (qx_debian_package). One
# more package is one more install component, one qx_debian_package call and its
# description (CPACK_COMPONENT_<COMPONENT>_DESCRIPTION), all before include(CPack) below.
# Dependencies on system packages are computed from the binaries
# with dpkg-shlibdeps. The platform libraries have no shlibs information for it to map them
# to a package (they live in a private directory, not the system's), so the tools package
# names its dependency on the platform package of the very same version explicitly; the
# build tree's lib/ is given to dpkg-shlibdeps only so that it can find those libraries.

# Packaging and installing take the build tree as it is: the install step never starts a
# build (CPack's preinstall step would otherwise rebuild every out-of-date target first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxhsa)
set(CPACK_PACKAGE_VENDOR "HSA host agent tools maintainers")
set(CPACK_PACKAGE_CONTACT "HSA host agent tools maintainers <qxhsa-maintainers@example.org>")
# Packages built from the project's own tree carry a Debian revision, with a Debian changelog
# of their own: 0qxhsa1, a revision below any that Debian would give (0) followed by the
# builder's own count, as distributions mark packages that never came through Debian.
set(QXHSA_DEB_REVISION 0qxhsa1)
set(QXHSA_DEB_VERSION ${PROJECT_VERSION}-${QXHSA_DEB_REVISION})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_VERSION ${QXHSA_DEB_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QXHSA_RUNTIME_PERMISSIONS})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QxPackageModes.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The source name is the private library directory's, lib/qxhsa, the one directory the
# binaries' RPATH names.
set(CPACK_DEBIAN_PACKAGE_SOURCE qxhsa)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

# qx_debian_package(COMPONENT PACKAGE): the component becomes the Debian package PACKAGE,
# with /usr/share/doc/PACKAGE holding the project's README, the machine-readable copyright
# and the Debian changelog (gzip -9n, as dh_compress makes it).
set(QXHSA_DEB_DIR ${PROJECT_SOURCE_DIR}/cmake/debian)
configure_file(${QXHSA_DEB_DIR}/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
qx_gzip(${CMAKE_BINARY_DIR}/debian/changelog.Debian ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_target(qxhsa-deb-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
function(qx_debian_package component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${package})
  qx_install_dir(${docdir} ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QXHSA_DEB_DIR}/copyright
                ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${docdir} COMPONENT ${component} PERMISSIONS ${QXHSA_DATA_PERMISSIONS})
endfunction()

set(CPACK_COMPONENTS_ALL "")

# Descriptions: a summary line, then paragraphs of lines within 80 columns.
qx_debian_package(tools qxhsa-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "qxhsa-platform (= ${QXHSA_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"command-line tools of the HSA host agent
The administrator tools that link a server's host operating system with its
Korvo baseboard management controller through the HSA host agent: Triage
diagnostic collection (Invoke-TriageCollection), TLS client certificate
provisioning (Invoke-HSAPKIHelper), controller hard reset
(Invoke-KorvoHardReset), full power cycle (Invoke-ACPowerCycle), agent status
and periodic SMART log switch (qxhsacfg), raw IPMI passthrough (kcsrelay) and
the agent's script utilities qxhosmicli, hsasmartlog and hsamutlogger. Each
tool checks its own executable and libraries against an integrity manifest
before it runs.
.
The tools run on the emulated platform of qxhsa-platform: the agent service,
the BIOS calling interface and the VMware management API always answer from
its emulated world; the controller and the SMBIOS table are the host's own or
emulated as the platform's scenario keys controller.transport and
bios.smbios.source say. Every call a tool made into the platform is recorded:
hsaplatform show journal lists them.")

qx_debian_package(platform qxhsa-platform)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_EXTRA
    ${QXHSA_DEB_DIR}/qxhsa-platform/postinst ${QXHSA_DEB_DIR}/qxhsa-platform/postrm)
set(CPACK_DEBIAN_PLATFORM_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
"emulated platform for the HSA host agent tools
Stand-ins for the agent support library, the BMC command library, the BIOS
library, the agent crypto library and the ESXi management libraries,
answering from one emulated world (agent service, Korvo controller, BIOS)
kept in a platform directory, /var/lib/qxhsa-platform, and hsaplatform to
inspect and change it. The libraries live in a private directory searched
only by the HSA host agent tools, so they never stand in for a vendor's.
.
The agent service, the BIOS calling interface and the VMware management API
are always emulated; the controller (the model, or the kernel's IPMI device)
and the SMBIOS table (the scenario's, or the firmware's) follow the scenario
keys controller.transport and bios.smbios.source. What the tools did is in
the platform's journal: hsaplatform show journal. The package lays
out /etc/cim/varden/sysmgmt/HSA, the directory of the controller's client key
store; purging it removes that key store and the platform directory.")

include(${CMAKE_CURRENT_LIST_DIR}/QxAnsiblePackage.cmake)
include(CPack)
