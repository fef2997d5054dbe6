// Bounded string, memory, formatting, environment, file and time routines: one case table
// per routine or family. Every destination lives in a guard-filled buffer larger than the
// size handed over, so a case sees both what was written and that nothing past the given
// size (the canary) or nothing at all (on error) was touched.
#include "qxisocppsecurecompat.h"
#include "qxtest_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Length in elements of the destination buffers used by the case tables. The longest image is 33
// bytes, 32 binary digits and a terminator, so an overlay stays inside the buffer. A longer image
// must not be added without raising this, because Expect writes the image without a bounds check.
constexpr size_t kBufLen = 64;
// A stray write of this same character would go unnoticed, so the source texts, fill characters
// and expected texts of the tables avoid it.
constexpr char kGuard = 'G';
// As a consequence, an image cannot demand a real question mark in the destination.
constexpr char kAnyByte = '?';  // in an expected image: this position is not checked
// The cast comes before the shift, so the shift is done in size_t and not in int. It needs a
// 64-bit size_t.
constexpr size_t kTopBit = static_cast<size_t>(1) << 63;

// Expected bytes of a destination, from its start; positions beyond are the guard.
struct Bytes {
  // A null p is not the same as n being 0 with a text: Expect tests p first, and n is not looked
  // at when p is null.
  const char *p;  // nullptr: the buffer must be exactly as it was before the call
  size_t n;
};
// Takes a string literal, since sizeof must see an array. The literal's implicit terminator is
// subtracted, so a row that wants the terminator checked has to spell it out: IMG("abc\0") is 4
// bytes, while IMG("abc") is 3 and says nothing new about the fourth.
#define IMG(s) (Bytes{s, sizeof(s) - 1})
constexpr Bytes kUntouched{nullptr, 0};

// A null the compiler cannot see through, for the deliberately bad calls.
template <typename T>
T *Null() {
  // The volatile pointer has to be read back at run time, so the compiler cannot treat the
  // argument as a known null and warn about the call or optimize on it.
  T *volatile p = nullptr;
  return p;
}

template <typename C>
C Widen(char c) {
  // Going through unsigned char prevents sign extension where char is signed: the byte 0xE9
  // becomes 0xE9 in a wide character and not a negative value.
  return static_cast<C>(static_cast<unsigned char>(c));
}

// Stops at the first terminator and reads s without a null check, so callers with a possibly null
// text must substitute something first.
std::wstring WideOf(const char *s) {
  std::wstring out;
  for (; *s != '\0'; s++) out.push_back(Widen<wchar_t>(*s));
  return out;
}

// A guard-filled buffer, optionally starting with a terminated text.
template <typename C>
struct Guarded {
  C data[kBufLen];

  // The text with its terminator must fit in kBufLen. With a null initial the buffer holds guards
  // alone and has no terminator anywhere, so it must not be read as a string.
  explicit Guarded(const char *initial) {
    for (size_t i = 0; i < kBufLen; i++) data[i] = Widen<C>(kGuard);
    if (initial == nullptr) return;
    size_t len = strlen(initial);
    // The bound is inclusive so that the terminator is copied too; the guards start right after
    // it.
    for (size_t i = 0; i <= len; i++) data[i] = Widen<C>(initial[i]);
  }

  // Compares with the buffer as it was made from initial, overlaid with image.
  void Expect(const char *initial, const Bytes &image) const {
    // The expectation is built in three layers: guards, then the initial text, then the image.
    // With initial "wxyz" and IMG("abc") the buffer must read a, b, c, z, terminator, guards. That
    // is how a row proves that the routine added no terminator and left the tail alone.
    Guarded<C> expected(initial);
    bool any[kBufLen] = {};
    for (size_t i = 0; image.p != nullptr && i < image.n; i++) {
      if (image.p[i] == kAnyByte) {
        any[i] = true;
      } else {
        expected.data[i] = Widen<C>(image.p[i]);
      }
    }
    // The whole buffer is walked, not just the image, and a non-fatal check is used, so a failing
    // row lists each wrong index at once.
    for (size_t i = 0; i < kBufLen; i++) {
      if (!any[i]) {
        EXPECT_EQ(data[i], expected.data[i]) << "at index " << i;
      }
    }
  }
};

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    hadOld_ = old != nullptr;
    // The value is copied because the pointer from getenv may stop being valid once setenv or
    // unsetenv changes the variable.
    if (hadOld_) old_ = old;
    // An empty string sets the variable to an empty value, while nullptr removes it. The
    // environment tables depend on that difference.
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    // The C library keeps its own parsed copy of TZ. Without this call a change of TZ might not
    // reach the local time conversions; for other variables it has no effect.
    tzset();
  }
  ~ScopedEnv() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  // Just the pointer is kept, so the name must outlive the object. The callers pass literals and
  // constants.
  const char *name_;
  bool hadOld_ = false;
  std::string old_;
};

