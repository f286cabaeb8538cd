#include "platform/debuginfo/line_program.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/debuginfo/dwarf.h"

namespace platform::debuginfo {

// Finds the rows that hold the addresses sought as a sequence's rows pass
// them.
struct LineProgram::Seeker {
  Seeker(const std::vector<std::uint64_t>& addrs, LineProgram* lines,
         std::vector<std::uint64_t>* row_addresses)
      : addrs(addrs),
        order(addrs.size()),
        open(row_addresses != nullptr ? 1 : addrs.size()),
        lines(lines),
        row_addresses(row_addresses) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return addrs[x] < addrs[y]; });
  }

  // A new sequence starts: no target passed yet.
  void Restart() {
    next = 0;
    threshold = 0;
  }

  // Passes the targets below `to`: those the previous row holds are found.
  [[gnu::noinline]] void Pass(std::uint64_t to, bool have_prev, std::uint64_t prev_address,
                              std::uint64_t prev_file, std::uint64_t prev_line) {
    while (next < order.size() && addrs[order[next]] < to) {
      const std::size_t i = order[next++];
      if (!lines->rows_[i] && have_prev && addrs[i] >= prev_address) {
        lines->rows_[i] = LineRow{lines->FileName(prev_file),
                                  static_cast<int>(static_cast<std::int64_t>(prev_line))};
        --open;
      }
    }
    threshold = next < order.size() ? addrs[order[next]] : ~std::uint64_t{0};
    if (row_addresses != nullptr) {
      row_addresses->push_back(to);
      threshold = 0;  // every row takes this path
    }
  }

  const std::vector<std::uint64_t>& addrs;
  std::vector<std::size_t> order;  // of the addresses, ascending
  std::size_t next = 0;            // in `order`: the first not passed in this sequence
  std::uint64_t threshold = 0;     // a row at or past it takes the slow path
  std::size_t open;                // addresses without a row yet
  LineProgram* lines;
  // Where every row's address goes, when all are wanted (the run then goes
  // to the table's end).
  std::vector<std::uint64_t>* row_addresses;
};

bool LineProgram::Run(const DebugSections& s, std::uint64_t offset, std::string comp_dir,
                      std::uint8_t addr_size, const std::vector<std::uint64_t>& addrs,
                      std::size_t window) {
  return RunProgram(s, offset, std::move(comp_dir), addr_size, addrs, window, nullptr);
}

std::vector<std::uint64_t> LineProgram::RowAddresses(const DebugSections& s, std::uint64_t offset,
                                                     std::uint8_t addr_size) {
  std::vector<std::uint64_t> rows;
  LineProgram lines;
  lines.RunProgram(s, offset, "", addr_size, {}, kWindow, &rows);
  return rows;
}

