// The terms text that a fresh platform directory holds as install/ini/triageEula.txt.
namespace qxw {
// A const object at namespace scope has internal linkage by default. This extern declaration ahead
// of the definition makes the pointer visible to world.cpp, where InitPlatformDir writes the text
// into a directory that has no terms file yet.
extern const char *const kDefaultTermsText;
const char *const kDefaultTermsText =
    "TRIAGE SERVICE TERMS OF USE\n"
    "\n"
    "By accepting these terms you allow the HSA host agent to send diagnostic collections\n"
    "of this server, which may hold its configuration, hardware inventory and logs, to the\n"
    "Triage service for analysis. The collections are used only to diagnose and support\n"
    "this server and are kept no longer than that requires.\n"
    "\n"
    "You may withdraw this acceptance at any time by removing it from the agent's\n"
    "configuration; no further collection is then uploaded until the terms are accepted\n"
    "again.\n";
}  // namespace qxw
