// Hardening of every shipped binary (the tools, hsaplatform and the platform libraries), read
// back from the file as Debian's hardening-check does: position-independent executables,
// read-only relocations bound at start-up, a stack that is not executable, the stack
// protector and the fortified C library functions in the imports; and, from the producer
// records of the debug information, the code-generation options of every object linked in.
// (The control-flow protection shows only there: the linker sets the IBT and SHSTK property
// of an output only when every input has it, and the C library's start files of Debian 12
// have not.)
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> ShippedFiles() {
  std::vector<std::string> files;
  std::istringstream in(QXH_SHIPPED_FILES);
  std::string file;
  while (std::getline(in, file, ','))
    if (!file.empty()) files.push_back(file);
  return files;
}

// What one ELF file tells about its hardening. Every read is bounds-checked: a malformed file
// leaves `error` set.
struct ElfFacts {
  std::string error;
  bool executable = false;  // has a program interpreter
  bool pie = false;
  bool relro = false;
  bool bindNow = false;
  bool stackNote = false;
  bool stackExecutable = false;
  std::set<std::string> imports;       // undefined dynamic symbols
  std::vector<std::string> producers;  // DW_AT_producer texts found in .debug_str
  std::string debugLink;               // the file named by .gnu_debuglink, if any
};

class ElfReader {
 public:
  explicit ElfReader(std::vector<char> bytes) : bytes_(std::move(bytes)) {}

  ElfFacts Read() {
    ElfFacts facts;
    const auto *eh = At<Elf64_Ehdr>(0);
    if (eh == nullptr || memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 ||
        eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_ident[EI_DATA] != ELFDATA2LSB) {
      facts.error = "not a 64-bit little-endian ELF file";
      return facts;
    }
    ReadSegments(*eh, facts);
    ReadSections(*eh, facts);
    facts.pie = facts.executable && eh->e_type == ET_DYN && pieFlag_;
    return facts;
  }

 private:
  template <typename T>
  const T *At(uint64_t offset, uint64_t count = 1) const {
    if (offset > bytes_.size() || count > (bytes_.size() - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T *>(bytes_.data() + offset);
  }

  void ReadSegments(const Elf64_Ehdr &eh, ElfFacts &facts) {
    const auto *ph = At<Elf64_Phdr>(eh.e_phoff, eh.e_phnum);
    if (ph == nullptr || eh.e_phentsize != sizeof(Elf64_Phdr)) {
      facts.error = "program headers out of the file";
      return;
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      switch (ph[i].p_type) {
        case PT_INTERP:
          facts.executable = true;
          break;
        case PT_GNU_RELRO:
          facts.relro = true;
          break;
        case PT_GNU_STACK:
          facts.stackNote = true;
          facts.stackExecutable = (ph[i].p_flags & PF_X) != 0;
          break;
        default:
          break;
      }
    }
  }

  void ReadSections(const Elf64_Ehdr &eh, ElfFacts &facts) {
    const auto *sh = At<Elf64_Shdr>(eh.e_shoff, eh.e_shnum);
    if (sh == nullptr || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum) {
      facts.error = "section headers out of the file";
      return;
    }
    sections_ = sh;
    count_ = eh.e_shnum;
    for (unsigned i = 0; i < count_; ++i) {
      const std::string name = Text(sh[eh.e_shstrndx], sh[i].sh_name);
      if (sh[i].sh_type == SHT_DYNAMIC) ReadDynamic(sh[i], facts);
      if (sh[i].sh_type == SHT_DYNSYM) ReadImports(sh[i], facts);
      if (name == ".debug_str") ReadProducers(sh[i], facts);
      if (name == ".gnu_debuglink") facts.debugLink = Text(sh[i], 0);
    }
  }

  // The NUL-terminated text at OFFSET of string table TABLE; empty when out of bounds.
  std::string Text(const Elf64_Shdr &table, uint64_t offset) const {
    if (table.sh_type == SHT_NOBITS || offset >= table.sh_size) return "";
    const char *start = At<char>(table.sh_offset + offset, table.sh_size - offset);
    if (start == nullptr) return "";
    return std::string(start, strnlen(start, table.sh_size - offset));
  }

  void ReadDynamic(const Elf64_Shdr &s, ElfFacts &facts) {
    const auto *dyn = At<Elf64_Dyn>(s.sh_offset, s.sh_size / sizeof(Elf64_Dyn));
    if (dyn == nullptr) return;
    for (uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Dyn) && dyn[i].d_tag != DT_NULL; ++i) {
      if (dyn[i].d_tag == DT_BIND_NOW) facts.bindNow = true;
      if (dyn[i].d_tag == DT_FLAGS && (dyn[i].d_un.d_val & DF_BIND_NOW)) facts.bindNow = true;
      if (dyn[i].d_tag == DT_FLAGS_1) {
        if (dyn[i].d_un.d_val & DF_1_NOW) facts.bindNow = true;
        if (dyn[i].d_un.d_val & DF_1_PIE) pieFlag_ = true;
      }
    }
  }

  void ReadImports(const Elf64_Shdr &s, ElfFacts &facts) {
    if (s.sh_link >= count_) return;
    const auto *sym = At<Elf64_Sym>(s.sh_offset, s.sh_size / sizeof(Elf64_Sym));
    if (sym == nullptr) return;
    for (uint64_t i = 0; i < s.sh_size / sizeof(Elf64_Sym); ++i)
      if (sym[i].st_shndx == SHN_UNDEF && sym[i].st_name != 0)
        facts.imports.insert(Text(sections_[s.sh_link], sym[i].st_name));
  }

  // The compiler records its command-line options in each compilation unit's producer text
  // ("GNU C++20 12.2.0 -mtune=generic ... -fstack-protector-strong ..."), kept in .debug_str.
  void ReadProducers(const Elf64_Shdr &s, ElfFacts &facts) {
    const char *start = At<char>(s.sh_offset, s.sh_size);
    if (start == nullptr) return;
    for (uint64_t at = 0; at < s.sh_size;) {
      const size_t len = strnlen(start + at, s.sh_size - at);
      const std::string text(start + at, len);
      if (text.rfind("GNU C", 0) == 0 && text.find(" -") != std::string::npos)
        facts.producers.push_back(text);
      at += len + 1;
    }
  }

  std::vector<char> bytes_;
  const Elf64_Shdr *sections_ = nullptr;
  unsigned count_ = 0;
  bool pieFlag_ = false;
};

ElfFacts ReadElf(const std::string &path);

// The producer records of PATH, or of its separate debug file when the binary is stripped
// and links one (.debug/NAME beside it, where gdb looks).
std::vector<std::string> Producers(const std::string &path, const ElfFacts &facts) {
  if (!facts.producers.empty() || facts.debugLink.empty()) return facts.producers;
  const std::string dir = path.substr(0, path.find_last_of('/'));
  return ReadElf(dir + "/.debug/" + facts.debugLink).producers;
}

ElfFacts ReadElf(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ElfFacts facts;
    facts.error = "cannot be read";
    return facts;
  }
  return ElfReader(std::vector<char>(std::istreambuf_iterator<char>(in), {})).Read();
}

