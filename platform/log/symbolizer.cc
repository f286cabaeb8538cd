#include "platform/log/symbolizer.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/log/bytes.h"

namespace platform::log {

namespace {

// DWARF constants, as the DWARF 5 standard numbers them.
enum : std::uint32_t {
  kTagLexicalBlock = 0x0b,
  kTagCompileUnit = 0x11,
  kTagInlinedSubroutine = 0x1d,
  kTagSubprogram = 0x2e,
  kTagPartialUnit = 0x3c,

  kAtSibling = 0x01,
  kAtName = 0x03,
  kAtStmtList = 0x10,
  kAtLowPc = 0x11,
  kAtHighPc = 0x12,
  kAtCompDir = 0x1b,
  kAtAbstractOrigin = 0x31,
  kAtArtificial = 0x34,
  kAtExternal = 0x3f,
  kAtDefinitionOf = 0x47,
  kAtRanges = 0x55,
  kAtCallFile = 0x58,
  kAtCallLine = 0x59,
  kAtLinkageName = 0x6e,
  kAtStrOffsetsBase = 0x72,
  kAtAddrBase = 0x73,
  kAtRnglistsBase = 0x74,
  kAtMipsLinkageName = 0x2007,

  kFormAddr = 0x01,
  kFormBlock2 = 0x03,
  kFormBlock4 = 0x04,
  kFormData2 = 0x05,
  kFormData4 = 0x06,
  kFormData8 = 0x07,
  kFormString = 0x08,
  kFormBlock = 0x09,
  kFormBlock1 = 0x0a,
  kFormData1 = 0x0b,
  kFormFlag = 0x0c,
  kFormSdata = 0x0d,
  kFormStrp = 0x0e,
  kFormUdata = 0x0f,
  kFormRefAddr = 0x10,
  kFormRef1 = 0x11,
  kFormRef2 = 0x12,
  kFormRef4 = 0x13,
  kFormRef8 = 0x14,
  kFormRefUdata = 0x15,
  kFormIndirect = 0x16,
  kFormSecOffset = 0x17,
  kFormExprloc = 0x18,
  kFormFlagPresent = 0x19,
  kFormStrx = 0x1a,
  kFormAddrx = 0x1b,
  kFormRefSup4 = 0x1c,
  kFormStrpSup = 0x1d,
  kFormData16 = 0x1e,
  kFormLineStrp = 0x1f,
  kFormRefSig8 = 0x20,
  kFormImplicitConst = 0x21,
  kFormLoclistx = 0x22,
  kFormRnglistx = 0x23,
  kFormRefSup8 = 0x24,
  kFormStrx1 = 0x25,
  kFormStrx2 = 0x26,
  kFormStrx3 = 0x27,
  kFormStrx4 = 0x28,
  kFormAddrx1 = 0x29,
  kFormAddrx2 = 0x2a,
  kFormAddrx3 = 0x2b,
  kFormAddrx4 = 0x2c,
  kFormGnuAddrIndex = 0x1f01,
  kFormGnuStrIndex = 0x1f02,
  kFormGnuRefAlt = 0x1f20,
  kFormGnuStrpAlt = 0x1f21,

  kLnctPath = 1,
  kLnctDirectoryIndex = 2,

  kRleEndOfList = 0,
  kRleBaseAddressx = 1,
  kRleStartxEndx = 2,
  kRleStartxLength = 3,
  kRleOffsetPair = 4,
  kRleBaseAddress = 5,
  kRleStartEnd = 6,
  kRleStartLength = 7,
};


}  // namespace

// A section's place in the file. Its bytes are read with pread(2) as they
// are needed, through small windows (see Reader), never mapped or read whole:
// a mapping brings in the neighbouring pages of every page touched, and a
// large fresh buffer costs a page fault per page, both far more than the
// parsing itself for a dozen frames spread over a few units and tables.
struct Section {
  int fd = -1;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;

  // Reads up to `n` bytes at `at` into `dst`, fewer where the section ends;
  // returns how many.
  std::size_t ReadInto(std::uint64_t at, std::size_t n, char* dst) const {
    if (at >= size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at));
    std::size_t done = 0;
    while (done < n) {
      const ssize_t got =
          pread(fd, dst + done, n - done, static_cast<off_t>(offset + at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  // Up to `n` bytes at `at`; for small reads.
  std::string Read(std::uint64_t at, std::size_t n) const {
    std::string out;
    out.resize_and_overwrite(n, [&](char* p, std::size_t m) { return ReadInto(at, m, p); });
    return out;
  }

  // The NUL-terminated string at `at`; empty when there is none.
  std::string String(std::uint64_t at) const {
    std::string out;
    char chunk[256];
    for (;;) {
      const std::size_t got = ReadInto(at, sizeof chunk, chunk);
      const void* nul = std::memchr(chunk, 0, got);
      if (nul != nullptr) {
        out.append(chunk, static_cast<std::size_t>(static_cast<const char*>(nul) - chunk));
        return out;
      }
      if (got < sizeof chunk) return {};  // ran into the section's end
      out.append(chunk, got);
      at += got;
    }
  }
};

// Reads a stretch of a section front to back (or, after Seek, from anywhere
// in it) through a window of a few pages that is reused, so a walk over a
// large unit holds only the window. A read past the stretch's end sets
// failed() (until the next Seek) and yields zeros, so callers check once
// after a run of reads.
class Reader {
 public:
  Reader(const Section& s, std::uint64_t pos, std::uint64_t end = UINT64_MAX,
         std::size_t window = 4096)
      : s_(&s), end_(std::min(end, s.size)), capacity_(window), base_(pos) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  std::uint64_t pos() const { return base_ + static_cast<std::uint64_t>(cur_ - buf_.get()); }
  std::uint64_t end() const { return end_; }
  std::uint64_t left() const {
    const std::uint64_t p = pos();
    return p < end_ ? end_ - p : 0;
  }
  // Whether a read since the last Seek went past the end.
  bool failed() const { return failed_; }
  void Seek(std::uint64_t pos) {
    failed_ = false;
    MoveTo(pos);
  }

  void Skip(std::uint64_t n) {
    if (failed_ || n > left()) {
      Fail();
      return;
    }
    MoveTo(pos() + n);
  }
  std::uint8_t U8() {
    if (cur_ < lim_) return *cur_++;
    if (!Refill(1)) return 0;
    return *cur_++;
  }
  std::uint64_t Fixed(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n && !Refill(n)) return 0;
    std::uint64_t v = 0;
    std::memcpy(&v, cur_, n);  // little-endian
    cur_ += n;
    return v;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Fixed(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Fixed(4)); }
  std::uint64_t U64() { return Fixed(8); }
  std::uint64_t Offset(bool dwarf64) { return dwarf64 ? U64() : U32(); }
  std::uint64_t Uleb() {
    std::uint64_t v;
    if (!failed_ && DecodeUlebInPlace(&cur_, lim_, &v)) return v;
    return ReadUleb(*this);
  }
  std::int64_t Sleb() { return ReadSleb(*this); }
  // A NUL-terminated string, read (`text` given) or passed over.
  void CString(std::string* text = nullptr) {
    for (;;) {
      const char c = static_cast<char>(U8());
      if (failed_ || c == 0) return;
      if (text) text->push_back(c);
    }
  }
  // Direct access for tight decoding loops: makes the window hold at least
  // `n` bytes from the current position (fewer where the stretch ends) and
  // returns the readable bytes; Advance then moves past those consumed.
  std::pair<const std::uint8_t*, const std::uint8_t*> Window(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n && !failed_) {
      Refill(static_cast<std::size_t>(std::min<std::uint64_t>(n, left())));
    }
    return {cur_, lim_};
  }
  void Advance(const std::uint8_t* to) { cur_ = to; }

  // A unit's initial length: sets `dwarf64`; returns where the unit ends.
  std::uint64_t UnitEnd(bool* dwarf64) {
    std::uint64_t len = U32();
    *dwarf64 = len == 0xffffffff;
    if (*dwarf64) len = U64();
    if (len > left()) Fail();
    return pos() + len;
  }

 private:
  void Fail() {
    failed_ = true;
    cur_ = lim_;  // every later read refills, and fails
  }
  void MoveTo(std::uint64_t pos) {
    if (buf_ && pos >= base_ && pos - base_ <= static_cast<std::uint64_t>(lim_ - buf_.get())) {
      cur_ = buf_.get() + (pos - base_);
      return;
    }
    base_ = pos;  // an empty window there, filled on the next read
    cur_ = lim_ = buf_.get();
  }
  // Moves the window to start at the current position with at least `n`
  // bytes in it.
  bool Refill(std::size_t n) {
    const std::uint64_t at = pos();
    if (failed_ || at >= end_ || end_ - at < n) {
      Fail();
      return false;
    }
    if (!buf_ || n > capacity_) {
      capacity_ = std::max(n, capacity_);
      buf_.reset(new std::uint8_t[capacity_]);
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity_, end_ - at));
    const std::size_t got = s_->ReadInto(at, want, reinterpret_cast<char*>(buf_.get()));
    base_ = at;
    cur_ = buf_.get();
    lim_ = cur_ + got;
    if (got < n) {
      Fail();
      return false;
    }
    return true;
  }

