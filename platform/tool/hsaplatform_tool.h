// The commands of hsaplatform that live in files of their own, and the one way its commands
// report a failure.
#ifndef QX_HSAPLATFORM_TOOL_H
#define QX_HSAPLATFORM_TOOL_H

#include <string>

// Prints "hsaplatform: <line>" on standard error (standard output carries only what a
// command shows, so that it can be redirected into a file) and returns 1, the exit status.
int HsaPlatformFail(const std::string &line);

int HsaPlatformProvisionPassword(int argc, char **argv);  // provision_password.cpp
int HsaPlatformSmbios(int argc, char **argv);             // smbios_list.cpp
int HsaPlatformBmc(int argc, char **argv);                // bmc.cpp
int HsaPlatformStatus(int argc, char **argv);             // status.cpp
// The status lines of the platform directory; 1 after HsaPlatformFail when the scenario is
// unusable.
int HsaPlatformPrintStatus();

#endif
