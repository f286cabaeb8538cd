#include "platform/debuginfo/unit.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace platform::debuginfo {

namespace {

// How the walk treats an entry, by its abbreviation.
enum Kind : std::uint8_t {
  kPlain,        // can neither hold the code at an address nor lead to it
  kScope,        // an inlined call or a lexical block with code ranges
  kDefinition,   // a function with code ranges of its own
  kTransparent,  // a namespace, or a block without ranges: entered to look inside
};

// The ops of a skip program: 1 to 127 pass over that many bytes; the others
// pass over one value of varying size.
enum SkipOp : std::uint8_t {
  kSkipLeb = 0x80,
  kSkipCString,
  kSkipBlock1,
  kSkipBlock2,
  kSkipBlock4,
  kSkipBlockLeb,
};

// Passes over an entry's attributes at `p` by the ops [op, op_end), with
// the bytes [p, end) at hand. Returns where they end; null where the bytes
// run out first.
[[gnu::always_inline]] inline const std::uint8_t* PassOver(const std::uint8_t* op,
                                                           const std::uint8_t* op_end,
                                                           const std::uint8_t* p,
                                                           const std::uint8_t* end) {
  for (; op < op_end; ++op) {
    std::uint64_t n = 0;
    switch (*op) {
      case kSkipLeb:
        do {
          if (p >= end) return nullptr;
        } while (*p++ & 0x80);
        continue;
      case kSkipCString: {
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (nul == nullptr) return nullptr;
        p = static_cast<const std::uint8_t*>(nul) + 1;
        continue;
      }
      case kSkipBlock1:
      case kSkipBlock2:
      case kSkipBlock4: {
        const std::size_t prefix = *op == kSkipBlock1 ? 1 : *op == kSkipBlock2 ? 2 : 4;
        if (static_cast<std::size_t>(end - p) < prefix) return nullptr;
        std::memcpy(&n, p, prefix);
        p += prefix;
        break;
      }
      case kSkipBlockLeb:
        if (!DecodeUleb(&p, end, &n)) return nullptr;
        break;
      default:
        n = *op;
    }
    if (n > static_cast<std::uint64_t>(end - p)) return nullptr;
    p += n;
  }
  return p;
}

// Where an abbreviation's declaration ends, from just past its code, with the
// bytes [p, end) at hand: past its tag, children flag and attribute
// declarations. Null where they run past `end`.
const std::uint8_t* DeclarationEnd(const std::uint8_t* p, const std::uint8_t* end) {
  const Leb tag = DecodeUlebAt(p, end);
  if (tag.end == nullptr || tag.end >= end) return nullptr;
  p = tag.end + 1;  // the children flag
  for (;;) {
    const Leb name = DecodeUlebAt(p, end);
    if (name.end == nullptr) return nullptr;
    const Leb form = DecodeUlebAt(name.end, end);
    if (form.end == nullptr) return nullptr;
    p = form.end;
    if (form.value == DW_FORM_implicit_const) {
      const Leb value = DecodeSlebAt(p, end);
      if (value.end == nullptr) return nullptr;
      p = value.end;
    }
    if (name.value == 0 && form.value == 0) return p;
  }
}

}  // namespace

DebugSections DebugSections::Of(const ElfFile& f) {
  DebugSections s;
  s.info = f.Section(".debug_info");
  s.abbrev = f.Section(".debug_abbrev");
  s.line = f.Section(".debug_line");
  s.str = f.Section(".debug_str");
  s.line_str = f.Section(".debug_line_str");
  s.ranges = f.Section(".debug_ranges");
  s.rnglists = f.Section(".debug_rnglists");
  s.aranges = f.Section(".debug_aranges");
  s.addr = f.Section(".debug_addr");
  s.str_offsets = f.Section(".debug_str_offsets");
  return s;
}

DebugSections& DebugSections::operator=(const DebugSections& other) {
  if (this == &other) return *this;
  info = other.info;
  abbrev = other.abbrev;
  line = other.line;
  str = other.str;
  line_str = other.line_str;
  ranges = other.ranges;
  rnglists = other.rnglists;
  aranges = other.aranges;
  addr = other.addr;
  str_offsets = other.str_offsets;
  str_window_.reset();
  line_str_window_.reset();
  return *this;
}

std::string DebugSections::StringAt(const FileRange& section, std::unique_ptr<ByteReader>* window,
                                    std::uint64_t offset, std::size_t size) {
  if (!*window) *window = std::make_unique<ByteReader>(section, offset, UINT64_MAX, size);
  ByteReader& r = **window;
  r.Seek(offset);
  std::string text;
  r.CString(&text);
  return r.failed() ? std::string() : text;
}