  const Section* s_;
  std::uint64_t end_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buf_;  // not zeroed: every byte used is read first
  std::uint64_t base_;  // the section offset of buf_[0]
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* lim_ = nullptr;
  bool failed_ = false;
};

// The window for the two long walks of a lookup, over a unit's entries and
// over its line program: larger than the default, as fewer reads there
// save more than the pages cost.
constexpr std::size_t kLongWalk = 16384;

struct Symbolizer::Sections {
  Section info, abbrev, line, str, line_str, ranges, rnglists, aranges, addr,
      str_offsets, symtab, strtab;
  std::string build_id;
};

namespace {

using Sections = Symbolizer::Sections;

struct AttrDecl {
  std::uint16_t name;
  std::uint16_t form;
  std::int32_t implicit_const;  // values GCC writes here are small
};

struct Abbrev {
  std::uint64_t code = 0;
  std::uint32_t tag = 0;
  bool has_children = false;
  std::uint32_t first_attr = 0;  // in the unit's list of attribute declarations
  std::uint32_t attr_count = 0;
  // Whether entries of this shape can hold code (a function, an inlined
  // call, a block with an address range), and, when every attribute has a
  // fixed size, the size of an entry: the walk passes over the others
  // without decoding them.
  bool may_hold_code = false;
  int fixed_size = -1;
};

// A string attribute, read only when wanted: the walk passes over many
// entries whose names it never needs.
struct Str {
  enum Kind { kNone, kInline, kStrp, kLineStrp, kStrx } kind = kNone;
  std::uint64_t value = 0;  // .debug_info offset of an inline string, else the form's value

  explicit operator bool() const { return kind != kNone; }
};

// What the walk needs of one debugging information entry.
struct Die {
  std::uint64_t offset = 0;  // in .debug_info
  std::uint32_t tag = 0;
  bool has_children = false;
  Str name;
  Str linkage_name;
  bool artificial = false;
  bool external = false;
  std::optional<std::uint64_t> low_pc;
  std::optional<std::uint64_t> high_pc;
  bool high_pc_is_size = false;
  std::optional<std::uint64_t> ranges;
  bool ranges_is_index = false;
  std::optional<std::uint64_t> abstract_origin;  // .debug_info offsets
  std::optional<std::uint64_t> definition_of;  // the declaration this defines
  std::optional<std::uint64_t> sibling;
  std::uint64_t call_file = 0;
  std::uint64_t call_line = 0;
  bool has_call_file = false;
  // Compilation unit attributes.
  std::optional<std::uint64_t> stmt_list;
  Str comp_dir;
  std::uint64_t str_offsets_base = 0;
  std::uint64_t addr_base = 0;
  std::uint64_t rnglists_base = 0;
};

struct FileLine {
  std::string file;
  int line = 0;
};

// One compilation unit: where it lies and its abbreviation table.
class Unit {
 public:
  // Reads the unit that starts at `offset` in .debug_info.
  static std::optional<Unit> At(const Sections& s, std::uint64_t offset) {
    Unit u(s);
    u.offset_ = offset;
    u.r_ = std::make_unique<Reader>(s.info, offset, UINT64_MAX, kLongWalk);
    Reader& r = *u.r_;
    u.end_ = r.UnitEnd(&u.dwarf64_);
    u.version_ = r.U16();
    std::uint64_t abbrev_offset = 0;
    if (u.version_ >= 5) {
      const std::uint8_t unit_type = r.U8();
      u.addr_size_ = r.U8();
      abbrev_offset = r.Offset(u.dwarf64_);
      // Skeleton and split units carry their entries elsewhere; type units
      // hold no code.
      if (unit_type != 1 /*compile*/ && unit_type != 3 /*partial*/) return std::nullopt;
    } else if (u.version_ >= 2) {
      abbrev_offset = r.Offset(u.dwarf64_);
      u.addr_size_ = r.U8();
    } else {
      return std::nullopt;
    }
    if (r.failed() || (u.addr_size_ != 4 && u.addr_size_ != 8)) return std::nullopt;
    u.first_die_ = r.pos();
    if (!u.ReadAbbrevs(abbrev_offset)) return std::nullopt;
    return u;
  }

