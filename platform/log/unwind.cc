#include "platform/log/unwind.h"

#include <link.h>
#include <unwind.h>

#include <cstring>
#include <optional>

#include "platform/log/bytes.h"

namespace platform::log {

namespace {

// DWARF register numbers on x86-64.
constexpr int kRbx = 3, kRbp = 6, kRsp = 7, kR12 = 12, kR13 = 13, kR14 = 14,
              kR15 = 15, kReturnAddress = 16;
constexpr int kRegs = 17;

struct Regs {
  std::uint64_t value[kRegs] = {};
  bool known[kRegs] = {};
};

// Stack slots and saved registers of other frames: legitimate reads that the
// sanitizers cannot tell from stray ones.
[[gnu::no_sanitize_address, gnu::no_sanitize_thread, gnu::no_sanitize_undefined]]
std::uint64_t Load(std::uint64_t address) {
  return *reinterpret_cast<const volatile std::uint64_t*>(address);
}

// The registers of this very function at the instruction after the `lea`,
// so the call frame information for that address describes them.
[[gnu::noinline]] void Capture(Regs* regs) {
  std::uint64_t v[8];
  asm volatile(
      "lea 0(%%rip), %%rax\n\t"
      "mov %%rax, 0(%0)\n\t"
      "mov %%rsp, 8(%0)\n\t"
      "mov %%rbp, 16(%0)\n\t"
      "mov %%rbx, 24(%0)\n\t"
      "mov %%r12, 32(%0)\n\t"
      "mov %%r13, 40(%0)\n\t"
      "mov %%r14, 48(%0)\n\t"
      "mov %%r15, 56(%0)\n\t"
      :
      : "r"(v)
      : "rax", "memory");
  const int order[] = {kReturnAddress, kRsp, kRbp, kRbx, kR12, kR13, kR14, kR15};
  for (int i = 0; i < 8; ++i) {
    regs->value[order[i]] = v[i];
    regs->known[order[i]] = true;
  }
}

// A pointer in the DW_EH_PE encoding `enc` from call frame information in
// memory (the loaded object's own read-only data); `data_base` for
// datarel. Encodings GCC does not write for x86-64 fail the reader.
std::uint64_t ReadEncoded(MemReader& m, std::uint8_t enc, std::uint64_t data_base = 0) {
  if (enc == 0xff) return 0;  // omitted
  const auto field = reinterpret_cast<std::uint64_t>(m.p);
  std::uint64_t v = 0;
  switch (enc & 0x0f) {
    case 0x00: v = m.Fixed(8); break;
    case 0x01: v = m.Uleb(); break;
    case 0x02: v = m.Fixed(2); break;
    case 0x03: v = m.Fixed(4); break;
    case 0x04: v = m.Fixed(8); break;
    case 0x09: v = static_cast<std::uint64_t>(m.Sleb()); break;
    case 0x0a: v = static_cast<std::uint64_t>(static_cast<std::int16_t>(m.Fixed(2))); break;
    case 0x0b: v = static_cast<std::uint64_t>(static_cast<std::int32_t>(m.Fixed(4))); break;
    case 0x0c: v = m.Fixed(8); break;
    default: m.Skip(m.left() + 1); return 0;
  }
  switch (enc & 0x70) {
    case 0x00: break;
    case 0x10: v += field; break;      // pcrel
    case 0x30: v += data_base; break;  // datarel
    default: m.Skip(m.left() + 1); return 0;
  }
  if (m.failed()) return 0;
  if (enc & 0x80) v = Load(v);  // indirect
  return v;
}

// One loaded object: where its segments are and its frame index.
struct Object {
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
  const std::uint8_t* eh_frame_hdr = nullptr;
  std::size_t eh_frame_hdr_size = 0;
};

int OnObject(dl_phdr_info* info, std::size_t, void* data) {
  Object o;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) o.segments.emplace_back(start, start + ph.p_memsz);
    if (ph.p_type == PT_GNU_EH_FRAME) {
      o.eh_frame_hdr = reinterpret_cast<const std::uint8_t*>(start);
      o.eh_frame_hdr_size = ph.p_memsz;
    }
  }
  static_cast<std::vector<Object>*>(data)->push_back(std::move(o));
  return 0;
}