std::optional<Unit> Unit::At(const DebugSections& s, std::uint64_t offset, std::size_t window) {
  Unit u;
  u.s_ = &s;
  u.offset_ = offset;
  u.r_ = std::make_unique<ByteReader>(s.info, offset, UINT64_MAX, window);
  ByteReader& r = *u.r_;
  u.end_ = r.UnitEnd(&u.enc_.dwarf64);
  u.enc_.version = r.U16();
  std::uint64_t abbrev_offset = 0;
  if (u.enc_.version == 5) {
    const std::uint8_t unit_type = r.U8();
    u.enc_.addr_size = r.U8();
    abbrev_offset = r.Offset(u.enc_.dwarf64);
    // Skeleton and split units keep their entries elsewhere; type units
    // hold no code.
    if (unit_type != DW_UT_compile && unit_type != DW_UT_partial) return std::nullopt;
  } else if (u.enc_.version >= 2 && u.enc_.version <= 4) {
    abbrev_offset = r.Offset(u.enc_.dwarf64);
    u.enc_.addr_size = r.U8();
  } else {
    return std::nullopt;
  }
  if (r.failed() || (u.enc_.addr_size != 4 && u.enc_.addr_size != 8) ||
      abbrev_offset >= s.abbrev.size) {
    return std::nullopt;
  }
  u.first_entry_ = r.pos();
  u.abbrevs_ = std::make_unique<Abbrevs>();
  Abbrevs& t = *u.abbrevs_;
  t.reader = std::make_unique<ByteReader>(s.abbrev, abbrev_offset, UINT64_MAX, 4096);
  for (std::uint32_t form = 0; form <= DW_FORM_addrx4; ++form) {
    int size = 0;
    t.forms[form].how = SkipOf(form, u.enc_, &size);
    t.forms[form].size = static_cast<std::int8_t>(size);
  }
  t.dense.reserve(128);
  t.attrs.reserve(512);
  t.skips.reserve(512);
  std::optional<Die> root = u.ReadDie(u.first_entry_, &u.first_child_);
  if (!root || (root->tag != DW_TAG_compile_unit && root->tag != DW_TAG_partial_unit)) {
    return std::nullopt;
  }
  u.root_ = std::move(*root);
  return u;
}

// Parses the next abbreviation of the table; false at its end or on
// damage, after which the table counts as complete.
bool Unit::ParseAbbrev() const {
  Abbrevs& t = *abbrevs_;
  if (t.complete) return false;
  ByteReader& r = *t.reader;
  // The declaration, whole at hand: the window holds it but for the longest
  // (whose window then grows).
  const std::uint8_t* p = nullptr;
  const std::uint8_t* lim = nullptr;
  const std::uint8_t* decl_end = nullptr;
  for (std::size_t want = 512;; want *= 2) {
    std::tie(p, lim) = r.Window(want);
    const Leb code = DecodeUlebAt(p, lim);
    if (code.end != nullptr && code.value == 0) {
      t.complete = true;  // the table's end
      return false;
    }
    if (code.end != nullptr) decl_end = DeclarationEnd(code.end, lim);
    if (decl_end != nullptr) break;
    if (r.failed() || r.left() <= static_cast<std::uint64_t>(lim - p) ||
        want >= (std::size_t{1} << 24)) {
      t.complete = true;  // cut short by the section's end
      return false;
    }
  }
  Abbrev a;
  const Leb code = DecodeUlebAt(p, lim);
  const Leb tag = DecodeUlebAt(code.end, lim);
  a.code = code.value;
  a.tag = tag.value > 0xffff ? 0 : static_cast<std::uint16_t>(tag.value);
  a.has_children = *tag.end != 0;
  p = tag.end + 1;
  a.first_attr = static_cast<std::uint32_t>(t.attrs.size());
  const std::size_t skip_begin = t.skips.size();
  std::size_t pending = 0;  // fixed bytes not yet in a skip op
  const auto flush = [&] {
    for (; pending > 0; pending -= std::min<std::size_t>(pending, 127)) {
      t.skips.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(pending, 127)));
    }
  };
  bool skippable = true;
  bool has_code = false;
  a.fixed_size = 0;
  for (;;) {
    // Whole at hand, as DeclarationEnd found.
    const Leb name = DecodeUlebAt(p, lim);
    const Leb form = DecodeUlebAt(name.end, lim);
    p = form.end;
    std::int64_t implicit_const = 0;
    if (form.value == DW_FORM_implicit_const) {
      const Leb value = DecodeSlebAt(p, lim);
      implicit_const = static_cast<std::int64_t>(value.value);
      p = value.end;
    }
    if (name.value == 0 && form.value == 0) break;
    // Numbers past 16 bits are no attribute or form read here: an unknown
    // attribute is passed over, an unknown form stops the reading.
    const AttrSpec spec{static_cast<std::uint16_t>(std::min<std::uint64_t>(name.value, 0xffff)),
                        static_cast<std::uint16_t>(std::min<std::uint64_t>(form.value, 0xffff)),
                        implicit_const};
    int size = -1;
    Skip how;
    if (spec.form <= DW_FORM_addrx4) {
      how = t.forms[spec.form].how;
      size = t.forms[spec.form].size;
    } else {
      how = SkipOf(spec.form, enc_, &size);
    }
    const int index = static_cast<int>(a.attr_count);
    switch (spec.name) {
      case DW_AT_sibling:
        if (spec.form == DW_FORM_ref1 || spec.form == DW_FORM_ref2 ||
            spec.form == DW_FORM_ref4 || spec.form == DW_FORM_ref8) {
          a.sibling_index = index;
          a.sibling_size = size;
          if (a.fixed_size >= 0) a.sibling_at = a.fixed_size;
          // The link starts an op of its own, so the ops before it pass over
          // exactly what comes before it.
          flush();
          a.sibling_op = static_cast<std::int32_t>(t.skips.size());
        }
        break;
      case DW_AT_low_pc:
        a.low_index = index;
        has_code = true;
        if (a.fixed_size >= 0 && spec.form == DW_FORM_addr) a.low_at = a.fixed_size;
        break;
      case DW_AT_high_pc:
        a.high_index = index;
        if (a.fixed_size >= 0 && how == Skip::kFixed &&
            (spec.form == DW_FORM_addr || spec.form == DW_FORM_data1 ||
             spec.form == DW_FORM_data2 || spec.form == DW_FORM_data4 ||
             spec.form == DW_FORM_data8)) {
          a.high_at = a.fixed_size;
          a.high_size = static_cast<std::uint8_t>(size);
          a.high_is_size = spec.form != DW_FORM_addr;
        }
        break;
      case DW_AT_ranges:
        a.ranges_index = index;
        has_code = true;
        break;
      default:
        break;
    }
    switch (how) {
      case Skip::kFixed:
        pending += static_cast<std::size_t>(size);
        if (a.fixed_size >= 0) a.fixed_size += size;
        break;
      case Skip::kUnknown:
        skippable = false;
        a.fixed_size = -1;
        break;
      default:
        flush();
        t.skips.push_back(how == Skip::kLeb        ? kSkipLeb
                          : how == Skip::kCString  ? kSkipCString
                          : how == Skip::kBlock1   ? kSkipBlock1
                          : how == Skip::kBlock2   ? kSkipBlock2
                          : how == Skip::kBlock4   ? kSkipBlock4
                                                   : kSkipBlockLeb);
        a.fixed_size = -1;
    }
    t.attrs.push_back(spec);
    ++a.attr_count;
  }
  flush();
  r.Advance(decl_end);
  switch (a.tag) {
    case DW_TAG_subprogram: a.kind = has_code ? kDefinition : kPlain; break;
    case DW_TAG_inlined_subroutine: a.kind = has_code ? kScope : kPlain; break;
    case DW_TAG_lexical_block: a.kind = has_code ? kScope : kTransparent; break;
    case DW_TAG_namespace: a.kind = kTransparent; break;
    default: a.kind = kPlain;
  }
  if (a.kind == kTransparent && !a.has_children) a.kind = kPlain;
  if (skippable) {
    a.skip_begin = static_cast<std::int32_t>(skip_begin);
    a.skip_end = static_cast<std::int32_t>(t.skips.size());
  } else {
    t.skips.resize(skip_begin);
    a.sibling_op = -1;
  }
  if (a.low_at < 0 || a.high_at < 0) a.low_at = a.high_at = -1;
  if (a.code == t.dense.size() + 1) {
    t.dense.push_back(a);
    t.dense_data = t.dense.data();
    t.dense_count = t.dense.size();
  } else {
    t.others.push_back(a);
  }
  return true;
}