  // The entry at `offset` (in .debug_info, inside this unit). `next`, when
  // given, is set to the offset after it; `null_entry` tells the null entry
  // that ends a list of children (returned as an empty Die).
  std::optional<Die> ReadDie(std::uint64_t offset, std::uint64_t* next = nullptr,
                             bool* null_entry = nullptr) const {
    if (offset < first_die_ || offset >= end_) return std::nullopt;
    Reader& r = *r_;
    r.Seek(offset);
    const std::uint64_t code = r.Uleb();
    if (r.failed()) return std::nullopt;
    if (null_entry) *null_entry = code == 0;
    Die d;
    if (code != 0) {
      const Abbrev* a = FindAbbrev(code);
      if (a == nullptr) return std::nullopt;
      d.offset = offset;
      d.tag = a->tag;
      d.has_children = a->has_children;
      for (std::uint32_t i = 0; i < a->attr_count; ++i) {
        if (!ReadAttr(r, attrs_[a->first_attr + i], &d)) return std::nullopt;
      }
      if (r.failed() || r.pos() > end_) return std::nullopt;
    }
    if (next) *next = r.pos();
    return d;
  }

  // Steps from `*pos` over entries that need no decoding: entries of fixed
  // size that are not candidates (their depth's bit in `candidate_depths`
  // is clear) or cannot hold code, and null entries that close a depth
  // deeper than `floor + 1`. Keeps `*depth` (the depth of the entry at
  // `*pos`) up to date and stops at the first entry the caller must read.
  // This is where a walk spends its time, so it reads the window directly.
  void FastForward(std::uint64_t* pos, int* depth, std::uint64_t candidate_depths,
                   int floor) const {
    Reader& r = *r_;
    r.Seek(*pos);
    for (;;) {
      const auto [p, lim] = r.Window(64);
      const std::uint64_t base = r.pos();
      const std::uint8_t* q = p;
      bool stop = false;
      while (!stop && lim - q >= 16 && base + static_cast<std::uint64_t>(q - p) < end_) {
        const std::uint8_t* entry = q;
        std::uint64_t code = 0;
        if (!DecodeUlebInPlace(&q, lim, &code)) {
          stop = true;
        } else if (code == 0) {
          if (*depth - 1 <= floor || *depth <= 1) stop = true;
          else --*depth;
        } else {
          const Abbrev* a = FindAbbrev(code);
          const bool candidate = *depth < 64 && ((candidate_depths >> *depth) & 1);
          if (a == nullptr || a->fixed_size < 0 || (candidate && a->may_hold_code) ||
              lim - q < a->fixed_size) {
            stop = true;
          } else {
            q += a->fixed_size;
            if (a->has_children) ++*depth;
          }
        }
        if (stop) q = entry;
      }
      r.Advance(q);
      *pos = r.pos();
      // Stopped at an entry to read, or near the window's end with nothing
      // more to fetch: the caller takes over.
      if (stop || *pos >= end_ || q == p) return;
    }
  }

  // The text of a string attribute; empty when absent or unreadable.
  std::string Text(const Str& str) const {
    switch (str.kind) {
      case Str::kNone:
        return {};
      case Str::kInline: {
        std::string text;
        r_->Seek(str.value);
        r_->CString(&text);
        return text;
      }
      case Str::kStrp:
        return s_->str.String(str.value);
      case Str::kLineStrp:
        return s_->line_str.String(str.value);
      case Str::kStrx: {
        Reader entry(s_->str_offsets, str_offsets_base_ + str.value * (dwarf64_ ? 8 : 4),
                     UINT64_MAX, 8);
        const std::uint64_t at = entry.Offset(dwarf64_);
        return entry.failed() ? std::string() : s_->str.String(at);
      }
    }
    return {};
  }

  bool Contains(std::uint64_t info_offset) const {
    return info_offset >= first_die_ && info_offset < end_;
  }
  std::uint64_t first_die() const { return first_die_; }
  std::uint64_t end() const { return end_; }
  int version() const { return version_; }
  std::uint8_t addr_size() const { return addr_size_; }
  bool dwarf64() const { return dwarf64_; }

  // Bases that the unit entry sets, needed to read some forms of the others.
  void SetBases(const Die& cu) {
    str_offsets_base_ = cu.str_offsets_base;
    addr_base_ = cu.addr_base;
  }

  // An address given by index into .debug_addr.
  std::optional<std::uint64_t> IndexedAddr(std::uint64_t index) const {
    Reader entry(s_->addr, addr_base_ + index * addr_size_, UINT64_MAX, 8);
    const std::uint64_t addr = entry.Fixed(addr_size_);
    if (entry.failed()) return std::nullopt;
    return addr;
  }

 private:
  explicit Unit(const Sections& s) : s_(&s) {}

  bool ReadAbbrevs(std::uint64_t offset) {
    Reader r(s_->abbrev, offset);
    for (;;) {
      Abbrev a;
      a.code = r.Uleb();
      if (r.failed()) return false;
      if (a.code == 0) return true;
      a.tag = static_cast<std::uint32_t>(r.Uleb());
      a.has_children = r.U8() != 0;
      a.first_attr = static_cast<std::uint32_t>(attrs_.size());
      for (;;) {
        AttrDecl decl{};
        const std::uint64_t name = r.Uleb();
        const std::uint64_t form = r.Uleb();
        decl.name = static_cast<std::uint16_t>(name);
        decl.form = static_cast<std::uint16_t>(form);
        if (form == kFormImplicitConst) decl.implicit_const = static_cast<std::int32_t>(r.Sleb());
        // Numbers past 16 bits are no attribute or form read here: an unknown
        // attribute is passed over, an unknown form stops the reading.
        if (name > 0xffff) decl.name = 0xffff;
        if (form > 0xffff) decl.form = 0xffff;
        if (r.failed()) return false;
        if (decl.name == 0 && decl.form == 0) break;
        attrs_.push_back(decl);
        ++a.attr_count;
      }
      const bool scope = a.tag == kTagSubprogram || a.tag == kTagInlinedSubroutine ||
                         a.tag == kTagLexicalBlock;
      a.fixed_size = 0;
      for (std::uint32_t i = 0; i < a.attr_count; ++i) {
        const AttrDecl& decl = attrs_[a.first_attr + i];
        if (decl.name == kAtLowPc || decl.name == kAtRanges) a.may_hold_code = scope;
        const int size = FixedSize(decl.form);
        a.fixed_size = size < 0 || a.fixed_size < 0 ? -1 : a.fixed_size + size;
      }
      // Codes are usually 1, 2, 3...: keep them at their index then.
      if (a.code == abbrevs_.size() + 1) {
        abbrevs_.push_back(std::move(a));
      } else {
        others_.push_back(std::move(a));
      }
    }
  }

  // The size of a value of `form`, or -1 when it varies.
  int FixedSize(std::uint32_t form) const {
    const int offset = dwarf64_ ? 8 : 4;
    switch (form) {
      case kFormFlagPresent: case kFormImplicitConst: return 0;
      case kFormData1: case kFormRef1: case kFormFlag: case kFormStrx1: case kFormAddrx1: return 1;
      case kFormData2: case kFormRef2: case kFormStrx2: case kFormAddrx2: return 2;
      case kFormStrx3: case kFormAddrx3: return 3;
      case kFormData4: case kFormRef4: case kFormRefSup4: case kFormStrx4: case kFormAddrx4: return 4;
      case kFormData8: case kFormRef8: case kFormRefSig8: case kFormRefSup8: return 8;
      case kFormData16: return 16;
      case kFormAddr: return addr_size_;
      case kFormStrp: case kFormLineStrp: case kFormSecOffset: case kFormStrpSup:
      case kFormGnuStrpAlt: case kFormGnuRefAlt: return offset;
      case kFormRefAddr: return version_ <= 2 ? addr_size_ : offset;
      default: return -1;
    }
  }

