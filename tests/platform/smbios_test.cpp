// The host firmware's SMBIOS table: the parser on table images the tests make, the files
// of a tables directory, and the BIOS library's firmware source in-process.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxtest_fixture.h"
#include "qxhbasapi.h"
#include "smbios_image.h"
#include "smbios_table.h"

namespace {

using namespace qxsmbios_image;
using qxsmbios::SmbiosEntryPoint;
using qxsmbios::SmbiosTable;
using qxw::json;

// Checks how SMBIOS tables are read, at three levels. Parse runs byte images through
// ParseEntryPoint and then ParseTable, which walks the table by the form, length and count found
// in the entry point. SmbiosFiles stores such images as files for LoadTables, which also minds
// what kind of file it meets. SmbiosFirmwareSource points a scenario at such a directory, asks
// through the BIOS calls and reads the journal to see which source answered. Expected sizes and
// offsets mostly follow from the 73-byte host table: structures at 0, 34, 48 and 67, of 34, 14, 19
// and 6 bytes.
struct Parsed {
  bool ok = false;
  std::string reason;
  SmbiosTable table;
};

Parsed Parse(const Bytes &entryPoint, const Bytes &table) {
  Parsed p;
  SmbiosEntryPoint ep;
  if (!qxsmbios::ParseEntryPoint(entryPoint.data(), entryPoint.size(), &ep, &p.reason)) return p;
  p.ok = qxsmbios::ParseTable(ep, table.data(), table.size(), &p.table, &p.reason);
  return p;
}

// The type of each structure found, in order.
std::vector<int> Types(const SmbiosTable &t) {
  std::vector<int> types;
  for (const qxsmbios::SmbiosStructure &s : t.structures) types.push_back(s.type);
  return types;
}

// Keeps the first n bytes, as a file cut short would. n may not exceed b.size(), since the range
// is copied without a check.
Bytes Cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Both forms must give the same structures for the same table but end the walk differently: the
// 32-bit form by its count when that is not 0, the 64-bit form, which has no count, at the
// end-of-table structure or at the end of the file.
TEST(SmbiosTable, BothEntryPointsAndTheWalk) {
  const Bytes host = HostTable();
  // 8 bytes: the 4-byte header, two formatted bytes and two NULs. It lies behind the end-of-table
  // structure, so whether it is found tells which rule ended the walk.
  const Bytes oem = Structure(200, 0x00C8, {1, 2});
  const Bytes behindEnd = Concat({host, oem});
  // Three bytes cannot form a structure, as a header alone takes four; a walk that went on past
  // the end of the table would have to refuse them.
  const Bytes trailing = Concat({host, {0xEE, 0xEE, 0xEE}});
  struct Case {
    const char *label;
    Bytes entryPoint;
    Bytes table;
    std::vector<int> types;
    // The bytes the parsed table keeps, up to where the walk ended and not all that the file
    // holds: a count of 2 keeps 34 + 14 = 48, written below as 73 - 19 - 6.
    size_t bytes;
  };
  // The 64-bit form's size is only an upper limit, so 4096 over a smaller file is accepted.
  // Without an end-of-table structure the features and the descriptor give 14 + 19 = 33 bytes.
  const Case cases[] = {
      {"32-bit, counted",
       EntryPoint32(static_cast<u16>(host.size()), 4),
       host,
       {0, 177, 218, 127},
       host.size()},
      {"64-bit, up to the end-of-table structure",
       EntryPoint64(static_cast<u32>(host.size())),
       host,
       {0, 177, 218, 127},
       host.size()},
      {"64-bit: nothing read behind the end-of-table structure",
       EntryPoint64(static_cast<u32>(trailing.size())),
       trailing,
       {0, 177, 218, 127},
       host.size()},
      {"64-bit: the file is shorter than the maximum size",
       EntryPoint64(4096),
       host,
       {0, 177, 218, 127},
       host.size()},
      {"64-bit: a table without end-of-table structure ends with the file",
       EntryPoint64(4096),
       Concat({Features(), Descriptor()}),
       {177, 218},
       33},
      {"32-bit: a counted structure behind the end-of-table one",
       EntryPoint32(static_cast<u16>(behindEnd.size()), 5),
       behindEnd,
       {0, 177, 218, 127, 200},
       behindEnd.size()},
      {"32-bit without a count: up to the end-of-table structure",
       EntryPoint32(static_cast<u16>(behindEnd.size()), 0),
       behindEnd,
       {0, 177, 218, 127},
       host.size()},
      {"32-bit: the count ends the walk",
       EntryPoint32(static_cast<u16>(host.size()), 2),
       host,
       {0, 177},
       host.size() - 19 - 6},
      {"32-bit: the file is cut to the table's length",
       EntryPoint32(static_cast<u16>(host.size()), 4),
       trailing,
       {0, 177, 218, 127},
       host.size()},
  };
  for (const Case &c : cases) {
    Parsed p = Parse(c.entryPoint, c.table);
    ASSERT_TRUE(p.ok) << c.label << ": " << p.reason;
    EXPECT_EQ(Types(p.table), c.types) << c.label;
    EXPECT_EQ(p.table.bytes.size(), c.bytes) << c.label;
  }
  // An address wider than 32 bits shows that the whole 8-byte field is read; cut to 4 bytes it
  // would come out as 0x23456789.
  Parsed p = Parse(EntryPoint64(static_cast<u32>(host.size()), 0x123456789ULL), host);
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.table.entryPoint.is64Bit);
  EXPECT_EQ(p.table.entryPoint.majorVersion, 3);
  EXPECT_EQ(p.table.entryPoint.minorVersion, 2);
  EXPECT_EQ(p.table.entryPoint.tableAddress, 0x123456789ULL);
  // The largest-structure size is taken over as the entry point states it: 40, although the
  // largest structure in this table has 34 bytes.
  p = Parse(EntryPoint32(static_cast<u16>(host.size()), 4, 40, 0xE1000), host);
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.table.entryPoint.is64Bit);
  EXPECT_EQ(p.table.entryPoint.majorVersion, 2);
  EXPECT_EQ(p.table.entryPoint.minorVersion, 8);
  EXPECT_EQ(p.table.entryPoint.tableAddress, 0xE1000u);
  EXPECT_EQ(p.table.entryPoint.maxStructSize, 40);
}