const Unit::Abbrev* Unit::FindOtherAbbrev(std::uint64_t code) const {
  const Abbrevs& t = *abbrevs_;
  for (;;) {
    if (code >= 1 && code <= t.dense.size()) return &t.dense[code - 1];
    for (const Abbrev& a : t.others) {
      if (a.code == code) return &a;
    }
    if (!ParseAbbrev()) return nullptr;
  }
}

std::optional<Die> Unit::ReadDie(std::uint64_t at, std::uint64_t* next, bool* null_entry) const {
  if (at < first_entry_ || at >= end_) return std::nullopt;
  ByteReader& r = *r_;
  r.Seek(at);
  const std::uint64_t code = r.Uleb();
  if (r.failed()) return std::nullopt;
  if (null_entry) *null_entry = code == 0;
  Die d;
  if (code != 0) {
    const Abbrev* a = FindAbbrev(code);
    if (a == nullptr) return std::nullopt;
    d.offset = at;
    d.tag = a->tag;
    d.has_children = a->has_children;
    for (std::uint32_t i = 0; i < a->attr_count; ++i) {
      if (!ReadAttr(r, abbrevs_->attrs[a->first_attr + i], &d)) return std::nullopt;
    }
  }
  if (r.failed() || r.pos() > end_) return std::nullopt;
  if (next) *next = r.pos();
  return d;
}