  const Abbrev* FindAbbrev(std::uint64_t code) const {
    if (code >= 1 && code <= abbrevs_.size()) return &abbrevs_[code - 1];
    for (const Abbrev& a : others_) {
      if (a.code == code) return &a;
    }
    return nullptr;
  }

  // Reads one attribute value, keeping it in `d` when the walk needs it.
  bool ReadAttr(Reader& c, const AttrDecl& decl, Die* d) const {
    std::uint32_t form = decl.form;
    if (form == kFormIndirect) form = static_cast<std::uint32_t>(c.Uleb());
    std::uint64_t u = 0;
    Str str;
    bool is_ref = false;    // u is a .debug_info offset
    bool is_index = false;  // u is an index (addrx, rnglistx)
    switch (form) {
      case kFormAddr: u = c.Fixed(addr_size_); break;
      case kFormData1: case kFormRef1: case kFormFlag: u = c.U8(); break;
      case kFormData2: case kFormRef2: u = c.U16(); break;
      case kFormData4: case kFormRef4: case kFormRefSup4: u = c.U32(); break;
      case kFormData8: case kFormRef8: case kFormRefSig8: case kFormRefSup8: u = c.U64(); break;
      case kFormData16: c.Skip(16); break;
      case kFormSdata: u = static_cast<std::uint64_t>(c.Sleb()); break;
      case kFormUdata: case kFormRefUdata: u = c.Uleb(); break;
      case kFormString:
        str = {Str::kInline, c.pos()};
        c.CString();
        break;
      case kFormStrp: str = {Str::kStrp, c.Offset(dwarf64_)}; break;
      case kFormLineStrp: str = {Str::kLineStrp, c.Offset(dwarf64_)}; break;
      case kFormStrpSup: case kFormGnuStrpAlt: case kFormGnuRefAlt: c.Offset(dwarf64_); break;
      case kFormRefAddr:
        u = version_ <= 2 ? c.Fixed(addr_size_) : c.Offset(dwarf64_);
        is_ref = true;
        break;
      case kFormSecOffset: u = c.Offset(dwarf64_); break;
      case kFormExprloc: case kFormBlock: c.Skip(c.Uleb()); break;
      case kFormBlock1: c.Skip(c.U8()); break;
      case kFormBlock2: c.Skip(c.U16()); break;
      case kFormBlock4: c.Skip(c.U32()); break;
      case kFormFlagPresent: u = 1; break;
      case kFormImplicitConst: u = static_cast<std::uint64_t>(decl.implicit_const); break;
      case kFormStrx: case kFormGnuStrIndex: str = {Str::kStrx, c.Uleb()}; break;
      case kFormStrx1: str = {Str::kStrx, c.U8()}; break;
      case kFormStrx2: str = {Str::kStrx, c.U16()}; break;
      case kFormStrx3: str = {Str::kStrx, c.Fixed(3)}; break;
      case kFormStrx4: str = {Str::kStrx, c.U32()}; break;
      case kFormAddrx: case kFormGnuAddrIndex: u = c.Uleb(); is_index = true; break;
      case kFormAddrx1: u = c.U8(); is_index = true; break;
      case kFormAddrx2: u = c.U16(); is_index = true; break;
      case kFormAddrx3: u = c.Fixed(3); is_index = true; break;
      case kFormAddrx4: u = c.U32(); is_index = true; break;
      case kFormLoclistx: c.Uleb(); break;
      case kFormRnglistx: u = c.Uleb(); is_index = true; break;
      default:
        return false;  // a form of unknown size: the rest cannot be read
    }
    if (c.failed()) return false;
    // References within the unit are relative to its start.
    if (form == kFormRef1 || form == kFormRef2 || form == kFormRef4 ||
        form == kFormRef8 || form == kFormRefUdata) {
      u += offset_;
      is_ref = true;
    }
    switch (decl.name) {
      case kAtName: d->name = str; break;
      case kAtLinkageName: case kAtMipsLinkageName: d->linkage_name = str; break;
      case kAtArtificial: d->artificial = u != 0; break;
      case kAtExternal: d->external = u != 0; break;
      case kAtLowPc:
        d->low_pc = is_index ? IndexedAddr(u) : std::optional<std::uint64_t>(u);
        break;
      case kAtHighPc:
        if (is_index) {
          d->high_pc = IndexedAddr(u);
        } else {
          d->high_pc = u;
          d->high_pc_is_size = form != kFormAddr;
        }
        break;
      case kAtRanges:
        d->ranges = u;
        d->ranges_is_index = is_index;
        break;
      case kAtAbstractOrigin: if (is_ref) d->abstract_origin = u; break;
      case kAtDefinitionOf: if (is_ref) d->definition_of = u; break;
      case kAtSibling: if (is_ref) d->sibling = u; break;
      case kAtCallFile: d->call_file = u; d->has_call_file = true; break;
      case kAtCallLine: d->call_line = u; break;
      case kAtStmtList: d->stmt_list = u; break;
      case kAtCompDir: d->comp_dir = str; break;
      case kAtStrOffsetsBase: d->str_offsets_base = u; break;
      case kAtAddrBase: d->addr_base = u; break;
      case kAtRnglistsBase: d->rnglists_base = u; break;
      default: break;
    }
    return true;
  }

