// The common data table a static link gives ICU in place of its data
// archive. Everything qk asks of ICU (general category, case mapping, white
// space, East Asian width) comes from the property tables compiled into
// libicuuc itself; the data archive holds locales, collation, converters and
// the like, 30 MB that would only make the executable (and every standalone
// program copied from it) larger. The table is well formed and lists no
// items, so a lookup of any data item fails cleanly instead of finding
// something.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace {

// The layout of a common data table: a data header padded to 32 bytes, then
// the table of contents (the item count, here zero).
struct CommonDataTable {
  uint16_t headerSize;
  uint8_t magic1;
  uint8_t magic2;
  UDataInfo info;
  uint8_t padding[8];
  uint32_t count;
  uint32_t reserved;
};
static_assert(sizeof(UDataInfo) == 20 && sizeof(CommonDataTable) == 40);

}  // namespace

extern "C" const CommonDataTable U_ICUDATA_ENTRY_POINT = {
    32,
    0xda,
    0x27,
    {sizeof(UDataInfo), 0, U_IS_BIG_ENDIAN, U_CHARSET_FAMILY, sizeof(UChar), 0,
     {0x54, 0x6f, 0x43, 0x50},  // "ToCP": a table of contents by offsets
     {1, 0, 0, 0},
     {0, 0, 0, 0}},
    {},
    0,
    0,
};