bool Unit::ReadAttr(ByteReader& r, const AttrSpec& spec, Die* d) const {
  FormValue v;
  if (!ReadForm(r, spec.form, enc_, spec.implicit_const, &v)) return false;
  const auto is_string = [&] {
    return v.kind == FormValue::kInlineString || v.kind == FormValue::kStrp ||
           v.kind == FormValue::kLineStrp || v.kind == FormValue::kStrx;
  };
  const auto ref = [&]() -> std::optional<std::uint64_t> {
    if (v.kind == FormValue::kUnitRef) return offset_ + v.u;
    if (v.kind == FormValue::kSectionRef) return v.u;
    return std::nullopt;
  };
  // An offset into another section; DWARF 2 and 3 write them as data.
  const auto section_offset = [&]() -> std::optional<std::uint64_t> {
    if (v.kind == FormValue::kSecOffset || v.kind == FormValue::kConstant) return v.u;
    return std::nullopt;
  };
  switch (spec.name) {
    case DW_AT_name: if (is_string()) d->name = v; break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name: if (is_string()) d->linkage_name = v; break;
    case DW_AT_external: d->external = v.kind == FormValue::kConstant && v.u != 0; break;
    case DW_AT_low_pc:
      if (v.kind == FormValue::kAddress || v.kind == FormValue::kAddrIndex) d->low_pc = v;
      break;
    case DW_AT_high_pc:
      if (v.kind == FormValue::kAddress || v.kind == FormValue::kAddrIndex ||
          v.kind == FormValue::kConstant) {
        d->high_pc = v;
      }
      break;
    case DW_AT_ranges:
      if (v.kind == FormValue::kRnglistx) {
        d->ranges = v;
      } else if (auto o = section_offset()) {
        d->ranges = {FormValue::kSecOffset, *o};
      }
      break;
    case DW_AT_abstract_origin: d->abstract_origin = ref(); break;
    case DW_AT_declaration_of: d->declaration_of = ref(); break;
    case DW_AT_sibling: d->sibling = ref(); break;
    case DW_AT_call_file:
      if (v.kind == FormValue::kConstant) {
        d->call_file = v.u;
        d->has_call_file = true;
      }
      break;
    case DW_AT_call_line: if (v.kind == FormValue::kConstant) d->call_line = v.u; break;
    case DW_AT_stmt_list: d->stmt_list = section_offset(); break;
    case DW_AT_comp_dir: if (is_string()) d->comp_dir = v; break;
    case DW_AT_str_offsets_base: d->str_offsets_base = section_offset().value_or(0); break;
    case DW_AT_addr_base:
    case DW_AT_GNU_addr_base: d->addr_base = section_offset().value_or(0); break;
    case DW_AT_rnglists_base: d->rnglists_base = section_offset(); break;
    default: break;
  }
  return true;
}

std::string Unit::Text(const FormValue& v) const {
  switch (v.kind) {
    case FormValue::kInlineString: {
      std::string text;
      ByteReader& r = *r_;
      r.Seek(v.u);
      r.CString(&text);
      return r.failed() ? std::string() : text;
    }
    case FormValue::kStrp: return s_->Str(v.u);
    case FormValue::kLineStrp: return s_->LineStr(v.u);
    case FormValue::kStrx: {
      const std::uint64_t size = enc_.dwarf64 ? 8 : 4;
      if (v.u > (s_->str_offsets.size / size)) return {};
      if (!str_offsets_reader_) {
        // Few names are looked up per unit.
        str_offsets_reader_ =
            std::make_unique<ByteReader>(s_->str_offsets, root_.str_offsets_base, UINT64_MAX, 256);
      }
      ByteReader& entry = *str_offsets_reader_;
      entry.Seek(root_.str_offsets_base + v.u * size);
      const std::uint64_t at = entry.Offset(enc_.dwarf64);
      return entry.failed() ? std::string() : s_->Str(at);
    }
    default: return {};
  }
}

std::optional<std::uint64_t> Unit::Address(const FormValue& v) const {
  if (v.kind == FormValue::kAddress) return v.u;
  if (v.kind != FormValue::kAddrIndex || v.u > s_->addr.size / enc_.addr_size) return std::nullopt;
  // A walk looks up the addresses of most of the unit's functions, in the
  // order the table lists them: a window for most units' whole part.
  if (!addr_reader_) {
    addr_reader_ = std::make_unique<ByteReader>(s_->addr, root_.addr_base, UINT64_MAX, 16384);
  }
  ByteReader& entry = *addr_reader_;
  entry.Seek(root_.addr_base + v.u * enc_.addr_size);
  const std::uint64_t addr = entry.Fixed(enc_.addr_size);
  if (entry.failed()) return std::nullopt;
  return addr;
}

std::unique_ptr<ByteReader> Unit::RangesReader() const {
  return std::make_unique<ByteReader>(enc_.version >= 5 ? s_->rnglists : s_->ranges, 0);
}