  const Sections* s_;
  std::unique_ptr<Reader> r_;  // over .debug_info, for the unit's entries
  std::uint64_t offset_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t first_die_ = 0;
  int version_ = 0;
  std::uint8_t addr_size_ = 8;
  bool dwarf64_ = false;
  std::uint64_t str_offsets_base_ = 0;
  std::uint64_t addr_base_ = 0;
  std::vector<Abbrev> abbrevs_;
  std::vector<Abbrev> others_;
  std::vector<AttrDecl> attrs_;  // of all abbreviations, each's together
};

// For each address, the .debug_info offset of the unit whose address ranges
// hold it; one pass over the table for all of them.
std::vector<std::optional<std::uint64_t>> UnitsFromAranges(
    const Sections& s, const std::vector<std::uint64_t>& addrs) {
  std::vector<std::optional<std::uint64_t>> units(addrs.size());
  std::size_t open = addrs.size();
  Reader r(s.aranges, 0);
  while (open > 0 && r.left() > 0 && !r.failed()) {
    const std::uint64_t set_start = r.pos();
    bool dwarf64 = false;
    const std::uint64_t set_end = r.UnitEnd(&dwarf64);
    r.U16();  // version
    const std::uint64_t info_offset = r.Offset(dwarf64);
    const std::uint8_t addr_size = r.U8();
    const std::uint8_t seg_size = r.U8();
    if (r.failed()) break;
    if ((addr_size == 4 || addr_size == 8) && seg_size == 0) {
      // Tuples start at a multiple of their size from the set's start.
      const std::size_t tuple = 2u * addr_size;
      const std::uint64_t used = r.pos() - set_start;
      r.Skip((tuple - used % tuple) % tuple);
      while (!r.failed() && r.pos() + tuple <= set_end) {
        const std::uint64_t start = r.Fixed(addr_size);
        const std::uint64_t length = r.Fixed(addr_size);
        if (start == 0 && length == 0) break;
        // Code the linker discarded (a duplicate of an inline function, say)
        // is left in the tables at address 0; no executable has code there.
        if (start == 0) continue;
        for (std::size_t i = 0; i < addrs.size(); ++i) {
          if (!units[i] && addrs[i] >= start && addrs[i] - start < length) {
            units[i] = info_offset;
            --open;
          }
        }
      }
    }
    r.Seek(set_end);
  }
  return units;
}

// Whether the range list at `at` holds `addr`. `c` reads the unit's range
// list section; one reader serves a whole walk, as a unit's lists lie
// together.
bool RangeListHolds(Reader& c, std::uint64_t at, const Unit& unit, std::uint64_t base,
                    std::uint64_t addr) {
  c.Seek(at);
  const std::uint8_t asz = unit.addr_size();
  if (unit.version() < 5) {
    const std::uint64_t max = asz == 8 ? ~std::uint64_t{0} : 0xffffffffu;
    for (;;) {
      const std::uint64_t start = c.Fixed(asz);
      const std::uint64_t end = c.Fixed(asz);
      if (c.failed() || (start == 0 && end == 0)) return false;
      if (start == max) {
        base = end;
      } else if (addr >= base + start && addr < base + end) {
        return true;
      }
    }
  }
  for (;;) {
    std::uint64_t start = 0, end = 0;
    switch (c.U8()) {
      case kRleEndOfList:
        return false;
      case kRleBaseAddressx:
        base = unit.IndexedAddr(c.Uleb()).value_or(0);
        continue;
      case kRleBaseAddress:
        base = c.Fixed(asz);
        continue;
      case kRleStartxEndx:
        start = unit.IndexedAddr(c.Uleb()).value_or(0);
        end = unit.IndexedAddr(c.Uleb()).value_or(0);
        break;
      case kRleStartxLength:
        start = unit.IndexedAddr(c.Uleb()).value_or(0);
        end = start + c.Uleb();
        break;
      case kRleOffsetPair:
        start = base + c.Uleb();
        end = base + c.Uleb();
        break;
      case kRleStartEnd:
        start = c.Fixed(asz);
        end = c.Fixed(asz);
        break;
      case kRleStartLength:
        start = c.Fixed(asz);
        end = start + c.Uleb();
        break;
      default:
        return false;
    }
    if (c.failed()) return false;
    if (start != 0 && addr >= start && addr < end) return true;
  }
}

// Whether the entry's code ranges hold `addr`; `ranges` reads the unit's
// range list section.
bool DieCovers(Reader& ranges, const Unit& unit, const Die& cu, const Die& d,
               std::uint64_t addr) {
  if (d.low_pc && d.high_pc) {
    if (*d.low_pc == 0) return false;  // discarded by the linker, as above
    const std::uint64_t end = d.high_pc_is_size ? *d.low_pc + *d.high_pc : *d.high_pc;
    return addr >= *d.low_pc && addr < end;
  }
  if (!d.ranges) return false;
  std::uint64_t at = *d.ranges;
  if (d.ranges_is_index) {
    // An offset table follows the rnglists header; its entries are relative
    // to the base.
    ranges.Seek(cu.rnglists_base + *d.ranges * (unit.dwarf64() ? 8 : 4));
    at = cu.rnglists_base + ranges.Offset(unit.dwarf64());
    if (ranges.failed()) return false;
  }
  return RangeListHolds(ranges, at, unit, cu.low_pc.value_or(0), addr);
}

// A unit's line program: the file table and the row that holds an address.
class LineProgram {
 public:
  // Reads the program at `offset` and finds the rows for `addrs`.
  bool Run(const Sections& s, std::uint64_t offset, std::string comp_dir,
           const std::vector<std::uint64_t>& addrs) {
    s_ = &s;
    comp_dir_ = std::move(comp_dir);
    bool dwarf64 = false;
    std::uint64_t end = 0, header = 0;
    {
      Reader length(s.line, offset, UINT64_MAX, 16);
      end = length.UnitEnd(&dwarf64);
      header = length.pos();
      if (length.failed()) return false;
    }
    Reader c(s.line, header, end, kLongWalk);  // the unit's header, then its program
    version_ = c.U16();
    if (c.failed() || version_ < 2 || version_ > 5) return false;
    std::uint8_t addr_size = 8;
    if (version_ >= 5) {
      addr_size = c.U8();
      c.U8();  // segment selector size
    }
    const std::uint64_t header_length = c.Offset(dwarf64);
    const std::uint64_t program_start = c.pos() + header_length;
    if (c.failed() || program_start > end) return false;
    const std::uint8_t min_inst = c.U8();
    if (version_ >= 4) c.U8();  // maximum operations per instruction
    c.U8();  // default is_stmt
    const std::int8_t line_base = static_cast<std::int8_t>(c.U8());
    const std::uint8_t line_range = c.U8();
    const std::uint8_t opcode_base = c.U8();
    if (c.failed() || line_range == 0 || opcode_base == 0) return false;
    std::vector<std::uint8_t> opcode_lengths(opcode_base);
    for (int i = 1; i < opcode_base; ++i) opcode_lengths[i] = c.U8();
    if (version_ >= 5) {
      if (!ReadEntries(c, dwarf64, &dirs_)) return false;
      if (!ReadEntries(c, dwarf64, &files_)) return false;
    } else {
      for (;;) {
        Entry dir;
        c.CString(&dir.text);
        if (c.failed()) return false;
        if (dir.text.empty()) break;
        dirs_.push_back(std::move(dir));
      }
      for (;;) {
        Entry file;
        c.CString(&file.text);
        if (c.failed()) return false;
        if (file.text.empty()) break;
        file.dir = c.Uleb();
        c.Uleb();  // modification time
        c.Uleb();  // length
        files_.push_back(std::move(file));
      }
      if (c.failed()) return false;
    }

    // The state machine; rows within a sequence rise in address, so the row
    // for an address is the last one at or below it before one above it.
    // Most opcodes are special ones: their effects come from a table, and
    // bytes are taken straight from the reader's window.
    std::uint64_t addr_step[256] = {};
    std::int64_t line_step[256] = {};
    for (int op = opcode_base; op < 256; ++op) {
      const int adj = op - opcode_base;
      addr_step[op] = static_cast<std::uint64_t>(adj / line_range) * min_inst;
      line_step[op] = line_base + adj % line_range;
    }
    const std::uint64_t const_add_pc = addr_step[255];
    // The targets in ascending order: within a sequence rows rise, so they
    // are passed in that order, and each row costs one comparison.
    std::vector<std::size_t> order(addrs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return addrs[x] < addrs[y]; });
    rows_.assign(addrs.size(), std::nullopt);
    std::size_t open = addrs.size();
    std::size_t next = 0;  // in `order`: the first target not yet passed in this sequence
    std::uint64_t threshold = addrs.empty() ? ~std::uint64_t{0} : addrs[order[0]];
    // The previous row of the current sequence, if any: it holds every
    // address from its own up to (not including) the next row's.
    bool have_prev = false;
    std::uint64_t prev_address = 0, prev_file = 0;
    std::int64_t prev_line = 0;
    std::uint64_t address = 0, file = 1;
    std::int64_t line = 1;
    // Passes the targets below `to`: those the previous row holds are found.
    const auto pass = [&](std::uint64_t to) {
      while (next < order.size() && addrs[order[next]] < to) {
        const std::size_t i = order[next++];
        if (!rows_[i] && have_prev && addrs[i] >= prev_address) {
          rows_[i] = FileLine{FileName(prev_file), static_cast<int>(prev_line)};
          --open;
        }
      }
      threshold = next < order.size() ? addrs[order[next]] : ~std::uint64_t{0};
    };
    const auto row = [&] {
      if (address > threshold) pass(address);
      have_prev = true;
      prev_address = address;
      prev_file = file;
      prev_line = line;
    };
    const auto end_sequence = [&] {
      pass(address);
      have_prev = false;
      next = 0;
      threshold = addrs.empty() ? ~std::uint64_t{0} : addrs[order[0]];
      address = 0;
      file = 1;
      line = 1;
    };
    Reader& program = c;
    program.Seek(program_start);
    while (open > 0 && !program.failed() && program.left() > 0) {
      // Opcodes that start before `safe` lie whole in the window, but for a
      // long extended one.
      auto [p, lim] = program.Window(64);
      const bool to_the_end = program.left() <= static_cast<std::uint64_t>(lim - p);
      if (!to_the_end && lim - p < 64) break;  // cannot happen: the window is larger
      const std::uint8_t* safe = to_the_end ? lim : lim - 32;
      bool bad = false;
      while (p < safe && open > 0) {
        const std::uint8_t op = *p++;
        if (op >= opcode_base) {
          address += addr_step[op];
          line += line_step[op];
          row();
          continue;
        }
        MemReader m(p, lim);
        switch (op) {
          case 0: {  // extended
            const std::uint64_t len = m.Uleb();
            if (m.failed() || len == 0) {
              bad = true;
              break;
            }
            if (len > m.left()) {
              // A long one: through the reader, then on.
              program.Advance(m.p);
              const std::uint64_t next = program.pos() + len;
              program.Seek(next);
              p = nullptr;
              break;
            }
            const std::uint8_t* body = m.p;
            const std::uint8_t sub = m.U8();
            if (sub == 1) {  // end of sequence: its address is the first after it
              end_sequence();
            } else if (sub == 2) {  // set address
              address = m.Fixed(len - 1 <= 8 ? len - 1 : addr_size);
            }
            p = body + len;  // whatever the sub-op, the op is `len` bytes long
            break;
          }
          case 1: row(); break;  // copy
          case 2: address += m.Uleb() * min_inst; p = m.p; break;
          case 3: line += m.Sleb(); p = m.p; break;
          case 4: file = m.Uleb(); p = m.p; break;
          case 8: address += const_add_pc; break;
          case 9: address += m.Fixed(2); p = m.p; break;
          default:
            for (int i = 0; i < opcode_lengths[op]; ++i) m.Uleb();
            p = m.p;
        }
        if (bad || p == nullptr || m.failed()) break;
      }
      if (bad) break;
      if (p != nullptr) program.Advance(p);
    }
    return true;  // the file table is good for call sites even without rows
  }