TEST(SmbiosTable, StructuresStringsAndInstances) {
  // The layout is BIOS information at 0, type 177 at 34, 48 and 59, the descriptor at 73 and the
  // end of table at 92, 98 bytes in all.
  const Bytes table =
      Concat({BiosInformation(), Features(0x00), Structure(177, 0xB101, {0x02, 1, 2, 3}, {"x"}),
              Features(0x06), Descriptor(), EndOfTable()});
  Parsed p = Parse(EntryPoint64(static_cast<u32>(table.size())), table);
  ASSERT_TRUE(p.ok) << p.reason;
  // BIOS information: 18 bytes formatted, "Vardenix\0" "1.2.3\0" and the closing NUL.
  const qxsmbios::SmbiosStructure &bios = p.table.structures[0];
  EXPECT_EQ(bios.length, 18);
  EXPECT_EQ(bios.size, 18u + 9u + 6u + 1u);
  // A structure without strings: its formatted area and two NULs.
  const qxsmbios::SmbiosStructure *pDescriptor = qxsmbios::FindStructure(p.table, 218, 0);
  ASSERT_NE(pDescriptor, nullptr);
  EXPECT_EQ(pDescriptor->size, 19u);
  EXPECT_EQ(pDescriptor->handle, 0xDA00);
  EXPECT_EQ(p.table.bytes[pDescriptor->offset + 4], 0xB2);
  struct Case {
    u16 instance;
    bool found;
    u16 handle;
    u32 size;
  };
  // Instances count from 0 in table order, by type alone, so a repeated handle does no harm. The
  // middle one has 8 bytes of header and formatted area, "x" with its NUL and the closing NUL, 11
  // in all; the others have 12 + 2 = 14.
  const Case cases[] = {
      {0, true, 0xB100, 14}, {1, true, 0xB101, 11}, {2, true, 0xB100, 14}, {3, false, 0, 0}};
  for (const Case &c : cases) {
    const qxsmbios::SmbiosStructure *pS = qxsmbios::FindStructure(p.table, 177, c.instance);
    ASSERT_EQ(pS != nullptr, c.found) << "instance " << c.instance;
    if (pS == nullptr) continue;
    EXPECT_EQ(pS->handle, c.handle) << "instance " << c.instance;
    EXPECT_EQ(pS->size, c.size) << "instance " << c.instance;
  }
  // Instances 0 and 2 have the same handle and size, so only this byte, 0x06 against 0x00, proves
  // that the third structure was returned.
  EXPECT_EQ(p.table.bytes[qxsmbios::FindStructure(p.table, 177, 2)->offset + 4], 0x06);
  EXPECT_EQ(qxsmbios::FindStructure(p.table, 3, 0), nullptr);
  EXPECT_EQ(qxsmbios::LargestStructure(p.table), 34u);
  EXPECT_EQ(qxsmbios::LargestFormattedArea(p.table), 18);
}

