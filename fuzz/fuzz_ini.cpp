// Fuzz target: the support library's INI files. The input is an INI file's text and a few
// operations on it through the library's read and write calls. Properties: no crash, a file
// that does not parse is never rewritten, a value written is read back as written (texts and
// 16-bit numbers), and a write changes no other key.
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_platform.h"
#include "qxsupapi.h"
#include "qxtest_files.h"

namespace {

using qxtest::ReadText;

struct Read {
  s32 status;
  std::string text;
};

// Reads a text key with room for any value of the file (a missing key reads as the default).
Read ReadText(const std::string &file, const std::string &section, const std::string &key) {
  std::string value(ReadText(file).size() + 16, 'Z');
  u32 size = static_cast<u32>(value.size());
  Read r;
  r.status = SMReadINIPathFileValue(section.c_str(), key.c_str(), SM_INI_TYPE_STRING, value.data(),
                                    &size, "(default)", 10, file.c_str(), 1);
  if (r.status == 0) {
    QXFUZZ_CHECK(size >= 1 && size <= value.size() && value[size - 1] == '\0', "read size");
    r.text.assign(value.data(), size - 1);
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qxfuzz::PlatformInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  std::string file = qxfuzz::PlatformFile("work/fuzz.ini");
  std::string section = in.Text(40);
  std::string key = in.Text(40);
  std::string value = in.Text(100);
  std::string otherKey = in.Text(40);
  unsigned op = in.Byte();
  std::string text = in.Rest();
  qxtest::WriteText(file, text);
  if (section.empty() || key.empty()) return 0;

  Read before = ReadText(file, section, key);
  Read otherBefore = otherKey.empty() ? Read{-1, ""} : ReadText(file, section, otherKey);
  if (op % 3 == 0) {
    // A 16-bit number: written in decimal, read back as the same number.
    u16 number = static_cast<u16>(value.size() * 257 + op);
    s32 w = SMWriteINIPathFileValue(section.c_str(), key.c_str(), SM_INI_TYPE_BOOLN, &number,
                                    sizeof number, file.c_str(), 1);
    if (w == 0) {
      u16 back = 0xFFFF;
      u32 backSize = sizeof back;
      u32 dflt = 0;
      s32 r = SMReadINIPathFileValue(section.c_str(), key.c_str(), SM_INI_TYPE_BOOLN, &back,
                                     &backSize, &dflt, sizeof dflt, file.c_str(), 1);
      QXFUZZ_CHECK(r == 0 && back == number && backSize == 2, "number read back");
    }
    return 0;
  }
  s32 w = SMWriteINIPathFileValue(section.c_str(), key.c_str(), SM_INI_TYPE_STRING, value.c_str(),
                                  static_cast<u32>(value.size() + 1), file.c_str(), 1);
  if (before.status != 0) {
    // The file exists but does not parse: it must be left exactly as it was.
    QXFUZZ_CHECK(w != 0 && ReadText(file) == text, "unparseable file left alone");
    return 0;
  }
  if (w != 0) {
    QXFUZZ_CHECK(ReadText(file) == text, "a refused write changes nothing");
    return 0;
  }
  Read after = ReadText(file, section, key);
  QXFUZZ_CHECK(after.status == 0 && after.text == value, "text read back");
  if (!otherKey.empty() && strcasecmp(otherKey.c_str(), key.c_str()) != 0) {
    Read otherAfter = ReadText(file, section, otherKey);
    QXFUZZ_CHECK(otherAfter.status == otherBefore.status && otherAfter.text == otherBefore.text,
                 "another key unchanged");
  }
  return 0;
}