const Object* ObjectAt(const std::vector<Object>& objects, std::uintptr_t pc) {
  for (const Object& o : objects) {
    for (const auto& [start, end] : o.segments) {
      if (pc >= start && pc < end) return &o;
    }
  }
  return nullptr;
}

// The frame description for `pc`, found in the object's sorted index.
struct Fde {
  const std::uint8_t* instructions = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint64_t pc_begin = 0;
  // From its common information entry:
  const std::uint8_t* initial = nullptr;
  const std::uint8_t* initial_end = nullptr;
  std::uint64_t code_align = 1;
  std::int64_t data_align = 1;
  std::uint64_t return_reg = kReturnAddress;
  bool signal_frame = false;
};

// The extent [p, end) of the record (CIE or FDE) at `p`, after its length.
bool Record(const std::uint8_t* p, MemReader* body) {
  MemReader m(p, p + 12);
  std::uint64_t len = m.Fixed(4);
  if (len == 0xffffffff) len = m.Fixed(8);
  if (m.failed() || len == 0) return false;
  *body = MemReader(m.p, m.p + len);
  return true;
}

std::optional<Fde> FindFde(const Object& o, std::uintptr_t pc) {
  if (o.eh_frame_hdr == nullptr || o.eh_frame_hdr_size < 4) return std::nullopt;
  const auto hdr = reinterpret_cast<std::uint64_t>(o.eh_frame_hdr);
  MemReader h(o.eh_frame_hdr, o.eh_frame_hdr + o.eh_frame_hdr_size);
  const std::uint8_t version = h.U8();
  const std::uint8_t ptr_enc = h.U8();
  const std::uint8_t count_enc = h.U8();
  const std::uint8_t table_enc = h.U8();
  ReadEncoded(h, ptr_enc, hdr);  // .eh_frame's start: not needed with the table
  const std::uint64_t count = ReadEncoded(h, count_enc, hdr);
  // The table the linker writes: pairs of 4-byte offsets from the header.
  if (h.failed() || version != 1 || table_enc != 0x3b || count == 0 ||
      static_cast<std::uint64_t>(h.end - h.p) / 8 < count) {
    return std::nullopt;
  }
  const std::uint8_t* table = h.p;
  const auto entry = [&](std::uint64_t i, int half) {
    std::int32_t v;
    std::memcpy(&v, table + i * 8 + half * 4, 4);
    return hdr + static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  };
  // The last entry that starts at or before pc.
  std::uint64_t lo = 0, hi = count;
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (entry(mid, 0) <= pc) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  if (entry(lo, 0) > pc) return std::nullopt;

  Fde fde;
  const auto* fde_at = reinterpret_cast<const std::uint8_t*>(entry(lo, 1));
  MemReader f;
  if (!Record(fde_at, &f)) return std::nullopt;
  const std::uint8_t* cie_field = f.p;
  const std::uint64_t cie_offset = f.Fixed(4);
  MemReader c;
  if (f.failed() || cie_offset == 0 || !Record(cie_field - cie_offset, &c)) return std::nullopt;

  // The common information entry.
  if (c.Fixed(4) != 0) return std::nullopt;  // not a CIE
  const std::uint8_t cie_version = c.U8();
  const char* aug = reinterpret_cast<const char*>(c.p);
  const void* nul = std::memchr(c.p, 0, static_cast<std::size_t>(c.end - c.p));
  if (c.failed() || nul == nullptr) return std::nullopt;
  c.p = static_cast<const std::uint8_t*>(nul) + 1;
  if (aug[0] != 0 && aug[0] != 'z') return std::nullopt;  // e.g. "eh": not gcc's today
  fde.code_align = c.Uleb();
  fde.data_align = c.Sleb();
  fde.return_reg = cie_version == 1 ? c.U8() : c.Uleb();
  std::uint8_t fde_enc = 0;  // absolute 8-byte pointers unless 'R' says otherwise
  if (aug[0] == 'z') {
    const std::uint64_t aug_len = c.Uleb();
    const std::uint8_t* aug_end = c.p + aug_len;
    for (const char* a = aug + 1; *a != 0 && !c.failed(); ++a) {
      if (*a == 'R') {
        fde_enc = c.U8();
      } else if (*a == 'L') {
        c.U8();
      } else if (*a == 'P') {
        ReadEncoded(c, c.U8() & 0x7f);  // the personality routine: skipped, never read
      } else if (*a == 'S') {
        fde.signal_frame = true;
      } else if (*a != 'B') {
        break;  // unknown: the length lets us skip the rest
      }
    }
    if (c.failed() || aug_end > c.end) return std::nullopt;
    c.p = aug_end;
  }
  fde.initial = c.p;
  fde.initial_end = c.end;

  // The frame description itself.
  fde.pc_begin = ReadEncoded(f, fde_enc);
  const std::uint64_t range = ReadEncoded(f, fde_enc & 0x0f);
  if (aug[0] == 'z') f.p += f.Uleb();
  if (f.failed() || f.p > f.end || pc < fde.pc_begin || pc - fde.pc_begin >= range) {
    return std::nullopt;
  }
  fde.instructions = f.p;
  fde.end = f.end;
  return fde;
}