// Steps from `*pos` over entries that need no decoding, keeping `*depth`
// (the depth of the entry at `*pos`) up to date, and stops at the first
// entry the walk must read: one whose abbreviation says it may matter at
// its depth (a function definition anywhere when `enter_all`; a scope, a
// definition or a transparent entry at a depth set in `strict_depths`), one
// of unknown shape, or a null entry that closes a depth of `floor` or less.
// Without `enter_all` nothing can matter inside an entry that does not, so
// its children are passed over by its sibling link where it has one. This
// is where a walk spends its time.
void Unit::FastForward(std::uint64_t* pos, int* depth, std::uint64_t strict_depths,
                       bool enter_all, int floor, const std::vector<std::uint64_t>& open,
                       ByteReader& ranges) const {
  ByteReader& r = *r_;
  const auto strict = [&](int d) { return d >= 64 || ((strict_depths >> d) & 1); };
  // The bytes at hand, read straight from the reader's window: `q` is at
  // unit offset `at`.
  const std::uint8_t* q = nullptr;
  const std::uint8_t* lim = nullptr;
  std::uint64_t at = *pos;
  // Makes `n` bytes from `q` readable where the unit has them (fewer at its
  // end); false where not even `n` of them are.
  const auto have = [&](std::uint64_t n) {
    n = std::min(n, end_ - at);
    if (static_cast<std::uint64_t>(lim - q) >= n) return true;
    r.Seek(at);
    const auto [p, l] = r.Window(static_cast<std::size_t>(n));
    q = p;
    lim = l;
    return !r.failed() && static_cast<std::uint64_t>(lim - q) >= n;
  };
  const auto move_to = [&](std::uint64_t to) {
    if (to >= at && to - at <= static_cast<std::uint64_t>(lim - q)) {
      q += to - at;
    } else {
      q = lim = nullptr;  // refilled by the next `have`
    }
    at = to;
  };
  // An entry's attributes are decoded in place where this many bytes hold
  // them (nearly always); past that the walk's own reader takes over.
  constexpr std::uint64_t kInPlace = 512;
  while (at < end_ && have(16)) {
    const std::uint8_t* entry = q;
    const std::uint64_t entry_at = at;
    std::uint64_t code;
    if (!DecodeUleb(&q, lim, &code)) break;  // not even in 16 bytes: damaged
    at += static_cast<std::uint64_t>(q - entry);
    if (code == 0) {
      if (*depth - 1 <= floor || *depth <= 1) {
        at = entry_at;
        break;
      }
      --*depth;
      continue;
    }
    const Abbrev* a = FindAbbrev(code);
    if (a == nullptr) {
      at = entry_at;
      break;
    }
    bool matters = a->kind == kDefinition ? enter_all || strict(*depth)
                                          : a->kind != kPlain && strict(*depth);
    if (matters && a->low_at >= 0) {
      // Code of its own whose extent lies in place: it matters only when it
      // holds an address sought.
      const int span = std::max(a->low_at + enc_.addr_size, a->high_at + a->high_size);
      if (have(static_cast<std::uint64_t>(span)) && lim - q >= span) {
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, q + a->low_at, enc_.addr_size);
        std::memcpy(&high, q + a->high_at, a->high_size);
        if (a->high_is_size) high += low;
        bool holds = false;
        for (const std::uint64_t addr : open) holds = holds || (addr >= low && addr < high);
        matters = holds && low != 0;
      }
    }
    // Nothing inside an entry that does not matter can (without
    // `enter_all`): its children are passed over by its sibling link.
    const bool by_sibling = a->has_children && !enter_all && a->sibling_index >= 0;
    if (!matters && by_sibling && (a->sibling_at >= 0 || a->sibling_op >= 0)) {
      const std::uint8_t* link = nullptr;
      if (a->sibling_at >= 0) {
        if (have(static_cast<std::uint64_t>(a->sibling_at + a->sibling_size))) link = q + a->sibling_at;
      } else if (have(kInPlace)) {
        const std::uint8_t* ops = abbrevs_->skips.data();
        link = PassOver(ops + a->skip_begin, ops + a->sibling_op, q, lim);
      }
      if (link != nullptr && lim - link >= a->sibling_size) {
        std::uint64_t sibling = 0;
        std::memcpy(&sibling, link, static_cast<std::size_t>(a->sibling_size));
        sibling += offset_;
        if (sibling > at && sibling <= end_) {
          move_to(sibling);
          continue;
        }
      }
    }
    if (!matters && a->fixed_size >= 0) {
      if (!have(static_cast<std::uint64_t>(a->fixed_size)) ||
          static_cast<std::uint64_t>(lim - q) < static_cast<std::uint64_t>(a->fixed_size)) {
        break;
      }
      q += a->fixed_size;
      at += static_cast<std::uint64_t>(a->fixed_size);
      if (a->has_children) ++*depth;
    } else if (!matters && a->skip_begin >= 0 && have(kInPlace)) {
      // Passed over in place by its skip program.
      const std::uint8_t* ops = abbrevs_->skips.data();
      const std::uint8_t* x = PassOver(ops + a->skip_begin, ops + a->skip_end, q, lim);
      if (x == nullptr) goto decode;
      at += static_cast<std::uint64_t>(x - q);
      q = x;
      if (a->has_children) ++*depth;
    } else {
      goto decode;
    }
    if (a->has_children && !enter_all) {
      // The children of an entry that does not matter, which has no sibling
      // link to pass them by (clang writes none): nothing in them can matter
      // either, so a tighter loop steps over them, entry by entry, to the
      // null entry that ends them. Anything it cannot step over in place is
      // left to the loop around it.
      const int inside = *depth;
      const std::uint8_t* ops = abbrevs_->skips.data();
      // Entries well inside the window first, with no check of the bytes
      // left but the one per entry: a fixed size of up to 48 bytes, or a
      // skip program that stops at the window's end.
      while (*depth >= inside && lim - q >= 64) {
        const std::uint8_t* const e = q;
        const Leb c = DecodeUlebAt(q, lim);
        if (c.end == nullptr) break;
        const std::uint8_t* x = c.end;
        if (c.value == 0) {
          --*depth;
        } else {
          const Abbrev* b = FindAbbrev(c.value);
          if (b == nullptr) break;
          if (b->fixed_size >= 0 && b->fixed_size <= 48) {
            x += b->fixed_size;
          } else if (b->skip_begin >= 0) {
            x = PassOver(ops + b->skip_begin, ops + b->skip_end, x, lim);
            if (x == nullptr) break;
          } else {
            break;
          }
          if (b->has_children) ++*depth;
        }
        at += static_cast<std::uint64_t>(x - e);
        q = x;
      }
      while (*depth >= inside && have(16)) {
        const Leb c = DecodeUlebAt(q, lim);
        if (c.end == nullptr) break;
        const std::uint64_t code_len = static_cast<std::uint64_t>(c.end - q);
        if (c.value == 0) {
          --*depth;
          q = c.end;
          at += code_len;
          continue;
        }
        const Abbrev* b = FindAbbrev(c.value);
        if (b == nullptr) break;
        std::uint64_t len = 0;
        if (b->fixed_size >= 0) {
          len = code_len + static_cast<std::uint64_t>(b->fixed_size);
          if (!have(len) || static_cast<std::uint64_t>(lim - q) < len) break;
        } else if (b->skip_begin >= 0 && have(kInPlace)) {
          const std::uint8_t* x = PassOver(ops + b->skip_begin, ops + b->skip_end, q + code_len, lim);
          if (x == nullptr) break;
          len = static_cast<std::uint64_t>(x - q);
        } else {
          break;
        }
        q += len;
        at += len;
        if (b->has_children) ++*depth;
      }
    }
    continue;
  decode:
    if (matters && a->kind == kTransparent) {
      at = entry_at;
      break;
    }
    // The attributes, decoded in place: only the sibling link and, for an
    // entry with code of its own, its extent are kept.
    have(kInPlace);
    ByteReader m(q, lim);
    // Only what this needs of the entry: a Die is large to clear.
    struct {
      FormValue low_pc, high_pc, ranges;
      std::optional<std::uint64_t> sibling;
    } d;
    bool whole = true;
    for (std::uint32_t i = 0; whole && i < a->attr_count; ++i) {
      const AttrSpec& spec = abbrevs_->attrs[a->first_attr + i];
      const int index = static_cast<int>(i);
      const bool keep = index == a->sibling_index || index == a->low_index ||
                        index == a->high_index || index == a->ranges_index;
      FormValue v;
      whole = ReadForm(m, spec.form, enc_, spec.implicit_const, keep ? &v : nullptr);
      if (!whole || !keep) continue;
      if (index == a->sibling_index) d.sibling = offset_ + v.u;
      if (index == a->low_index) d.low_pc = v;
      if (index == a->high_index) d.high_pc = v;
      if (index == a->ranges_index) {
        d.ranges = v.kind == FormValue::kConstant ? FormValue{FormValue::kSecOffset, v.u} : v;
      }
    }
    if (!whole) {
      if (matters) {
        at = entry_at;  // the walk reads it its own way
        break;
      }
      // Past it through the reader, attribute by attribute.
      r.Seek(at);
      for (std::uint32_t i = 0; whole && i < a->attr_count; ++i) {
        const AttrSpec& spec = abbrevs_->attrs[a->first_attr + i];
        whole = ReadForm(r, spec.form, enc_, spec.implicit_const, nullptr);
      }
      if (!whole) {
        at = entry_at;  // the walk's own read fails there and ends it
        break;
      }
      q = lim = nullptr;
      at = r.pos();
      if (a->has_children) ++*depth;
      continue;
    }
    if (matters) {
      // Code of its own: it matters only when it holds an address sought.
      bool holds = false;
      for (std::size_t i = 0; !holds && i < open.size(); ++i) holds = Covers(ranges, d, open[i]);
      if (holds) {
        at = entry_at;
        break;
      }
    }
    const std::uint64_t after = at + m.pos();
    if (by_sibling && d.sibling && *d.sibling > after && *d.sibling <= end_) {
      move_to(*d.sibling);
      continue;
    }
    q += m.pos();
    at = after;
    if (a->has_children) ++*depth;
  }
  *pos = std::min(at, end_);
}

