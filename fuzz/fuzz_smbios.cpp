// Fuzz target: the parser of the host firmware's SMBIOS table. The first byte chooses the
// form: bit 0 a 64-bit entry point, bit 1 a raw one (its length byte, then its bytes,
// taken as they are) instead of one the target builds with correct checksums from a table
// length and a structure count of the input. The rest is the table. Properties: no crash,
// no read outside the input; a refused table has a reason and leaves the result alone; an
// accepted one is a chain of structures from offset 0, each within the table, at least its
// header long, closed by a double NUL, with the count the entry point gives (32-bit) or the
// end-of-table structure only at the end (otherwise), and every lookup by type and
// instance finds the right one.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "smbios_table.h"

namespace {

void Checksum(std::vector<u8> *pB, size_t at, size_t from, size_t n) {
  u8 sum = 0;
  (*pB)[at] = 0;
  for (size_t i = from; i < from + n; ++i) sum = static_cast<u8>(sum + (*pB)[i]);
  (*pB)[at] = static_cast<u8>(0x100 - sum);
}

void Put(std::vector<u8> *pB, size_t at, u32 value, size_t width) {
  for (size_t i = 0; i < width; ++i) (*pB)[at + i] = static_cast<u8>(value >> (8 * i));
}

std::vector<u8> BuiltEntryPoint(bool is64, qxfuzz::Input *pIn) {
  if (is64) {
    std::vector<u8> b(24, 0);
    memcpy(b.data(), "_SM3_", 5);
    b[6] = 24;
    b[7] = 3;
    Put(&b, 12, static_cast<u32>(pIn->U32() % (qxsmbios::kMaxTableBytes + 2)), 4);
    Checksum(&b, 5, 0, 24);
    return b;
  }
  std::vector<u8> b(31, 0);
  memcpy(b.data(), "_SM_", 4);
  b[5] = 31;
  b[6] = 2;
  memcpy(b.data() + 16, "_DMI_", 5);
  Put(&b, 22, pIn->U16(), 2);
  Put(&b, 28, pIn->Byte(), 2);
  Checksum(&b, 21, 16, 15);
  Checksum(&b, 4, 0, 31);
  return b;
}

void CheckAccepted(const qxsmbios::SmbiosTable &t, const qxsmbios::SmbiosEntryPoint &ep,
                   size_t inputSize) {
  QXFUZZ_CHECK(!t.structures.empty(), "a table has structures");
  QXFUZZ_CHECK(t.bytes.size() <= inputSize && t.bytes.size() <= ep.tableLength,
               "table within its bounds");
  size_t at = 0;
  for (size_t i = 0; i < t.structures.size(); ++i) {
    const qxsmbios::SmbiosStructure &s = t.structures[i];
    QXFUZZ_CHECK(s.offset == at, "structures follow each other");
    QXFUZZ_CHECK(s.length >= 4 && s.size >= s.length + 2u, "header and double NUL fit");
    QXFUZZ_CHECK(static_cast<size_t>(s.offset) + s.size <= t.bytes.size(),
                 "structure within the table");
    QXFUZZ_CHECK(t.bytes[s.offset] == s.type && t.bytes[s.offset + 1] == s.length,
                 "header as read");
    QXFUZZ_CHECK(t.bytes[s.offset + s.size - 1] == 0 && t.bytes[s.offset + s.size - 2] == 0,
                 "double NUL");
    bool counted = !ep.is64Bit && ep.structCount != 0;
    QXFUZZ_CHECK(counted || s.type != qxsmbios::kTypeEndOfTable || i + 1 == t.structures.size(),
                 "end-of-table structure closes the table");
    at = s.offset + s.size;
  }
  QXFUZZ_CHECK(at == t.bytes.size(), "the table ends with its last structure");
  if (!ep.is64Bit && ep.structCount != 0)
    QXFUZZ_CHECK(t.structures.size() == ep.structCount, "count");
  // Lookups: the k-th structure of a type is the k-th one in table order.
  std::vector<u16> seen(256, 0);
  for (const qxsmbios::SmbiosStructure &s : t.structures) {
    const qxsmbios::SmbiosStructure *pFound = qxsmbios::FindStructure(t, s.type, seen[s.type]++);
    QXFUZZ_CHECK(pFound == &s, "lookup by type and instance");
  }
  QXFUZZ_CHECK(
      qxsmbios::FindStructure(t, t.structures[0].type, seen[t.structures[0].type]) == nullptr,
      "no instance beyond the last");
  QXFUZZ_CHECK(qxsmbios::LargestStructure(t) <= t.bytes.size(), "largest structure");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qxfuzz::Input in(data, size);
  u8 mode = in.Byte();
  bool is64 = (mode & 1) != 0;
  std::vector<u8> entryPoint;
  if ((mode & 2) != 0) {
    size_t n = in.Byte() % (qxsmbios::kMaxEntryPointBytes + 1);
    for (size_t i = 0; i < n; ++i) entryPoint.push_back(in.Byte());
  } else {
    entryPoint = BuiltEntryPoint(is64, &in);
  }
  std::string rest = in.Rest();
  std::vector<u8> table(rest.begin(), rest.end());

  qxsmbios::SmbiosEntryPoint ep;
  std::string reason;
  if (!qxsmbios::ParseEntryPoint(entryPoint.data(), entryPoint.size(), &ep, &reason)) {
    QXFUZZ_CHECK(!reason.empty(), "entry point refused with a reason");
    return 0;
  }
  qxsmbios::SmbiosTable t;
  t.bytes = {0xA5};
  reason.clear();
  // The table in a heap block of its exact size, so that a read past it is caught.
  if (!qxsmbios::ParseTable(ep, table.empty() ? nullptr : table.data(), table.size(), &t,
                            &reason)) {
    QXFUZZ_CHECK(!reason.empty(), "table refused with a reason");
    QXFUZZ_CHECK(t.bytes.size() == 1 && t.bytes[0] == 0xA5 && t.structures.empty(),
                 "result left alone");
    return 0;
  }
  CheckAccepted(t, ep, table.size());
  return 0;
}
