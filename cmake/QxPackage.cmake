# Debian packages of the tool set (cpack -G DEB in the build tree, or the "package" target):
#   qxhsa-tools     the nine tools, their man pages, bash completion and manifest entries
#   qxhsa-platform  the emulated platform: the six libraries in the private library
#                   directory, hsaplatform and its man page, the libraries' manifest entries
# Both install under /usr. Dependencies on system packages are computed from the binaries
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
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools platform)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME qxhsa-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "qxhsa-platform (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"command-line tools of the HSA host agent
The administrator tools that link a server's host operating system with its Korvo
baseboard management controller through the HSA host agent: Triage diagnostic
collection (Invoke-TriageCollection), TLS client certificate provisioning
(Invoke-HSAPKIHelper), controller hard reset (Invoke-KorvoHardReset), full power
cycle (Invoke-ACPowerCycle), agent status and periodic SMART log switch (qxhsacfg),
raw IPMI passthrough (kcsrelay) and the agent's script utilities qxhosmicli,
hsasmartlog and hsamutlogger. Each tool checks its own executable and libraries
against an integrity manifest before it runs.")

set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME qxhsa-platform)
set(CPACK_COMPONENT_PLATFORM_DESCRIPTION
"emulated platform for the HSA host agent tools
Stand-ins for the agent support library, the BMC command library, the BIOS library,
the agent crypto library and the ESXi management libraries, answering from one
emulated world (agent service, Korvo controller, BIOS) kept in a platform directory,
and hsaplatform to inspect and change it. The libraries live in a private directory
searched only by the HSA host agent tools, so they never stand in for a vendor's.")

include(CPack)