// The walk for the addresses addrs[i], i in `which`. Each address has the
// depth to which the current path of entries is open for it (every entry
// on it holds the address or is transparent) and the depth of the deepest
// entry holding it. An entry one below the open depth is a candidate: a
// definition holding the address starts its chain, an inlined call holding
// it extends the chain, and either or a block holding it, or a transparent
// entry, is entered. With `enter_all` every entry is entered and a
// definition holding the address starts a chain wherever it is nested (the
// call operator of a lambda sits inside its closure type inside a block of
// the function that wrote it). An address is done once the deepest entry
// holding it closes.
void Unit::Walk(const std::vector<std::uint64_t>& addrs, const std::vector<std::size_t>& which,
                bool enter_all, std::vector<std::vector<Die>>* chains,
                std::vector<bool>* found) const {
  struct Target {
    std::size_t i;
    int open = 0;
    int cover = 0;
    bool done = false;
  };
  std::vector<Target> targets;
  for (std::size_t i : which) targets.push_back({i});
  std::size_t left = targets.size();
  std::vector<std::uint64_t> open_addrs;
  const std::unique_ptr<ByteReader> ranges = RangesReader();
  std::uint64_t pos = first_child_;
  int depth = 1;  // of the entry at `pos`
  // The sibling links of the entries the walk is inside, by depth: where it
  // goes on after an entry it cannot read, past the subtree that holds it.
  std::vector<std::uint64_t> resume(2, 0);
  if (!root_.has_children) return;
  while (left > 0 && depth > 0 && pos < end_) {
    std::uint64_t strict_depths = 0;
    int floor = 0;
    open_addrs.clear();
    for (const Target& t : targets) {
      if (t.done) continue;
      if (t.open + 1 < 64) strict_depths |= std::uint64_t{1} << (t.open + 1);
      floor = std::max(floor, t.open);
      open_addrs.push_back(addrs[t.i]);
    }
    FastForward(&pos, &depth, strict_depths, enter_all, floor, open_addrs, *ranges);
    std::uint64_t next = 0;
    bool null_entry = false;
    const std::optional<Die> d = pos < end_ ? ReadDie(pos, &next, &null_entry) : std::nullopt;
    if (!d) {
      // Damage: nothing after it can be read in order. The addresses sought
      // inside the innermost entry with a sibling link past it get what was
      // found so far; the others are sought on from that link. (Links of
      // entries closed since lie behind and are passed by: the walk only
      // ever moves on.)
      int at = std::min(depth - 1, static_cast<int>(resume.size()) - 1);
      while (at > 0 && resume[at] <= pos) --at;
      if (at <= 0) break;
      for (Target& t : targets) {
        if (!t.done && t.open >= at) {
          t.done = true;
          --left;
        }
      }
      pos = resume[at];
      depth = at;
      resume.resize(at + 1);
      resume[at] = 0;
      continue;
    }
    pos = next;
    if (null_entry) {
      // The entry at depth - 1 closes.
      --depth;
      for (Target& t : targets) {
        if (t.done) continue;
        if (t.cover >= depth) {
          t.done = true;
          --left;
        }
        t.open = std::min(t.open, depth - 1);
      }
      continue;
    }
    const bool has_code = d->low_pc.kind != FormValue::kNone || d->ranges.kind != FormValue::kNone;
    const bool definition = d->tag == DW_TAG_subprogram && has_code;
    const bool scope = (d->tag == DW_TAG_inlined_subroutine || d->tag == DW_TAG_lexical_block) &&
                       has_code;
    const bool transparent = d->has_children && (d->tag == DW_TAG_namespace ||
                                                 (d->tag == DW_TAG_lexical_block && !has_code));
    bool entered = false;
    for (Target& t : targets) {
      if (t.done) continue;
      t.open = std::min(t.open, depth - 1);
      const bool candidate = t.open == depth - 1;
      if (!candidate && !(enter_all && definition)) continue;
      const bool covers = (definition || scope) && Covers(*ranges, *d, addrs[t.i]);
      if (covers) {
        std::vector<Die>& chain = (*chains)[t.i];
        if (definition) {
          chain.assign(1, *d);
          (*found)[t.i] = true;
        } else if (d->tag == DW_TAG_inlined_subroutine) {
          chain.push_back(*d);
        }
        t.cover = depth;
        if (!d->has_children) {
          t.done = true;
          --left;
          continue;
        }
      }
      if ((covers || transparent) && d->has_children) {
        t.open = depth;
        entered = true;
      }
    }
    if (d->has_children) {
      const bool link = d->sibling && Contains(*d->sibling) && *d->sibling > pos;
      if (!enter_all && !entered && link) {
        pos = *d->sibling;  // past the children, at the same depth
      } else {
        if (static_cast<int>(resume.size()) <= depth) resume.resize(depth + 1);
        resume[depth] = link ? *d->sibling : 0;
        ++depth;
      }
    }
  }
}

