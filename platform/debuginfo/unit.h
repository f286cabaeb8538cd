// Compilation units of DWARF debug information (versions 2 to 5, 32- and
// 64-bit): finding the unit that holds an address, reading its entries, and
// the walk from the unit's root down to the functions at an address.
//
// Only what a lookup needs is read: the unit's header, the abbreviations
// its entries use, and its entries in order, stepping over the many that
// cannot matter by the sizes their abbreviations give. Every offset and
// length taken from the file is checked against its section before use, so
// damaged information gives fewer answers, never a hang or a read outside
// the section.
#ifndef PLATFORM_DEBUGINFO_UNIT_H_
#define PLATFORM_DEBUGINFO_UNIT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/debuginfo/byte_reader.h"
#include "platform/debuginfo/dwarf.h"
#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/forms.h"

namespace platform::debuginfo {

// The debug sections of one file; empty where the file has none.
struct DebugSections {
  FileRange info, abbrev, line, str, line_str, ranges, rnglists, aranges, addr, str_offsets;

  static DebugSections Of(const ElfFile& file);

  DebugSections() = default;
  // A copy has the sections, not the windows of Str and LineStr: one copy
  // per lookup keeps lookups on several threads apart.
  DebugSections(const DebugSections& other) { *this = other; }
  DebugSections& operator=(const DebugSections& other);

  // The NUL-terminated string at `offset` in .debug_str or .debug_line_str;
  // empty when there is none. Names a lookup needs lie close together often
  // (file names above all), so each section is read through a window kept
  // for the next string.
  std::string Str(std::uint64_t offset) const {
    return StringAt(str, &str_window_, offset, 512);  // names: far apart, mostly short
  }
  std::string LineStr(std::uint64_t offset) const {
    return StringAt(line_str, &line_str_window_, offset, 4096);  // paths: a small section
  }

 private:
  static std::string StringAt(const FileRange& section, std::unique_ptr<ByteReader>* window,
                              std::uint64_t offset, std::size_t size);

  mutable std::unique_ptr<ByteReader> str_window_;
  mutable std::unique_ptr<ByteReader> line_str_window_;
};

// What the readers here need of one debugging information entry. String
// and address values are kept as read and resolved through the unit only
// when wanted.
struct Die {
  std::uint64_t offset = 0;  // in .debug_info
  std::uint16_t tag = 0;
  bool has_children = false;
  FormValue name;
  FormValue linkage_name;
  bool external = false;
  FormValue low_pc;
  FormValue high_pc;  // kConstant: a size from low_pc
  FormValue ranges;   // kSecOffset or kRnglistx
  // .debug_info offsets of the entries this one completes.
  std::optional<std::uint64_t> abstract_origin;
  std::optional<std::uint64_t> declaration_of;
  std::optional<std::uint64_t> sibling;
  std::uint64_t call_file = 0;
  std::uint64_t call_line = 0;
  bool has_call_file = false;
  // Attributes of the unit's root entry.
  std::optional<std::uint64_t> stmt_list;
  FormValue comp_dir;
  std::uint64_t str_offsets_base = 0;
  std::uint64_t addr_base = 0;
  std::optional<std::uint64_t> rnglists_base;
};

class Unit {
 public:
  // The window for reading a unit's entries: large, as a walk reads on and
  // fewer reads save more than the pages cost.
  static constexpr std::size_t kLongWalk = 16384;

  // The unit whose header starts at `offset` in .debug_info, with its root
  // entry read. None when that is no compile or partial unit (type units
  // and skeleton units hold no code of their own) or cannot be read.
  // `window` sizes the reader of its entries.
  static std::optional<Unit> At(const DebugSections& s, std::uint64_t offset,
                                std::size_t window = kLongWalk);

  Unit(Unit&&) = default;
  Unit& operator=(Unit&&) = default;

  std::uint64_t offset() const { return offset_; }
  // Where the unit ends, and the next one starts.
  std::uint64_t end() const { return end_; }
  const Encoding& encoding() const { return enc_; }
  const Die& root() const { return root_; }
  // Whether `info_offset` lies among this unit's entries.
  bool Contains(std::uint64_t info_offset) const {
    return info_offset >= first_entry_ && info_offset < end_;
  }

  // The entry at `at` (a .debug_info offset inside this unit). `next`, when
  // given, is set to the offset after it; `null_entry`, when given, tells
  // the null entry that ends a list of children (returned as an empty Die).
  std::optional<Die> ReadDie(std::uint64_t at, std::uint64_t* next = nullptr,
                             bool* null_entry = nullptr) const;

  // The text of a string value; empty when absent or unreadable.
  std::string Text(const FormValue& v) const;
  // The address a value gives (kAddress, or kAddrIndex through .debug_addr).
  std::optional<std::uint64_t> Address(const FormValue& v) const;