// How to find a register's value in the caller.
struct Rule {
  enum Kind : std::uint8_t { kSame, kUndefined, kOffset, kValOffset, kRegister,
                             kExpression, kValExpression } kind = kSame;
  std::int64_t n = 0;  // offset, or register number
  const std::uint8_t* expr = nullptr;
  std::size_t expr_len = 0;
};

struct Row {
  int cfa_reg = kRsp;
  std::int64_t cfa_offset = 0;
  const std::uint8_t* cfa_expr = nullptr;
  std::size_t cfa_expr_len = 0;
  Rule rules[kRegs];
};

// Evaluates a DWARF expression, with `initial` pushed first when given.
std::optional<std::uint64_t> Evaluate(const std::uint8_t* expr, std::size_t len,
                                      const Regs& regs,
                                      std::optional<std::uint64_t> initial) {
  std::uint64_t stack[16];
  int top = 0;
  const auto push = [&](std::uint64_t v) {
    if (top < 16) stack[top] = v;
    ++top;
  };
  if (initial) push(*initial);
  MemReader m(expr, expr + len);
  while (m.p < m.end && !m.failed() && top <= 16) {
    const std::uint8_t op = m.U8();
    if (op >= 0x30 && op <= 0x4f) {  // lit0..lit31
      push(op - 0x30u);
    } else if (op >= 0x70 && op <= 0x8f) {  // breg0..breg31
      const int r = op - 0x70;
      const std::int64_t off = m.Sleb();
      if (r >= kRegs || !regs.known[r]) return std::nullopt;
      push(regs.value[r] + static_cast<std::uint64_t>(off));
    } else {
      const auto pop = [&]() -> std::uint64_t { return top > 0 ? stack[--top] : 0; };
      if (op >= 0x1a && op <= 0x2e && top < 2 && op != 0x1f && op != 0x20 && op != 0x23) {
        return std::nullopt;  // binary operators need two operands
      }
      switch (op) {
        case 0x03: push(m.Fixed(8)); break;  // addr
        case 0x06: if (top < 1) return std::nullopt; push(Load(pop())); break;  // deref
        case 0x08: push(m.Fixed(1)); break;
        case 0x09: push(static_cast<std::uint64_t>(static_cast<std::int8_t>(m.Fixed(1)))); break;
        case 0x0a: push(m.Fixed(2)); break;
        case 0x0b: push(static_cast<std::uint64_t>(static_cast<std::int16_t>(m.Fixed(2)))); break;
        case 0x0c: push(m.Fixed(4)); break;
        case 0x0d: push(static_cast<std::uint64_t>(static_cast<std::int32_t>(m.Fixed(4)))); break;
        case 0x0e: case 0x0f: push(m.Fixed(8)); break;
        case 0x10: push(m.Uleb()); break;
        case 0x11: push(static_cast<std::uint64_t>(m.Sleb())); break;
        case 0x12: if (top < 1) return std::nullopt; push(stack[top - 1]); break;  // dup
        case 0x13: if (top < 1) return std::nullopt; pop(); break;  // drop
        case 0x14: if (top < 2) return std::nullopt; push(stack[top - 2]); break;  // over
        case 0x16: if (top < 2) return std::nullopt; std::swap(stack[top - 1], stack[top - 2]); break;
        case 0x23: if (top < 1) return std::nullopt; stack[top - 1] += m.Uleb(); break;  // plus_uconst
        case 0x92: {  // bregx
          const std::uint64_t r = m.Uleb();
          const std::int64_t off = m.Sleb();
          if (r >= kRegs || !regs.known[r]) return std::nullopt;
          push(regs.value[r] + static_cast<std::uint64_t>(off));
          break;
        }
        default: {
          const std::uint64_t b = pop();
          const std::uint64_t a = pop();
          switch (op) {
            case 0x1a: push(a & b); break;
            case 0x1c: push(a - b); break;
            case 0x21: push(a | b); break;
            case 0x22: push(a + b); break;
            case 0x24: push(a << (b & 63)); break;
            case 0x25: push(a >> (b & 63)); break;
            case 0x27: push(a ^ b); break;
            case 0x29: push(a == b); break;
            case 0x2a: push(static_cast<std::int64_t>(a) >= static_cast<std::int64_t>(b)); break;
            case 0x2b: push(static_cast<std::int64_t>(a) > static_cast<std::int64_t>(b)); break;
            case 0x2c: push(static_cast<std::int64_t>(a) <= static_cast<std::int64_t>(b)); break;
            case 0x2d: push(static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b)); break;
            case 0x2e: push(a != b); break;
            default: return std::nullopt;  // not met in compiler output for x86-64
          }
        }
      }
    }
  }
  if (m.failed() || top < 1 || top > 16) return std::nullopt;
  return stack[top - 1];
}