bool LineProgram::RunProgram(const DebugSections& s, std::uint64_t offset, std::string comp_dir,
                             std::uint8_t addr_size, const std::vector<std::uint64_t>& addrs,
                             std::size_t window, std::vector<std::uint64_t>* row_addresses) {
  s_ = &s;
  comp_dir_ = std::move(comp_dir);
  rows_.assign(addrs.size(), std::nullopt);
  dirs_.clear();
  files_.clear();
  files_left_ = 0;
  files_reader_.reset();
  window = std::max<std::size_t>(window, 64);
  bool dwarf64 = false;
  std::uint64_t end = 0, header = 0;
  {
    ByteReader length(s.line, offset, UINT64_MAX, 16);
    end = length.UnitEnd(&dwarf64);
    header = length.pos();
    if (length.failed()) return false;
  }
  ByteReader c(s.line, header, end, window);  // the header, then the program
  version_ = c.U16();
  if (c.failed() || version_ < 2 || version_ > 5) return false;
  Encoding enc{static_cast<std::uint16_t>(version_), addr_size, dwarf64};
  if (version_ >= 5) {
    const std::uint8_t size = c.U8();
    if (size == 4 || size == 8) enc.addr_size = size;
    c.U8();  // segment selector size
  }
  const std::uint64_t header_length = c.Offset(dwarf64);
  if (c.failed() || header_length > c.left()) return false;
  const std::uint64_t program_start = c.pos() + header_length;
  const std::uint8_t min_inst = c.U8();
  if (version_ >= 4) c.U8();  // maximum operations per instruction
  c.U8();                     // default is_stmt
  const auto line_base = static_cast<std::int8_t>(c.U8());
  const std::uint8_t line_range = c.U8();
  const std::uint8_t opcode_base = c.U8();
  if (c.failed() || line_range == 0 || opcode_base == 0) return false;
  std::uint8_t arg_counts[256] = {};  // of the standard opcodes, by the header
  for (int i = 1; i < opcode_base; ++i) arg_counts[i] = c.U8();
  enc_ = enc;
  files_end_ = program_start;
  if (version_ >= 5) {
    Format dir_format;
    std::uint64_t dirs = 0;
    if (!ReadFormat(c, &dir_format, &dirs)) return false;
    dirs_.reserve(static_cast<std::size_t>(dirs));
    for (std::uint64_t n = 0; n < dirs; ++n) {
      Entry e;
      if (!ReadEntry(c, dir_format, &e)) return false;
      dirs_.push_back(std::move(e));
    }
    if (!ReadFormat(c, &files_format_, &files_left_)) return false;
  } else {
    for (;;) {
      Entry dir;
      c.CString(&dir.text);
      if (c.failed()) return false;
      if (dir.text.empty()) break;
      dirs_.push_back(std::move(dir));
    }
    files_left_ = UINT64_MAX;  // until an empty name
  }
  files_at_ = c.pos();

  // The state machine. Rows within a sequence rise in address, so the row
  // that holds an address is the last one at or below it before one above
  // it. Most opcodes are special ones, whose effects come from a table.
  std::uint64_t addr_step[256] = {};
  std::uint64_t line_step[256] = {};  // two's complement: lines wrap, never overflow
  for (int op = opcode_base; op < 256; ++op) {
    const int adj = op - opcode_base;
    addr_step[op] = static_cast<std::uint64_t>(adj / line_range) * min_inst;
    line_step[op] = static_cast<std::uint64_t>(std::int64_t{line_base} + adj % line_range);
  }
  const std::uint64_t const_add_pc = addr_step[255];
  // The targets in ascending order: each sequence passes them in that
  // order, so each row costs one comparison.
  Seeker seek(addrs, this, row_addresses);
  // The previous row of the current sequence, if any: it holds every address
  // from its own up to the next row's.
  bool have_prev = false;
  std::uint64_t prev_address = 0, prev_file = 0, prev_line = 0;
  std::uint64_t address = 0, file = 1, line = 1;
  // A sequence whose first row is at address 0 is code the linker
  // discarded; its rows hold nothing. The first row of each sequence takes
  // the slow path (the threshold is 0 then), which tells.
  bool dead = false;
  std::uint64_t threshold = seek.threshold;  // a copy the compiler can keep at hand
  // A row; true once every address has its row.
  const auto row = [&] {
    if (address >= threshold) [[unlikely]] {
      if (!have_prev) {
        dead = address == 0;
        if (dead) seek.threshold = ~std::uint64_t{0};
      }
      if (!dead) seek.Pass(address, have_prev, prev_address, prev_file, prev_line);
      threshold = seek.threshold;
      if (seek.open == 0) return true;
    }
    have_prev = true;
    prev_address = address;
    prev_file = file;
    prev_line = line;
    return false;
  };
  const auto end_sequence = [&] {
    if (!dead) seek.Pass(address, have_prev, prev_address, prev_file, prev_line);
    seek.Restart();
    threshold = seek.threshold;
    have_prev = dead = false;
    address = 0;
    file = 1;
    line = 1;
  };

  // Opcodes are decoded straight from the window. One that runs past the
  // window's end is decoded again after a refill that holds it whole (past
  // the table's end, it ends the run); an extended opcode longer than any
  // this reader needs is passed over through the reader, which checks its
  // length against the table's end.
  constexpr std::size_t kLongOp = 64;
  c.Seek(program_start);
  std::size_t need = kLongOp;
  while (seek.open > 0 && !c.failed() && c.left() > 0) {
    const auto [p, lim] = c.Window(need);
    if (c.failed()) break;
    const bool to_end = c.left() <= static_cast<std::uint64_t>(lim - p);
    need = kLongOp;
    const std::uint8_t* q = p;
    bool stop = false, moved = false;
    while (q < lim) {
      const std::uint8_t* const op_at = q;
      const std::uint8_t op = *q++;
      if (op >= opcode_base) [[likely]] {
        address += addr_step[op];
        line += line_step[op];
        if (row()) break;
        continue;
      }
      // Where the opcode's operands end; null when they run past the window.
      const std::uint8_t* next = q;
      std::uint64_t u = 0;
      switch (op) {
        case DW_LNS_advance_line: {
          const Leb n = DecodeSlebAt(q, lim);
          next = n.end;
          line += n.value;
          break;
        }
        case DW_LNS_set_file: {
          const Leb n = DecodeUlebAt(q, lim);
          next = n.end;
          file = n.value;
          break;
        }
        case DW_LNS_advance_pc: {
          const Leb n = DecodeUlebAt(q, lim);
          next = n.end;
          address += n.value * min_inst;
          break;
        }
        case DW_LNS_fixed_advance_pc:
          if (lim - q < 2) {
            next = nullptr;
            break;
          }
          address += std::uint64_t{q[0]} | std::uint64_t{q[1]} << 8;
          next = q + 2;
          break;
        case DW_LNS_const_add_pc: address += const_add_pc; break;
        case DW_LNS_copy: stop = row(); break;
        case 0: {  // extended: a length, then the sub-opcode and its operands
          const Leb n = DecodeUlebAt(q, lim);
          next = n.end;
          u = n.value;
          if (next == nullptr) break;
          if (u == 0) {
            stop = true;  // no sub-opcode: the table is damaged
            break;
          }
          if (u > static_cast<std::uint64_t>(lim - next)) {
            if (u <= kLongOp) {
              next = nullptr;  // decoded whole after a refill
              break;
            }
            // Nothing this reader uses is this long: pass it over.
            c.Advance(next);
            c.Skip(u);
            moved = true;
            break;
          }
          if (next[0] == DW_LNE_end_sequence) {
            end_sequence();
            if (seek.open == 0) stop = true;
          } else if (next[0] == DW_LNE_set_address) {
            std::uint64_t a = 0;
            std::memcpy(&a, next + 1, static_cast<std::size_t>(std::min<std::uint64_t>(u - 1, 8)));
            address = a;
          }
          next += u;
          break;
        }
        default:  // any other standard opcode: its operands are LEB128 numbers
          for (int i = 0; next != nullptr && i < arg_counts[op]; ++i) {
            next = DecodeUlebAt(next, lim).end;
          }
      }
      if (moved) break;
      if (next == nullptr) {
        // The opcode runs past the window: past the table's end too when the
        // window reaches it.
        stop = to_end;
        q = op_at;
        need = 2 * static_cast<std::size_t>(lim - op_at) + kLongOp;
        break;
      }
      q = next;
      if (stop) {
        c.Advance(q);
        break;
      }
    }
    if (stop) break;
    if (!moved) c.Advance(q);
  }
  return true;  // the file table serves call sites even without rows
}

