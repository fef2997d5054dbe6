// The host's SMBIOS table as the firmware publishes it (Linux: the entry point and the
// structure table under /sys/firmware/dmi/tables): the entry point in its 32-bit ("_SM_")
// or 64-bit ("_SM3_") form, and the structures of the table, each a formatted area that
// begins with a 4-byte header (type, length, handle) followed by its strings, which end
// with a double NUL.
//
// Every length and every string area is checked against the end of the table before it
// is used; a table that breaks any rule is refused whole, with a one-line reason that
// never quotes the table's bytes. No world, no journal: used by libqxhsabios.so.4,
// hsaplatform and the fuzz target alike. Nothing here throws.
#ifndef QX_SMBIOS_TABLE_H
#define QX_SMBIOS_TABLE_H

#include <stddef.h>

#include <string>
#include <vector>

#include "qxdetypes.h"

namespace qxsmbios {

// The files of a tables directory.
extern const char kEntryPointFile[];  // "smbios_entry_point"
extern const char kTableFile[];       // "DMI"
// The default tables directory of a Linux host.
extern const char kDefaultTablesDir[];  // "/sys/firmware/dmi/tables"

// Largest entry point and table files read; larger ones are refused.
constexpr size_t kMaxEntryPointBytes = 64;
constexpr size_t kMaxTableBytes = 1024 * 1024;

constexpr u8 kTypeEndOfTable = 127;

typedef struct _SmbiosEntryPoint_ {
  bool is64Bit;  // "_SM3_"; else "_SM_"
  u8 majorVersion;
  u8 minorVersion;
  u8 docRevision;  // 64-bit form only (0 otherwise)
  u64 tableAddress;
  u32 tableLength;    // 32-bit: the table's length; 64-bit: its maximum size
  u16 structCount;    // 32-bit only: the number of structures (0: not given)
  u16 maxStructSize;  // 32-bit only: the largest structure, as announced
} SmbiosEntryPoint;

typedef struct _SmbiosStructure_ {
  u8 type;
  u8 length;  // of the formatted area, header included
  u16 handle;
  u32 offset;  // in the table
  u32 size;    // formatted area, strings and the double NUL
} SmbiosStructure;

typedef struct _SmbiosTable_ {
  SmbiosEntryPoint entryPoint;
  std::vector<u8> bytes;                    // the table, up to the end of its last structure
  std::vector<SmbiosStructure> structures;  // in table order, the end-of-table one included
} SmbiosTable;

// The entry point in `p` (n bytes: the whole entry point file). False with the reason.
bool ParseEntryPoint(const u8 *p, size_t n, SmbiosEntryPoint *pEntryPoint, std::string *pReason);

// The structures of the table `p` (n bytes, the table file) that `entryPoint` describes.
// The table ends at the smaller of n and the entry point's length. A 32-bit entry point
// that counts its structures is walked for that many (all must be there); otherwise the
// walk stops at the end-of-table structure or the end of the table. A header, a formatted
// area or a string area that would run past the end, a length below the 4-byte header, or
// a table without structures is refused. On success `*pTable` holds the entry point, the
// table bytes and the structures; on failure it is left alone.
bool ParseTable(const SmbiosEntryPoint &entryPoint, const u8 *p, size_t n, SmbiosTable *pTable,
                std::string *pReason);

// What LoadTables found.
enum SmbiosLoadResult { SMBIOS_LOAD_OK, SMBIOS_LOAD_MISSING, SMBIOS_LOAD_FAILED };

// Reads `dir`/smbios_entry_point and `dir`/DMI, each whole and at most once, and parses
// them. Only regular files are read (a FIFO, a device, a directory or a symbolic link in
// their place is refused without being opened for long: nothing blocks). MISSING when the
// entry point does not exist (a host without SMBIOS), FAILED for anything else that is
// wrong; the reason names the file and what is wrong with it.
SmbiosLoadResult LoadTables(const std::string &dir, SmbiosTable *pTable, std::string *pReason);

// Instance `instance` (0 = the first) of the structures of type `type`, in table order;
// null when there is none.
const SmbiosStructure *FindStructure(const SmbiosTable &table, u8 type, u16 instance);

// The largest structure with its strings, and the largest formatted area (0 for none).
u32 LargestStructure(const SmbiosTable &table);
u8 LargestFormattedArea(const SmbiosTable &table);

// "_SM_" or "_SM3_".
const char *EntryPointAnchor(const SmbiosEntryPoint &entryPoint);

}  // namespace qxsmbios

#endif