// Runs call frame instructions up to `pc`. False on what cannot be followed.
bool Execute(const Fde& fde, const std::uint8_t* p, const std::uint8_t* end,
             std::uint64_t pc, const Row& initial, Row* row) {
  MemReader m(p, end);
  std::uint64_t loc = fde.pc_begin;
  std::vector<Row> remembered;
  const auto reg = [&](std::uint64_t r) -> Rule* {
    return r < kRegs ? &row->rules[r] : nullptr;  // vector registers: not followed
  };
  while (m.p < m.end && !m.failed()) {
    const std::uint8_t op = m.U8();
    const std::uint8_t low = op & 0x3f;
    std::uint64_t advance = 0;
    switch (op >> 6) {
      case 1: advance = low * fde.code_align; break;
      case 2:
        if (Rule* r = reg(low)) *r = {Rule::kOffset, static_cast<std::int64_t>(m.Uleb()) * fde.data_align};
        else m.Uleb();
        continue;
      case 3:
        if (Rule* r = reg(low)) *r = initial.rules[low];
        continue;
      default: break;
    }
    if (op >> 6 == 0) {
      switch (op) {
        case 0x00: continue;  // nop
        case 0x01: return false;  // set_loc: GCC never writes it
        case 0x02: advance = m.Fixed(1) * fde.code_align; break;
        case 0x03: advance = m.Fixed(2) * fde.code_align; break;
        case 0x04: advance = m.Fixed(4) * fde.code_align; break;
        case 0x05: case 0x11: case 0x14: case 0x15: case 0x2f: {
          const std::uint64_t r = m.Uleb();
          const std::int64_t v = (op == 0x11 || op == 0x15)
                                     ? m.Sleb() * fde.data_align
                                     : static_cast<std::int64_t>(m.Uleb()) * fde.data_align;
          Rule::Kind kind = (op == 0x14 || op == 0x15) ? Rule::kValOffset : Rule::kOffset;
          if (Rule* rule = reg(r)) *rule = {kind, op == 0x2f ? -v : v};
          continue;
        }
        case 0x06: { const std::uint64_t r = m.Uleb(); if (Rule* rule = reg(r)) *rule = initial.rules[r]; continue; }
        case 0x07: if (Rule* rule = reg(m.Uleb())) *rule = {Rule::kUndefined}; continue;
        case 0x08: if (Rule* rule = reg(m.Uleb())) *rule = {Rule::kSame}; continue;
        case 0x09: {
          const std::uint64_t r = m.Uleb();
          const std::uint64_t from = m.Uleb();
          if (Rule* rule = reg(r)) *rule = {Rule::kRegister, static_cast<std::int64_t>(from)};
          continue;
        }
        case 0x0a: remembered.push_back(*row); continue;
        case 0x0b:  // restore_state: the CFA rule too, as GCC's epilogues expect
          if (remembered.empty()) return false;
          *row = remembered.back();
          remembered.pop_back();
          continue;
        case 0x0c:
          row->cfa_reg = static_cast<int>(m.Uleb());
          row->cfa_offset = static_cast<std::int64_t>(m.Uleb());
          row->cfa_expr = nullptr;
          continue;
        case 0x0d: row->cfa_reg = static_cast<int>(m.Uleb()); row->cfa_expr = nullptr; continue;
        case 0x0e: row->cfa_offset = static_cast<std::int64_t>(m.Uleb()); continue;
        case 0x0f: {
          const std::uint64_t len = m.Uleb();
          if (!m.Has(len)) return false;
          row->cfa_expr = m.p;
          row->cfa_expr_len = len;
          m.p += len;
          continue;
        }
        case 0x10: case 0x16: {
          const std::uint64_t r = m.Uleb();
          const std::uint64_t len = m.Uleb();
          if (!m.Has(len)) return false;
          if (Rule* rule = reg(r)) {
            *rule = {op == 0x10 ? Rule::kExpression : Rule::kValExpression, 0, m.p, len};
          }
          m.p += len;
          continue;
        }
        case 0x12:
          row->cfa_reg = static_cast<int>(m.Uleb());
          row->cfa_offset = m.Sleb() * fde.data_align;
          row->cfa_expr = nullptr;
          continue;
        case 0x13: row->cfa_offset = m.Sleb() * fde.data_align; continue;
        case 0x2e: m.Uleb(); continue;  // GNU_args_size
        default: return false;
      }
    }
    // An advance: the rows so far hold up to the new location.
    if (loc + advance > pc) return true;
    loc += advance;
  }
  return !m.failed();
}