// A table of 64 KiB (beyond the 32-bit form's 16-bit length) behind a 64-bit entry point,
// the descriptor its last structure before the end.
TEST(SmbiosTable, TableOf64KiB) {
  Bytes table;
  // 257 bytes: 5 of header and formatted area, 250 letters with their NUL, and the closing NUL.
  // The loop keeps 19 + 6 bytes free for the descriptor and the end of table, and stops after 254
  // copies at 65278 bytes.
  const Bytes filler = Structure(11, 0x0B00, {1}, {std::string(250, 'o')});
  while (table.size() + filler.size() + 19 + 6 <= 65536) table = Concat({table, filler});
  // Fills the gap exactly: 65536 - 65278 - 25 leaves 233 bytes, of which the header takes 4 and
  // the NULs 2, so the string has 227 letters.
  Bytes pad = Structure(11, 0x0B01, {}, {std::string(65536 - table.size() - 19 - 6 - 4 - 2, 'p')});
  table = Concat({table, pad, Descriptor(), EndOfTable()});
  ASSERT_EQ(table.size(), 65536u);
  Parsed p = Parse(EntryPoint64(65536), table);
  ASSERT_TRUE(p.ok) << p.reason;
  EXPECT_EQ(p.table.bytes.size(), 65536u);
  const qxsmbios::SmbiosStructure *pDescriptor = qxsmbios::FindStructure(p.table, 218, 0);
  ASSERT_NE(pDescriptor, nullptr);
  EXPECT_EQ(pDescriptor->offset, 65536u - 25u);
}