std::vector<std::vector<Die>> Unit::FunctionsAt(const std::vector<std::uint64_t>& addrs) const {
  std::vector<std::vector<Die>> chains(addrs.size());
  std::vector<bool> found(addrs.size(), false);
  std::vector<std::size_t> which(addrs.size());
  for (std::size_t i = 0; i < which.size(); ++i) which[i] = i;
  // Along the entries that hold each address first, which finds nearly
  // every function; then, for what that left, through every entry.
  Walk(addrs, which, false, &chains, &found);
  which.clear();
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!found[i]) {
      chains[i].clear();
      which.push_back(i);
    }
  }
  if (!which.empty()) Walk(addrs, which, true, &chains, &found);
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!found[i]) chains[i].clear();
  }
  return chains;
}

namespace {

// Walks the address ranges table (.debug_aranges): `set(info_offset)` for
// each set, then `range(start, length, info_offset)` for each of its ranges
// (but the end marker); either returning false ends the walk.
template <typename Set, typename Range>
void WalkAranges(const DebugSections& s, Set set, Range range) {
  ByteReader r(s.aranges, 0, UINT64_MAX, 16384);
  while (r.left() > 0 && !r.failed()) {
    const std::uint64_t set_start = r.pos();
    bool dwarf64 = false;
    const std::uint64_t set_end = r.UnitEnd(&dwarf64);
    r.U16();  // version
    const std::uint64_t info_offset = r.Offset(dwarf64);
    const std::uint8_t addr_size = r.U8();
    const std::uint8_t seg_size = r.U8();
    if (r.failed() || !set(info_offset)) return;
    if ((addr_size == 4 || addr_size == 8) && seg_size == 0) {
      // Tuples start at a multiple of their size from the set's start.
      const std::size_t tuple = 2u * addr_size;
      const std::uint64_t used = r.pos() - set_start;
      r.Skip((tuple - used % tuple) % tuple);
      while (!r.failed() && r.pos() + tuple <= set_end) {
        // As many whole tuples as the window holds, straight from it.
        const auto [p, lim] = r.Window(tuple);
        const std::uint64_t n = std::min<std::uint64_t>(
            static_cast<std::uint64_t>(lim - p) / tuple, (set_end - r.pos()) / tuple);
        if (n == 0) break;
        const std::uint8_t* q = p;
        bool last = false;
        for (std::uint64_t k = 0; k < n && !last; ++k, q += tuple) {
          std::uint64_t start = 0, length = 0;
          if (addr_size == 8) {
            std::memcpy(&start, q, 8);
            std::memcpy(&length, q + 8, 8);
          } else {
            std::memcpy(&start, q, 4);
            std::memcpy(&length, q + 4, 4);
          }
          last = start == 0 && length == 0;
          if (!last && !range(start, length, info_offset)) return;
        }
        r.Advance(q);
        if (last) break;
      }
    }
    r.Seek(set_end);
  }
}

}  // namespace

