// What each platform library exports: exactly the calls its interface headers declare (read
// from the headers themselves), plus, for libqxsupt.so.4, the world model of
// platform/world/include that the other libraries and the tests bind to. Everything else (the
// libraries' own helpers, the JSON library's template code) stays hidden. The one exception
// is the C++ library's own template code and objects (namespaces std and __gnu_cxx), whose
// visibility its headers fix.
#include <cxxabi.h>
#include <stdio.h>
#include <stdlib.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxtest_files.h"

namespace {

struct LibraryExports {
  const char *file;
  std::vector<std::string> headers;  // repository paths of the headers of its calls
  bool carriesWorld;                 // exports the world model (namespace qxw) too
};

const LibraryExports kLibraries[] = {
    {"libqxsupt.so.4",
     {"sharedlibrary/common/include/qxsupapi.h", "common/include/qxisocppsecurecompat.h"},
     true},
    {"libqxhsakcs.so.4", {"sharedlibrary/qxhsakcs/common/include/qxhipmapi.h"}, false},
    {"libqxhsabios.so.4", {"sharedlibrary/qxhsabios/oscommon/include/qxhbasapi.h"}, false},
    {"libqxhsacrypto.so.4", {"sharedlibrary/qxhsacrypto/common/include/hsacrypto.h"}, false},
    {"libvmkmgmt.so", {"sharedlibrary/vmkmgmt/include/vmkmgmtapi.h"}, false},
    // The kernel side that libvmkmgmt.so calls, the platform's own seam.
    {"libvmkuser.so", {"platform/vmk/vmk_kernel.h"}, false},
};

const char kWorldIncludeDir[] = "platform/world/include";

// The text without its comments and preprocessor lines.
std::string Code(const std::string &text) {
  std::string code;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (text.compare(i, 2, "//") == 0 ||
               (text[i] == '#' && (i == 0 || text[i - 1] == '\n'))) {
      // A preprocessor line runs on past a backslash at its end.
      size_t end = i;
      do {
        end = text.find('\n', end + 1);
      } while (end != std::string::npos && text[i] == '#' && text[end - 1] == '\\');
      i = end == std::string::npos ? text.size() : end;
    } else {
      code += text[i++];
    }
  }
  return code;
}

bool IsWordChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The functions a C header declares: in every statement that is no type definition, the
// name before the first parenthesis, when a return type stands before it (an assertion
// macro or a function pointer field has none).
std::set<std::string> DeclaredCalls(const std::string &text) {
  std::set<std::string> names;
  const std::string code = Code(text);
  size_t start = 0;
  for (size_t i = 0; i <= code.size(); ++i) {
    if (i < code.size() && code[i] != ';' && code[i] != '{' && code[i] != '}') continue;
    std::string statement = code.substr(start, i - start);
    start = i + 1;
    size_t first = statement.find_first_not_of(" \t\n");
    if (first == std::string::npos || statement.compare(first, 7, "typedef") == 0) continue;
    size_t paren = statement.find('(');
    if (paren == std::string::npos) continue;
    size_t end = statement.find_last_not_of(" \t\n", paren - 1);
    if (end == std::string::npos || !IsWordChar(statement[end])) continue;
    size_t begin = end;
    while (begin > 0 && IsWordChar(statement[begin - 1])) --begin;
    std::string before = statement.substr(0, begin);
    bool hasType = false;
    for (char c : before) hasType = hasType || IsWordChar(c);
    std::string name = statement.substr(begin, end + 1 - begin);
    if (hasType && name != "__attribute__") names.insert(name);
  }
  return names;
}

// Every identifier of the text.
std::set<std::string> Identifiers(const std::string &text) {
  std::set<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (IsWordChar(c)) {
      word += c;
    } else {
      if (!word.empty() && !isdigit(static_cast<unsigned char>(word[0]))) words.insert(word);
      word.clear();
    }
  }
  return words;
}

std::string Demangled(const std::string &name) {
  int status = 0;
  char *text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || text == nullptr) return name;
  std::string demangled(text);
  free(text);
  return demangled;
}

struct Symbol {
  std::string name;       // as the dynamic symbol table holds it
  std::string demangled;  // the C++ name, or the name itself
};

// The symbols the library defines in its dynamic symbol table; error set when nm fails.
std::vector<Symbol> DefinedSymbols(const std::string &path, std::string *pError) {
  std::vector<Symbol> symbols;
  std::string command = "nm -D --defined-only '" + path + "'";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *pError = "cannot run " + command;
    return symbols;
  }
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], type[8], name[4000];
    if (sscanf(line, "%63s %7s %3999s", address, type, name) == 3)
      symbols.push_back({name, Demangled(name)});
  }
  if (pclose(pipe) != 0) *pError = command + " failed";
  return symbols;
}