TEST(SmbiosTable, BrokenTablesAreRefusedWithTheirReason) {
  const Bytes host = HostTable();
  const u16 n = static_cast<u16>(host.size());
  Bytes lengthPastEnd = host;
  // Byte 1 of a structure is its length, here index 48 + 1 = 49. With 200 in it the descriptor
  // would reach from 48 to 248 in a table of 73 bytes.
  lengthPastEnd[host.size() - 19 - 6 + 1] = 200;  // the descriptor's length
  Bytes shortLength = host;
  // A walk that trusted a length below 4 would go on from inside the header it has just read.
  shortLength[host.size() - 6 + 1] = 3;  // the end-of-table structure's length
  Bytes noDoubleNul = Concat({Features(), Descriptor()});
  // The descriptor has no strings and ends in two NULs. With the last one overwritten, a search
  // for the pair runs to the end of the 33 bytes without finding it.
  noDoubleNul.back() = 'x';
  struct Case {
    const char *label;
    Bytes entryPoint;
    Bytes table;
    const char *reason;
  };
  // The cuts fall at chosen places: 63 bytes end inside the descriptor (48 + 17 = 65), 20 end two
  // bytes into the first strings, 69 end two bytes into the last header (67 + 4 = 71). A cut at 67
  // falls between structures, so only the count of 4 against the 3 found gives it away.
  const Case cases[] = {
      {"0 bytes, 32-bit", EntryPoint32(n, 4), {}, "table: empty"},
      {"0 bytes, 64-bit", EntryPoint64(n), {}, "table: empty"},
      {"the entry point gives length 0", EntryPoint32(0, 0), host, "table: empty"},
      {"cut inside a formatted area", EntryPoint32(n, 4), Cut(host, host.size() - 10),
       "table: structure 2 at offset 48 (type 218): formatted area of 17 bytes runs past the end "
       "of the table (63 "
       "bytes)"},
      {"cut inside the strings", EntryPoint64(n), Cut(host, 20),
       "table: structure 0 at offset 0 (type 0): strings without a double NUL before the end of "
       "the table (20 "
       "bytes)"},
      {"cut inside a header", EntryPoint64(n), Cut(host, host.size() - 4),
       "table: structure 3 at offset 67: header runs past the end of the table (69 bytes)"},
      {"cut between structures, counted", EntryPoint32(n, 4), Cut(host, host.size() - 6),
       "table: the entry point counts 4 structures, the table holds 3"},
      {"a count that lies", EntryPoint32(n, 9), host,
       "table: the entry point counts 9 structures, the table holds 4"},
      {"a length field past the end", EntryPoint32(n, 4), lengthPastEnd,
       "table: structure 2 at offset 48 (type 218): formatted area of 200 bytes runs past the end "
       "of the table (73 "
       "bytes)"},
      {"a length below the header", EntryPoint64(n), shortLength,
       "table: structure 3 at offset 67: length 3 below its 4-byte header"},
      {"no double NUL", EntryPoint64(4096), noDoubleNul,
       "table: structure 1 at offset 14 (type 218): strings without a double NUL"},
  };
  for (const Case &c : cases) {
    SmbiosEntryPoint ep;
    std::string reason;
    ASSERT_TRUE(qxsmbios::ParseEntryPoint(c.entryPoint.data(), c.entryPoint.size(), &ep, &reason))
        << c.label;
    SmbiosTable table;
    // Marks the output beforehand, so that a table partly filled before the refusal would show.
    table.bytes = {1, 2, 3};
    EXPECT_FALSE(qxsmbios::ParseTable(ep, c.table.data(), c.table.size(), &table, &reason))
        << c.label;
    // Only the beginning is compared, because a listed reason may leave off the end of the text,
    // as the last case does.
    EXPECT_EQ(reason.substr(0, strlen(c.reason)), c.reason) << c.label;
    EXPECT_EQ(table.bytes, Bytes({1, 2, 3})) << c.label << ": the table is left alone";
    EXPECT_TRUE(table.structures.empty()) << c.label;
  }
}