std::vector<std::uint64_t> ArangesBounds(const DebugSections& s) {
  std::vector<std::uint64_t> bounds;
  WalkAranges(
      s, [](std::uint64_t) { return true; },
      [&](std::uint64_t start, std::uint64_t length, std::uint64_t) {
        bounds.push_back(start);
        bounds.push_back(start + length);
        return true;
      });
  return bounds;
}

std::vector<std::optional<std::uint64_t>> UnitsFor(const DebugSections& s,
                                                   const std::vector<std::uint64_t>& addrs,
                                                   bool listed_only) {
  std::vector<std::optional<std::uint64_t>> units(addrs.size());
  std::size_t open = addrs.size();
  std::vector<std::uint64_t> listed;  // units the table lists
  if (addrs.empty()) return units;
  // Most ranges hold none of the addresses: those that end before the
  // lowest or start past the highest are passed over at once.
  std::vector<std::size_t> sorted(addrs.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](std::size_t x, std::size_t y) { return addrs[x] < addrs[y]; });
  const std::uint64_t lo = addrs[sorted.front()];
  const std::uint64_t hi = addrs[sorted.back()];
  WalkAranges(
      s,
      [&](std::uint64_t info_offset) {
        if (open == 0) return false;
        listed.push_back(info_offset);
        return true;
      },
      [&](std::uint64_t start, std::uint64_t length, std::uint64_t info_offset) {
        // Code the linker discarded (a duplicate of an inline function,
        // say) is left in the tables at address 0; no executable has code
        // there.
        if (start == 0 || start > hi || (lo >= start && lo - start >= length)) return true;
        // The addresses from `start` on, in ascending order.
        for (auto it = std::lower_bound(sorted.begin(), sorted.end(), start,
                                        [&](std::size_t i, std::uint64_t v) { return addrs[i] < v; });
             it != sorted.end() && addrs[*it] - start < length; ++it) {
          if (!units[*it]) {
            units[*it] = info_offset;
            --open;
          }
        }
        return true;
      });
  if (open == 0 || listed_only) return units;
  // The units the table does not list, by the ranges of their root entries.
  std::sort(listed.begin(), listed.end());
  ForEachUnitExtent(s, [&](std::uint64_t at, std::uint64_t) {
    if (!std::binary_search(listed.begin(), listed.end(), at)) {
      if (std::optional<Unit> unit = Unit::At(s, at, 1024)) {
        const std::unique_ptr<ByteReader> ranges = unit->RangesReader();
        for (std::size_t i = 0; i < addrs.size(); ++i) {
          if (!units[i] && unit->Covers(*ranges, unit->root(), addrs[i])) {
            units[i] = at;
            --open;
          }
        }
      }
    }
    return open > 0;
  });
  return units;
}

}  // namespace platform::debuginfo
