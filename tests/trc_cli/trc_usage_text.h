// The collection tool's usage text, byte for byte, for the option tests in and out of process.
#ifndef TRC_USAGE_TEXT_H
#define TRC_USAGE_TEXT_H

#include <string>

namespace trccli {

// Supplies the whole help output for full string comparison, so a single changed blank or newline
// fails the tests that use it. Neighbouring literals join without a separator, which means that
// output lines end only at a "\n" and a sentence split over two literals stays one line. The blank
// after "[--help/-h]" belongs to the text, as do the first and last newlines, so it is compared
// without Msg.
inline const std::string kUsage =
    "\n"
    "Usage: Invoke-TriageCollection [options]\n"
    "\n     Invoke-TriageCollection\n"
    "            Download Triage Collection to the default location.\n"
    " options:\n"
    "      [--help/-h] \n"
    "            To display the help content.\n"
    "      [--filepath/-f] <Destination directory>\n"
    "            Use this option to download Triage Collection to the user specified directory. "
    "This option can not be used with any other options.\n"
    "      [--upload/-u] \n"
    "            Use this option for uploading Triage Collection to Varden Triage server. This "
    "option does not save the collection locally.\n"
    "            Upload option requires host operating system internet connectivity. Proxy "
    "details can be provided using proxy and username options.\n"
    "      [--proxy/-p] <proxyip:port>\n"
    "            Optional parameter used with upload option. Use this option to enter proxy "
    "server IP and port number.\n"
    "      [--id/-i] <username>\n"
    "            Optional parameter used with upload option. Use this option to enter proxy "
    "username as parameter and password at the Command Line Interface (CLI).\n"
    "\n";

}  // namespace trccli

#endif