std::string LineProgram::FileName(std::uint64_t index) const {
  // DWARF 5 counts files from 0; earlier versions from 1.
  if (version_ < 5) {
    if (index == 0) return "";
    --index;
  }
  if (!HaveFile(index)) return "";
  const Entry& f = files_[index];
  std::string name = Text(f);
  if (name.empty() || name.starts_with("/")) return name;
  std::string dir;
  if (version_ < 5) {
    if (f.dir == 0) {
      dir = comp_dir_;
    } else if (f.dir <= dirs_.size()) {
      dir = Text(dirs_[f.dir - 1]);
    }
  } else if (f.dir < dirs_.size()) {
    dir = Text(dirs_[f.dir]);
  }
  if (!dir.starts_with("/")) {
    // Relative to the compilation directory (which DWARF 5 also lists as
    // directory 0).
    std::string base = comp_dir_;
    if (base.empty() && version_ >= 5 && !dirs_.empty()) base = Text(dirs_[0]);
    if (!base.empty()) dir = dir.empty() ? base : base + "/" + dir;
  }
  if (dir.empty()) return name;
  return dir + "/" + name;
}

std::string LineProgram::Text(const Entry& e) const {
  switch (e.str.kind) {
    case FormValue::kLineStrp: return s_->LineStr(e.str.u);
    case FormValue::kStrp: return s_->Str(e.str.u);
    default: return e.text;
  }
}

bool LineProgram::ReadFormat(ByteReader& c, Format* format, std::uint64_t* count) {
  const std::uint8_t format_count = c.U8();
  format->clear();
  for (int i = 0; i < format_count && !c.failed(); ++i) {
    const std::uint64_t type = c.Uleb();
    const std::uint64_t form = c.Uleb();
    if (form > 0xffff) return false;
    format->emplace_back(type, form);
  }
  *count = c.Uleb();
  return !c.failed() && !(format->empty() && *count > 0) && *count <= c.left();
}

bool LineProgram::ReadEntry(ByteReader& c, const Format& format, Entry* e) const {
  for (const auto& [type, form] : format) {
    if (type == DW_LNCT_path && form == DW_FORM_string) {
      c.CString(&e->text);
      continue;
    }
    FormValue v;
    if (!ReadForm(c, static_cast<std::uint32_t>(form), enc_, 0, &v)) return false;
    if (type == DW_LNCT_path) e->str = v;
    if (type == DW_LNCT_directory_index && v.kind == FormValue::kConstant) e->dir = v.u;
  }
  return !c.failed();
}

bool LineProgram::HaveFile(std::uint64_t index) const {
  while (files_.size() <= index) {
    if (files_left_ == 0) return false;
    if (!files_reader_) {
      files_reader_ = std::make_unique<ByteReader>(s_->line, files_at_, files_end_, 1024);
    }
    ByteReader& c = *files_reader_;
    Entry e;
    if (version_ >= 5) {
      if (!ReadEntry(c, files_format_, &e)) {
        files_left_ = 0;
        return false;
      }
      --files_left_;
    } else {
      c.CString(&e.text);
      if (c.failed() || e.text.empty()) {
        files_left_ = 0;
        return false;
      }
      e.dir = c.Uleb();
      c.Uleb();  // modification time
      c.Uleb();  // length
      if (c.failed()) {
        files_left_ = 0;
        return false;
      }
    }
    files_.push_back(std::move(e));
  }
  return true;
}

}  // namespace platform::debuginfo