// The name a C++ symbol of the world is declared by: the last component before its
// parameters ("qxw::Call::~Call()" is "Call").
std::string WorldName(const std::string &demangled) {
  std::string name = demangled.substr(0, demangled.find_first_of("(["));
  size_t colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  if (!name.empty() && name[0] == '~') name = name.substr(1);
  return name;
}

// Template code or an object of the C++ library alone (not instantiated for a type of ours
// or of the JSON library).
bool IsCxxLibrarys(const std::string &demangled) {
  bool cxx = demangled.find("std::") != std::string::npos ||
             demangled.find("__gnu_cxx::") != std::string::npos;
  return cxx && demangled.find("qxw::") == std::string::npos &&
         demangled.find("nlohmann::") == std::string::npos;
}

class Exports : public ::testing::TestWithParam<LibraryExports> {};

TEST_P(Exports, ExactlyTheInterfaceCalls) {
  const LibraryExports &lib = GetParam();
  std::set<std::string> declared;
  for (const std::string &header : lib.headers) {
    std::optional<std::string> text = qxtest::ReadFile(std::string(QXE_SOURCE_DIR) + "/" + header);
    ASSERT_TRUE(text.has_value()) << header;
    std::set<std::string> calls = DeclaredCalls(*text);
    EXPECT_FALSE(calls.empty()) << header << " declares no call";
    declared.insert(calls.begin(), calls.end());
  }
  std::set<std::string> worldWords;
  const std::string worldDir = std::string(QXE_SOURCE_DIR) + "/" + kWorldIncludeDir;
  const std::vector<std::string> worldHeaders = qxtest::ListDir(worldDir, "qx");
  ASSERT_FALSE(worldHeaders.empty()) << worldDir;
  for (const std::string &header : worldHeaders) {
    std::optional<std::string> text = qxtest::ReadFile(worldDir + "/" + header);
    ASSERT_TRUE(text.has_value()) << header;
    std::set<std::string> words = Identifiers(Code(*text));
    worldWords.insert(words.begin(), words.end());
  }

  std::string error;
  std::vector<Symbol> symbols = DefinedSymbols(std::string(QXE_LIB_DIR) + "/" + lib.file, &error);
  ASSERT_EQ(error, "");
  ASSERT_FALSE(symbols.empty()) << lib.file;
  std::set<std::string> exportedCalls;
  size_t world = 0;
  for (const Symbol &s : symbols) {
    if (s.name.rfind("_Z", 0) != 0) {
      exportedCalls.insert(s.name);
      EXPECT_EQ(declared.count(s.name), 1u)
          << lib.file << " exports " << s.name << ", which no interface header declares";
      continue;
    }
    const std::string &d = s.demangled;
    if (IsCxxLibrarys(d)) continue;
    bool isWorld = d.rfind("qxw::", 0) == 0 && worldWords.count(WorldName(d)) == 1;
    world += isWorld;
    EXPECT_TRUE(lib.carriesWorld && isWorld) << lib.file << " exports " << d;
  }
  for (const std::string &name : declared)
    EXPECT_EQ(exportedCalls.count(name), 1u) << lib.file << " does not export " << name;
  if (lib.carriesWorld) {
    EXPECT_GT(world, 0u) << lib.file << " exports no call of the world";
  }
}

std::string CaseName(const ::testing::TestParamInfo<LibraryExports> &info) {
  std::string name = info.param.file;
  for (char &c : name)
    if (!IsWordChar(c)) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(PlatformLibraries, Exports, ::testing::ValuesIn(kLibraries), CaseName);

// The header reading on a fixture with each shape the interface headers hold.
TEST(DeclaredCalls, TakesPrototypesOnly) {
  const std::string header =
      "/* A comment: int Commented(void); */\n"
      "#define EXPORTED __attribute__((visibility(\"default\")))\n"
      "#define ASSERT_SIZE(t, n) \\\n"
      "  static_assert(sizeof(t) == (n), #t)\n"
      "typedef int (*Callback)(int);\n"
      "typedef struct { int (*handler)(void); unsigned size; } Table;\n"
      "ASSERT_SIZE(Table, 16);\n"
      "#ifdef __cplusplus\nextern \"C\" {\n#endif\n"
      "int Plain(void);\n"
      "EXPORTED const char *Exported(const char *pName,\n    unsigned len);\n"
      "void *Pointer (int n); // trailing comment: int Trailing(void);\n"
      "#ifdef __cplusplus\n}\n#endif\n";
  EXPECT_EQ(DeclaredCalls(header), (std::set<std::string>{"Exported", "Plain", "Pointer"}));
}

}  // namespace