// One step: the caller's registers from the callee's. False at the end of
// the stack or on what cannot be followed.
bool Step(const Fde& fde, std::uint64_t pc, Regs* regs) {
  Row initial;
  if (!Execute(fde, fde.initial, fde.initial_end, ~std::uint64_t{0}, Row(), &initial)) {
    return false;
  }
  Row row = initial;
  if (!Execute(fde, fde.instructions, fde.end, pc, initial, &row)) return false;

  std::uint64_t cfa;
  if (row.cfa_expr != nullptr) {
    const std::optional<std::uint64_t> v =
        Evaluate(row.cfa_expr, row.cfa_expr_len, *regs, std::nullopt);
    if (!v) return false;
    cfa = *v;
  } else {
    if (row.cfa_reg < 0 || row.cfa_reg >= kRegs || !regs->known[row.cfa_reg]) return false;
    cfa = regs->value[row.cfa_reg] + static_cast<std::uint64_t>(row.cfa_offset);
  }
  Regs caller = *regs;
  for (int r = 0; r < kRegs; ++r) {
    const Rule& rule = row.rules[r];
    switch (rule.kind) {
      case Rule::kSame: break;
      case Rule::kUndefined: caller.known[r] = false; break;
      case Rule::kOffset: caller.value[r] = Load(cfa + static_cast<std::uint64_t>(rule.n)); caller.known[r] = true; break;
      case Rule::kValOffset: caller.value[r] = cfa + static_cast<std::uint64_t>(rule.n); caller.known[r] = true; break;
      case Rule::kRegister:
        if (rule.n < 0 || rule.n >= kRegs) return false;
        caller.value[r] = regs->value[rule.n];
        caller.known[r] = regs->known[rule.n];
        break;
      case Rule::kExpression:
      case Rule::kValExpression: {
        const std::optional<std::uint64_t> v = Evaluate(rule.expr, rule.expr_len, *regs, cfa);
        if (!v) return false;
        caller.value[r] = rule.kind == Rule::kExpression ? Load(*v) : *v;
        caller.known[r] = true;
        break;
      }
    }
  }
  caller.value[kRsp] = cfa;
  caller.known[kRsp] = true;
  if (fde.return_reg >= kRegs || !caller.known[fde.return_reg]) return false;
  caller.value[kReturnAddress] = caller.value[fde.return_reg];
  caller.known[kReturnAddress] = true;
  *regs = caller;
  return caller.value[kReturnAddress] != 0;
}

