// The emulated platform of a fuzz target: a private platform directory (removed at exit),
// and the scenario replaced between inputs. The OS log of the platform is faulted, so that
// no input reaches the machine's system log; the tools' code does not depend on it.
#ifndef QXFUZZ_PLATFORM_H
#define QXFUZZ_PLATFORM_H

#include <string>

#include "qxworld.h"

namespace qxfuzz {

// Lays out the private platform directory (QXHSA_PLATFORM_DIR) and, with `enterWork`, makes
// its work/ directory the current one. Call once, before any platform call.
void PlatformInit(bool enterWork = false);
// The private directory's path of `rel`.
std::string PlatformFile(const std::string &rel);
// Replaces the scenario by `scenario` (merged over the default scenario by the world, with
// the OS log fault added) and starts the world afresh.
void SetScenario(qxw::json scenario);
// A text as a JSON string value: bytes 0x80..0xFF stand for the characters U+0080..U+00FF.
std::string Latin1ToUtf8(const std::string &bytes);

}  // namespace qxfuzz

#endif