// Some images break two rules at once, and the expected reason then fixes the order of the checks:
// the length before the checksum, the _DMI_ anchor before the checksum of its part.
TEST(SmbiosTable, BrokenEntryPoints) {
  Bytes badSum = EntryPoint32(10, 1);
  badSum[6] = 3;
  Bytes badDmi = EntryPoint32(10, 1);
  badDmi[16] = 'X';
  badDmi[4] = static_cast<u8>(badDmi[4] + '_' - 'X');  // the outer checksum still adds up
  Bytes badDmiSum = EntryPoint32(10, 1);
  // Raises the table length from 10 to 11 inside the _DMI_ part. Taking 1 off byte 4 keeps the sum
  // over all 31 bytes at 0, so the inner checksum is the only thing wrong.
  badDmiSum[22] = 11;
  badDmiSum[4] = static_cast<u8>(badDmiSum[4] - 1);
  Bytes long64 = EntryPoint64(10);
  // The length has to be checked before it is used: summing 40 bytes would read 16 beyond the 24
  // there are.
  long64[6] = 40;
  Bytes short64 = EntryPoint64(10);
  short64[6] = 20;
  struct Case {
    const char *label;
    Bytes entryPoint;
    const char *reason;
  };
  const Case cases[] = {
      {"empty", {}, "entry point: empty"},
      {"other anchor",
       {'_', 'S', 'M', '4', '_', 0, 24},
       "entry point: neither a _SM_ nor a _SM3_ anchor"},
      {"anchor only", {'_', 'S', 'M', '3', '_'}, "entry point: cut short"},
      {"32-bit, cut", Cut(EntryPoint32(10, 1), 20),
       "entry point: length 31 but the file holds 20 bytes"},
      {"32-bit, checksum", badSum, "entry point: checksum does not add up"},
      {"32-bit, no _DMI_ anchor", badDmi, "entry point: no _DMI_ anchor at offset 16"},
      {"32-bit, _DMI_ checksum", badDmiSum,
       "entry point: checksum of the _DMI_ part does not add up"},
      {"64-bit, length past the file", long64,
       "entry point: length 40 but the file holds 24 bytes"},
      {"64-bit, length below its form", short64,
       "entry point: length 20 below the 24 bytes of its form"},
  };
  for (const Case &c : cases) {
    SmbiosEntryPoint ep;
    // A pattern in all bytes makes a write before the refusal visible, as tableLength would no
    // longer read 0x5A5A5A5A.
    memset(&ep, 0x5A, sizeof(ep));
    std::string reason;
    EXPECT_FALSE(qxsmbios::ParseEntryPoint(c.entryPoint.data(), c.entryPoint.size(), &ep, &reason))
        << c.label;
    EXPECT_EQ(reason, c.reason) << c.label;
    EXPECT_EQ(ep.tableLength, 0x5A5A5A5Au) << c.label << ": the entry point is left alone";
  }
}

class SmbiosFiles : public qxtest::PlatformTest {
 protected:
  std::string Tables(const std::string &name) { return root_ + "/" + name; }
};

