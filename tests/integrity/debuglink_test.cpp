// The build tree's shipped binaries are lean: every file with a manifest entry carries no
// debug information and no symbol table of its own, only a debug link to .debug/NAME.debug
// beside it, whose CRC it records and which holds the debug information.
#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sections of a 64-bit ELF file by name, as their contents; empty when not ELF.
std::map<std::string, std::string> Sections(const std::string &image) {
  std::map<std::string, std::string> out;
  if (image.size() < sizeof(Elf64_Ehdr) || memcmp(image.data(), ELFMAG, SELFMAG) != 0) return out;
  Elf64_Ehdr eh;
  memcpy(&eh, image.data(), sizeof eh);
  auto header = [&](size_t i, Elf64_Shdr *sh) {
    size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    if (at + sizeof *sh > image.size()) return false;
    memcpy(sh, image.data() + at, sizeof *sh);
    return sh->sh_type == SHT_NOBITS || sh->sh_offset + sh->sh_size <= image.size();
  };
  Elf64_Shdr names;
  if (eh.e_shstrndx >= eh.e_shnum || !header(eh.e_shstrndx, &names)) return out;
  for (size_t i = 0; i < eh.e_shnum; i++) {
    Elf64_Shdr sh;
    if (!header(i, &sh) || sh.sh_name >= names.sh_size) return {};
    std::string name(image.data() + names.sh_offset + sh.sh_name);
    out[name] = sh.sh_type == SHT_NOBITS ? std::string() : image.substr(sh.sh_offset, sh.sh_size);
  }
  return out;
}

// The CRC-32 that a debug link records (the reflected polynomial 0xEDB88320).
unsigned DebugLinkCrc(const std::string &data) {
  unsigned crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

TEST(DebugLink, ShippedBinariesAreLeanAndLinkTheirDebugFiles) {
  std::vector<std::string> entries;
  DIR *dir = opendir(QXH_MANIFEST_DIR);
  ASSERT_NE(dir, nullptr) << QXH_MANIFEST_DIR;
  while (struct dirent *e = readdir(dir)) {
    if (e->d_name[0] != '.') entries.push_back(e->d_name);
  }
  closedir(dir);
  ASSERT_GE(entries.size(), 15u) << "the tools and the platform libraries";
  for (const std::string &name : entries) {
    SCOPED_TRACE(name);
    std::string folder = name.rfind("lib", 0) == 0 ? QXH_LIB_DIR : QXH_BIN_DIR;
    std::map<std::string, std::string> lean = Sections(Slurp(folder + "/" + name));
    ASSERT_FALSE(lean.empty()) << "not an ELF file";
    EXPECT_EQ(lean.count(".debug_info"), 0u) << "debug information in the binary";
    EXPECT_EQ(lean.count(".symtab"), 0u) << "symbol table in the binary";
    ASSERT_EQ(lean.count(".gnu_debuglink"), 1u);
    // The link: the file name, zero-padded to four bytes, then the CRC of the debug file.
    const std::string &link = lean[".gnu_debuglink"];
    std::string linked(link.c_str());
    EXPECT_EQ(linked, name + ".debug");
    ASSERT_GE(link.size(), ((linked.size() + 4) & ~size_t(3)) + 4);
    unsigned recorded = 0;
    memcpy(&recorded, link.data() + link.size() - 4, 4);
    std::string debugImage = Slurp(folder + "/.debug/" + linked);
    EXPECT_EQ(DebugLinkCrc(debugImage), recorded) << "CRC of " << linked;
    std::map<std::string, std::string> debug = Sections(debugImage);
    EXPECT_EQ(debug.count(".debug_info"), 1u) << linked << " holds no debug information";
    EXPECT_EQ(debug.count(".symtab"), 1u) << linked << " holds no symbol table";
  }
}

}  // namespace