  // The row for addrs[i] given to Run, when there is one.
  const std::optional<FileLine>& Row(std::size_t i) const { return rows_[i]; }

  // The path of file `index` as the unit numbers its files; "" when unknown.
  std::string FileName(std::uint64_t index) const {
    // DWARF 5 counts files from 0; earlier versions from 1.
    if (version_ < 5) {
      if (index == 0) return "";
      --index;
    }
    if (index >= files_.size()) return "";
    const Entry& f = files_[index];
    std::string name = Text(f);
    if (name.starts_with("/")) return name;
    std::string dir;
    if (version_ < 5) {
      dir = f.dir == 0 ? comp_dir_ : (f.dir <= dirs_.size() ? Text(dirs_[f.dir - 1]) : "");
    } else {
      dir = f.dir < dirs_.size() ? Text(dirs_[f.dir]) : "";
    }
    if (!dir.empty() && dir[0] != '/') {
      const std::string base = version_ >= 5 && !dirs_.empty() ? Text(dirs_[0]) : comp_dir_;
      if (!base.empty()) dir = base + "/" + dir;
    }
    if (dir.empty()) return name;
    return dir + "/" + name;
  }

 private:
  // A directory or file: its path, inline or in a string section, and, for
  // a file, its directory's index.
  struct Entry {
    std::string text;
    std::uint64_t dir = 0;
    Str str;
  };

  std::string Text(const Entry& e) const {
    if (e.str.kind == Str::kLineStrp) return s_->line_str.String(e.str.value);
    if (e.str.kind == Str::kStrp) return s_->str.String(e.str.value);
    return e.text;
  }

  // A DWARF 5 directory or file table, described by its own entry format.
  bool ReadEntries(Reader& c, bool dwarf64, std::vector<Entry>* out) {
    const std::uint8_t format_count = c.U8();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> format;
    for (int i = 0; i < format_count; ++i) {
      const std::uint64_t type = c.Uleb();
      const std::uint64_t form = c.Uleb();
      format.emplace_back(type, form);
    }
    const std::uint64_t count = c.Uleb();
    if (format.empty() && count > 0) return false;  // entries that take no bytes
    for (std::uint64_t n = 0; n < count && !c.failed(); ++n) {
      Entry e;
      for (auto [type, form] : format) {
        std::uint64_t u = 0;
        Str str;
        std::string text;
        switch (form) {
          case kFormString: c.CString(&text); break;
          case kFormLineStrp: str = {Str::kLineStrp, c.Offset(dwarf64)}; break;
          case kFormStrp: str = {Str::kStrp, c.Offset(dwarf64)}; break;
          case kFormUdata: u = c.Uleb(); break;
          case kFormData1: u = c.U8(); break;
          case kFormData2: u = c.U16(); break;
          case kFormData4: u = c.U32(); break;
          case kFormData8: u = c.U64(); break;
          case kFormData16: c.Skip(16); break;
          case kFormBlock: c.Skip(c.Uleb()); break;
          default: return false;
        }
        if (type == kLnctPath) {
          e.str = str;
          e.text = std::move(text);
        }
        if (type == kLnctDirectoryIndex) e.dir = u;
      }
      out->push_back(std::move(e));
    }
    return !c.failed();
  }

