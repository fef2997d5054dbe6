// The build tree's shipped binaries are lean: every file with a manifest entry carries no
#include "qxtest_files.h"
// debug information and no symbol table of its own, only a debug link to .debug/NAME.debug
#include "qxtest_files.h"
// beside it, whose CRC it records and which holds the debug information.
#include "qxtest_files.h"
#include <gtest/gtest.h>
#include "qxtest_files.h"

#include "qxtest_files.h"
#include <dirent.h>
#include "qxtest_files.h"
#include <elf.h>
#include "qxtest_files.h"
#include <string.h>
#include "qxtest_files.h"

#include "qxtest_files.h"
#include <fstream>
#include "qxtest_files.h"
#include <iterator>
#include "qxtest_files.h"
#include <map>
#include "qxtest_files.h"
#include <string>
#include "qxtest_files.h"
#include <vector>
#include "qxtest_files.h"

#include "qxtest_files.h"
namespace {
#include "qxtest_files.h"

#include "qxtest_files.h"
using qxtest::ReadText;
#include "qxtest_files.h"

#include "qxtest_files.h"
// The sections of a 64-bit ELF file by name, as their contents; empty when not ELF.
#include "qxtest_files.h"
// Checks each binary named in the manifest folder together with the debug file it links to.
// Sections turns a file image in memory into a map from section name to bytes, and the test uses
// it on both files; DebugLinkCrc is computed over the whole debug file and compared with the value
// stored in the binary's link. An empty map stands for an image that is not ELF or whose headers
// do not fit it. A section without bytes in the file is listed with empty contents, so its
// presence is to be tested by count and not by content.
std::map<std::string, std::string> Sections(const std::string &image) {
#include "qxtest_files.h"
  std::map<std::string, std::string> out;
#include "qxtest_files.h"
  if (image.size() < sizeof(Elf64_Ehdr) || memcmp(image.data(), ELFMAG, SELFMAG) != 0) return out;
#include "qxtest_files.h"
  Elf64_Ehdr eh;
#include "qxtest_files.h"
  // Copied out rather than cast, as the string's bytes need not be aligned for the struct.
  memcpy(&eh, image.data(), sizeof eh);
#include "qxtest_files.h"
  // Reads section header i and returns false if the header or the section's contents would reach
  // past the end of the image.
  auto header = [&](size_t i, Elf64_Shdr *sh) {
#include "qxtest_files.h"
    size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
#include "qxtest_files.h"
    if (at + sizeof *sh > image.size()) return false;
#include "qxtest_files.h"
    memcpy(sh, image.data() + at, sizeof *sh);
#include "qxtest_files.h"
    // A SHT_NOBITS section such as .bss has a size but takes no room in the file, so its range is
    // not held against the image.
    return sh->sh_type == SHT_NOBITS || sh->sh_offset + sh->sh_size <= image.size();
#include "qxtest_files.h"
  };
#include "qxtest_files.h"
  Elf64_Shdr names;
#include "qxtest_files.h"
  if (eh.e_shstrndx >= eh.e_shnum || !header(eh.e_shstrndx, &names)) return out;
#include "qxtest_files.h"
  for (size_t i = 0; i < eh.e_shnum; i++) {
#include "qxtest_files.h"
    Elf64_Shdr sh;
#include "qxtest_files.h"
    // Gives up on the whole image and drops what was collected, so that a caller does not mistake
    // a partial map for a complete one.
    if (!header(i, &sh) || sh.sh_name >= names.sh_size) return {};
#include "qxtest_files.h"
    std::string name(image.data() + names.sh_offset + sh.sh_name);
#include "qxtest_files.h"
    out[name] = sh.sh_type == SHT_NOBITS ? std::string() : image.substr(sh.sh_offset, sh.sh_size);
#include "qxtest_files.h"
  }
#include "qxtest_files.h"
  return out;
#include "qxtest_files.h"
}
#include "qxtest_files.h"

#include "qxtest_files.h"
// The CRC-32 that a debug link records (the reflected polynomial 0xEDB88320).
#include "qxtest_files.h"
unsigned DebugLinkCrc(const std::string &data) {
#include "qxtest_files.h"
  unsigned crc = 0xFFFFFFFFu;
#include "qxtest_files.h"
  // Read as unsigned, because a byte of 0x80 or more would otherwise be sign-extended and disturb
  // the upper bits of the CRC.
  for (unsigned char byte : data) {
#include "qxtest_files.h"
    crc ^= byte;
#include "qxtest_files.h"
    // 0u - (crc & 1u) is all ones when the low bit is set and 0 when it is not, so the polynomial
    // is applied only for a set bit: 2 becomes 1, and 1 becomes 0xEDB88320.
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
#include "qxtest_files.h"
  }
#include "qxtest_files.h"
  return ~crc;
#include "qxtest_files.h"
}
#include "qxtest_files.h"

#include "qxtest_files.h"
TEST(DebugLink, ShippedBinariesAreLeanAndLinkTheirDebugFiles) {
#include "qxtest_files.h"
  std::vector<std::string> entries = qxtest::ListDir(QXH_MANIFEST_DIR);
#include "qxtest_files.h"
  // Without a minimum, an empty or half-filled manifest folder would let the loop pass with little
  // or nothing checked.
  ASSERT_GE(entries.size(), 15u) << "the tools and the platform libraries";
#include "qxtest_files.h"
  for (const std::string &name : entries) {
#include "qxtest_files.h"
    SCOPED_TRACE(name);
#include "qxtest_files.h"
    // rfind with position 0 can match only at the start, so this is a prefix test: names starting
    // with "lib" are looked up in the library folder, the others among the programs.
    std::string folder = name.rfind("lib", 0) == 0 ? QXH_LIB_DIR : QXH_BIN_DIR;
#include "qxtest_files.h"
    std::map<std::string, std::string> lean = Sections(ReadText(folder + "/" + name));
#include "qxtest_files.h"
    // Must come before the checks for absence, which an empty map would pass.
    ASSERT_FALSE(lean.empty()) << "not an ELF file";
#include "qxtest_files.h"
    EXPECT_EQ(lean.count(".debug_info"), 0u) << "debug information in the binary";
#include "qxtest_files.h"
    EXPECT_EQ(lean.count(".symtab"), 0u) << "symbol table in the binary";
#include "qxtest_files.h"
    ASSERT_EQ(lean.count(".gnu_debuglink"), 1u);
#include "qxtest_files.h"
    // The link: the file name, zero-padded to four bytes, then the CRC of the debug file.
#include "qxtest_files.h"
    const std::string &link = lean[".gnu_debuglink"];
#include "qxtest_files.h"
    std::string linked(link.c_str());
#include "qxtest_files.h"
    EXPECT_EQ(linked, name + ".debug");
#include "qxtest_files.h"
    // The name needs a closing zero and is then padded to four bytes: "tool.debug" has 10
    // characters, (10 + 4) & ~3 = 12, and the CRC makes it 16. The check also keeps the
    // subtraction below from wrapping.
    ASSERT_GE(link.size(), ((linked.size() + 4) & ~size_t(3)) + 4);
#include "qxtest_files.h"
    unsigned recorded = 0;
#include "qxtest_files.h"
    // The CRC is the last four bytes, taken in the byte order of the machine running the test.
    memcpy(&recorded, link.data() + link.size() - 4, 4);
#include "qxtest_files.h"
    std::string debugImage = ReadText(folder + "/.debug/" + linked);
#include "qxtest_files.h"
    EXPECT_EQ(DebugLinkCrc(debugImage), recorded) << "CRC of " << linked;
#include "qxtest_files.h"
    std::map<std::string, std::string> debug = Sections(debugImage);
#include "qxtest_files.h"
    EXPECT_EQ(debug.count(".debug_info"), 1u) << linked << " holds no debug information";
#include "qxtest_files.h"
    EXPECT_EQ(debug.count(".symtab"), 1u) << linked << " holds no symbol table";
#include "qxtest_files.h"
  }
#include "qxtest_files.h"
}
#include "qxtest_files.h"

#include "qxtest_files.h"
}  // namespace
#include "qxtest_files.h"