// C library functions that _FORTIFY_SOURCE replaces by a checked __NAME_chk wherever the
// compiler knows the size of the destination.
const std::set<std::string> kFortifiable = {
    "memcpy",   "memmove",   "mempcpy", "memset",   "stpcpy",   "stpncpy",       "strcpy",
    "strncpy",  "strcat",    "strncat", "sprintf",  "snprintf", "vsprintf",      "vsnprintf",
    "printf",   "fprintf",   "vprintf", "vfprintf", "dprintf",  "fgets",         "fread",
    "read",     "pread",     "pread64", "readlink", "getcwd",   "realpath",      "recv",
    "recvfrom", "ttyname_r", "syslog",  "vsyslog",  "poll",     "explicit_bzero"};
// Copies, fills and reads into storage whose size is known only at run time (the C++
// library's containers), where no check can be compiled in: a binary whose only fortifiable
// calls are these has nothing to fortify.
const std::set<std::string> kUnsizedCopies = {"memcpy", "memmove", "memset", "read"};

class Hardening : public ::testing::TestWithParam<std::string> {};

TEST_P(Hardening, HeadersAndImports) {
  const std::string &path = GetParam();
  const ElfFacts facts = ReadElf(path);
  ASSERT_EQ(facts.error, "") << path;
  if (facts.executable) {
    EXPECT_TRUE(facts.pie) << path << ": not a position-independent executable";
  }
  EXPECT_TRUE(facts.relro) << path << ": no read-only relocations (PT_GNU_RELRO)";
  EXPECT_TRUE(facts.bindNow) << path << ": symbols not bound at start-up (BIND_NOW)";
  EXPECT_TRUE(facts.stackNote && !facts.stackExecutable) << path << ": executable stack";
  EXPECT_TRUE(facts.imports.count("__stack_chk_fail")) << path << ": no stack protector";
  if (QXH_FORTIFY) {
    std::string fortified, unfortified;
    for (const std::string &name : facts.imports) {
      if (name.size() > 6 && name.rfind("__", 0) == 0 && name != "__stack_chk_fail" &&
          name.compare(name.size() - 4, 4, "_chk") == 0)
        fortified += " " + name;
      if (kFortifiable.count(name) && !kUnsizedCopies.count(name)) unfortified += " " + name;
    }
    if (!unfortified.empty()) {
      EXPECT_NE(fortified, "") << path << ": only unchecked C library functions:" << unfortified;
    }
  }
}

// Debug information records each compilation unit's options: every object of the tool set
// linked into a shipped binary was built with the stack and control-flow protections.
TEST_P(Hardening, EveryObjectCompiledWithTheProtections) {
  const std::string &path = GetParam();
  const ElfFacts facts = ReadElf(path);
  ASSERT_EQ(facts.error, "") << path;
  const std::vector<std::string> producers = Producers(path, facts);
  ASSERT_FALSE(producers.empty()) << path << ": no producer records in its debug information";
  for (const std::string &producer : producers) {
    // The tool set's own units are built to C++20 or C11 (GNU); others (the sanitizer runtime's
    // start-up objects in a sanitized build) are the compiler's.
    if (producer.find(" -std=c++20") == std::string::npos &&
        producer.find(" -std=c11") == std::string::npos &&
        producer.find(" -std=gnu11") == std::string::npos)
      continue;
    for (const char *option :
         {" -fstack-protector-strong", " -fstack-clash-protection", " -fcf-protection"})
      EXPECT_NE(producer.find(option), std::string::npos)
          << path << ": a unit compiled without" << option << ": " << producer;
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::string> &info) {
  std::string name = info.param.substr(info.param.find_last_of('/') + 1);
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Shipped, Hardening, ::testing::ValuesIn(ShippedFiles()), CaseName);

}  // namespace
