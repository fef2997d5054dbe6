// hsamutlogger: adds one entry, a feature name and an optional details text, to the agent's
// usage (MUT) log. Prints nothing; exits 0 when the entry was logged, else -1.
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxsupapi.h"

int main(int argc, char **argv) {
  s32 st = QXHSAIntegrityCheck();
  if (st != 0) {
    return st;
  }
  const int argCount = argc - 1;
  if (argCount != 1 && argCount != 2) {
    return -1;
  }
  const astring *pDetails = (argCount == 2) ? argv[2] : NULL;
  return QXHSAExitStatus((SMlogHSAMUTMessages(argv[1], pDetails) == 0) ? 0 : -1);
}