TEST_F(SmbiosFiles, OnlyRegularFilesAreRead) {
  const Bytes host = HostTable();
  const Bytes ep = EntryPoint64(static_cast<u32>(host.size()));
  // Also the target of the symbolic link below, so that case has a sound table behind it and can
  // be refused only for being a link.
  WriteTables(Tables("good"), ep, host);
  WriteTables(Tables("fifo"), ep, {});
  // mkfifo and symlink fail on a name that exists, so the file made by WriteTables has to go
  // first. Nothing writes to this FIFO, so a reader opening it in the ordinary blocking way would
  // wait forever.
  unlink((Tables("fifo") + "/DMI").c_str());
  ASSERT_EQ(mkfifo((Tables("fifo") + "/DMI").c_str(), 0600), 0);
  WriteTables(Tables("link"), ep, {});
  unlink((Tables("link") + "/DMI").c_str());
  ASSERT_EQ(symlink((Tables("good") + "/DMI").c_str(), (Tables("link") + "/DMI").c_str()), 0);
  WriteTables(Tables("dir"), {}, host);
  unlink((Tables("dir") + "/smbios_entry_point").c_str());
  ASSERT_EQ(mkdir((Tables("dir") + "/smbios_entry_point").c_str(), 0755), 0);
  WriteTables(Tables("no-table"), ep, {});
  unlink((Tables("no-table") + "/DMI").c_str());
  // One byte over the limit. The entry point asks for just 73 bytes, so it is the size of the file
  // itself that decides.
  WriteTables(Tables("huge"), ep, Bytes(qxsmbios::kMaxTableBytes + 1, 0));
  struct Case {
    const char *name;
    qxsmbios::SmbiosLoadResult result;
    std::string reason;
  };
  // An absent entry point counts as missing, while a table absent beside an existing entry point
  // is a failure.
  const Case cases[] = {
      {"good", qxsmbios::SMBIOS_LOAD_OK, ""},
      {"absent", qxsmbios::SMBIOS_LOAD_MISSING,
       Tables("absent") + "/smbios_entry_point: No such file or directory"},
      {"fifo", qxsmbios::SMBIOS_LOAD_FAILED, Tables("fifo") + "/DMI: a FIFO, not a regular file"},
      {"link", qxsmbios::SMBIOS_LOAD_FAILED,
       Tables("link") + "/DMI: a symbolic link, not a regular file"},
      {"dir", qxsmbios::SMBIOS_LOAD_FAILED,
       Tables("dir") + "/smbios_entry_point: a directory, not a regular file"},
      {"no-table", qxsmbios::SMBIOS_LOAD_FAILED,
       Tables("no-table") + "/DMI: No such file or directory"},
      {"huge", qxsmbios::SMBIOS_LOAD_FAILED, Tables("huge") + "/DMI: larger than 1048576 bytes"},
  };
  for (const Case &c : cases) {
    SmbiosTable table;
    std::string reason;
    EXPECT_EQ(qxsmbios::LoadTables(Tables(c.name), &table, &reason), c.result) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(table.structures.size(), c.result == qxsmbios::SMBIOS_LOAD_OK ? 4u : 0u) << c.name;
  }
}

// The BIOS library with the firmware source, in-process.
class SmbiosFirmwareSource : public qxtest::PlatformTest {
 protected:
  // A tables directory of its own (the library reads each directory once per process).
  std::string UseTables(const std::string &name, const Bytes &entryPoint, const Bytes &table) {
    std::string dir = root_ + "/" + name;
    WriteTables(dir, entryPoint, table);
    Scenario(R"({"bios":{"smbios":{"source":"firmware","tables":")" + dir + R"("}}})");
    return dir;
  }
  SMBIOSReq TableInfo() {
    SMBIOSReq req;
    memset(&req, 0, sizeof(req));
    req.ReqType = SMBIOS_REQ_TABLE_INFO;
    // The return value is 1 even for a request that fails; the outcome is in Status, and that is
    // what the tests compare.
    EXPECT_EQ(QXHBASSMBIOSCommand(&req), 1);
    return req;
  }
  s32 ByType(u8 type, u16 instance, std::vector<u8> *pBuf) {
    SMBIOSReq req;
    memset(&req, 0, sizeof(req));
    req.ReqType = SMBIOS_REQ_STRUCT_BY_TYPE;
    req.Parameters.DMIByType.Type = type;
    req.Parameters.DMIByType.Instance = instance;
    req.Parameters.DMIByType.StructSize = static_cast<u16>(pBuf->size());
    req.Parameters.DMIByType.pStructBuffer = pBuf->data();
    EXPECT_EQ(QXHBASSMBIOSCommand(&req), 1);
    return req.Status;
  }
};

