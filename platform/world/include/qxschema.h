// The scenario's schema: one row per key (path, type, default, meaning, the libraries that
// read it). The default scenario is built from it, a scenario is checked against it where it
// is read and where it is written, and the key tables of platform/README.md are generated from
// it (hsaplatform keys). Internal to platform/. Nothing here throws.
#ifndef QXSCHEMA_H
#define QXSCHEMA_H

#include <stddef.h>

#include <string>
#include <string_view>

#include "qxworld.h"

// Exported from libqxsupt.so.4, which carries the one world of a process for the other
// platform libraries and the tests; every other symbol of the world stays hidden.
#pragma GCC visibility push(default)
namespace qxw {

// What a key's value may be: one or more kinds, optionally as a list or one per call.
enum ScenarioKind : unsigned {
  QXW_BOOL = 1u << 0,      // true or false
  QXW_WHOLE = 1u << 1,     // a whole number
  QXW_NUMBER = 1u << 2,    // a number, fractions allowed
  QXW_TEXT = 1u << 3,      // a text
  QXW_HEX = 1u << 4,       // a text of hex bytes separated by blanks ("c0 bf 01")
  QXW_NULL = 1u << 5,      // null
  QXW_OBJECT = 1u << 6,    // an object of the keys below this one
  QXW_LIST = 1u << 7,      // or an array of the kinds above
  QXW_PER_CALL = 1u << 8,  // or an array of them used one element per call, the last repeating
};

// The range a row's numbers have unless it gives its own.
inline constexpr long long kScenarioWholeMin = -2147483647LL - 1;
inline constexpr long long kScenarioWholeMax = 2147483647LL;

// A key of the scenario. A path segment in angle brackets is a placeholder: "<call>" an
// exported platform call, "<type>" an upload request type name, "<n>" a structure type
// (0..255), "<bytes>" request bytes in hex, "<name>" any name.
typedef struct _ScenarioKey_ {
  const char *pPath;
  unsigned kinds;
  const char *pDefault;  // JSON text of the default, or null when the key is absent by default
  const char *pAbsent;   // with no default: what the world does without it
  const char *pMeaning;
  const char *pReadBy;  // the libraries that read it
  // The numbers the key's readers take (a whole number, or a number where fractions are
  // allowed), bounds included: a value outside is refused like a value of another type.
  // Unless a row says otherwise, the range of the 32-bit status most readers take.
  long long min = kScenarioWholeMin;
  long long max = kScenarioWholeMax;
} ScenarioKey;

// Every key, in the order of the README's tables.
const ScenarioKey *ScenarioKeys(size_t *pCount);

// An exported call of a platform library.
typedef struct _PlatformCall_ {
  const char *pLib;
  const char *pName;
} PlatformCall;

// Words for a row's kinds ("whole number, per call").
std::string ScenarioKindText(unsigned kinds);

// Every exported call, the names that faults.<call> and the guard accept.
const PlatformCall *PlatformCalls(size_t *pCount);
bool IsPlatformCall(std::string_view name);

// Checks every key of `scenario` (a file's own values, before the defaults are merged in):
// a key the schema does not know or a value of the wrong type is false, with
// "<key>: <what>" in *pError.
bool CheckScenarioKeys(const json &scenario, std::string *pError);

// Whether the schema holds the key path (dotted or a JSON pointer, as ValueAt takes it).
bool IsScenarioKey(std::string_view keyPath);

// The default scenario, built from the rows' defaults.
json SchemaDefaults();

// The Markdown table of the keys of one section ("agent", "controller", ...), as in
// platform/README.md.
std::string SchemaTable(std::string_view section);

}  // namespace qxw
#pragma GCC visibility pop

#endif