  const Sections* s_ = nullptr;
  int version_ = 0;
  std::string comp_dir_;
  std::vector<Entry> dirs_;
  std::vector<Entry> files_;
  std::vector<std::optional<FileLine>> rows_;
};

// The name for a function entry: its linkage name, found on it or on the
// entries it completes (abstract origin, the declaration it defines), else the first
// plain name on that path.
void NameOf(const Sections& s, const Unit& unit, const Die& die, SourceFrame* f) {
  std::optional<std::string> name;
  bool artificial = false;
  bool external = false;
  Die d = die;
  const Unit* in = &unit;
  std::optional<Unit> other;  // for references into another unit
  for (int hops = 0; hops < 8; ++hops) {
    if (d.linkage_name) {
      f->function = in->Text(d.linkage_name);
      f->has_linkage_name = true;
      return;
    }
    if (!name && d.name) {
      name = in->Text(d.name);
      artificial = d.artificial;
      external = d.external;
    }
    const std::optional<std::uint64_t> next =
        d.abstract_origin ? d.abstract_origin : d.definition_of;
    if (!next) break;
    if (unit.Contains(*next)) {
      in = &unit;
    } else if (!other || !other->Contains(*next)) {
      // Another unit holds the entry: units follow each other.
      other.reset();
      for (std::uint64_t at = 0; at < s.info.size;) {
        std::optional<Unit> u = Unit::At(s, at);
        if (!u) break;
        at = u->end();
        if (u->Contains(*next)) {
          other = std::move(u);
          break;
        }
      }
      if (!other) break;
      in = &*other;
    }
    std::optional<Die> n = in->ReadDie(*next);
    if (!n) break;
    d = *n;
  }
  if (name) {
    f->function = std::move(*name);
    f->lambda = artificial && f->function.starts_with("operator()");
    // A function of external linkage without a linkage name has C linkage
    // (main, say): its plain name is its full name.
    f->has_linkage_name = external;
  }
}

}  // namespace

Symbolizer::Symbolizer(int fd) : fd_(fd), sections_(std::make_unique<Sections>()) {}

Symbolizer::~Symbolizer() { ::close(fd_); }

std::unique_ptr<Symbolizer> Symbolizer::Open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<Symbolizer> sym(new Symbolizer(fd));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const Section whole{fd, 0, static_cast<std::uint64_t>(st.st_size)};

  Elf64_Ehdr eh;
  const std::string header = whole.Read(0, sizeof eh);
  if (header.size() != sizeof eh) return nullptr;
  std::memcpy(&eh, header.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_shentsize != sizeof(Elf64_Shdr)) {
    return nullptr;
  }
  const auto section_header = [&](std::size_t i) -> std::optional<Elf64_Shdr> {
    const std::string bytes = whole.Read(eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr));
    if (bytes.size() != sizeof(Elf64_Shdr)) return std::nullopt;
    Elf64_Shdr sh;
    std::memcpy(&sh, bytes.data(), sizeof sh);
    return sh;
  };
  std::size_t count = eh.e_shnum;
  std::size_t names_index = eh.e_shstrndx;
  if (count == 0 || names_index == SHN_XINDEX) {
    const std::optional<Elf64_Shdr> first = section_header(0);
    if (!first) return nullptr;
    if (count == 0) count = first->sh_size;
    if (names_index == SHN_XINDEX) names_index = first->sh_link;
  }
  // A damaged header may claim any count: no more than the file holds.
  if (eh.e_shoff >= whole.size) return nullptr;
  count = std::min<std::uint64_t>(count, (whole.size - eh.e_shoff) / sizeof(Elf64_Shdr));
  const std::string headers = whole.Read(eh.e_shoff, count * sizeof(Elf64_Shdr));
  count = headers.size() / sizeof(Elf64_Shdr);
  if (count == 0) return nullptr;
  std::vector<Elf64_Shdr> shdrs(count);
  std::memcpy(shdrs.data(), headers.data(), count * sizeof(Elf64_Shdr));
  const auto section = [&](const Elf64_Shdr& sh) -> Section {
    if (sh.sh_type == SHT_NOBITS || (sh.sh_flags & SHF_COMPRESSED) ||
        sh.sh_offset > whole.size || whole.size - sh.sh_offset < sh.sh_size) {
      return {};
    }
    return Section{fd, sh.sh_offset, sh.sh_size};
  };
  if (names_index >= count) return nullptr;
  const Section names_section = section(shdrs[names_index]);
  const std::string names = names_section.Read(0, names_section.size);
  Sections& s = *sym->sections_;
  for (const Elf64_Shdr& sh : shdrs) {
    if (sh.sh_name >= names.size()) continue;
    const std::string_view n = names.c_str() + sh.sh_name;
    const Section b = section(sh);
    if (n == ".debug_info") s.info = b;
    else if (n == ".debug_abbrev") s.abbrev = b;
    else if (n == ".debug_line") s.line = b;
    else if (n == ".debug_str") s.str = b;
    else if (n == ".debug_line_str") s.line_str = b;
    else if (n == ".debug_ranges") s.ranges = b;
    else if (n == ".debug_rnglists") s.rnglists = b;
    else if (n == ".debug_aranges") s.aranges = b;
    else if (n == ".debug_addr") s.addr = b;
    else if (n == ".debug_str_offsets") s.str_offsets = b;
    if (sh.sh_type == SHT_SYMTAB && sh.sh_entsize == sizeof(Elf64_Sym) &&
        sh.sh_link < count) {
      s.symtab = b;
      s.strtab = section(shdrs[sh.sh_link]);
    }
    if (sh.sh_type == SHT_NOTE && s.build_id.empty() && b.size <= 4096) {
      s.build_id = BuildIdIn(b.Read(0, b.size));  // copied: the read is temporary
    }
  }
  return sym;
}

std::string_view Symbolizer::BuildId() const { return sections_->build_id; }

std::string Symbolizer::SymbolAt(std::uint64_t addr) const {
  const Sections& s = *sections_;
  Reader r(s.symtab, 0);
  while (r.left() >= sizeof(Elf64_Sym) && !r.failed()) {
    const std::uint32_t name = r.U32();
    const std::uint8_t info = r.U8();
    r.U8();  // visibility
    const std::uint16_t section = r.U16();
    const std::uint64_t value = r.U64();
    const std::uint64_t size = r.U64();
    const int type = ELF64_ST_TYPE(info);
    if ((type == STT_FUNC || type == STT_GNU_IFUNC) && section != SHN_UNDEF &&
        addr >= value && addr - value < size) {
      std::string text = s.strtab.String(name);
      if (!text.empty()) return text;
    }
  }
  return {};
}