// umask can be read only by setting it, which is why the constructor installs the new mask and
// stores the returned old one in a single call. The mask is process-wide.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// A fresh temporary directory that is the current directory for the life of the object;
// it is removed with everything in it afterwards.
class ScopedTempCwd {
 public:
  ScopedTempCwd() {
    std::string tmpl = testing::TempDir() + "qxsecurecompat.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, terminated array;
    // the terminator is added by hand below.
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    // On failure path_ stays empty and oldCwd_ stays -1, which turns the destructor into a no-op.
    // Tests find out through ok().
    if (mkdtemp(path.data()) == nullptr) return;
    // Stored before the next steps can fail, so the directory is removed even if the old one
    // cannot be opened or the change of directory fails.
    path_ = path.data();
    // The old directory is held as a descriptor rather than a path, so the way back does not
    // depend on its name. This descriptor stays open as long as the object lives.
    oldCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok_ = oldCwd_ >= 0 && chdir(path_.c_str()) == 0;
  }
  ~ScopedTempCwd() {
    if (oldCwd_ >= 0) {
      // The process leaves the temporary directory first and removes it afterwards. The removal
      // goes through path_ because relative names no longer point into it.
      EXPECT_EQ(fchdir(oldCwd_), 0);
      close(oldCwd_);
    }
    if (path_.empty()) return;
    // unlink handles plain files at the top level, which is what the tests create. A subdirectory
    // would remain and make the rmdir below fail.
    for (const std::string &name : Entries()) unlink((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
  }
  bool ok() const { return ok_; }

  // The file tests compare this list directly: a fresh directory has to give an empty list and one
  // created file a list of one.
  std::vector<std::string> Entries() const { return qxtest::ListDir(path_); }

 private:
  std::string path_;
  int oldCwd_ = -1;
  bool ok_ = false;
};

// Permission bits of a path, or -1 when it does not exist.
int ModeOf(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
  // result compares directly with an octal constant such as 0640.
  return static_cast<int>(st.st_mode & 07777);
}

// The process's open descriptors (the listing's own included, while it lists).
int OpenDescriptorCount() { return static_cast<int>(qxtest::ListDir("/proc/self/fd").size()); }

// ---------------------------------------------------------------------------------------
// Copy and append family, narrow and wide: each row runs for both variants.

enum StrOp { STR_CPY, STR_CAT, STR_NCAT, STR_NCPY };

// count is ignored by STR_CPY and STR_CAT, whose rows carry 0 there. The overloads for char and
// wchar_t let RunStrCase select the variant through its template argument.
errno_t CallStr(StrOp op, char *d, size_t size, const char *s, size_t count) {
  switch (op) {
    case STR_CPY:
      return strcpy_s(d, size, s);
    case STR_CAT:
      return strcat_s(d, size, s);
    case STR_NCAT:
      return strncat_s(d, size, s, count);
    case STR_NCPY:
      return strncpy_s(d, size, s, count);
  }
  // No row expects -1, so an operation missing from the switch fails its row instead of passing by
  // accident.
  return -1;
}

// size and count are in characters here, not bytes, so the same row numbers serve both widths:
// size 4 holds "abc" and its terminator in either one.
errno_t CallStr(StrOp op, wchar_t *d, size_t size, const wchar_t *s, size_t count) {
  switch (op) {
    case STR_CPY:
      return wcscpy_s(d, size, s);
    case STR_CAT:
      return wcscat_s(d, size, s);
    case STR_NCAT:
      return wcsncat_s(d, size, s, count);
    case STR_NCPY:
      return wcsncpy_s(d, size, s, count);
  }
  return -1;
}

struct StrCase {
  const char *label;
  StrOp op;
  const char *initial;  // destination's text before the call; nullptr: guard only
  // The buffer is still built and checked in such a row; it is just not handed to the routine.
  bool nullDest;
  size_t size;
  const char *src;  // nullptr: a null source
  size_t count;
  // Kept apart from wideStatus because the variants do not agree everywhere: for "ncat size 0" the
  // narrow routine returns 34 and the wide one 22.
  errno_t narrowStatus;
  errno_t wideStatus;
  Bytes image;
};

// The append rows show the room rule. With "ab" in place, size 10 leaves room for 7 characters and
// a terminator, so count 7 passes and 8 gives 34. The count is charged whole: "a" with count 10 is
// refused although it needs 2 places. With SIZE_MAX, 2 + count + 1 would wrap to 2 and seem to
// fit. For ncpy the count must be below the size: 8 of 8 is refused, 0 of 1 is accepted, and no
// terminator is added when the source is longer than count.
const StrCase kStrCases[] = {
    {"cpy exact fit", STR_CPY, "xy", false, 4, "abc", 0, 0, 0, IMG("abc\0")},
    {"cpy one short keeps old text", STR_CPY, "xy", false, 3, "abc", 0, 34, 34, kUntouched},
    {"cpy size 0", STR_CPY, "xy", false, 0, "abc", 0, 34, 34, kUntouched},
    {"cpy empty source", STR_CPY, "xy", false, 1, "", 0, 0, 0, IMG("\0")},
    {"cpy null source", STR_CPY, "xy", false, 8, nullptr, 0, 22, 22, kUntouched},
    {"cpy null destination", STR_CPY, nullptr, true, 8, "abc", 0, 22, 22, kUntouched},
    {"cpy null destination size 0", STR_CPY, nullptr, true, 0, "abc", 0, 22, 22, kUntouched},
    {"cat exact fit", STR_CAT, "ab", false, 6, "cde", 0, 0, 0, IMG("abcde\0")},
    {"cat one short", STR_CAT, "ab", false, 5, "cde", 0, 34, 34, kUntouched},
    {"cat empty source", STR_CAT, "ab", false, 3, "", 0, 0, 0, IMG("ab\0")},
    {"cat destination unterminated in size", STR_CAT, "abcdef", false, 4, "", 0, 34, 34,
     kUntouched},
    {"cat size 0", STR_CAT, "ab", false, 0, "c", 0, 34, 34, kUntouched},
    {"cat null source", STR_CAT, "ab", false, 8, nullptr, 0, 22, 22, kUntouched},
    {"cat null destination", STR_CAT, nullptr, true, 8, "c", 0, 22, 22, kUntouched},
    {"ncat count 9 of 10 short source", STR_NCAT, "", false, 10, "a", 9, 0, 0, IMG("a\0")},
    {"ncat count 10 of 10 charged whole", STR_NCAT, "", false, 10, "a", 10, 34, 34, kUntouched},
    {"ncat cuts at count", STR_NCAT, "ab", false, 10, "cdefghijk", 7, 0, 0, IMG("abcdefghi\0")},
    {"ncat count one over room", STR_NCAT, "ab", false, 10, "cdefghijk", 8, 34, 34, kUntouched},
    {"ncat count 0", STR_NCAT, "ab", false, 3, "cd", 0, 0, 0, IMG("ab\0")},
    {"ncat huge count does not wrap", STR_NCAT, "ab", false, 10, "c", SIZE_MAX, 34, 34, kUntouched},
    {"ncat size 0", STR_NCAT, "", false, 0, "a", 0, 34, 22, kUntouched},
    {"ncat null source", STR_NCAT, "ab", false, 10, nullptr, 1, 22, 22, kUntouched},
    {"ncat null destination", STR_NCAT, nullptr, true, 10, "a", 1, 22, 22, kUntouched},
    {"ncpy short source zero fills to count", STR_NCPY, "wxyz", false, 8, "ab", 5, 0, 0,
     IMG("ab\0\0\0")},
    {"ncpy long source leaves count, no terminator", STR_NCPY, "wxyz", false, 8, "abcdef", 3, 0, 0,
     IMG("abc")},
    {"ncpy source of count characters", STR_NCPY, nullptr, false, 8, "abc", 3, 0, 0, IMG("abc")},
    {"ncpy count 0", STR_NCPY, "wxyz", false, 1, "abc", 0, 0, 0, kUntouched},
    {"ncpy count equal to size", STR_NCPY, "wxyz", false, 8, "ab", 8, 22, 22, kUntouched},
    {"ncpy count above size", STR_NCPY, "wxyz", false, 8, "ab", 9, 22, 22, kUntouched},
    {"ncpy size 0", STR_NCPY, "wxyz", false, 0, "ab", 0, 22, 22, kUntouched},
    {"ncpy null source", STR_NCPY, "wxyz", false, 8, nullptr, 2, 22, 22, kUntouched},
    {"ncpy null destination", STR_NCPY, nullptr, true, 8, "ab", 2, 22, 22, kUntouched},
};

template <typename C>
void RunStrCase(const StrCase &c, errno_t status, const C *pSrc) {
  Guarded<C> buf(c.initial);
  // When the destination is null, Expect below still runs on the unused buffer and shows that it
  // kept its initial content.
  C *pDest = c.nullDest ? Null<C>() : buf.data;
  EXPECT_EQ(CallStr(c.op, pDest, c.size, pSrc, c.count), status);
  buf.Expect(c.initial, c.image);
}

TEST(SecureCompatStrings, CopyAndAppendTable) {
  for (const StrCase &c : kStrCases) {
    {
      // The inner braces end this trace before the wide run starts, so a failure message names one
      // variant and not both.
      SCOPED_TRACE(std::string(c.label) + " (narrow)");
      RunStrCase<char>(c, c.narrowStatus, c.src == nullptr ? Null<const char>() : c.src);
    }
    {
      SCOPED_TRACE(std::string(c.label) + " (wide)");
      // WideOf cannot take a null, so a null source is converted as an empty text and replaced by
      // a null pointer in the call. The string is a named local because the pointer from c_str()
      // must stay valid through the run.
      std::wstring wide = WideOf(c.src == nullptr ? "" : c.src);
      RunStrCase<wchar_t>(c, c.wideStatus, c.src == nullptr ? Null<const wchar_t>() : wide.c_str());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Wide fill routines.

struct WcsSetCase {
  const char *label;
  bool counted;  // _wcsnset_s, else _wcsset_s
  const char *initial;
  bool nullStr;
  size_t size;
  // Not passed on for the uncounted routine, whose rows hold 0.
  size_t count;
  errno_t status;
  Bytes image;
};

// The uncounted routine stops at the terminator, the counted one writes straight over it: count 5
// on "ab" replaces a, b, the terminator and two guards, which leaves no terminator behind. The
// count may equal the size, so 8 of 8 is accepted and 9 gives 22. A size of 0 gives 22 even with
// count 0.
const WcsSetCase kWcsSetCases[] = {
    {"set stops at terminator", false, "abc", false, 8, 0, 0, IMG("xxx\0")},
    {"set empty string", false, "", false, 8, 0, 0, IMG("\0")},
    {"set size 0", false, "abc", false, 0, 0, 22, kUntouched},
    {"set null", false, nullptr, true, 8, 0, 22, kUntouched},
    {"nset passes the terminator", true, "ab", false, 8, 5, 0, IMG("xxxxx")},
    {"nset whole size", true, "ab", false, 8, 8, 0, IMG("xxxxxxxx")},
    {"nset count 0", true, "ab", false, 8, 0, 0, kUntouched},
    {"nset count above size", true, "ab", false, 8, 9, 22, kUntouched},
    {"nset size 0", true, "ab", false, 0, 0, 22, kUntouched},
    {"nset null", true, nullptr, true, 8, 1, 22, kUntouched},
};

TEST(SecureCompatStrings, WideSetTable) {
  for (const WcsSetCase &c : kWcsSetCases) {
    SCOPED_TRACE(c.label);
    Guarded<wchar_t> buf(c.initial);
    wchar_t *pStr = c.nullStr ? Null<wchar_t>() : buf.data;
    errno_t status =
        c.counted ? _wcsnset_s(pStr, c.size, L'x', c.count) : _wcsset_s(pStr, c.size, L'x');
    EXPECT_EQ(status, c.status);
    buf.Expect(c.initial, c.image);
  }
}

// ---------------------------------------------------------------------------------------
// Tokenizers, narrow and wide, across calls.

struct TokCase {
  const char *label;
  const char *input;
  const char *delims;
  // Expected tokens in order. An empty list means that the very first call already returns null.
  std::vector<const char *> tokens;
};

// Neighboring delimiters count as one and those at the ends are skipped, so ",,a,b;;c;" yields
// three tokens and no empty ones. A newline is ordinary text unless listed as a delimiter, hence
// "AHCI\n" in the last row.
const TokCase kTokCases[] = {
    {"runs of delimiters", ",,a,b;;c;", ",;", {"a", "b", "c"}},
    {"no delimiter in text", "abc", ",", {"abc"}},
    {"only delimiters", ",;,", ",;", {}},
    {"empty text", "", ",", {}},
    {"name=value split", "EmbSata=AHCI\n", "=", {"EmbSata", "AHCI\n"}},
};

TEST(SecureCompatStrings, TokenizerTable) {
  for (const TokCase &c : kTokCases) {
    SCOPED_TRACE(c.label);
    // The tokenizers cut their input in place, so they get writable copies instead of the table's
    // literals.
    std::string narrow(c.input);
    std::wstring wide = WideOf(c.input);
    std::wstring wideDelims = WideOf(c.delims);
    char *pContext = nullptr;
    wchar_t *pWideContext = nullptr;
    char *pText = narrow.data();
    wchar_t *pWideText = wide.data();
    // The inclusive bound makes one call more than there are tokens: with three tokens, calls 0 to
    // 2 return them and call 3 must report the end.
    for (size_t i = 0; i <= c.tokens.size(); i++) {
      SCOPED_TRACE("token " + std::to_string(i));
      char *pToken = strtok_s(pText, c.delims, &pContext);
      wchar_t *pWideToken = wcstok_s(pWideText, wideDelims.c_str(), &pWideContext);
      // The text is passed on the first call only. A later null makes the routine resume from the
      // context, whereas passing the text again would restart the walk.
      pText = nullptr;
      pWideText = nullptr;
      if (i == c.tokens.size()) {
        EXPECT_EQ(pToken, nullptr);
        EXPECT_EQ(pWideToken, nullptr);
        // The end is sticky.
        EXPECT_EQ(strtok_s(nullptr, c.delims, &pContext), nullptr);
        EXPECT_EQ(wcstok_s(nullptr, wideDelims.c_str(), &pWideContext), nullptr);
      } else {
        // Fatal checks, because the comparisons below would read through a null pointer.
        ASSERT_NE(pToken, nullptr);
        ASSERT_NE(pWideToken, nullptr);
        EXPECT_STREQ(pToken, c.tokens[i]);
        EXPECT_EQ(std::wstring(pWideToken), WideOf(c.tokens[i]));
      }
    }
  }
}

TEST(SecureCompatStrings, TokenizerKeepsStateOnlyInContext) {
  // Two walks interleaved, each with its own context, and a delimiter set that changes
  // between calls.
  char first[] = "a b,c";
  char second[] = "1 2";
  char *pFirst = nullptr;
  char *pSecond = nullptr;
  EXPECT_STREQ(strtok_s(first, " ", &pFirst), "a");
  EXPECT_STREQ(strtok_s(second, " ", &pSecond), "1");
  // The first walk stopped behind the space, with "b,c" left. Switching the delimiter to a comma
  // splits that rest into "b" and "c", so the set is taken from each call and not remembered from
  // the first one.
  EXPECT_STREQ(strtok_s(nullptr, ",", &pFirst), "b");
  EXPECT_STREQ(strtok_s(nullptr, " ", &pSecond), "2");
  EXPECT_STREQ(strtok_s(nullptr, ",", &pFirst), "c");
  // The second walk ends here after the first has delivered its last token; the end of one must
  // not depend on the other.
  EXPECT_EQ(strtok_s(nullptr, " ", &pSecond), nullptr);
}

TEST(SecureCompatStrings, TokenizerUnusableArgumentsEndTheWalk) {
  char text[] = "a,b";
  wchar_t wideText[] = L"a,b";
  char *pContext = nullptr;
  wchar_t *pWideContext = nullptr;
  EXPECT_EQ(strtok_s(text, Null<const char>(), &pContext), nullptr);
  EXPECT_EQ(strtok_s(text, ",", Null<char *>()), nullptr);
  // Neither call above may have stored a position: with the context still null and no text given,
  // there is nothing to resume from and the result is null.
  EXPECT_EQ(strtok_s(nullptr, ",", &pContext), nullptr);
  EXPECT_EQ(wcstok_s(wideText, Null<const wchar_t>(), &pWideContext), nullptr);
  EXPECT_EQ(wcstok_s(wideText, L",", Null<wchar_t *>()), nullptr);
  EXPECT_EQ(wcstok_s(nullptr, L",", &pWideContext), nullptr);
  // The refused calls must not have cut the text at the comma either.
  EXPECT_STREQ(text, "a,b");
}

// ---------------------------------------------------------------------------------------
// Number to text.

struct NumCase {
  const char *label;
  bool isSigned;  // _ltoa_s, else _ultoa_s
  // One field serves both routines. For signed rows the value is the bit pattern of the long and
  // is cast back at the call, so -1 is stored with all bits set.
  unsigned long value;
  bool nullStr;
  size_t size;
  int radix;
  errno_t status;
  const char *text;  // nullptr: destination untouched
};

// The size must cover sign, digits and terminator: -2147483648 has 11 characters, so 12 fits and
// 11 gives 34. Just the low 32 bits count: 0x100000005 prints as 5, and LONG_MIN, whose low half
// is zero, as 0. Radix 2, 8 and 16 print the bit pattern, so a signed -1 in hex is "ffffffff"; the
// other radixes in the table fall back to decimal, with a minus sign in the signed routine. The
// rows need a 64-bit long.
const NumCase kNumCases[] = {
    {"u 5 binary", false, 5, false, 4, 2, 0, "101"},
    {"u 5 binary one short", false, 5, false, 3, 2, 34, nullptr},
    {"u 1 binary", false, 1, false, 4, 2, 0, "1"},
    {"u 8 binary no leading zeros", false, 8, false, 8, 2, 0, "1000"},
    {"u all ones binary exact", false, 0xFFFFFFFFul, false, 33, 2, 0,
     "11111111111111111111111111111111"},
    {"u all ones binary one short", false, 0xFFFFFFFFul, false, 32, 2, 34, nullptr},
    {"u 0 binary", false, 0, false, 2, 2, 0, "0"},
    {"u 0 octal", false, 0, false, 2, 8, 0, "0"},
    {"u 0 decimal", false, 0, false, 2, 10, 0, "0"},
    {"u 0 hex", false, 0, false, 2, 16, 0, "0"},
    {"u 0 size 1", false, 0, false, 1, 10, 34, nullptr},
    {"u 255 octal", false, 255, false, 8, 8, 0, "377"},
    {"u 255 hex lowercase no prefix", false, 255, false, 8, 16, 0, "ff"},
    {"u 255 decimal", false, 255, false, 8, 10, 0, "255"},
    {"u radix 36 is decimal", false, 255, false, 8, 36, 0, "255"},
    {"u radix 0 is decimal", false, 255, false, 8, 0, 0, "255"},
    {"u radix -16 is decimal", false, 255, false, 8, -16, 0, "255"},
    {"u top bit decimal unsigned", false, 0x80000000ul, false, 16, 10, 0, "2147483648"},
    {"u max 32-bit decimal", false, 0xFFFFFFFFul, false, 11, 10, 0, "4294967295"},
    {"u above 32 bits keeps low bits", false, 0x100000005ul, false, 16, 10, 0, "5"},
    {"u all 64 bits set", false, ULONG_MAX, false, 16, 16, 0, "ffffffff"},
    {"u size 0", false, 5, false, 0, 10, 22, nullptr},
    {"u null", false, 5, true, 8, 10, 22, nullptr},
    {"l -1 decimal", true, static_cast<unsigned long>(-1L), false, 16, 10, 0, "-1"},
    {"l -1 decimal one short", true, static_cast<unsigned long>(-1L), false, 2, 10, 34, nullptr},
    {"l -1 hex pattern", true, static_cast<unsigned long>(-1L), false, 16, 16, 0, "ffffffff"},
    {"l -1 octal pattern", true, static_cast<unsigned long>(-1L), false, 16, 8, 0, "37777777777"},
    {"l -1 binary pattern", true, static_cast<unsigned long>(-1L), false, 33, 2, 0,
     "11111111111111111111111111111111"},
    {"l most negative 32-bit exact", true, static_cast<unsigned long>(-2147483648L), false, 12, 10,
     0, "-2147483648"},
    {"l most negative 32-bit one short", true, static_cast<unsigned long>(-2147483648L), false, 11,
     10, 34, nullptr},
    {"l most negative 32-bit hex", true, static_cast<unsigned long>(-2147483648L), false, 16, 16, 0,
     "80000000"},
    {"l 2^31 as long is negative in 32 bits", true, 0x80000000ul, false, 16, 10, 0, "-2147483648"},
    {"l above 32 bits keeps low bits", true, 0x100000007ul, false, 16, 10, 0, "7"},
    {"l low 32 bits all set", true, 0x1FFFFFFFFul, false, 16, 10, 0, "-1"},
    {"l most negative long", true, static_cast<unsigned long>(LONG_MIN), false, 16, 10, 0, "0"},
    {"l -42 radix 0", true, static_cast<unsigned long>(-42L), false, 16, 0, 0, "-42"},
    {"l 42 radix 99", true, 42, false, 16, 99, 0, "42"},
    {"l 0 hex", true, 0, false, 2, 16, 0, "0"},
    {"l size 0", true, 5, false, 0, 10, 22, nullptr},
    {"l null", true, 5, true, 8, 10, 22, nullptr},
};

TEST(SecureCompatNumbers, ToTextTable) {
  for (const NumCase &c : kNumCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf("old");
    char *pStr = c.nullStr ? Null<char>() : buf.data;
    errno_t status = c.isSigned ? _ltoa_s(static_cast<long>(c.value), pStr, c.size, c.radix)
                                : _ultoa_s(c.value, pStr, c.size, c.radix);
    EXPECT_EQ(status, c.status);
    if (c.text == nullptr) {
      buf.Expect("old", kUntouched);
    } else {
      // The added 1 has the terminator compared as well. The rest of "old" must survive: writing
      // "5" leaves 5, terminator, d, terminator. Digits built in the destination and then moved
      // would be caught here.
      buf.Expect("old", Bytes{c.text, strlen(c.text) + 1});
    }
  }
}

// ---------------------------------------------------------------------------------------
// Formatting.

enum FmtArg { FMT_TEXT, FMT_INI_PATH, FMT_BAD_WIDE, FMT_NULL_FORMAT };

struct SprintfCase {
  const char *label;
  bool nullBuf;
  size_t size;
  FmtArg arg;
  const char *text;
  int result;
  Bytes image;
};

// An overflow is an error here, not a cut: "hello" needs 6 bytes, so size 5 returns -1 and leaves
// an empty string. The four positions after that terminator are inside the given size and may hold
// partial output, hence the question marks; from index 5 on the buffer must be unchanged. With
// size 0, a null buffer or a null format nothing is written at all.
const SprintfCase kSprintfCases[] = {
    {"exact fit", false, 6, FMT_TEXT, "hello", 5, IMG("hello\0")},
    {"one over empties", false, 5, FMT_TEXT, "hello", -1, IMG("\0????")},
    {"empty text", false, 1, FMT_TEXT, "", 0, IMG("\0")},
    {"several arguments exact fit", false, 15, FMT_INI_PATH, "", 14, IMG("/opt/ini/a.ini\0")},
    {"several arguments one over", false, 14, FMT_INI_PATH, "", -1, IMG("\0?????????????")},
    {"size 1 with text", false, 1, FMT_TEXT, "a", -1, IMG("\0")},
    {"encoding error empties", false, 16, FMT_BAD_WIDE, "", -1, IMG("\0")},
    {"size 0", false, 0, FMT_TEXT, "hello", -1, kUntouched},
    {"null buffer", true, 16, FMT_TEXT, "hello", -1, kUntouched},
    {"null format", false, 16, FMT_NULL_FORMAT, "", -1, kUntouched},
};

// The C locale (gtest does not set one) cannot encode this character.
const wchar_t kUnencodable[] = {static_cast<wchar_t>(0xE9), L'\0'};

TEST(SecureCompatFormat, SprintfTable) {
  for (const SprintfCase &c : kSprintfCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf("old");
    char *pBuf = c.nullBuf ? Null<char>() : buf.data;
    // No row expects -2, so a row whose argument kind is not handled below cannot pass.
    int result = -2;
    switch (c.arg) {
      case FMT_TEXT:
        result = sprintf_s(pBuf, c.size, "%s", c.text);
        break;
      case FMT_INI_PATH:
        result = sprintf_s(pBuf, c.size, "%s%c%s%c%s", "/opt", '/', "ini", '/', "a.ini");
        break;
      case FMT_BAD_WIDE:
        result = sprintf_s(pBuf, c.size, "%ls", kUnencodable);
        break;
      case FMT_NULL_FORMAT:
        result = sprintf_s(pBuf, c.size, Null<const char>(), c.text);
        break;
    }
    EXPECT_EQ(result, c.result);
    buf.Expect("old", c.image);
  }
}

struct SnprintfCase {
  const char *label;
  bool nullBuf;
  size_t size;
  // Limits the characters written including the terminator, next to size, which is the real room
  // in the buffer.
  size_t count;
  bool nullFormat;
  int result;
  Bytes image;
};

// The smaller of size and count decides: count 4 leaves "hel", size 3 leaves "he". Unlike
// sprintf_s, a cut is not an error, and the result is the full length 5, even for count 0, where
// not even a terminator is written. A caller therefore detects a cut by comparing the result with
// its limit.
const SnprintfCase kSnprintfCases[] = {
    {"count cuts and terminates", false, 16, 4, false, 5, IMG("hel\0")},
    {"buffer cuts and terminates", false, 3, 10, false, 5, IMG("he\0")},
    {"exact fit", false, 6, 6, false, 5, IMG("hello\0")},
    {"one over", false, 5, 6, false, 5, IMG("hell\0")},
    {"room to spare", false, 16, 16, false, 5, IMG("hello\0")},
    {"count 1 leaves empty", false, 16, 1, false, 5, IMG("\0")},
    {"count 0 writes nothing", false, 16, 0, false, 5, kUntouched},
    {"size 0", false, 0, 16, false, -1, kUntouched},
    {"null buffer", true, 16, 16, false, -1, kUntouched},
    {"null format", false, 16, 16, true, -1, kUntouched},
};

TEST(SecureCompatFormat, SnprintfTable) {
  for (const SnprintfCase &c : kSnprintfCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf("old");
    char *pBuf = c.nullBuf ? Null<char>() : buf.data;
    int result = c.nullFormat ? _snprintf_s(pBuf, c.size, c.count, Null<const char>(), "hello")
                              : _snprintf_s(pBuf, c.size, c.count, "%s", "hello");
    EXPECT_EQ(result, c.result);
    buf.Expect("old", c.image);
  }
}

// ---------------------------------------------------------------------------------------
// Memory.

struct MemcpyCase {
  const char *label;
  bool nullDest;
  size_t size;
  bool nullSrc;
  size_t count;
  errno_t status;
  Bytes image;
};

// A count of 0 is refused with 34 and is not a successful empty copy, so callers with possibly
// empty data must test the length first. Null pointers are checked before sizes: a null
// destination with size 0 and count 0 gives 22, not 34.
const MemcpyCase kMemcpyCases[] = {
    {"count equal to size", false, 4, false, 4, 0, IMG("abcd")},
    {"count below size", false, 8, false, 2, 0, IMG("ab")},
    {"count above size", false, 4, false, 5, 34, kUntouched},
    {"count 0", false, 4, false, 0, 34, kUntouched},
    {"size 0", false, 0, false, 1, 34, kUntouched},
    {"null source", false, 4, true, 4, 22, kUntouched},
    {"null destination", true, 4, false, 4, 22, kUntouched},
    {"null destination before size", true, 0, false, 0, 22, kUntouched},
};

TEST(SecureCompatMemory, MemcpyTable) {
  for (const MemcpyCase &c : kMemcpyCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf(nullptr);
    static const char kSrc[] = "abcdefgh";
    EXPECT_EQ(HSAmemcpy_s(c.nullDest ? Null<void>() : buf.data, c.size,
                          c.nullSrc ? Null<const void>() : kSrc, c.count),
              c.status);
    buf.Expect(nullptr, c.image);
  }
}

struct MemsetCase {
  const char *label;
  bool nullDest;
  size_t size;
  int ch;
  size_t count;
  errno_t status;
  Bytes image;
};

// The rules differ from the copy routine above: count 0 succeeds, also with size 0, and a count
// above the size gives 22, not 34. Sizes from 2^63 up are refused even for a count of 4, while
// 2^63-1 passes, and there the count alone keeps the write inside the buffer. The value 0x141 is
// cut to its low byte 0x41, which is 'A'.
const MemsetCase kMemsetCases[] = {
    {"whole size", false, 8, 'A', 8, 0, IMG("AAAAAAAA")},
    {"count below size", false, 8, 'A', 3, 0, IMG("AAA")},
    {"low byte of ch", false, 8, 0x141, 2, 0, IMG("AA")},
    {"zero byte", false, 8, 0, 2, 0, IMG("\0\0")},
    {"count 0 writes nothing", false, 8, 'A', 0, 0, kUntouched},
    {"size 0 count 0 writes nothing", false, 0, 'A', 0, 0, kUntouched},
    {"count above size", false, 8, 'A', 9, 22, kUntouched},
    {"count above size 0", false, 0, 'A', 1, 22, kUntouched},
    {"size 2^63", false, kTopBit, 'A', 4, 22, kUntouched},
    {"size max", false, SIZE_MAX, 'A', 4, 22, kUntouched},
    {"count 2^63", false, 8, 'A', kTopBit, 22, kUntouched},
    {"size and count 2^63", false, kTopBit, 'A', kTopBit, 22, kUntouched},
    {"count max", false, SIZE_MAX, 'A', SIZE_MAX, 22, kUntouched},
    {"size 2^63-1 bounded by count", false, kTopBit - 1, 'A', 4, 0, IMG("AAAA")},
    {"null destination", true, 8, 'A', 8, 22, kUntouched},
};

TEST(SecureCompatMemory, MemsetTable) {
  for (const MemsetCase &c : kMemsetCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf(nullptr);
    EXPECT_EQ(HSAmemset_s(c.nullDest ? Null<void>() : buf.data, c.size, c.ch, c.count), c.status);
    buf.Expect(nullptr, c.image);
  }
}

TEST(SecureCompatMemory, StrdupCopies) {
  struct {
    const char *label;
    const char *src;
  } const cases[] = {{"text", "abc"}, {"empty", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    astring *pCopy = strdup_s(c.src);
    ASSERT_NE(pCopy, nullptr);
    // Compares addresses, not text: the result has to be separate storage, also for an empty
    // string.
    EXPECT_NE(pCopy, c.src);
    EXPECT_STREQ(pCopy, c.src);
    // The copy belongs to the caller and is released with free.
    free(pCopy);
  }
  EXPECT_EQ(strdup_s(Null<const astring>()), nullptr);
}

// ---------------------------------------------------------------------------------------
// Comparison and digit check.

struct CmpCase {
  const char *label;
  const char *a;  // nullptr: null
  const char *b;
  size_t count;
  int sign;  // expected sign of the result; 22 for the null cases
};

// At most count characters take part, so "abcX" and "ABCy" are equal for 3, and any two texts are
// equal for 0. The comparison also ends with the shorter text: "a" against "AB" is less even
// though count is 5.
const CmpCase kCmpCases[] = {
    {"equal ignoring case", "abc", "ABC", 3, 0},
    {"less", "abc", "abd", 3, -1},
    {"greater", "abd", "ABC", 3, 1},
    {"differs after count", "abcX", "ABCy", 3, 0},
    {"count 0", "a", "b", 0, 0},
    {"prefix is less", "a", "AB", 5, -1},
    {"null first", nullptr, "a", 1, 22},
    {"null second", "a", nullptr, 1, 22},
};

TEST(SecureCompatStrings, CompareCaseTable) {
  for (const CmpCase &c : kCmpCases) {
    SCOPED_TRACE(c.label);
    int result = strcmpcase_s(c.a == nullptr ? Null<const astring>() : c.a,
                              c.b == nullptr ? Null<const astring>() : c.b, c.count);
    // A null argument is reported through the return value itself. As 22 is positive it looks like
    // "greater" to a caller that tests only the sign, so these rows check the exact number.
    if (c.sign == 22) {
      EXPECT_EQ(result, 22);
    } else {
      // Reduces the result to -1, 0 or 1, since the size of the difference is not fixed: a result
      // of 32 gives 1 - 0 = 1, one of -5 gives 0 - 1 = -1.
      EXPECT_EQ((result > 0) - (result < 0), c.sign) << "result " << result;
    }
  }
}

struct DigitCase {
  const char *label;
  const char *src;  // nullptr: null
  u32 len;
  booln nonDigit;
};

// The answer is 1 when a non-digit occurs within the first len characters. The terminator counts
// as one, so "12" with length 3 gives 1. Null and length 0 give 0, the same answer as a text of
// digits, so 0 alone does not prove that there was a number. The characters '/' and ':' are the
// direct neighbors of '0' and '9'.
const DigitCase kDigitCases[] = {
    {"letter last", "12a", 3, 1},
    {"all digits", "123", 3, 0},
    {"terminator examined", "12", 3, 1},
    {"stops at len", "12a", 2, 0},
    {"len 0", "a", 0, 0},
    {"null", nullptr, 3, 0},
    {"sign", "-1", 2, 1},
    {"space", " 1", 2, 1},
    {"below '0'", "1/", 2, 1},
    {"above '9'", "9:", 2, 1},
    {"zeros and nines", "0099", 4, 0},
};

TEST(SecureCompatStrings, NonDigitCheckTable) {
  for (const DigitCase &c : kDigitCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(HSAstrNonDigitCheck(c.src == nullptr ? Null<const astring>() : c.src, c.len),
              c.nonDigit);
  }
}

// ---------------------------------------------------------------------------------------
// Environment.

constexpr const char *kSetVar = "QXSC_TEST_SET";
constexpr const char *kEmptyVar = "QXSC_TEST_EMPTY";
constexpr const char *kUnsetVar = "QXSC_TEST_UNSET";
// Larger than any size a row can produce, so a value still equal to it was not written.
constexpr size_t kRetGuard = 0x5A5A;

struct GetenvCase {
  const char *label;
  const char *name;  // nullptr: null
  bool nullRet;
  bool nullBuf;
  size_t size;
  errno_t status;
  size_t ret;  // kRetGuard: left untouched
  Bytes image;
};

// The size returned includes the terminator, 6 for "value". That separates an unset variable, 0,
// from one set to an empty text, 1, although both have status 0. A null buffer is accepted only
// with size 0, as a size query; a mismatch of the two gives 22 and leaves the size alone. When the
// buffer is too small the status is 34, but the needed size is still stored for a second attempt.
const GetenvCase kGetenvCases[] = {
    {"unset with buffer", kUnsetVar, false, false, 16, 0, 0, IMG("\0")},
    {"unset size query", kUnsetVar, false, true, 0, 0, 0, kUntouched},
    {"set size query", kSetVar, false, true, 0, 0, 6, kUntouched},
    {"set exact fit", kSetVar, false, false, 6, 0, 6, IMG("value\0")},
    {"set too small", kSetVar, false, false, 5, 34, 6, kUntouched},
    {"set empty value", kEmptyVar, false, false, 4, 0, 1, IMG("\0")},
    {"null return pointer", kSetVar, true, false, 16, 22, kRetGuard, kUntouched},
    {"null buffer with size", kSetVar, false, true, 5, 22, kRetGuard, kUntouched},
    {"buffer with size 0", kSetVar, false, false, 0, 22, kRetGuard, kUntouched},
    {"null name", nullptr, false, false, 16, 22, kRetGuard, kUntouched},
};

TEST(SecureCompatEnv, GetenvTable) {
  ScopedEnv set(kSetVar, "value");
  ScopedEnv empty(kEmptyVar, "");
  // Removed explicitly, in case the environment the test runs in already has it.
  ScopedEnv unset(kUnsetVar, nullptr);
  for (const GetenvCase &c : kGetenvCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf("old");
    size_t ret = kRetGuard;
    EXPECT_EQ(getenv_s(c.nullRet ? Null<size_t>() : &ret, c.nullBuf ? Null<char>() : buf.data,
                       c.size, c.name == nullptr ? Null<const char>() : c.name),
              c.status);
    EXPECT_EQ(ret, c.ret);
    buf.Expect("old", c.image);
  }
}

struct DupenvCase {
  const char *label;
  const char *name;  // nullptr: null
  bool nullBuf;
  bool nullSize;
  errno_t status;
  const char *value;  // nullptr: no copy made
  size_t size;
};

// An unset variable and a bad argument share the status 22. They differ in the outputs: unset
// stores null and 0, while a null argument leaves whatever the caller had there. A caller should
// therefore initialize both outputs before the call.
const DupenvCase kDupenvCases[] = {
    {"set", kSetVar, false, false, 0, "value", 6},
    {"set empty", kEmptyVar, false, false, 0, "", 1},
    {"unset clears outputs", kUnsetVar, false, false, 22, nullptr, 0},
    {"null buffer pointer", kSetVar, true, false, 22, nullptr, kRetGuard},
    {"null size pointer", kSetVar, false, true, 22, nullptr, kRetGuard},
    {"null name", nullptr, false, false, 22, nullptr, kRetGuard},
};

TEST(SecureCompatEnv, DupenvTable) {
  ScopedEnv set(kSetVar, "value");
  ScopedEnv empty(kEmptyVar, "");
  ScopedEnv unset(kUnsetVar, nullptr);
  // Its address stands for "not written". No allocation can return the address of a live local
  // variable, so a real copy cannot be confused with it.
  char sentinel = 0;
  for (const DupenvCase &c : kDupenvCases) {
    SCOPED_TRACE(c.label);
    char *pCopy = &sentinel;
    size_t size = kRetGuard;
    EXPECT_EQ(_dupenv_s(c.nullBuf ? Null<char *>() : &pCopy, c.nullSize ? Null<size_t>() : &size,
                        c.name == nullptr ? Null<const char>() : c.name),
              c.status);
    EXPECT_EQ(size, c.size);
    if (c.value != nullptr) {
      ASSERT_NE(pCopy, nullptr);
      // Must be fatal, since the pointer is passed to free below and the sentinel did not come
      // from the heap.
      ASSERT_NE(pCopy, &sentinel);
      EXPECT_STREQ(pCopy, c.value);
      free(pCopy);
    } else if (c.size == kRetGuard) {
      // The guard value in the size column marks the rows with a null argument, where the copy
      // pointer must be left alone too.
      EXPECT_EQ(pCopy, &sentinel);
    } else {
      EXPECT_EQ(pCopy, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Time.

// The first second of year 10000, whose text no longer fits the 26-byte form (the platform
// may also refuse to convert it).
constexpr time_t kYear10000 = 253402300800;

struct CtimeCase {
  const char *label;
  bool nullBuf;
  size_t size;
  bool nullTime;
  time_t value;
  errno_t status;
  Bytes image;
};

// The text has 24 characters plus newline and terminator, which makes 26. The second value is one
// day plus 1 h 1 min 1 s, 86400 + 3661. Whenever there is a buffer with at least one byte, a
// failure leaves an empty string there, while size 0 leaves it untouched. Status 22 stands for
// refused arguments, negative times among them, and -1 for a time that cannot be converted or does
// not fit.
const CtimeCase kCtimeCases[] = {
    {"26 bytes", false, 26, false, 0, 0, IMG("Thu Jan  1 00:00:00 1970\n\0")},
    {"larger buffer", false, 40, false, 86400 + 3661, 0, IMG("Fri Jan  2 01:01:01 1970\n\0")},
    {"25 bytes empties", false, 25, false, 0, 22, IMG("\0")},
    {"negative time empties", false, 26, false, -1, 22, IMG("\0")},
    {"null time empties", false, 26, true, 0, 22, IMG("\0")},
    {"size 0", false, 0, false, 0, 22, kUntouched},
    {"null buffer", true, 26, false, 0, 22, kUntouched},
    {"year 10000 does not fit 26", false, 26, false, kYear10000, -1, IMG("\0")},
    {"unconvertible time", false, 26, false, INT64_MAX, -1, IMG("\0")},
};

TEST(SecureCompatTime, CtimeTable) {
  // The text is in local time, so the zone has to be fixed for the expected strings to hold on any
  // machine.
  ScopedEnv tz("TZ", "UTC0");
  for (const CtimeCase &c : kCtimeCases) {
    SCOPED_TRACE(c.label);
    Guarded<char> buf("old");
    time_t value = c.value;
    EXPECT_EQ(ctime_s(c.nullBuf ? Null<char>() : buf.data, c.size,
                      c.nullTime ? Null<const time_t>() : &value),
              c.status);
    buf.Expect("old", c.image);
  }
}

struct AsctimeCase {
  const char *label;
  // A pointer to a member of tm, so a row can name the one field it changes.
  int tm::*field;  // nullptr: the valid base time unchanged
  int value;
  size_t size;
  errno_t status;
  Bytes image;
};

// Each row changes one field, and the routine prints the fields as they are without making them
// agree: January 31 still reads "Thu", and weekday 6 alone gives "Sat Jan  1". The day of the year
// never appears in the text but is still limited to 0 to 365. Second 60 is refused. Years count
// from 1900, so 8099 is 9999 and fits, while 8100 needs a fifth digit. INT_MAX checks that adding
// 1900 does not overflow, in a buffer with room to spare.
const AsctimeCase kAsctimeCases[] = {
    {"base time", nullptr, 0, 26, 0, IMG("Thu Jan  1 00:00:00 1970\n\0")},
    {"25 bytes", nullptr, 0, 25, 22, IMG("\0")},
    {"size 0", nullptr, 0, 0, 22, kUntouched},
    {"sec 59", &tm::tm_sec, 59, 26, 0, IMG("Thu Jan  1 00:00:59 1970\n\0")},
    {"sec 60", &tm::tm_sec, 60, 26, 22, IMG("\0")},
    {"sec -1", &tm::tm_sec, -1, 26, 22, IMG("\0")},
    {"min 60", &tm::tm_min, 60, 26, 22, IMG("\0")},
    {"min -1", &tm::tm_min, -1, 26, 22, IMG("\0")},
    {"hour 23", &tm::tm_hour, 23, 26, 0, IMG("Thu Jan  1 23:00:00 1970\n\0")},
    {"hour 24", &tm::tm_hour, 24, 26, 22, IMG("\0")},
    {"mday 0", &tm::tm_mday, 0, 26, 22, IMG("\0")},
    {"mday 31", &tm::tm_mday, 31, 26, 0, IMG("Thu Jan 31 00:00:00 1970\n\0")},
    {"mday 32", &tm::tm_mday, 32, 26, 22, IMG("\0")},
    {"mon 11", &tm::tm_mon, 11, 26, 0, IMG("Thu Dec  1 00:00:00 1970\n\0")},
    {"mon 12", &tm::tm_mon, 12, 26, 22, IMG("\0")},
    {"mon -1", &tm::tm_mon, -1, 26, 22, IMG("\0")},
    {"year 0", &tm::tm_year, 0, 26, 0, IMG("Thu Jan  1 00:00:00 1900\n\0")},
    {"year -1", &tm::tm_year, -1, 26, 22, IMG("\0")},
    {"year 9999", &tm::tm_year, 8099, 26, 0, IMG("Thu Jan  1 00:00:00 9999\n\0")},
    {"year 10000 does not fit", &tm::tm_year, 8100, 26, -1, IMG("\0")},
    {"year overflows", &tm::tm_year, INT_MAX, 64, -1, IMG("\0")},
    {"wday 6", &tm::tm_wday, 6, 26, 0, IMG("Sat Jan  1 00:00:00 1970\n\0")},
    {"wday 7", &tm::tm_wday, 7, 26, 22, IMG("\0")},
    {"wday -1", &tm::tm_wday, -1, 26, 22, IMG("\0")},
    {"yday 365", &tm::tm_yday, 365, 26, 0, IMG("Thu Jan  1 00:00:00 1970\n\0")},
    {"yday 366", &tm::tm_yday, 366, 26, 22, IMG("\0")},
    {"yday -1", &tm::tm_yday, -1, 26, 22, IMG("\0")},
};

TEST(SecureCompatTime, AsctimeTable) {
  for (const AsctimeCase &c : kAsctimeCases) {
    SCOPED_TRACE(c.label);
    // Zeroing alone is not a valid time, because the day of the month starts at 1. Year 70 and
    // weekday 4 make it Thursday, January 1, 1970, so a row fails or succeeds through its own
    // field.
    struct tm base = {};
    base.tm_mday = 1;
    base.tm_year = 70;
    base.tm_wday = 4;
    if (c.field != nullptr) base.*c.field = c.value;
    Guarded<char> buf("old");
    EXPECT_EQ(asctime_s(buf.data, c.size, &base), c.status);
    buf.Expect("old", c.image);
  }
  {
    SCOPED_TRACE("null time");
    Guarded<char> buf("old");
    EXPECT_EQ(asctime_s(buf.data, 26, Null<const struct tm>()), 22);
    // A null time still empties the buffer, as in ctime_s.
    buf.Expect("old", IMG("\0"));
  }
  {
    SCOPED_TRACE("null buffer");
    struct tm base = {};
    // The time is made valid so that the null buffer is the one possible reason for the 22.
    base.tm_mday = 1;
    EXPECT_EQ(asctime_s(Null<char>(), 26, &base), 22);
  }
}

struct ZoneCase {
  const char *label;
  const char *tz;
  long offset;  // seconds east of UTC
  int hour;     // local hour at the epoch
  int min;
};

// In a TZ string the sign is the reverse of the usual one: "-5:30" lies east of UTC, giving 5 *
// 3600 + 30 * 60 = 19800 seconds. The "3" of the west row lies three hours behind, so the epoch is
// 21:00 on the day before.
const ZoneCase kZoneCases[] = {
    {"UTC", "UTC0", 0, 0, 0},
    {"east with half hour", "<+0530>-5:30", 19800, 5, 30},
    {"west", "<-03>3", -10800, 21, 0},
};

TEST(SecureCompatTime, LocaltimeAndTimezoneTable) {
  for (const ZoneCase &c : kZoneCases) {
    SCOPED_TRACE(c.label);
    ScopedEnv tz("TZ", c.tz);
    // Not the offset of any row, so an output that was not written is noticed, in the UTC row as
    // well.
    long seconds = 12345;
    EXPECT_EQ(_get_timezone(&seconds), 0);
    EXPECT_EQ(seconds, c.offset);
    time_t epoch = 0;
    struct tm local = {};
    EXPECT_EQ(localtime_s(&local, &epoch), 0);
    EXPECT_EQ(local.tm_hour, c.hour);
    EXPECT_EQ(local.tm_min, c.min);
    // The offset stored in the time structure must agree with _get_timezone in sign and size.
    EXPECT_EQ(local.tm_gmtoff, c.offset);
  }
}

TEST(SecureCompatTime, LocaltimeAndTimezoneFailuresLeaveOutputs) {
  ScopedEnv tz("TZ", "UTC0");
  struct tm guard;
  // Filling the structure with a fixed pattern lets the byte comparison below notice a change in
  // any field, even when a failed conversion wrote just some of them.
  memset(&guard, 0x5A, sizeof(guard));
  struct {
    const char *label;
    bool nullTm;
    bool nullTime;
    time_t value;
    errno_t status;
  } const cases[] = {
      {"null tm", true, false, 0, 22},
      {"null time", false, true, 0, 22},
      {"unconvertible time", false, false, INT64_MAX, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    struct tm out = guard;
    time_t value = c.value;
    EXPECT_EQ(localtime_s(c.nullTm ? Null<struct tm>() : &out,
                          c.nullTime ? Null<const time_t>() : &value),
              c.status);
    EXPECT_EQ(memcmp(&out, &guard, sizeof(out)), 0);
  }
  // With nowhere to store the offset, the refusal shows in the status alone.
  EXPECT_EQ(_get_timezone(Null<long>()), 22);
}

// ---------------------------------------------------------------------------------------
// Files, each in a fresh temporary directory that is the current directory.

struct TmpnamCase {
  const char *label;
  bool nullBuf;
  size_t size;
  errno_t status;
  bool created;
};

// The name fills the buffer: size - 1 characters, the last six chosen by the platform and the ones
// before them 't'. Size 7 leaves no prefix, 12 leaves five, and anything below 7 cannot hold the
// six characters and a terminator.
const TmpnamCase kTmpnamCases[] = {
    {"7 bytes: six characters, no prefix", false, 7, 0, true},
    {"12 bytes: five t then six characters", false, 12, 0, true},
    {"6 bytes", false, 6, 22, false},
    {"size 0", false, 0, 22, false},
    {"null", true, 16, 22, false},
};

TEST(SecureCompatFiles, TmpnamTable) {
  for (const TmpnamCase &c : kTmpnamCases) {
    SCOPED_TRACE(c.label);
    // A new directory per row, so the entries counted below come from this row's call alone.
    ScopedTempCwd dir;
    ASSERT_TRUE(dir.ok());
    // Counted after the directory object has opened its own descriptor; otherwise that one would
    // look like a leak.
    int fdsBefore = OpenDescriptorCount();
    Guarded<char> buf("old");
    EXPECT_EQ(tmpnam_s(c.nullBuf ? Null<char>() : buf.data, c.size), c.status);
    EXPECT_EQ(OpenDescriptorCount(), fdsBefore) << "descriptor left open";
    std::vector<std::string> entries = dir.Entries();
    if (!c.created) {
      buf.Expect("old", kUntouched);
      EXPECT_TRUE(entries.empty());
      continue;
    }
    std::string name(buf.data);
    // Fatal, because the substr calls below count on this length. For the rows that create a file,
    // size - 7 is at least 0.
    ASSERT_EQ(name.size(), c.size - 1);
    EXPECT_EQ(name.substr(0, c.size - 7), std::string(c.size - 7, 't'));
    EXPECT_NE(name.substr(c.size - 7), "XXXXXX");
    // The image is the buffer's own content, so the first size positions match trivially and the
    // check is really about those behind them.
    buf.Expect("old", Bytes{buf.data, c.size});  // nothing past the terminator
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], name);
    // The file exists when the call returns and is readable and writable by its owner alone. The
    // bare name works because the file was made in the current directory.
    EXPECT_EQ(ModeOf(name.c_str()), 0600);
  }
}

TEST(SecureCompatFiles, TmpnamCreationFailure) {
  // A template longer than a file name may be: the platform cannot create it.
  ScopedTempCwd dir;
  ASSERT_TRUE(dir.ok());
  std::vector<char> buf(300, kGuard);
  // One element beyond the 300 handed over, at index 300, as a canary.
  buf.push_back(kGuard);
  EXPECT_EQ(tmpnam_s(buf.data(), 300), -1);
  // The name has 293 + 6 = 299 characters, above the usual limit of 255 for one file name. After
  // the failure the buffer holds the unreplaced template, so its content must not be taken for a
  // usable name; the status decides.
  EXPECT_EQ(std::string(buf.data()), std::string(293, 't') + "XXXXXX");
  EXPECT_EQ(buf[300], kGuard);
  EXPECT_TRUE(dir.Entries().empty());
}

constexpr const char *kFileName = "file.bin";
// Neither -1, which a failed open stores, nor a number this process is likely to be given as a
// descriptor.
constexpr int kFdGuard = 12345;

struct SopenCase {
  const char *label;
  int existingMode;  // -1: the file does not exist before the call
  mode_t mask;
  int oflag;
  int pmode;
  bool nullPfh;
  bool nullName;
  errno_t status;
  int fh;    // kFdGuard: untouched; 0: a valid descriptor; else the exact value
  int mode;  // the file's permission bits afterwards, -1 for none
};

// pmode matters only when the call creates the file, and the mask is taken off it: 0666 without
// 022 is 0644. An existing file keeps its 0600 although 0777 is asked for. A failed open returns
// the platform's error number and stores -1, whereas a null argument gives 22, leaves the
// descriptor alone and creates nothing.
const SopenCase kSopenCases[] = {
    {"creates with pmode 0640", -1, 0, O_CREAT | O_WRONLY, 0640, false, false, 0, 0, 0640},
    {"creates with pmode 0604", -1, 0, O_CREAT | O_RDWR, 0604, false, false, 0, 0, 0604},
    {"creation mask applies", -1, 022, O_CREAT | O_WRONLY, 0666, false, false, 0, 0, 0644},
    {"existing file keeps its mode", 0600, 0, O_CREAT | O_RDWR, 0777, false, false, 0, 0, 0600},
    {"opens existing read-only", 0644, 0, O_RDONLY, 0, false, false, 0, 0, 0644},
    {"missing without create", -1, 0, O_RDONLY, 0644, false, false, ENOENT, -1, -1},
    {"exclusive on existing", 0600, 0, O_CREAT | O_EXCL | O_WRONLY, 0644, false, false, EEXIST, -1,
     0600},
    {"null descriptor pointer", -1, 0, O_CREAT | O_WRONLY, 0644, true, false, 22, kFdGuard, -1},
    {"null file name", -1, 0, O_CREAT | O_WRONLY, 0644, false, true, 22, kFdGuard, -1},
};

TEST(SecureCompatFiles, SopenTable) {
  for (const SopenCase &c : kSopenCases) {
    SCOPED_TRACE(c.label);
    ScopedTempCwd dir;
    ASSERT_TRUE(dir.ok());
    if (c.existingMode >= 0) {
      int fd = open(kFileName, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      // The mode given to open is reduced by the process's mask, while fchmod sets it exactly, so
      // the starting mode does not depend on the environment.
      ASSERT_EQ(fchmod(fd, static_cast<mode_t>(c.existingMode)), 0);
      close(fd);
    }
    int fh = kFdGuard;
    errno_t status;
    {
      // The block limits the changed mask to the one call under test.
      ScopedUmask mask(c.mask);
      status = _sopen_s(c.nullPfh ? Null<int>() : &fh, c.nullName ? Null<const char>() : kFileName,
                        c.oflag, 0x40 /* any sharing mode */, c.pmode);
    }
    EXPECT_EQ(status, c.status);
    // A 0 in the table is a marker for "some valid descriptor" and not the number expected.
    if (c.fh == 0) {
      EXPECT_GE(fh, 0);
      EXPECT_NE(fh, kFdGuard);
      // Closes only a descriptor that was really opened, so a failing row does not close a guard
      // number or -1.
      if (fh >= 0 && fh != kFdGuard) close(fh);
    } else {
      EXPECT_EQ(fh, c.fh);
    }
    // Checked for failing rows too, where it shows that no file was created or that the existing
    // one kept its mode.
    EXPECT_EQ(ModeOf(kFileName), c.mode);
  }
}

struct FopenCase {
  const char *label;
  const char *existing;  // content of the file before the call; nullptr: no file
  const char *mode;      // nullptr: null mode
  bool nullPp;
  bool nullName;
  errno_t status;
  bool opened;
  const char *content;  // the file's content afterwards (after writing "w" if opened for write)
};

// There are two kinds of failure. If the open itself fails, as for a missing file or an unknown
// mode letter, null is stored in the stream pointer. If an argument is null, the pointer keeps its
// old value. In both kinds an existing file must still hold "abc" afterwards.
const FopenCase kFopenCases[] = {
    {"w creates", nullptr, "w", false, false, 0, true, "w"},
    {"r reads existing", "abc", "r", false, false, 0, true, "abc"},
    {"a appends", "abc", "a", false, false, 0, true, "abcw"},
    {"r of missing stores null", nullptr, "r", false, false, ENOENT, false, nullptr},
    {"bad mode stores null", "abc", "z", false, false, EINVAL, false, "abc"},
    {"null stream pointer", nullptr, "w", true, false, 22, false, nullptr},
    {"null file name", nullptr, "w", false, true, 22, false, nullptr},
    {"null mode", "abc", nullptr, false, false, 22, false, "abc"},
};

// A missing file becomes a marker text, so one string comparison covers both content and absence;
// no row uses that text as content.
std::string ReadAll(const char *path) { return qxtest::ReadFile(path).value_or("<none>"); }

TEST(SecureCompatFiles, FopenTable) {
  char sentinel = 0;
  // Used for its address only. It is not a real stream and must not reach a stdio call, hence the
  // fatal check before the stream is used below.
  FILE *const pSentinel = reinterpret_cast<FILE *>(&sentinel);
  for (const FopenCase &c : kFopenCases) {
    SCOPED_TRACE(c.label);
    ScopedTempCwd dir;
    ASSERT_TRUE(dir.ok());
    if (c.existing != nullptr) {
      FILE *pFile = fopen(kFileName, "w");
      ASSERT_NE(pFile, nullptr);
      fputs(c.existing, pFile);
      fclose(pFile);
    }
    FILE *pFile = pSentinel;
    EXPECT_EQ(
        fopen_s(c.nullPp ? Null<FILE *>() : &pFile, c.nullName ? Null<const char>() : kFileName,
                c.mode == nullptr ? Null<const char>() : c.mode),
        c.status);
    if (c.opened) {
      ASSERT_NE(pFile, nullptr);
      ASSERT_NE(pFile, pSentinel);
      if (c.mode[0] != 'r') fputs("w", pFile);
      // Closing also flushes the "w" to the file, so it has to happen before the content is read
      // back.
      fclose(pFile);
    } else if (c.nullPp || c.nullName || c.mode == nullptr) {
      EXPECT_EQ(pFile, pSentinel);
    } else {
      EXPECT_EQ(pFile, nullptr);
    }
    EXPECT_EQ(ReadAll(kFileName), c.content == nullptr ? "<none>" : c.content);
  }
}

}  // namespace

// Every length the copying routines treat differently (the in-line block copies up to 512
// bytes and the hand-over beyond), at unaligned offsets, against a byte-wise reference: the
// bytes copied, nothing written before or after them.
TEST(SecureCompatCopies, LengthSweepMatchesByteWiseCopy) {
  // Goes past twice the 512-byte block, so the hand-over is crossed well inside the range and not
  // just at its end.
  constexpr size_t kMax = 1100;
  // Margin before and after the copied range. It must exceed the largest offset plus the extra
  // bytes: from offset 33, 1100 characters and a terminator still leave 30 bytes to check behind
  // them.
  constexpr size_t kPad = 64;
  std::vector<unsigned char> src(kMax + 2 * kPad);
  // The letters repeat only after 26 bytes, as 7 and 26 share no factor, so a copy displaced by
  // fewer than 26 bytes is detected. No zero occurs, which lets the same bytes serve as a string,
  // and the filler 0xEE is not a letter.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>('A' + (i * 7) % 26);
  for (size_t len = 0; len <= kMax; ++len) {
    for (size_t srcOff : {size_t{0}, size_t{1}, size_t{7}}) {
      for (size_t dstOff : {size_t{0}, size_t{3}, size_t{33}}) {
        SCOPED_TRACE("len " + std::to_string(len) + " src+" + std::to_string(srcOff) + " dst+" +
                     std::to_string(dstOff));
        std::vector<unsigned char> dst(kMax + 2 * kPad, 0xEE);
        std::vector<unsigned char> want = dst;
        const unsigned char *from = src.data() + kPad + srcOff;
        unsigned char *to = dst.data() + kPad + dstOff;
        // HSAmemcpy_s refuses a count of 0, so length 0 is left to the string routines below.
        if (len > 0) {
          // The size equals the length, so the routine gets no slack that could excuse a wider
          // write.
          ASSERT_EQ(HSAmemcpy_s(to, len, from, len), 0);
          for (size_t i = 0; i < len; ++i) want[kPad + dstOff + i] = from[i];
          // Comparing the whole vectors covers the margins on both sides. The check is fatal, so a
          // broken routine stops at the first bad combination instead of reporting thousands.
          ASSERT_EQ(dst, want);
        }

        // The same bytes as a string of len characters for strcpy_s and strncat_s.
        std::string text(reinterpret_cast<const char *>(from), len);
        std::vector<unsigned char> sdst(kMax + 2 * kPad, 0xEE);
        std::vector<unsigned char> swant = sdst;
        char *sto = reinterpret_cast<char *>(sdst.data() + kPad + dstOff);
        // Exactly len characters and the terminator, the smallest size the routine may accept.
        ASSERT_EQ(strcpy_s(sto, len + 1, text.c_str()), 0);
        memcpy(swant.data() + kPad + dstOff, text.c_str(), len + 1);
        ASSERT_EQ(sdst, swant);

        // Appended after a short prefix, counting the whole length.
        std::vector<unsigned char> adst(kMax + 2 * kPad + 8, 0xEE);
        std::vector<unsigned char> awant = adst;
        char *ato = reinterpret_cast<char *>(adst.data() + kPad + dstOff);
        memcpy(ato, "ab", 3);
        memcpy(awant.data() + kPad + dstOff, "ab", 3);
        // An exact fit again: two characters of prefix, len appended and one terminator. The count
        // equals the text length, so the terminator has to come from the routine and not from the
        // counted characters.
        ASSERT_EQ(strncat_s(ato, len + 3, text.c_str(), len), 0);
        // Starts at 2, over the prefix's terminator, where the appended text must begin.
        memcpy(awant.data() + kPad + dstOff + 2, text.c_str(), len + 1);
        ASSERT_EQ(adst, awant);
      }
    }
  }
}
