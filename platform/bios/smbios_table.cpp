// The host's SMBIOS table: see smbios_table.h.
#include "smbios_table.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qxsmbios {

const char kEntryPointFile[] = "smbios_entry_point";
const char kTableFile[] = "DMI";
const char kDefaultTablesDir[] = "/sys/firmware/dmi/tables";

namespace {

// 32-bit entry point: anchor "_SM_" at 0, checksum over its length, length at 5, version at
// 6 and 7, largest structure at 8; the intermediate anchor "_DMI_" at 16 with its own
// checksum over the 15 bytes from there, table length at 22, address at 24, count at 28.
constexpr size_t kEp32MinLength = 0x1E;  // 0x1F, and 0x1E in tables of version 2.1
constexpr size_t kEp32OffLength = 5;
constexpr size_t kEp32OffMajor = 6;
constexpr size_t kEp32OffMinor = 7;
constexpr size_t kEp32OffMaxStruct = 8;
constexpr size_t kEp32OffIntermediate = 16;
constexpr size_t kEp32IntermediateLength = 15;
constexpr size_t kEp32OffTableLength = 22;
constexpr size_t kEp32OffTableAddress = 24;
constexpr size_t kEp32OffCount = 28;

// 64-bit entry point: anchor "_SM3_" at 0, checksum, length at 6, version at 7 and 8,
// document revision at 9, maximum table size at 12, table address at 16.
constexpr size_t kEp64MinLength = 0x18;
constexpr size_t kEp64OffLength = 6;
constexpr size_t kEp64OffMajor = 7;
constexpr size_t kEp64OffMinor = 8;
constexpr size_t kEp64OffDocRev = 9;
constexpr size_t kEp64OffMaxSize = 12;
constexpr size_t kEp64OffTableAddress = 16;

constexpr size_t kHeaderSize = 4;

u16 Le16(const u8 *p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 Le32(const u8 *p) { return static_cast<u32>(Le16(p)) | (static_cast<u32>(Le16(p + 2)) << 16); }
u64 Le64(const u8 *p) { return static_cast<u64>(Le32(p)) | (static_cast<u64>(Le32(p + 4)) << 32); }

bool SumsToZero(const u8 *p, size_t n) {
  u8 sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<u8>(sum + p[i]);
  return sum == 0;
}

bool Fail(std::string *pReason, const std::string &reason) {
  if (pReason != nullptr) *pReason = reason;
  return false;
}

// The length byte of an entry point: within the file and at least `minimum`.
bool CheckLength(size_t length, size_t minimum, size_t n, std::string *pReason) {
  if (length < minimum)
    return Fail(pReason, "entry point: length " + std::to_string(length) + " below the " +
                             std::to_string(minimum) + " bytes of its form");
  if (length > n)
    return Fail(pReason, "entry point: length " + std::to_string(length) + " but the file holds " +
                             std::to_string(n) + " bytes");
  return true;
}

bool ParseEp32(const u8 *p, size_t n, SmbiosEntryPoint *pEntryPoint, std::string *pReason) {
  if (n <= kEp32OffLength) return Fail(pReason, "entry point: cut short");
  size_t length = p[kEp32OffLength];
  if (!CheckLength(length, kEp32MinLength, n, pReason)) return false;
  if (!SumsToZero(p, length)) return Fail(pReason, "entry point: checksum does not add up");
  // Tables of version 2.1 may give 0x1E for the 0x1F bytes they have: the _DMI_ part must
  // be in the file whatever the length says.
  if (n < kEp32OffIntermediate + kEp32IntermediateLength)
    return Fail(pReason, "entry point: the file holds " + std::to_string(n) +
                             " of the 31 bytes of its form");
  if (memcmp(p + kEp32OffIntermediate, "_DMI_", 5) != 0)
    return Fail(pReason, "entry point: no _DMI_ anchor at offset 16");
  if (!SumsToZero(p + kEp32OffIntermediate, kEp32IntermediateLength))
    return Fail(pReason, "entry point: checksum of the _DMI_ part does not add up");
  SmbiosEntryPoint ep = SmbiosEntryPoint();
  ep.is64Bit = false;
  ep.majorVersion = p[kEp32OffMajor];
  ep.minorVersion = p[kEp32OffMinor];
  ep.maxStructSize = Le16(p + kEp32OffMaxStruct);
  ep.tableLength = Le16(p + kEp32OffTableLength);
  ep.tableAddress = Le32(p + kEp32OffTableAddress);
  ep.structCount = Le16(p + kEp32OffCount);
  *pEntryPoint = ep;
  return true;
}

bool ParseEp64(const u8 *p, size_t n, SmbiosEntryPoint *pEntryPoint, std::string *pReason) {
  if (n <= kEp64OffLength) return Fail(pReason, "entry point: cut short");
  size_t length = p[kEp64OffLength];
  if (!CheckLength(length, kEp64MinLength, n, pReason)) return false;
  if (!SumsToZero(p, length)) return Fail(pReason, "entry point: checksum does not add up");
  SmbiosEntryPoint ep = SmbiosEntryPoint();
  ep.is64Bit = true;
  ep.majorVersion = p[kEp64OffMajor];
  ep.minorVersion = p[kEp64OffMinor];
  ep.docRevision = p[kEp64OffDocRev];
  ep.tableLength = Le32(p + kEp64OffMaxSize);
  ep.tableAddress = Le64(p + kEp64OffTableAddress);
  *pEntryPoint = ep;
  return true;
}

std::string At(size_t index, size_t offset) {
  return "table: structure " + std::to_string(index) + " at offset " + std::to_string(offset);
}

const char *FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Reads a regular file whole, at most `max` bytes. The type is checked before the file is
// opened (so a FIFO is never opened and a device never touched) and again on the opened
// descriptor, which must be the file that was checked.
SmbiosLoadResult ReadRegularFile(const std::string &path, size_t max, std::vector<u8> *pBytes,
                                 std::string *pReason) {
  struct stat before;
  if (lstat(path.c_str(), &before) != 0) {
    int err = errno;
    Fail(pReason, path + ": " + strerror(err));
    return err == ENOENT || err == ENOTDIR ? SMBIOS_LOAD_MISSING : SMBIOS_LOAD_FAILED;
  }
  if (!S_ISREG(before.st_mode)) {
    Fail(pReason, path + ": " + FileKind(before.st_mode) + ", not a regular file");
    return SMBIOS_LOAD_FAILED;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Fail(pReason, path + ": " + strerror(errno));
    return SMBIOS_LOAD_FAILED;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != before.st_dev ||
      st.st_ino != before.st_ino) {
    close(fd);
    Fail(pReason, path + ": replaced while it was opened");
    return SMBIOS_LOAD_FAILED;
  }
  // Files of sysfs report no useful size: read to the end, one byte beyond the limit.
  std::vector<u8> bytes(max + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      close(fd);
      Fail(pReason, path + ": " + strerror(err));
      return SMBIOS_LOAD_FAILED;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  if (got > max) {
    Fail(pReason, path + ": larger than " + std::to_string(max) + " bytes");
    return SMBIOS_LOAD_FAILED;
  }
  bytes.resize(got);
  *pBytes = std::move(bytes);
  return SMBIOS_LOAD_OK;
}

}  // namespace

bool ParseEntryPoint(const u8 *p, size_t n, SmbiosEntryPoint *pEntryPoint, std::string *pReason) {
  if (p == nullptr || n == 0) return Fail(pReason, "entry point: empty");
  if (n >= 5 && memcmp(p, "_SM3_", 5) == 0) return ParseEp64(p, n, pEntryPoint, pReason);
  if (n >= 4 && memcmp(p, "_SM_", 4) == 0) return ParseEp32(p, n, pEntryPoint, pReason);
  return Fail(pReason, "entry point: neither a _SM_ nor a _SM3_ anchor");
}

bool ParseTable(const SmbiosEntryPoint &entryPoint, const u8 *p, size_t n, SmbiosTable *pTable,
                std::string *pReason) {
  size_t end = n < entryPoint.tableLength ? n : entryPoint.tableLength;
  if (p == nullptr) end = 0;
  if (end == 0) return Fail(pReason, "table: empty");
  // The 32-bit form counts its structures and may carry some behind the end-of-table one;
  // otherwise the end-of-table structure (or the end) closes the table.
  bool counted = !entryPoint.is64Bit && entryPoint.structCount != 0;
  std::vector<SmbiosStructure> structures;
  size_t offset = 0;
  while (offset < end && (!counted || structures.size() < entryPoint.structCount)) {
    size_t index = structures.size();
    if (end - offset < kHeaderSize)
      return Fail(pReason, At(index, offset) + ": header runs past the end of the table (" +
                               std::to_string(end) + " bytes)");
    SmbiosStructure s;
    s.type = p[offset];
    s.length = p[offset + 1];
    s.handle = Le16(p + offset + 2);
    if (s.length < kHeaderSize)
      return Fail(pReason, At(index, offset) + ": length " + std::to_string(s.length) +
                               " below its 4-byte header");
    if (s.length > end - offset)
      return Fail(pReason, At(index, offset) + " (type " + std::to_string(s.type) +
                               "): formatted area of " + std::to_string(s.length) +
                               " bytes runs past the end of the table (" + std::to_string(end) +
                               " bytes)");
    // The strings follow the formatted area and end with two NULs (just two: no strings).
    size_t i = offset + s.length;
    while (i + 1 < end && (p[i] != 0 || p[i + 1] != 0)) ++i;
    if (i + 1 >= end)
      return Fail(pReason, At(index, offset) + " (type " + std::to_string(s.type) +
                               "): strings without a double NUL before the end of the table (" +
                               std::to_string(end) + " bytes)");
    s.offset = static_cast<u32>(offset);
    s.size = static_cast<u32>(i + 2 - offset);
    structures.push_back(s);
    offset = i + 2;
    if (!counted && s.type == kTypeEndOfTable) break;
  }
  if (counted && structures.size() < entryPoint.structCount)
    return Fail(pReason, "table: the entry point counts " + std::to_string(entryPoint.structCount) +
                             " structures, the table holds " + std::to_string(structures.size()));
  if (structures.empty()) return Fail(pReason, "table: no structures");
  pTable->entryPoint = entryPoint;
  pTable->bytes.assign(p, p + offset);
  pTable->structures = std::move(structures);
  return true;
}

SmbiosLoadResult LoadTables(const std::string &dir, SmbiosTable *pTable, std::string *pReason) {
  std::vector<u8> entry;
  std::vector<u8> table;
  std::string reason;
  std::string entryPath = dir + "/" + kEntryPointFile;
  std::string tablePath = dir + "/" + kTableFile;
  SmbiosLoadResult r = ReadRegularFile(entryPath, kMaxEntryPointBytes, &entry, &reason);
  if (r != SMBIOS_LOAD_OK) {
    Fail(pReason, reason);
    return r;
  }
  SmbiosEntryPoint ep;
  if (!ParseEntryPoint(entry.data(), entry.size(), &ep, &reason)) {
    Fail(pReason, entryPath + ": " + reason);
    return SMBIOS_LOAD_FAILED;
  }
  // With an entry point, a missing table is a broken host, not one without SMBIOS.
  if (ReadRegularFile(tablePath, kMaxTableBytes, &table, &reason) != SMBIOS_LOAD_OK) {
    Fail(pReason, reason);
    return SMBIOS_LOAD_FAILED;
  }
  if (!ParseTable(ep, table.data(), table.size(), pTable, &reason)) {
    Fail(pReason, tablePath + ": " + reason);
    return SMBIOS_LOAD_FAILED;
  }
  return SMBIOS_LOAD_OK;
}

const SmbiosStructure *FindStructure(const SmbiosTable &table, u8 type, u16 instance) {
  u16 seen = 0;
  for (const SmbiosStructure &s : table.structures) {
    if (s.type != type) continue;
    if (seen == instance) return &s;
    ++seen;
  }
  return nullptr;
}

u32 LargestStructure(const SmbiosTable &table) {
  u32 largest = 0;
  for (const SmbiosStructure &s : table.structures)
    if (s.size > largest) largest = s.size;
  return largest;
}

u8 LargestFormattedArea(const SmbiosTable &table) {
  u8 largest = 0;
  for (const SmbiosStructure &s : table.structures)
    if (s.length > largest) largest = s.length;
  return largest;
}

const char *EntryPointAnchor(const SmbiosEntryPoint &entryPoint) {
  return entryPoint.is64Bit ? "_SM3_" : "_SM_";
}

}  // namespace qxsmbios
