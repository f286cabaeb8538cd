#include "platform/debuginfo/line_program.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"

#include "platform/debuginfo/dwarf.h"
#include "platform/fdio/fdio.h"

namespace platform::debuginfo {
namespace {

using namespace std::string_literals;

// Line tables assembled in the test, byte by byte, so that every opcode and
// header field can be placed, padded and damaged at will.



void PutFixed(std::string* out, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

std::string Uleb(std::uint64_t v, int pad = 0) {
  std::string out;
  PutUleb(&out, v, pad);
  return out;
}

std::string CString(std::string_view text) { return std::string(text) + '\0'; }

// The operand counts of standard opcodes 1 to 12, as the standard fixes
// them. Opcodes past those have (opcode % 3) operands in the tables here.
constexpr std::uint8_t kStandardLengths[13] = {0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

std::uint8_t OperandCount(int op) { return op <= 12 ? kStandardLengths[op] : op % 3; }

struct Header {
  int version = 4;
  bool dwarf64 = false;
  std::uint8_t addr_size = 8;  // for DW_LNE_set_address, and the DWARF 5 header
  std::uint8_t min_inst = 1;
  std::int8_t line_base = -5;
  std::uint8_t line_range = 14;
  std::uint8_t opcode_base = 13;
  // The directory and file tables, encoded.
  std::string tables;
  // Damage: added to the header and unit lengths.
  std::int64_t header_length_extra = 0;
  std::int64_t unit_length_extra = 0;
};

// The whole table: its header, then `program`.
std::string Assemble(const Header& h, std::string_view program) {
  const int offset_size = h.dwarf64 ? 8 : 4;
  std::string rest;  // after header_length
  rest += static_cast<char>(h.min_inst);
  if (h.version >= 4) rest += '\1';  // maximum operations per instruction
  rest += '\1';                      // default is_stmt
  rest += static_cast<char>(h.line_base);
  rest += static_cast<char>(h.line_range);
  rest += static_cast<char>(h.opcode_base);
  for (int op = 1; op < h.opcode_base; ++op) rest += static_cast<char>(OperandCount(op));
  rest += h.tables;
  std::string unit;
  PutFixed(&unit, static_cast<std::uint64_t>(h.version), 2);
  if (h.version >= 5) {
    unit += static_cast<char>(h.addr_size);
    unit += '\0';  // segment selector size
  }
  PutFixed(&unit, rest.size() + static_cast<std::uint64_t>(h.header_length_extra), offset_size);
  unit += rest;
  unit += program;
  std::string out;
  const std::uint64_t length = unit.size() + static_cast<std::uint64_t>(h.unit_length_extra);
  if (h.dwarf64) {
    PutFixed(&out, 0xffffffff, 4);
    PutFixed(&out, length, 8);
  } else {
    PutFixed(&out, length, 4);
  }
  return out + unit;
}

// Directory and file tables before DWARF 5: names, each file with its
// directory's index (0: the compilation directory).
std::string V4Tables(const std::vector<std::string>& dirs,
                     const std::vector<std::pair<std::string, int>>& files) {
  std::string out;
  for (const std::string& d : dirs) out += CString(d);
  out += '\0';
  for (const auto& [name, dir] : files) {
    out += CString(name);
    PutUleb(&out, static_cast<std::uint64_t>(dir));
    PutUleb(&out, 1234567);  // modification time
    PutUleb(&out, 89);       // length
  }
  out += '\0';
  return out;
}

// A DWARF 5 entry table: its format (content type, form), the count, then
// the entries as the caller encoded them.
std::string V5Table(const std::vector<std::pair<int, int>>& format, std::uint64_t count,
                    std::string_view entries) {
  std::string out;
  out += static_cast<char>(format.size());
  for (const auto& [type, form] : format) {
    PutUleb(&out, static_cast<std::uint64_t>(type));
    PutUleb(&out, static_cast<std::uint64_t>(form));
  }
  PutUleb(&out, count);
  out += entries;
  return out;
}

constexpr int kLnctMd5 = 5;

// A program, with the rows the standard's state machine makes of it kept
// beside its bytes: the answers any window size must give.
class Program {
 public:
  struct Row {
    std::uint64_t address;
    std::uint64_t file;
    std::int64_t line;
  };
  struct Sequence {
    std::vector<Row> rows;
    std::uint64_t end;
  };

  explicit Program(const Header& h) : h_(h) {}

  Program& SetAddress(std::uint64_t a) {
    bytes_ += '\0';
    PutUleb(&bytes_, 1u + h_.addr_size);
    bytes_ += static_cast<char>(DW_LNE_set_address);
    PutFixed(&bytes_, a, h_.addr_size);
    address_ = a;
    return *this;
  }
  Program& EndSequence() {
    bytes_ += std::string("\0\1\1", 3);
    sequences_.push_back({std::move(rows_), address_});
    rows_.clear();
    address_ = 0;
    file_ = 1;
    line_ = 1;
    return *this;
  }
  Program& Copy() {
    bytes_ += static_cast<char>(DW_LNS_copy);
    return AddRow();
  }
  Program& AdvancePc(std::uint64_t n, int pad = 0) {
    bytes_ += static_cast<char>(DW_LNS_advance_pc);
    PutUleb(&bytes_, n, pad);
    address_ += n * h_.min_inst;
    return *this;
  }
  Program& AdvanceLine(std::int64_t n, int pad = 0) {
    bytes_ += static_cast<char>(DW_LNS_advance_line);
    PutSleb(&bytes_, n, pad);
    line_ += n;
    return *this;
  }
  Program& SetFile(std::uint64_t f, int pad = 0) {
    bytes_ += static_cast<char>(DW_LNS_set_file);
    PutUleb(&bytes_, f, pad);
    file_ = f;
    return *this;
  }
  Program& ConstAddPc() {
    bytes_ += static_cast<char>(DW_LNS_const_add_pc);
    address_ += (255u - h_.opcode_base) / h_.line_range * h_.min_inst;
    return *this;
  }
  Program& FixedAdvancePc(std::uint16_t n) {
    bytes_ += static_cast<char>(DW_LNS_fixed_advance_pc);
    PutFixed(&bytes_, n, 2);
    address_ += n;  // not scaled by the instruction length
    return *this;
  }
  // A special opcode: the address advances by `op_advance` instructions, the
  // line by `line_advance`, and a row is added.
  Program& Special(std::uint64_t op_advance, int line_advance) {
    const std::uint64_t op = static_cast<std::uint64_t>(line_advance - h_.line_base) +
                             h_.line_range * op_advance + h_.opcode_base;
    EXPECT_GE(line_advance, h_.line_base);
    EXPECT_LT(line_advance, h_.line_base + h_.line_range);
    EXPECT_LE(op, 255u);
    bytes_ += static_cast<char>(op);
    address_ += op_advance * h_.min_inst;
    line_ += line_advance;
    return AddRow();
  }
  // A standard opcode with no effect on the rows (set_column, negate_stmt,
  // set_isa, ..., or one past the standard's) with its operands as the
  // header counts them, each padded to `pad` bytes.
  Program& Standard(int op, int pad = 0) {
    EXPECT_LT(op, h_.opcode_base);
    bytes_ += static_cast<char>(op);
    for (int i = 0; i < OperandCount(op); ++i)
      PutUleb(&bytes_, 300u + static_cast<unsigned>(i), pad);
    return *this;
  }
  // An extended opcode the reader passes over: `size` bytes after its
  // length, the sub-opcode first.
  Program& Extended(std::uint8_t sub, std::size_t size, int pad = 0) {
    bytes_ += '\0';
    PutUleb(&bytes_, size, pad);
    bytes_ += static_cast<char>(sub);
    bytes_.append(size - 1, '\x01');  // copies, were they read as opcodes
    return *this;
  }

  const std::string& bytes() const { return bytes_; }
  std::uint64_t address() const { return address_; }

  // The row that holds `addr`: in the first sequence (in program order) that
  // has one, the last row at or below it whose successor lies above it.
  // Sequences that start at address 0 hold nothing.
  std::optional<Row> RowAt(std::uint64_t addr) const {
    for (const Sequence& s : sequences_) {
      if (s.rows.empty() || s.rows.front().address == 0) continue;
      for (std::size_t i = 0; i < s.rows.size(); ++i) {
        const std::uint64_t next = i + 1 < s.rows.size() ? s.rows[i + 1].address : s.end;
        if (s.rows[i].address <= addr && addr < next) return s.rows[i];
      }
    }
    return std::nullopt;
  }

  // Addresses worth asking for: each row's, the ones beside it, each
  // sequence's end and the one before, and a few far away.
  std::vector<std::uint64_t> Probes() const {
    std::vector<std::uint64_t> out = {0, 1, 0x500, ~std::uint64_t{0}};
    for (const Sequence& s : sequences_) {
      for (const Row& r : s.rows) out.insert(out.end(), {r.address - 1, r.address, r.address + 1});
      out.insert(out.end(), {s.end - 1, s.end});
    }
    return out;
  }

 private:
  Program& AddRow() {
    rows_.push_back({address_, file_, line_});
    return *this;
  }

  const Header& h_;
  std::string bytes_;
  std::vector<Sequence> sequences_;
  std::vector<Row> rows_;
  std::uint64_t address_ = 0;
  std::uint64_t file_ = 1;
  std::int64_t line_ = 1;
};

// A line section and string sections in a file, as the reader gets them: the
// table sits after some bytes of another, and before `after` (by default
// copies, which would add rows to a reader that ran past its table).
class Sections {
 public:
  explicit Sections(std::string_view table, std::string_view line_str = {},
                    std::string_view str = {}, const std::string& after = std::string(40, '\x01'))
      : fd_(memfd_create("line_program_test", MFD_CLOEXEC)) {
    EXPECT_GE(fd_.get(), 0);
    const std::string before(24, '\x01');
    const std::string line = before + std::string(table) + after;
    EXPECT_FALSE(
        platform::fdio::WriteAll(fd_.get(), line + std::string(line_str) + std::string(str)));
    offset_ = before.size();
    s_.line = FileRange{fd_.get(), 0, line.size()};
    s_.line_str = FileRange{fd_.get(), line.size(), line_str.size()};
    s_.str = FileRange{fd_.get(), line.size() + line_str.size(), str.size()};
  }
  const DebugSections& s() const { return s_; }
  std::uint64_t offset() const { return offset_; }

 private:
  platform::fdio::UniqueFd fd_;
  DebugSections s_;
  std::uint64_t offset_ = 0;
};

// What the reader gives for each address: "file:line", or "-" for no row.
std::vector<std::string> Answers(const LineProgram& lines, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<LineRow>& row = lines.Row(i);
    out.push_back(row ? row->file + ":" + std::to_string(row->line) : "-");
  }
  return out;
}

// What the model gives, naming file `i` by `name(i)`.
std::vector<std::string> Expected(const Program& p, const std::vector<std::uint64_t>& addrs,
                                  const std::function<std::string(std::uint64_t)>& name) {
  std::vector<std::string> out;
  for (std::uint64_t a : addrs) {
    const std::optional<Program::Row> row = p.RowAt(a);
    out.push_back(row ? name(row->file) + ":" + std::to_string(row->line) : "-");
  }
  return out;
}

// Window sizes that make refills land at every offset of every opcode in
// the programs here, and sizes below the reader's minimum.
std::vector<std::size_t> WindowSizes() {
  std::vector<std::size_t> sizes = {1, 63};
  for (std::size_t n = 64; n <= 200; ++n) sizes.push_back(n);
  sizes.push_back(LineProgram::kWindow);
  return sizes;
}

// Runs the table in `f` for `addrs` through every window size; true when
// each gives `want`.
::testing::AssertionResult GivesEverywhere(const Sections& f,
                                           const std::vector<std::uint64_t>& addrs,
                                           const std::vector<std::string>& want,
                                           std::uint8_t addr_size = 8) {
  for (std::size_t window : WindowSizes()) {
    LineProgram lines;
    if (!lines.Run(f.s(), f.offset(), "/comp", addr_size, addrs, window)) {
      return ::testing::AssertionFailure() << "window " << window << ": header refused";
    }
    const std::vector<std::string> got = Answers(lines, addrs.size());
    for (std::size_t i = 0; i < addrs.size(); ++i) {
      if (want[i] != "*" && got[i] != want[i]) {
        return ::testing::AssertionFailure()
               << "window " << window << ", address 0x" << std::hex << addrs[i] << std::dec
               << ": got " << got[i] << ", want " << want[i];
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// The files of the tables below, by the index the program uses: from 1
// before DWARF 5, from 0 since (where entry 0 is one more, so that the same
// program names the same files under both).
constexpr std::string_view kFiles[] = {"/src/a.cc", "/src/b.h", "/src/c.h"};

std::string FileOf(int version, std::uint64_t index) {
  if (version >= 5) return index == 0 ? "/src/zero.cc" : FileOf(4, index);
  return index >= 1 && index <= std::size(kFiles) ? std::string(kFiles[index - 1]) : "";
}

// Tables that name kFiles (absolute, so no directory is joined): DWARF 5's
// with each form a producer uses for them.
std::string FileTables(int version, bool dwarf64, std::string* line_str) {
  if (version < 5) {
    std::vector<std::pair<std::string, int>> files;
    for (std::string_view f : kFiles) files.emplace_back(f, 1);
    return V4Tables({"/inc"}, files);
  }
  const int offset_size = dwarf64 ? 8 : 4;
  std::string dirs;
  dirs += CString("/comp");
  std::string files;
  std::vector<std::string> names = {"/src/zero.cc"};
  names.insert(names.end(), std::begin(kFiles), std::end(kFiles));
  for (const std::string& name : names) {
    PutFixed(&files, line_str->size(), offset_size);
    *line_str += CString(name);
    PutUleb(&files, 0, 2);             // directory index, padded
    files += std::string(16, '\x5a');  // MD5
  }
  return V5Table({{DW_LNCT_path, DW_FORM_string}}, 1, dirs) +
         V5Table({{DW_LNCT_path, DW_FORM_line_strp},
                  {DW_LNCT_directory_index, DW_FORM_udata},
                  {kLnctMd5, DW_FORM_data16}},
                 names.size(), files);
}

// The same program under headers of each version and shape: every opcode,
// several sequences out of address order, and the rows found at, between
// and past rows.
TEST(LineProgramTest, Opcodes) {
  struct Shape {
    int version;
    bool dwarf64;
    std::uint8_t addr_size;
    std::uint8_t min_inst;
    std::int8_t line_base;
    std::uint8_t line_range;
    std::uint8_t opcode_base;
  };
  const std::vector<Shape> shapes = {
      {4, false, 8, 1, -5, 14, 13}, {4, true, 8, 4, -5, 14, 13},  {5, false, 8, 1, -5, 14, 13},
      {5, true, 8, 1, -3, 11, 13},  {5, false, 4, 4, -5, 14, 13}, {3, false, 8, 1, -5, 14, 13},
      {2, false, 4, 1, -1, 4, 10},   // DWARF 2's opcode base: 10 to 12 are special
      {4, false, 8, 2, -5, 14, 20},  // opcodes 13 to 19 are unknown, with operands
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message()
                 << "version " << shape.version << (shape.dwarf64 ? " 64-bit" : "")
                 << " opcode base " << int{shape.opcode_base});
    Header h;
    h.version = shape.version;
    h.dwarf64 = shape.dwarf64;
    h.addr_size = shape.addr_size;
    h.min_inst = shape.min_inst;
    h.line_base = shape.line_base;
    h.line_range = shape.line_range;
    h.opcode_base = shape.opcode_base;
    std::string line_str;
    h.tables = FileTables(h.version, h.dwarf64, &line_str);
    Program p(h);
    p.SetAddress(0x1000)
        .AdvanceLine(9)
        .Copy()
        .Special(2, 1)
        .AdvancePc(4)
        .SetFile(2)
        .AdvanceLine(-3)
        .Copy();
    for (int op = 5; op < h.opcode_base; ++op) {
      if (op != DW_LNS_const_add_pc && op != DW_LNS_fixed_advance_pc) p.Standard(op, 3);
    }
    p.ConstAddPc().FixedAdvancePc(0x10).Special(0, 2);
    p.Extended(0x80, 5).Extended(4, 2).Extended(3, 12);  // user, set_discriminator, define_file
    p.AdvancePc(5).EndSequence();
    p.SetAddress(0x3000)
        .SetFile(3)
        .AdvanceLine(99)
        .Copy()
        .Special(3, 0)
        .AdvancePc(0x10)
        .EndSequence();
    p.SetAddress(0x2000).Copy().AdvancePc(8).EndSequence();

    const Sections f(Assemble(h, p.bytes()), line_str);
    const std::vector<std::uint64_t> addrs = p.Probes();
    const auto name = [&](std::uint64_t i) { return FileOf(h.version, i); };
    EXPECT_TRUE(GivesEverywhere(f, addrs, Expected(p, addrs, name), h.addr_size));

    if (h.min_inst == 1 && h.opcode_base >= 13) {
      // The model's answers, by hand.
      const std::uint64_t const_add = (255u - h.opcode_base) / h.line_range;
      const std::uint64_t after = 0x1006 + const_add + 0x10;  // the row after const_add_pc
      const std::pair<std::uint64_t, const char*> by_hand[] = {
          {0x0fff, "-"},
          {0x1000, "/src/a.cc:10"},
          {0x1001, "/src/a.cc:10"},
          {0x1002, "/src/a.cc:11"},
          {0x1005, "/src/a.cc:11"},
          {0x1006, "/src/b.h:8"},
          {after - 1, "/src/b.h:8"},
          {after, "/src/b.h:10"},
          {after + 4, "/src/b.h:10"},
          {after + 5, "-"},  // the sequence's end
          {0x2000, "/src/a.cc:1"},
          {0x2007, "/src/a.cc:1"},
          {0x2008, "-"},
          {0x3000, "/src/c.h:100"},
          {0x3003, "/src/c.h:100"},
          {0x3012, "/src/c.h:100"},
          {0x3013, "-"},
      };
      std::vector<std::uint64_t> at;
      std::vector<std::string> want;
      for (const auto& [addr, row] : by_hand) {
        at.push_back(addr);
        want.push_back(row);
      }
      EXPECT_EQ(Expected(p, at, name), want);
      EXPECT_TRUE(GivesEverywhere(f, at, want, h.addr_size));
    }
  }
}

// A sequence whose rows start at address 0 is code the linker discarded: it
// holds no address, not even those its later rows reach.
TEST(LineProgramTest, SequenceAtAddressZeroHoldsNothing) {
  Header h;
  h.tables = FileTables(4, false, nullptr);
  Program p(h);
  p.Copy().AdvanceLine(76).AdvancePc(0x1000).Copy().AdvancePc(0x100).EndSequence();
  p.SetAddress(0x1000).AdvanceLine(4).Copy().AdvancePc(0x80).EndSequence();
  const Sections f(Assemble(h, p.bytes()));
  const std::vector<std::uint64_t> addrs = {0, 8, 0xfff, 0x1000, 0x107f, 0x1080, 0x10ff};
  const std::vector<std::string> want = {"-", "-", "-", "/src/a.cc:5", "/src/a.cc:5", "-", "-"};
  EXPECT_EQ(Expected(p, addrs, [](std::uint64_t i) { return FileOf(4, i); }), want);
  EXPECT_TRUE(GivesEverywhere(f, addrs, want));
}

// The names of files, by each version's numbering, joined to their
// directories and the compilation directory where those are relative.
TEST(LineProgramTest, FileNames) {
  {
    Header h;
    h.version = 4;
    h.tables = V4Tables({"/inc", "rel"},
                        {{"main.cc", 0}, {"a.h", 1}, {"b.h", 2}, {"/abs/c.h", 1}, {"d.h", 7}});
    const Sections f(Assemble(h, ""));
    LineProgram lines;
    ASSERT_TRUE(lines.Run(f.s(), f.offset(), "/comp", 8, {}));
    EXPECT_EQ(lines.FileName(0), "");
    EXPECT_EQ(lines.FileName(1), "/comp/main.cc");
    EXPECT_EQ(lines.FileName(2), "/inc/a.h");
    EXPECT_EQ(lines.FileName(3), "/comp/rel/b.h");
    EXPECT_EQ(lines.FileName(4), "/abs/c.h");
    EXPECT_TRUE(lines.FileName(5).ends_with("/d.h"));  // a directory past the table: none
    EXPECT_EQ(lines.FileName(6), "");
    EXPECT_EQ(lines.FileName(~std::uint64_t{0}), "");
    ASSERT_TRUE(lines.Run(f.s(), f.offset(), "", 8, {}));
    EXPECT_EQ(lines.FileName(1), "main.cc");
    EXPECT_EQ(lines.FileName(2), "/inc/a.h");
    EXPECT_EQ(lines.FileName(3), "rel/b.h");
  }
  for (bool dwarf64 : {false, true}) {
    SCOPED_TRACE(dwarf64 ? "DWARF 5, 64-bit" : "DWARF 5");
    const int offset_size = dwarf64 ? 8 : 4;
    // Directories in .debug_line_str, files inline, in .debug_line_str and
    // in .debug_str.
    std::string line_str = "junk";
    std::string str = "more junk";
    const auto line_strp = [&](std::string_view text) {
      std::string out;
      PutFixed(&out, line_str.size(), offset_size);
      line_str += CString(text);
      return out;
    };
    const auto strp = [&](std::string_view text) {
      std::string out;
      PutFixed(&out, str.size(), offset_size);
      str += CString(text);
      return out;
    };
    const std::string dirs = line_strp("/comp") + line_strp("sub") + line_strp("/abs");
    std::string files;
    for (const auto& [path, dir] : std::vector<std::pair<std::string, int>>{
             {"main.cc", 0}, {"a.h", 1}, {"b.h", 2}, {"/x/c.h", 1}}) {
      files += CString(path);
      PutUleb(&files, static_cast<std::uint64_t>(dir));
      files += std::string(16, '\0');
    }
    std::string more_files = line_strp("e.h") + '\1' + strp("f.h") + '\2';
    Header h;
    h.version = 5;
    h.dwarf64 = dwarf64;
    h.tables = V5Table({{DW_LNCT_path, DW_FORM_line_strp}}, 3, dirs) +
               V5Table({{DW_LNCT_path, DW_FORM_string},
                        {DW_LNCT_directory_index, DW_FORM_udata},
                        {kLnctMd5, DW_FORM_data16}},
                       4, files);
    {
      const Sections f(Assemble(h, ""), line_str, str);
      LineProgram lines;
      ASSERT_TRUE(lines.Run(f.s(), f.offset(), "/comp", 8, {}));
      EXPECT_EQ(lines.FileName(0), "/comp/main.cc");
      EXPECT_EQ(lines.FileName(1), "/comp/sub/a.h");
      EXPECT_EQ(lines.FileName(2), "/abs/b.h");
      EXPECT_EQ(lines.FileName(3), "/x/c.h");
      EXPECT_EQ(lines.FileName(4), "");
      // Without the unit's directory, directory 0 stands for it.
      ASSERT_TRUE(lines.Run(f.s(), f.offset(), "", 8, {}));
      EXPECT_EQ(lines.FileName(1), "/comp/sub/a.h");
    }
    // Paths in the string sections, directory indices as data1.
    h.tables =
        V5Table({{DW_LNCT_path, DW_FORM_line_strp}}, 3, dirs) +
        V5Table({{DW_LNCT_path, DW_FORM_line_strp}, {DW_LNCT_directory_index, DW_FORM_data1}}, 1,
                more_files.substr(0, offset_size + 1));
    {
      const Sections f(Assemble(h, ""), line_str, str);
      LineProgram lines;
      ASSERT_TRUE(lines.Run(f.s(), f.offset(), "/comp", 8, {}));
      EXPECT_EQ(lines.FileName(0), "/comp/sub/e.h");
    }
    h.tables = V5Table({{DW_LNCT_path, DW_FORM_line_strp}}, 3, dirs) +
               V5Table({{DW_LNCT_path, DW_FORM_strp}, {DW_LNCT_directory_index, DW_FORM_data1}}, 1,
                       more_files.substr(offset_size + 1));
    {
      const Sections f(Assemble(h, ""), line_str, str);
      LineProgram lines;
      ASSERT_TRUE(lines.Run(f.s(), f.offset(), "/comp", 8, {}));
      EXPECT_EQ(lines.FileName(0), "/abs/f.h");
    }
  }
}

// A long program of every opcode, with operands padded to many lengths and
// extended opcodes of every size about the reader's limits, read through
// windows of every size: each gives the rows the state machine makes.
TEST(LineProgramTest, WindowSizesSweep) {
  for (int version : {4, 5}) {
    SCOPED_TRACE(version);
    Header h;
    h.version = version;
    h.opcode_base = 16;  // three unknown standard opcodes too
    std::string line_str;
    h.tables = FileTables(version, false, &line_str);
    Program p(h);
    std::uint64_t seed = 12345;
    const auto next = [&](std::uint64_t n) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      return (seed >> 33) % n;
    };
    std::uint64_t base = 0x400000;
    for (int sequence = 0; sequence < 12; ++sequence) {
      p.SetAddress(base);
      for (int i = 0; i < 60; ++i) {
        const int pad = static_cast<int>(next(11));
        switch (next(13)) {
          case 0:
            p.Copy();
            break;
          case 1:
            p.AdvancePc(next(40), pad);
            break;
          case 2:
            p.AdvanceLine(static_cast<std::int64_t>(next(200)) - 50, pad);
            break;
          case 3:
            p.SetFile(1 + next(3), pad);
            break;
          case 4:
            p.ConstAddPc();
            break;
          case 5:
            p.FixedAdvancePc(static_cast<std::uint16_t>(next(300)));
            break;
          case 6: {
            static constexpr int kNoRowOps[] = {5, 6, 7, 10, 11, 12, 13, 14, 15};
            p.Standard(kNoRowOps[next(std::size(kNoRowOps))], pad);
            break;
          }
          case 7: {
            static constexpr std::size_t kSizes[] = {1,  2,  5,  40,  62,  63,
                                                     64, 65, 66, 100, 129, 300};
            p.Extended(static_cast<std::uint8_t>(0x80 + next(16)), kSizes[next(std::size(kSizes))],
                       pad);
            break;
          }
          case 8:
            p.SetAddress(p.address() + next(50));
            break;
          default:
            p.Special(next(17), static_cast<int>(next(14)) - 5);
            break;
        }
      }
      p.AdvancePc(1 + next(20)).EndSequence();
      base += 0x10000;
    }
    const Sections f(Assemble(h, p.bytes()), line_str);
    std::vector<std::uint64_t> addrs = p.Probes();
    // And addresses between rows, in steps prime to most advances.
    for (std::uint64_t a = 0x400000; a < 0x400000 + 0x800; a += 13) addrs.push_back(a);
    const auto name = [&](std::uint64_t i) { return FileOf(version, i); };
    const std::vector<std::string> want = Expected(p, addrs, name);
    const auto held =
        std::count_if(want.begin(), want.end(), [](const std::string& w) { return w != "-"; });
    EXPECT_GT(held, 900);  // most of them: the table is no empty one
    EXPECT_TRUE(GivesEverywhere(f, addrs, want));
  }
}

// Damaged programs end at once, with the rows found before the damage. A
// reader that loops shows as a test that does not end.
TEST(LineProgramTest, DamagedProgramsEnd) {
  Header h;
  h.tables = FileTables(4, false, nullptr);
  // Rows at 0x1000 (line 10) and 0x1010 (line 11): 0x1000 to 0x100f are found.
  Program good(h);
  good.SetAddress(0x1000).AdvanceLine(9).Copy().Special(0x10, 1);
  const std::vector<std::uint64_t> addrs = {0x1000, 0x100f, 0x1010, 0x1011};
  const std::string found = "/src/a.cc:10";
  // What follows the damage, were it read: rows that would find 0x1010.
  Program tail(h);
  tail.Special(1, 1).Special(1, 1).EndSequence();
  const std::string rows_after = tail.bytes();

  struct Case {
    const char* name;
    std::string damage;
    bool more;  // whether the rows after the damage may be read
  };
  std::vector<Case> cases;
  const auto wrap_to = [&](std::uint64_t target) {
    // An extended opcode whose length, added to where its operands start,
    // wraps around to `target` (an offset in the program).
    std::string op = "\0"s;
    const std::uint64_t operands_at = good.bytes().size() + 1 + 10;
    PutUleb(&op, target - operands_at, 10);
    return op;
  };
  cases.push_back({"length wraps to the program's start", wrap_to(0), false});
  cases.push_back({"length wraps to the opcode itself", wrap_to(good.bytes().size()), false});
  cases.push_back({"length of all ones", "\0"s + Uleb(~std::uint64_t{0}), false});
  cases.push_back({"length past the end, short", "\0\x14\x80"s, false});
  cases.push_back({"length past the end, long", "\0\xc8\x01\x80"s, false});
  cases.push_back({"zero length", "\0\0"s, true});
  cases.push_back({"set_address cut", "\0\x09\x02\x00\x10"s, false});
  for (const auto& [name, damage] :
       std::vector<std::pair<const char*, std::string>>{{"length cut", "\0\x80"s},
                                                        {"advance_pc cut", "\x02\x80\x80"s},
                                                        {"advance_line cut", "\x03\xff"s},
                                                        {"set_file cut", "\x04\x80"s},
                                                        {"fixed_advance_pc cut", "\x09\x01"s},
                                                        {"set_isa's operand cut", "\x0c\x80"s}}) {
    cases.push_back({name, damage, false});  // at the end: nothing follows
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool at_end = std::string_view(c.name).ends_with("cut");
    const std::string program = good.bytes() + c.damage + (at_end ? "" : rows_after);
    const Sections f(Assemble(h, program));
    EXPECT_TRUE(GivesEverywhere(f, addrs, {found, found, c.more ? "*" : "-", c.more ? "*" : "-"}));
  }

  // A unit whose length ends inside an opcode, with the rest of it and more
  // rows after it in the section: only the unit is read.
  for (const std::string& cut : {"\x09\x10"s, "\x02\x90"s, "\0\x09\x02"s}) {
    SCOPED_TRACE(cut.size());
    Header short_unit = h;
    short_unit.unit_length_extra = -1;
    const std::string table = Assemble(short_unit, good.bytes() + cut);
    const Sections f(table.substr(0, table.size() - 1), {}, {},
                     cut.substr(cut.size() - 1) + "\x01\x01\x01" + std::string(40, '\x01'));
    EXPECT_TRUE(GivesEverywhere(f, addrs, {found, found, "-", "-"}));
  }
}

// A header that cannot be read gives no rows and no names.
TEST(LineProgramTest, DamagedHeaders) {
  const auto table = [](auto change) {
    Header h;
    h.tables = FileTables(4, false, nullptr);
    change(h);
    Program p(h);
    p.SetAddress(0x1000).Copy().AdvancePc(0x10).EndSequence();
    return Assemble(h, p.bytes());
  };
  struct Case {
    const char* name;
    std::string table;
  };
  std::vector<Case> cases = {
      {"header length past the end", table([](Header& h) { h.header_length_extra = 1000; })},
      {"header length wrapping", table([](Header& h) { h.header_length_extra = -1 - 1000000; })},
      {"line range 0", table([](Header& h) { h.line_range = 0; })},
      {"opcode base 0", table([](Header& h) { h.opcode_base = 0; })},
      {"version 1", table([](Header& h) { h.version = 1; })},
      {"version 6", table([](Header& h) { h.version = 6; })},
      {"unit length past the section", table([](Header& h) { h.unit_length_extra = 100; })},
      {"64-bit unit length past the section", table([](Header& h) {
         h.dwarf64 = true;
         h.unit_length_extra = 1 << 20;
       })},
      {"DWARF 5, unknown form", table([](Header& h) {
         h.version = 5;
         h.tables = V5Table({{DW_LNCT_path, 0x99}}, 1, "x") + V5Table({}, 0, "");
       })},
      {"DWARF 5, more files than bytes", table([](Header& h) {
         h.version = 5;
         h.tables = V5Table({{DW_LNCT_path, DW_FORM_string}}, 1, CString("/d")) +
                    V5Table({{DW_LNCT_path, DW_FORM_string}}, 1u << 30, CString("a.cc"));
       })},
      {"DWARF 5, files without a format", table([](Header& h) {
         h.version = 5;
         h.tables =
             V5Table({{DW_LNCT_path, DW_FORM_string}}, 1, CString("/d")) + V5Table({}, 3, "");
       })},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sections f(c.table);
    LineProgram lines;
    EXPECT_FALSE(lines.Run(f.s(), f.offset(), "/comp", 8, {0x1000}));
    EXPECT_FALSE(lines.Row(0).has_value());
  }
  // A file table cut short: it is read only as far as names are asked for,
  // so the header stands, and the cut name is unknown.
  {
    Header unterminated;
    unterminated.tables = CString("/inc") + '\0' + "a.cc";  // the unit ends in a file name
    const Sections cut(Assemble(unterminated, ""));
    LineProgram lines;
    lines.Run(cut.s(), cut.offset(), "/comp", 8, {0x1000});
    EXPECT_FALSE(lines.Row(0).has_value());
    EXPECT_EQ(lines.FileName(1), "");
  }
  // A table offset past the section's end.
  const Sections f(table([](Header&) {}));
  LineProgram lines;
  EXPECT_FALSE(lines.Run(f.s(), f.s().line.size + 1, "/comp", 8, {0x1000}));
  EXPECT_TRUE(lines.Run(f.s(), f.offset(), "/comp", 8, {0x1000}));  // for contrast
  EXPECT_TRUE(lines.Row(0).has_value());
}

}  // namespace
}  // namespace platform::debuginfo