  // Calls `fn(start, end)` for each of the entry's code ranges until it
  // returns true; returns whether one did. `ranges` reads the unit's range
  // list section (one reader serves a whole walk). Ranges at address 0 are
  // code the linker discarded and are passed over.
  // (`D` is a Die, or anything else with its low_pc, high_pc and ranges.)
  template <typename D, typename Fn>
  bool AnyRange(ByteReader& ranges, const D& d, Fn fn) const;

  // Whether the entry's code ranges hold `addr`.
  template <typename D>
  bool Covers(ByteReader& ranges, const D& d, std::uint64_t addr) const {
    return AnyRange(ranges, d, [addr](std::uint64_t start, std::uint64_t end) {
      return addr >= start && addr < end;
    });
  }
  // A reader for the unit's range lists.
  std::unique_ptr<ByteReader> RangesReader() const;

  // For each address, the entries of the functions there, outermost first:
  // the function whose code holds it (wherever it is nested: in namespaces,
  // classes, lexical blocks, other functions), then the functions inlined
  // into it, down to the innermost. Empty for an address no function entry
  // of the unit holds.
  std::vector<std::vector<Die>> FunctionsAt(const std::vector<std::uint64_t>& addrs) const;

 private:
  struct AttrSpec {
    std::uint16_t name;
    std::uint16_t form;
    std::int64_t implicit_const;
  };
  struct Abbrev {
    std::uint64_t code = 0;
    std::uint16_t tag = 0;
    bool has_children = false;
    std::uint32_t first_attr = 0;  // in attrs_
    std::uint32_t attr_count = 0;
    // How the walk treats entries of this shape (see Kind in unit.cc);
    // their size when every attribute has a fixed one (-1 otherwise); where
    // their DW_AT_sibling lies when every attribute before it has a fixed
    // size (-1 otherwise), and its size.
    std::uint8_t kind = 0;
    int fixed_size = -1;
    int sibling_at = -1;
    int sibling_size = 0;
    // Which attributes give the sibling link (in a reference form) and the
    // code extent (-1 where none does), for a walk that decodes only those.
    int sibling_index = -1;
    int low_index = -1;
    int high_index = -1;
    int ranges_index = -1;
    // How to pass over the attributes without decoding them: ops[skip_begin,
    // skip_end) in Abbrevs::skips (see PassOver in unit.cc); none
    // (skip_begin < 0) where a form is unknown. ops[skip_begin, sibling_op)
    // pass over those before the sibling link (-1 when there is none).
    std::int32_t skip_begin = -1;
    std::int32_t skip_end = -1;
    std::int32_t sibling_op = -1;
    // Where the code extent lies when every attribute before it has a fixed
    // size and it is an address and an address or a length (-1 otherwise),
    // so a walk tests it in place.
    int low_at = -1;
    int high_at = -1;
    std::uint8_t high_size = 0;
    bool high_is_size = false;
  };
  // The abbreviations, parsed as far as codes are asked for.
  struct Abbrevs {
    std::unique_ptr<ByteReader> reader;  // at the next one to parse
    bool complete = false;
    std::vector<Abbrev> dense;  // codes 1, 2, 3... at their index
    // dense's data and size, kept at hand for the lookups of every entry.
    const Abbrev* dense_data = nullptr;
    std::uint64_t dense_count = 0;
    std::vector<Abbrev> others;
    std::vector<AttrSpec> attrs;
    std::vector<std::uint8_t> skips;
    // How each of the standard's forms is passed over in this unit.
    struct FormSkip {
      Skip how;
      std::int8_t size;
    };
    FormSkip forms[DW_FORM_addrx4 + 1];
  };

  Unit() = default;
  const Abbrev* FindAbbrev(std::uint64_t code) const {
    // Codes are mostly 1, 2, 3...: those are at their index.
    if (code - 1 < abbrevs_->dense_count) return &abbrevs_->dense_data[code - 1];
    return FindOtherAbbrev(code);
  }
  const Abbrev* FindOtherAbbrev(std::uint64_t code) const;
  bool ParseAbbrev() const;
  bool ReadAttr(ByteReader& r, const AttrSpec& spec, Die* d) const;
  // Steps over entries from `*pos` that need no decoding (see unit.cc).
  void FastForward(std::uint64_t* pos, int* depth, std::uint64_t strict_depths,
                   bool enter_all, int floor, const std::vector<std::uint64_t>& open,
                   ByteReader& ranges) const;
  // One walk over the entries for the addresses addrs[i], i in `which`
  // (see unit.cc); fills chains[i] and sets found[i].
  void Walk(const std::vector<std::uint64_t>& addrs, const std::vector<std::size_t>& which,
            bool enter_all, std::vector<std::vector<Die>>* chains,
            std::vector<bool>* found) const;

