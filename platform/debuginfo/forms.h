// The one decoder of DWARF attribute values: every reader of entries (the
// unit walk, the line program's file tables) reads or passes over a value
// of any form through it, and the sizes that let a walk step over whole
// entries without decoding them come from the same table.
#ifndef PLATFORM_DEBUGINFO_FORMS_H_
#define PLATFORM_DEBUGINFO_FORMS_H_

#include <cstdint>

#include "platform/debuginfo/byte_reader.h"

namespace platform::debuginfo {

// What the size of some forms depends on: the unit's (or line table's)
// version, address size and offset size.
struct Encoding {
  std::uint16_t version = 0;
  std::uint8_t addr_size = 8;
  bool dwarf64 = false;
};

// A value, by what it is rather than how it was written.
struct FormValue {
  enum Kind : std::uint8_t {
    kNone,         // nothing this reader uses (blocks, 16-byte data, ...)
    kConstant,     // data, flag, sdata (as its bits), implicit_const
    kAddress,      // an address
    kAddrIndex,    // an index into .debug_addr (addrx and its kin)
    kUnitRef,      // a reference relative to the unit's start
    kSectionRef,   // a reference relative to .debug_info's start (ref_addr)
    kInlineString, // the position of a string inline in the entry
    kStrp,         // an offset into .debug_str
    kLineStrp,     // an offset into .debug_line_str
    kStrx,         // an index into .debug_str_offsets
    kSecOffset,    // an offset into another section
    kRnglistx,     // an index into the unit's range list offsets
  };
  Kind kind = kNone;
  std::uint64_t u = 0;
};

// How a value is passed over without being decoded: the decoder's skip
// mode, in a shape tight loops follow.
enum class Skip : std::uint8_t {
  kFixed,     // a fixed number of bytes
  kLeb,       // a LEB128 number
  kCString,   // a NUL-terminated string
  kBlock1,    // a 1-, 2- or 4-byte or LEB128 length, then that many bytes
  kBlock2,
  kBlock4,
  kBlockLeb,
  kUnknown,   // an unknown or indirect form: only ReadForm can pass it
};

// How a value of `form` is passed over under `enc`; for Skip::kFixed,
// `*size` is set to its size.
Skip SkipOf(std::uint32_t form, const Encoding& enc, int* size);

// The size of every value of `form` under `enc`, or -1 when values vary in
// size or the form is unknown.
int FixedFormSize(std::uint32_t form, const Encoding& enc);

// Reads the value of `form` at `r`'s position into `*value`, or passes over
// it when `value` is null. `implicit_const` is the abbreviation's constant
// for DW_FORM_implicit_const. False when the form is unknown (nothing after
// it can be read) or the reader failed.
bool ReadForm(ByteReader& r, std::uint32_t form, const Encoding& enc,
              std::int64_t implicit_const, FormValue* value);

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_FORMS_H_