TEST_F(SmbiosFirmwareSource, AnswersFromTheHostTable) {
  const Bytes table = Concat(
      {BiosInformation(), Features(0x00), Features(0x02), Descriptor(0x02000000), EndOfTable()});
  UseTables("host", EntryPoint32(static_cast<u16>(table.size()), 5), table);
  SMBIOSReq req = TableInfo();
  EXPECT_EQ(req.Status, 0);
  const SMBIOSEPSTableInfo &info = req.Parameters.EPSTableInfo;
  EXPECT_EQ(info.SMBIOSPresent, 1);
  EXPECT_EQ(info.Version.MajorVersion, 2);
  EXPECT_EQ(info.Version.MinorVersion, 8);
  EXPECT_EQ(info.TableStartAddress, 0x000F0000u);
  EXPECT_EQ(info.TableLength, table.size());
  EXPECT_EQ(info.StructCount, 5);
  // The entry point states 0 as its largest structure, so 18 is worked out from the table: the
  // longest formatted area, without strings. The 34 below includes them.
  EXPECT_EQ(info.MaxStructSize, 18);
  EXPECT_EQ(info.MaxStructTotalSize, 34);

  // More room than the descriptor's 19 bytes, filled with a pattern: the structure is copied with
  // its closing NULs, and byte 19 stays untouched.
  std::vector<u8> buf(40, 0xEE);
  EXPECT_EQ(ByType(218, 0, &buf), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 19), Descriptor(0x02000000));
  EXPECT_EQ(buf[19], 0xEE);
  EXPECT_EQ(ByType(177, 1, &buf), 0);
  EXPECT_EQ(buf[4], 0x02);
  EXPECT_EQ(ByType(177, 2, &buf), QXHBAS_STATUS_NOT_FOUND);
  // One byte short of 19. The request is refused as a whole, and no part of the structure reaches
  // the buffer.
  std::vector<u8> small(18, 0xEE);
  EXPECT_EQ(ByType(218, 0, &small), QXHBAS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, std::vector<u8>(18, 0xEE));

  // The helper's call: the first type-177 structure, cut to the size word.
  std::vector<u8> b1(20, 0);
  // Unlike the request by type, this call succeeds with too small a size: 5 bytes take the header
  // and the first formatted byte.
  u16 size = 5;
  EXPECT_EQ(SMBIOSGetStructUser(&size, b1.data(), 1, 177, 0, 0), 0);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(b1[0], 177);
  EXPECT_EQ(b1[4], 0x00);
  EXPECT_EQ(b1[5], 0);

  std::vector<json> records = Journal("QXHBASSMBIOSCommand");
  ASSERT_EQ(records.size(), 5u);
  for (const json &r : records) EXPECT_EQ(r["source"], "firmware") << r.dump();
  EXPECT_EQ(records[0]["entryPoint"], "_SM_");
  EXPECT_EQ(records[0]["MaxStructTotalSize"], 34);
  std::vector<json> user = Journal("SMBIOSGetStructUser");
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0]["source"], "firmware");
  EXPECT_EQ(user[0]["copied"], 5);
}

TEST_F(SmbiosFirmwareSource, TheTableIsReadOncePerProcess) {
  const Bytes host = HostTable();
  std::string dir = UseTables("once", EntryPoint64(static_cast<u32>(host.size())), host);
  EXPECT_EQ(TableInfo().Status, 0);
  // Replaces both files with ones that cannot be parsed. The calls below still succeed, so they
  // answer from what the first call read.
  WriteTables(dir, {'x'}, {});
  EXPECT_EQ(TableInfo().Status, 0);
  std::vector<u8> buf(19);
  EXPECT_EQ(ByType(218, 0, &buf), 0);
  EXPECT_EQ(buf[4], 0xB2);
}