  const DebugSections* s_ = nullptr;
  std::uint64_t offset_ = 0;
  std::uint64_t first_entry_ = 0;
  std::uint64_t end_ = 0;
  Encoding enc_;
  Die root_;
  std::uint64_t first_child_ = 0;
  std::unique_ptr<ByteReader> r_;  // over the unit's entries
  std::unique_ptr<Abbrevs> abbrevs_;
  // Over the unit's address table and string offsets, made on first use:
  // entries look up many of each, mostly near one another.
  mutable std::unique_ptr<ByteReader> addr_reader_;
  mutable std::unique_ptr<ByteReader> str_offsets_reader_;
};

// For each address, the .debug_info offset of the unit that holds it: from
// the address ranges table (.debug_aranges), then, for addresses it does not
// place, from the ranges of the units the table does not list (all of them
// when there is no table), unless `listed_only`. One pass over each serves
// all the addresses.
std::vector<std::optional<std::uint64_t>> UnitsFor(const DebugSections& s,
                                                   const std::vector<std::uint64_t>& addrs,
                                                   bool listed_only = false);

// Calls `fn(start, end)` for each unit of .debug_info in order, `start`
// where its header starts and `end` where the next one does, until `fn`
// returns false or a header cannot be read.
template <typename Fn>
void ForEachUnitExtent(const DebugSections& s, Fn fn) {
  ByteReader header(s.info, 0, UINT64_MAX, 64);
  for (std::uint64_t at = 0; at < s.info.size;) {
    header.Seek(at);
    bool dwarf64 = false;
    const std::uint64_t end = header.UnitEnd(&dwarf64);
    if (header.failed() || end <= at || !fn(at, end)) return;
    at = end;
  }
}

// Where the ranges the address ranges table (.debug_aranges) lists start
// and end, unordered.
std::vector<std::uint64_t> ArangesBounds(const DebugSections& s);

template <typename D, typename Fn>
bool Unit::AnyRange(ByteReader& c, const D& d, Fn fn) const {
  if (d.low_pc.kind != FormValue::kNone && d.high_pc.kind != FormValue::kNone) {
    const std::optional<std::uint64_t> low = Address(d.low_pc);
    if (!low || *low == 0) return false;
    std::uint64_t high = 0;
    if (d.high_pc.kind == FormValue::kConstant) {
      high = *low + d.high_pc.u;
    } else {
      const std::optional<std::uint64_t> h = Address(d.high_pc);
      if (!h) return false;
      high = *h;
    }
    return fn(*low, high);
  }
  if (d.ranges.kind == FormValue::kNone) return false;
  const bool v5 = enc_.version >= 5;
  std::uint64_t at = d.ranges.u;
  if (d.ranges.kind == FormValue::kRnglistx) {
    // An offset table follows the list header; its entries count from the
    // table's start (the unit's base).
    if (!v5 || !root_.rnglists_base) return false;
    c.Seek(*root_.rnglists_base + d.ranges.u * (enc_.dwarf64 ? 8 : 4));
    at = *root_.rnglists_base + c.Offset(enc_.dwarf64);
    if (c.failed()) return false;
  }
  c.Seek(at);
  const std::uint8_t asz = enc_.addr_size;
  // The base for offsets: the unit's low address.
  std::uint64_t base = root_.low_pc.kind != FormValue::kNone ? Address(root_.low_pc).value_or(0) : 0;
  // A damaged list may not end: no more entries than its section has bytes.
  for (std::uint64_t guard = c.left(); guard > 0 && !c.failed(); --guard) {
    std::uint64_t start = 0, end = 0;
    if (!v5) {
      const std::uint64_t max = asz == 8 ? ~std::uint64_t{0} : 0xffffffffu;
      start = c.Fixed(asz);
      end = c.Fixed(asz);
      if (c.failed() || (start == 0 && end == 0)) return false;
      if (start == max) {
        base = end;
        continue;
      }
      start += base;
      end += base;
    } else {
      const auto indexed = [&](std::uint64_t i) {
        return Address(FormValue{FormValue::kAddrIndex, i}).value_or(0);
      };
      switch (c.U8()) {
        case DW_RLE_end_of_list: return false;
        case DW_RLE_base_addressx: base = indexed(c.Uleb()); continue;
        case DW_RLE_base_address: base = c.Fixed(asz); continue;
        case DW_RLE_startx_endx:
          start = indexed(c.Uleb());
          end = indexed(c.Uleb());
          break;
        case DW_RLE_startx_length:
          start = indexed(c.Uleb());
          end = start + c.Uleb();
          break;
        case DW_RLE_offset_pair:
          start = base + c.Uleb();
          end = base + c.Uleb();
          break;
        case DW_RLE_start_end:
          start = c.Fixed(asz);
          end = c.Fixed(asz);
          break;
        case DW_RLE_start_length:
          start = c.Fixed(asz);
          end = start + c.Uleb();
          break;
        default: return false;
      }
      if (c.failed()) return false;
    }
    if (start != 0 && start < end && fn(start, end)) return true;
  }
  return false;
}

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_UNIT_H_