namespace {

// For each address, the chain of entries whose code holds it, outermost
// first: the function, then the functions inlined into it. One walk over the
// unit's entries in order serves all the addresses; it goes into an entry's
// children only while the entry holds one of them, and passes over the rest
// as cheaply as their encoding allows.
std::vector<std::vector<Die>> ChainsAt(const Sections& s, const Unit& unit, const Die& cu,
                                       std::uint64_t first_child,
                                       const std::vector<std::uint64_t>& addrs) {
  struct Target {
    std::uint64_t addr;
    int on_path = 0;  // depth of the deepest entry that holds it
    bool done = false;
  };
  std::vector<Target> targets;
  for (std::uint64_t a : addrs) targets.push_back({a});
  std::vector<std::vector<Die>> chains(addrs.size());
  std::size_t open = addrs.size();
  Reader ranges(unit.version() < 5 ? s.ranges : s.rnglists, 0);
  std::uint64_t pos = first_child;
  int depth = 1;  // of the entry at `pos`
  while (open > 0 && depth > 0 && pos < unit.end()) {
    // Depths where entries are candidates (children of an entry that holds
    // a target), and the deepest entry holding one, whose end matters.
    std::uint64_t candidate_depths = 0;
    int floor = 0;
    for (const Target& t : targets) {
      if (t.done) continue;
      if (t.on_path + 1 < 64) candidate_depths |= std::uint64_t{1} << (t.on_path + 1);
      floor = std::max(floor, t.on_path);
    }
    unit.FastForward(&pos, &depth, candidate_depths, floor);
    if (pos >= unit.end()) break;
    std::uint64_t next = 0;
    bool null_entry = false;
    const std::optional<Die> d = unit.ReadDie(pos, &next, &null_entry);
    if (!d) break;
    pos = next;
    if (null_entry) {
      // The children of the entry at depth - 1 end here; a target whose
      // deepest entry that was can be found no further in.
      --depth;
      for (Target& t : targets) {
        if (!t.done && t.on_path > 0 && depth <= t.on_path) {
          t.done = true;
          --open;
        }
      }
      continue;
    }
    const bool scope = d->tag == kTagSubprogram || d->tag == kTagInlinedSubroutine ||
                       d->tag == kTagLexicalBlock;
    bool entered = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Target& t = targets[i];
      if (t.done || depth != t.on_path + 1 || !scope || !DieCovers(ranges, unit, cu, *d, t.addr)) {
        continue;
      }
      t.on_path = depth;
      if (d->tag != kTagLexicalBlock) chains[i].push_back(*d);
      if (!d->has_children) {
        t.done = true;
        --open;
      } else {
        entered = true;
      }
    }
    if (d->has_children) {
      if (!entered && d->sibling && unit.Contains(*d->sibling) && *d->sibling > pos) {
        pos = *d->sibling;  // past the children, at the same depth
      } else {
        ++depth;
      }
    }
  }
  return chains;
}

}  // namespace

std::vector<std::vector<SourceFrame>> Symbolizer::FramesAt(
    const std::vector<std::uint64_t>& addrs) const {
  const Sections& s = *sections_;
  std::vector<std::vector<SourceFrame>> result(addrs.size());
  // Addresses by unit, so each unit is read once.
  std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> units;
  const std::vector<std::optional<std::uint64_t>> unit_of = UnitsFromAranges(s, addrs);
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    const std::optional<std::uint64_t>& unit = unit_of[i];
    if (!unit) continue;
    auto it = std::find_if(units.begin(), units.end(),
                           [&](const auto& u) { return u.first == *unit; });
    if (it == units.end()) it = units.insert(units.end(), {*unit, {}});
    it->second.push_back(i);
  }
  for (const auto& [unit_offset, indices] : units) {
    std::vector<std::uint64_t> unit_addrs;
    for (std::size_t i : indices) unit_addrs.push_back(addrs[i]);
    // The unit's entries first, then its line program: the unit (and its
    // window) is gone before the line program's is made.
    std::vector<std::vector<Die>> chains;
    std::optional<std::uint64_t> stmt_list;
    std::string comp_dir;
    {
      std::optional<Unit> unit = Unit::At(s, unit_offset);
      if (!unit) continue;
      std::uint64_t first_child = 0;
      std::optional<Die> cu = unit->ReadDie(unit->first_die(), &first_child);
      if (!cu || (cu->tag != kTagCompileUnit && cu->tag != kTagPartialUnit) ||
          !cu->has_children) {
        continue;
      }
      unit->SetBases(*cu);
      chains = ChainsAt(s, *unit, *cu, first_child, unit_addrs);
      // Innermost first.
      for (std::size_t k = 0; k < indices.size(); ++k) {
        for (std::size_t i = chains[k].size(); i-- > 0;) {
          SourceFrame f;
          NameOf(s, *unit, chains[k][i], &f);
          result[indices[k]].push_back(std::move(f));
        }
      }
      stmt_list = cu->stmt_list;
      comp_dir = unit->Text(cu->comp_dir);
    }
    LineProgram lines;
    if (!stmt_list || !lines.Run(s, *stmt_list, std::move(comp_dir), unit_addrs)) continue;
    // Each frame's location is the call site recorded on the frame inside
    // it; the innermost one's is the line table's.
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::vector<Die>& chain = chains[k];
      std::vector<SourceFrame>& frames = result[indices[k]];
      for (std::size_t j = 0; j < frames.size(); ++j) {
        SourceFrame& f = frames[j];
        const std::size_t i = chain.size() - 1 - j;  // the frame's entry
        if (j == 0) {
          if (lines.Row(k)) {
            f.file = lines.Row(k)->file;
            f.line = lines.Row(k)->line;
          }
        } else if (chain[i + 1].has_call_file) {
          f.file = lines.FileName(chain[i + 1].call_file);
          f.line = static_cast<int>(chain[i + 1].call_line);
        }
        if (f.file.empty()) f.line = 0;
      }
    }
  }
  return result;
}

bool RunningProgram::Contains(std::uintptr_t pc) const {
  for (const auto& [start, end] : segments) {
    if (pc >= start && pc < end) return true;
  }
  return false;
}

namespace {

struct Loaded {
  RunningProgram* program;
  std::string build_id;
};

int OnObject(dl_phdr_info* info, std::size_t, void* data) {
  // The program itself comes first.
  auto* loaded = static_cast<Loaded*>(data);
  loaded->program->bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) {
      const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
      loaded->program->segments.emplace_back(start, start + ph.p_memsz);
    }
    if (ph.p_type == PT_NOTE && loaded->build_id.empty()) {
      loaded->build_id = BuildIdIn(std::string_view(
          reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz));
    }
  }
  return 1;
}

}  // namespace

RunningProgram OpenRunningProgram(const char* proc_exe) {
  RunningProgram program;
  Loaded loaded{&program, {}};
  dl_iterate_phdr(OnObject, &loaded);
  const char* candidates[] = {
      proc_exe, reinterpret_cast<const char*>(getauxval(AT_EXECFN))};
  for (const char* path : candidates) {
    if (path == nullptr) continue;
    std::unique_ptr<Symbolizer> file = Symbolizer::Open(path);
    if (file && file->BuildId() == loaded.build_id) {
      program.file = std::move(file);
      break;
    }
  }
  return program;
}

}  // namespace platform::log