TEST_F(SmbiosFirmwareSource, FailuresCarryTheirReason) {
  const Bytes host = HostTable();
  struct Case {
    const char *name;
    Bytes entryPoint;
    Bytes table;
    bool write;
    s32 status;
    std::string reason;
  };
  // Reasons start at the directory's name, as root_ is known only at run time and is put in front
  // when comparing. In the cut case the feature structure starts at 34 and its 12 formatted bytes
  // would end at 46, past the file's 40.
  const Case cases[] = {
      {"missing",
       {},
       {},
       false,
       QXHBAS_STATUS_NO_SMBIOS,
       "/missing/smbios_entry_point: No such file or directory"},
      {"cut", EntryPoint32(static_cast<u16>(host.size()), 4), Cut(host, 40), true,
       QXHBAS_STATUS_DEVICE_ERROR,
       "/cut/DMI: table: structure 1 at offset 34 (type 177): formatted area of 12 bytes runs past "
       "the end of "
       "the table (40 bytes)"},
      {"bad-entry",
       {'_', 'S', 'M', '_'},
       host,
       true,
       QXHBAS_STATUS_DEVICE_ERROR,
       "/bad-entry/smbios_entry_point: entry point: cut short"},
  };
  for (const Case &c : cases) {
    std::string dir = root_ + "/" + c.name;
    if (c.write) WriteTables(dir, c.entryPoint, c.table);
    Scenario(R"({"bios":{"smbios":{"source":"firmware","tables":")" + dir + R"("}}})");
    // Empties the journal so that the three records counted below belong to this case alone. No
    // file yet is fine too.
    ASSERT_TRUE(truncate(Path("journal.jsonl").c_str(), 0) == 0 || errno == ENOENT);
    SMBIOSReq req = TableInfo();
    EXPECT_EQ(req.Status, c.status) << c.name;
    EXPECT_EQ(req.Parameters.EPSTableInfo.SMBIOSPresent, 0) << c.name;
    std::vector<u8> buf(64, 0xEE);
    EXPECT_EQ(ByType(218, 0, &buf), c.status) << c.name;
    EXPECT_EQ(buf, std::vector<u8>(64, 0xEE)) << c.name;
    u16 size = 20;
    EXPECT_EQ(SMBIOSGetStructUser(&size, buf.data(), 1, 177, 0, 0), c.status) << c.name;
    EXPECT_EQ(size, 20) << c.name;
    std::vector<json> records = Journal();
    ASSERT_EQ(records.size(), 3u) << c.name;
    for (const json &r : records) {
      EXPECT_EQ(r["source"], "firmware") << c.name;
      EXPECT_EQ(r["reason"], root_ + c.reason) << c.name;
      // The journal's lower-case status is what the call returned: 1 for the BIOS command, which
      // reports its failure in Status, and the failure itself for SMBIOSGetStructUser.
      EXPECT_EQ(r["status"], r["call"] == "SMBIOSGetStructUser" ? c.status : 1) << c.name;
    }
  }
}

TEST_F(SmbiosFirmwareSource, SettingsThatCannotBeUsedFailTheCalls) {
  // The source name is matched with its case, and a relative tables directory is refused. Either
  // mistake fails the calls instead of falling back to the scenario's own structures.
  const char *scenarios[] = {
      R"({"bios":{"smbios":{"source":"Firmware"}}})",
      R"({"bios":{"smbios":{"source":"firmware","tables":"relative/dir"}}})",
  };
  for (const char *s : scenarios) {
    Scenario(s);
    EXPECT_EQ(TableInfo().Status, QXHBAS_STATUS_DEVICE_ERROR) << s;
    std::vector<u8> buf(64);
    EXPECT_EQ(ByType(218, 0, &buf), QXHBAS_STATUS_DEVICE_ERROR) << s;
    EXPECT_TRUE(Journal("QXHBASSMBIOSCommand").back().contains("reason")) << s;
  }
  // The scenario source, named or not, journals as before: no source, no reason.
  Scenario(R"({"bios":{"smbios":{"source":"scenario"}}})");
  ASSERT_TRUE(truncate(Path("journal.jsonl").c_str(), 0) == 0 || errno == ENOENT);
  EXPECT_EQ(TableInfo().Status, 0);
  json r = Journal("QXHBASSMBIOSCommand").at(0);
  EXPECT_EQ(Body(r),
            json::parse(R"({"lib":"qxhsabios","call":"QXHBASSMBIOSCommand","ReqType":1,"Status":0,
                               "SMBIOSPresent":1,"MaxStructTotalSize":19,"status":1})"));
}

}  // namespace