_Unwind_Reason_Code OnUnwind(_Unwind_Context* context, void* data) {
  auto* pcs = static_cast<std::vector<std::uintptr_t>*>(data);
  int before_insn = 0;
  const std::uintptr_t ip = _Unwind_GetIPInfo(context, &before_insn);
  if (ip == 0) return _URC_END_OF_STACK;
  pcs->push_back(before_insn ? ip : ip - 1);
  return _URC_NO_REASON;
}

}  // namespace

[[gnu::noinline]] std::vector<std::uintptr_t> CallerPcs(std::size_t max_frames) {
  std::vector<std::uintptr_t> pcs;
  std::vector<Object> objects;
  dl_iterate_phdr(OnObject, &objects);

  Regs regs;
  Capture(&regs);
  std::uint64_t pc = regs.value[kReturnAddress];  // inside Capture
  std::uint64_t last_cfa = 0;
  // Frame 0 is Capture, frame 1 this function; from frame 2 on they are
  // callers.
  for (std::size_t frame = 0; pcs.size() < max_frames; ++frame) {
    const Object* object = ObjectAt(objects, pc);
    const std::optional<Fde> fde = object ? FindFde(*object, pc) : std::nullopt;
    if (!fde) {
      if (frame == 0) {
        // No index for this very code (a static link without
        // --eh-frame-hdr): let the runtime's unwinder do it. Its first
        // frame is this function's own.
        _Unwind_Backtrace(OnUnwind, &pcs);
        if (!pcs.empty()) pcs.erase(pcs.begin());
        if (pcs.size() > max_frames) pcs.resize(max_frames);
      }
      break;
    }
    if (!Step(*fde, pc, &regs)) break;
    const std::uint64_t cfa = regs.value[kRsp];
    if (frame > 0 && cfa <= last_cfa) break;  // the stack only grows one way
    last_cfa = cfa;
    // A signal frame's return address is the interrupted instruction
    // itself; any other points after a call.
    const std::uint64_t ra = regs.value[kReturnAddress];
    pc = fde->signal_frame ? ra : ra - 1;
    if (frame >= 1) pcs.push_back(pc);
  }
  return pcs;
}

}  // namespace platform::log
