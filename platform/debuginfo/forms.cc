/*
 * Describes each DWARF attribute form by how its value is laid out in the data and what kind of
 * value it gives, and uses that to skip or read one value. Forms up to DW_FORM_addrx4 are looked
 * up in a table built at compile time from SpecFor; vendor forms above it go through SpecFor's
 * switch at run time. SkipOf and FixedFormSize give sizes without reading, from the encoding's
 * address size, offset size and version. ReadForm reads one value through a ByteReader and checks
 * the reader's failure only once at the end, so a value cut short or an unknown form gives false.
 */
#include "platform/debuginfo/forms.h"

#include "platform/debuginfo/dwarf.h"

namespace platform::debuginfo {

namespace {

// How a form's value is laid out.
enum class Layout : std::uint8_t {
  // Forms not in SpecFor's switch: neither skipped nor read.
  kUnknown,
  kFixed,       // `size` bytes
  kAddr,        // the address size
  kOffset,      // the offset size
  kRefAddr,     // the address size in DWARF 2, the offset size later
  kUleb,
  kSleb,
  kCString,
  kBlock1,      // a 1-, 2- or 4-byte or LEB128 length, then that many bytes
  kBlock2,
  kBlock4,
  kBlockUleb,
  kIndirect,    // the form itself follows as LEB128
  kImplicit,    // no bytes: the value is in the abbreviation
};

struct Spec {
  Layout layout = Layout::kUnknown;
  // Used only with kFixed.
  std::uint8_t size = 0;
  // What ReadForm reports; kNone marks forms whose bytes are passed over without a value of use.
  FormValue::Kind kind = FormValue::kNone;
};

// constexpr so the table below can be filled from it at compile time.
constexpr Spec SpecFor(std::uint32_t form) {
  using K = FormValue::Kind;
  switch (form) {
    case DW_FORM_addr: return {Layout::kAddr, 0, K::kAddress};
    case DW_FORM_block2: return {Layout::kBlock2, 0, K::kNone};
    case DW_FORM_block4: return {Layout::kBlock4, 0, K::kNone};
    case DW_FORM_data2: return {Layout::kFixed, 2, K::kConstant};
    case DW_FORM_data4: return {Layout::kFixed, 4, K::kConstant};
    case DW_FORM_data8: return {Layout::kFixed, 8, K::kConstant};
    case DW_FORM_string: return {Layout::kCString, 0, K::kInlineString};
    case DW_FORM_block: return {Layout::kBlockUleb, 0, K::kNone};
    case DW_FORM_block1: return {Layout::kBlock1, 0, K::kNone};
    case DW_FORM_data1: return {Layout::kFixed, 1, K::kConstant};
    case DW_FORM_flag: return {Layout::kFixed, 1, K::kConstant};
    case DW_FORM_sdata: return {Layout::kSleb, 0, K::kConstant};
    case DW_FORM_strp: return {Layout::kOffset, 0, K::kStrp};
    case DW_FORM_udata: return {Layout::kUleb, 0, K::kConstant};
    case DW_FORM_ref_addr: return {Layout::kRefAddr, 0, K::kSectionRef};
    case DW_FORM_ref1: return {Layout::kFixed, 1, K::kUnitRef};
    case DW_FORM_ref2: return {Layout::kFixed, 2, K::kUnitRef};
    case DW_FORM_ref4: return {Layout::kFixed, 4, K::kUnitRef};
    case DW_FORM_ref8: return {Layout::kFixed, 8, K::kUnitRef};
    case DW_FORM_ref_udata: return {Layout::kUleb, 0, K::kUnitRef};
    case DW_FORM_indirect: return {Layout::kIndirect, 0, K::kNone};
    case DW_FORM_sec_offset: return {Layout::kOffset, 0, K::kSecOffset};
    case DW_FORM_exprloc: return {Layout::kBlockUleb, 0, K::kNone};
    case DW_FORM_flag_present: return {Layout::kImplicit, 0, K::kConstant};
    case DW_FORM_strx: return {Layout::kUleb, 0, K::kStrx};
    case DW_FORM_addrx: return {Layout::kUleb, 0, K::kAddrIndex};
    // Supplementary-file, 16-byte, type-signature and location-list forms are kept only for their
    // layout, so their bytes can be passed over.
    case DW_FORM_ref_sup4: return {Layout::kFixed, 4, K::kNone};
    case DW_FORM_strp_sup: return {Layout::kOffset, 0, K::kNone};
    case DW_FORM_data16: return {Layout::kFixed, 16, K::kNone};
    case DW_FORM_line_strp: return {Layout::kOffset, 0, K::kLineStrp};
    case DW_FORM_ref_sig8: return {Layout::kFixed, 8, K::kNone};
    case DW_FORM_implicit_const: return {Layout::kImplicit, 0, K::kConstant};
    case DW_FORM_loclistx: return {Layout::kUleb, 0, K::kNone};
    case DW_FORM_rnglistx: return {Layout::kUleb, 0, K::kRnglistx};
    case DW_FORM_ref_sup8: return {Layout::kFixed, 8, K::kNone};
    case DW_FORM_strx1: return {Layout::kFixed, 1, K::kStrx};
    case DW_FORM_strx2: return {Layout::kFixed, 2, K::kStrx};
    case DW_FORM_strx3: return {Layout::kFixed, 3, K::kStrx};
    case DW_FORM_strx4: return {Layout::kFixed, 4, K::kStrx};
    case DW_FORM_addrx1: return {Layout::kFixed, 1, K::kAddrIndex};
    case DW_FORM_addrx2: return {Layout::kFixed, 2, K::kAddrIndex};
    case DW_FORM_addrx3: return {Layout::kFixed, 3, K::kAddrIndex};
    case DW_FORM_addrx4: return {Layout::kFixed, 4, K::kAddrIndex};
    case DW_FORM_GNU_addr_index: return {Layout::kUleb, 0, K::kAddrIndex};
    case DW_FORM_GNU_str_index: return {Layout::kUleb, 0, K::kStrx};
    // References into a supplementary file, which this reader does not
    // open: passed over.
    case DW_FORM_GNU_ref_alt: return {Layout::kOffset, 0, K::kNone};
    case DW_FORM_GNU_strp_alt: return {Layout::kOffset, 0, K::kNone};
    default: return {};
  }
}

// The standard's forms by number, looked up without a branch per form.
struct SpecTable {
  // One entry per number from 0 through DW_FORM_addrx4, including numbers that name no form, which
  // stay kUnknown.
  Spec spec[DW_FORM_addrx4 + 1];
  // spec() value-initializes every entry before the loop fills them.
  constexpr SpecTable() : spec() {
    for (std::uint32_t f = 0; f <= DW_FORM_addrx4; ++f) spec[f] = SpecFor(f);
  }
};
constexpr SpecTable kSpecs;

inline Spec SpecOf(std::uint32_t form) {
  // Vendor forms such as DW_FORM_GNU_addr_index lie above the table and take the switch.
  return form <= DW_FORM_addrx4 ? kSpecs.spec[form] : SpecFor(form);
}

}  // namespace

Skip SkipOf(std::uint32_t form, const Encoding& enc, int* size) {
  const Spec spec = SpecOf(form);
  // The offset size is 8 in 64-bit DWARF and 4 otherwise.
  const int offset = enc.dwarf64 ? 8 : 4;
  switch (spec.layout) {
    // *size is written only when kFixed is returned; other results leave it as it was.
    case Layout::kFixed: *size = spec.size; return Skip::kFixed;
    case Layout::kImplicit: *size = 0; return Skip::kFixed;
    case Layout::kAddr: *size = enc.addr_size; return Skip::kFixed;
    case Layout::kOffset: *size = offset; return Skip::kFixed;
    // E.g. a version 2 unit with 8-byte addresses gives 8; a version 4 unit in 32-bit DWARF gives
    // 4.
    case Layout::kRefAddr: *size = enc.version <= 2 ? enc.addr_size : offset; return Skip::kFixed;
    case Layout::kUleb:
    case Layout::kSleb: return Skip::kLeb;
    case Layout::kCString: return Skip::kCString;
    case Layout::kBlock1: return Skip::kBlock1;
    case Layout::kBlock2: return Skip::kBlock2;
    case Layout::kBlock4: return Skip::kBlock4;
    case Layout::kBlockUleb: return Skip::kBlockLeb;
    case Layout::kUnknown:
    // An indirect form's real layout is only known from the data, so it cannot be skipped by form
    // alone.
    case Layout::kIndirect: return Skip::kUnknown;
  }
  return Skip::kUnknown;
}

int FixedFormSize(std::uint32_t form, const Encoding& enc) {
  int size = -1;
  // -1 both for forms of varying length and for unknown ones.
  return SkipOf(form, enc, &size) == Skip::kFixed ? size : -1;
}

bool ReadForm(ByteReader& r, std::uint32_t form, const Encoding& enc,
              std::int64_t implicit_const, FormValue* value) {
  Spec spec = SpecOf(form);
  // An indirect form names the real one; a chain of them is refused.
  if (spec.layout == Layout::kIndirect) {
    // The real form is read as ULEB128 from where the value would be, and its own value follows
    // it.
    form = static_cast<std::uint32_t>(r.Uleb());
    spec = SpecOf(form);
    if (spec.layout == Layout::kIndirect) return false;
  }
  std::uint64_t u = 0;
  switch (spec.layout) {
    case Layout::kUnknown:
    case Layout::kIndirect:
      return false;
    case Layout::kFixed:
      // DW_FORM_data16 is too wide for u, so its bytes are skipped and u stays 0.
      if (spec.size > 8) {
        r.Skip(spec.size);
      } else {
        u = r.Fixed(spec.size);
      }
      break;
    case Layout::kAddr: u = r.Fixed(enc.addr_size); break;
    case Layout::kOffset: u = r.Offset(enc.dwarf64); break;
    case Layout::kRefAddr: u = enc.version <= 2 ? r.Fixed(enc.addr_size) : r.Offset(enc.dwarf64); break;
    case Layout::kUleb: u = r.Uleb(); break;
    case Layout::kSleb: u = static_cast<std::uint64_t>(r.Sleb()); break;
    case Layout::kCString:
      // The value is the string's position in the reader, not its bytes.
      u = r.pos();
      r.CString();
      break;
    // Blocks and expressions are skipped by their length; u stays 0 and the kind is kNone.
    case Layout::kBlock1: r.Skip(r.U8()); break;
    case Layout::kBlock2: r.Skip(r.U16()); break;
    case Layout::kBlock4: r.Skip(r.U32()); break;
    case Layout::kBlockUleb: r.Skip(r.Uleb()); break;
    case Layout::kImplicit:
      // DW_FORM_flag_present gives 1; implicit_const keeps the abbreviation's signed value as raw
      // bits, so -1 becomes 0xffffffffffffffff.
      u = form == DW_FORM_implicit_const ? static_cast<std::uint64_t>(implicit_const) : 1;
      break;
  }
  // A reader that failed anywhere above gives false, and *value is left untouched.
  if (r.failed()) return false;
  // A null value only moves the reader past the form.
  if (value != nullptr) *value = {spec.kind, u};
  return true;
}

}  // namespace platform::debuginfo
