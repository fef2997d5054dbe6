// SMBIOS table images made by the tests: structures, the two entry point forms (with their
// checksums), and a tables directory as Linux publishes it.
#ifndef QX_SMBIOS_IMAGE_H
#define QX_SMBIOS_IMAGE_H

#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "qxdetypes.h"

namespace qxsmbios_image {

using Bytes = std::vector<u8>;

inline void PutLe(Bytes *pOut, size_t offset, unsigned long long value, size_t width) {
  for (size_t i = 0; i < width; ++i) (*pOut)[offset + i] = static_cast<u8>(value >> (8 * i));
}

inline u8 Checksum(const Bytes &b, size_t from, size_t n) {
  u8 sum = 0;
  for (size_t i = from; i < from + n; ++i) sum = static_cast<u8>(sum + b[i]);
  return static_cast<u8>(0x100 - sum);
}

// A structure: the header (type, 4 + the formatted bytes' count, handle), the formatted
// bytes, then the strings, each with its NUL, and the closing NUL (no strings: two NULs).
inline Bytes Structure(u8 type, u16 handle, const Bytes &formatted,
                       const std::vector<std::string> &strings = {}) {
  Bytes b = {type, static_cast<u8>(4 + formatted.size()), static_cast<u8>(handle),
             static_cast<u8>(handle >> 8)};
  b.insert(b.end(), formatted.begin(), formatted.end());
  for (const std::string &s : strings) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  if (strings.empty()) b.push_back(0);
  b.push_back(0);
  return b;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// The calling-interface descriptor of the default scenario: command port 0xB2, code 0x17,
// the supported-commands bitmap, one end-of-tokens entry.
inline Bytes Descriptor(u32 supported = 0x03FFFFFF, u16 port = 0xB2, u8 code = 0x17) {
  Bytes f = {
      static_cast<u8>(port), static_cast<u8>(port >> 8), code, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  PutLe(&f, 3, supported, 4);
  return Structure(218, 0xDA00, f);
}

// The feature structure: byte 4 (bit 1: the WMI route).
inline Bytes Features(u8 byte4 = 0x02) {
  return Structure(177, 0xB100, {byte4, 0, 0, 0, 0, 0, 0, 0});
}

inline Bytes EndOfTable(u16 handle = 0xFEFF) { return Structure(127, handle, {}); }

// A BIOS information structure with strings, as real tables begin.
inline Bytes BiosInformation() {
  return Structure(0, 0, {1, 2, 0, 0xE8, 3, 0, 8, 0, 0, 0, 0, 0, 0, 0}, {"Vardenix", "1.2.3"});
}

// The 32-bit entry point (31 bytes, version 2.8).
inline Bytes EntryPoint32(u16 tableLength, u16 count, u16 maxStruct = 0, u32 address = 0x000F0000) {
  Bytes b(31, 0);
  b[0] = '_', b[1] = 'S', b[2] = 'M', b[3] = '_';
  b[5] = 31;
  b[6] = 2;
  b[7] = 8;
  PutLe(&b, 8, maxStruct, 2);
  const char dmi[] = "_DMI_";
  for (size_t i = 0; i < 5; ++i) b[16 + i] = static_cast<u8>(dmi[i]);
  PutLe(&b, 22, tableLength, 2);
  PutLe(&b, 24, address, 4);
  PutLe(&b, 28, count, 2);
  b[30] = 0x28;
  b[21] = Checksum(b, 16, 15);
  b[4] = Checksum(b, 0, 31);
  return b;
}

// The 64-bit entry point (24 bytes, version 3.2).
inline Bytes EntryPoint64(u32 maxSize, unsigned long long address = 0x7F8E1000) {
  Bytes b(24, 0);
  const char anchor[] = "_SM3_";
  for (size_t i = 0; i < 5; ++i) b[i] = static_cast<u8>(anchor[i]);
  b[6] = 24;
  b[7] = 3;
  b[8] = 2;
  b[10] = 1;
  PutLe(&b, 12, maxSize, 4);
  PutLe(&b, 16, address, 8);
  b[5] = Checksum(b, 0, 24);
  return b;
}

inline void WriteBytes(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// `dir` (created) with smbios_entry_point and DMI.
inline void WriteTables(const std::string &dir, const Bytes &entryPoint, const Bytes &table) {
  mkdir(dir.c_str(), 0755);
  WriteBytes(dir + "/smbios_entry_point", entryPoint);
  WriteBytes(dir + "/DMI", table);
}

// The structures of a healthy host: BIOS information, the feature structure, the
// descriptor, end of table.
inline Bytes HostTable(const Bytes &descriptor = Descriptor()) {
  return Concat({BiosInformation(), Features(), descriptor, EndOfTable()});
}

}  // namespace qxsmbios_image

#endif
