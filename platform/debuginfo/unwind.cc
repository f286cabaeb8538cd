/*
 * Walks the calling thread's stack on x86-64 and returns the program counters of the callers of
 * CallerPcs, innermost first. Capture records the registers at a point inside itself; for each
 * frame, FindFde looks up the frame description covering pc in the loaded object's .eh_frame_hdr
 * search table and its common information entry. Step then runs the CIE's initial instructions and
 * the FDE's instructions up to pc (Execute), computes the CFA and the caller's registers (Evaluate
 * for expressions, Load for stack slots), and CallerPcs repeats this until a step fails, the CFA
 * stops rising or max_frames is reached. When the first frame has no index, the runtime's
 * _Unwind_Backtrace does the whole walk instead.
 */
#include "platform/debuginfo/unwind.h"

#include <unwind.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/debuginfo/byte_reader.h"
#include "platform/debuginfo/dwarf.h"
#include "platform/debuginfo/image.h"

namespace platform::debuginfo {

namespace {

// DWARF register numbers on x86-64.
constexpr int kRbx = 3, kRbp = 6, kRsp = 7, kR12 = 12, kR13 = 13, kR14 = 14,
              kR15 = 15, kReturnAddress = 16;
// Columns 0 to 16, the return address column last; rules and values for any higher register number
// (vector registers) are not kept.
constexpr int kRegs = 17;

// A frame's registers; a register whose `known` is false cannot serve as the CFA base or as a
// DW_OP_breg operand.
struct Regs {
  std::uint64_t value[kRegs] = {};
  bool known[kRegs] = {};
};

// Stack slots and saved registers of other frames: legitimate reads that the
// sanitizers cannot tell from stray ones.
__attribute__((no_sanitize("address", "thread", "undefined")))
std::uint64_t Load(std::uint64_t address) {
  // The volatile read makes each call an actual 8-byte load of that address.
  return *reinterpret_cast<const volatile std::uint64_t*>(address);
}

// The registers of this very function at the instruction after the `lea`,
// so the call frame information for that address describes them.
[[gnu::noinline]] void Capture(Regs* regs) {
  // The eight values in the order the asm stores them at offsets 0 to 56: the address after the
  // lea, rsp, rbp, rbx, r12, r13, r14, r15.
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
  // Maps each slot of v to its DWARF column; the instruction address goes into the return address
  // column, so the walk starts from a pc inside Capture. All other columns stay unknown.
  const int order[] = {kReturnAddress, kRsp, kRbp, kRbx, kR12, kR13, kR14, kR15};
  for (int i = 0; i < 8; ++i) {
    regs->value[order[i]] = v[i];
    regs->known[order[i]] = true;
  }
}

// A pointer in the DW_EH_PE encoding `enc` from call frame information in
// memory (the loaded object's own read-only data); `data_base` for
// DW_EH_PE_datarel. Encodings GCC and clang do not write for x86-64 fail
// the reader.
std::uint64_t ReadEncoded(ByteReader& m, std::uint8_t enc, std::uint64_t data_base = 0) {
  if (enc == DW_EH_PE_omit) return 0;
  // The field's own address, the base for DW_EH_PE_pcrel; it must be taken before the read moves
  // the reader on.
  const auto field = reinterpret_cast<std::uint64_t>(m.here());
  std::uint64_t v = 0;
  // The low four bits give the format; signed formats are sign-extended, so sdata4 0xfffffff0
  // gives -16 as a 64-bit value.
  switch (enc & 0x0f) {
    case DW_EH_PE_absptr: v = m.Fixed(8); break;
    case DW_EH_PE_uleb128: v = m.Uleb(); break;
    case DW_EH_PE_udata2: v = m.Fixed(2); break;
    case DW_EH_PE_udata4: v = m.Fixed(4); break;
    case DW_EH_PE_udata8: v = m.Fixed(8); break;
    case DW_EH_PE_sleb128: v = static_cast<std::uint64_t>(m.Sleb()); break;
    case DW_EH_PE_sdata2: v = static_cast<std::uint64_t>(static_cast<std::int16_t>(m.Fixed(2))); break;
    case DW_EH_PE_sdata4: v = static_cast<std::uint64_t>(static_cast<std::int32_t>(m.Fixed(4))); break;
    case DW_EH_PE_sdata8: v = m.Fixed(8); break;
    default: m.Fail(); return 0;
  }
  // Bits 0x70 give what the value is relative to: nothing, the field, or data_base; every other
  // application fails. The indirect bit 0x80 is outside this mask.
  switch (enc & 0x70) {
    case 0x00: break;
    case DW_EH_PE_pcrel: v += field; break;
    case DW_EH_PE_datarel: v += data_base; break;
    default: m.Fail(); return 0;
  }
  if (m.failed()) return 0;
  // With DW_EH_PE_indirect the value is the address of the pointer, which is then loaded.
  if (enc & DW_EH_PE_indirect) v = Load(v);
  return v;
}

// The frame description for `pc`, found in the object's sorted index.
struct Fde {
  const std::uint8_t* instructions = nullptr;
  const std::uint8_t* end = nullptr;
  std::uint64_t pc_begin = 0;
  // From its common information entry:
  const std::uint8_t* initial = nullptr;
  const std::uint8_t* initial_end = nullptr;
  // Factors that scale location advances (code) and register offsets (data).
  std::uint64_t code_align = 1;
  std::int64_t data_align = 1;
  // The column holding the return address, copied into kReturnAddress after a step.
  std::uint64_t return_reg = kReturnAddress;
  bool signal_frame = false;
};

// The body of the record (CIE or FDE) at `p`, after its length; null when
// the length is unusable.
std::pair<const std::uint8_t*, const std::uint8_t*> Record(const std::uint8_t* p) {
  // Enough for a 4-byte length and, when that is 0xffffffff, the 8-byte extended length after it.
  ByteReader m(p, p + 12);
  std::uint64_t len = m.Fixed(4);
  if (len == 0xffffffff) len = m.Fixed(8);
  // A zero length is the terminator record, not a body.
  if (m.failed() || len == 0) return {nullptr, nullptr};
  return {m.here(), m.here() + len};
}

std::optional<Fde> FindFde(const LoadedObject& o, std::uintptr_t pc) {
  // The four one-byte header fields must at least be there.
  if (o.eh_frame_hdr == nullptr || o.eh_frame_hdr_size < 4) return std::nullopt;
  const auto hdr = reinterpret_cast<std::uint64_t>(o.eh_frame_hdr);
  ByteReader h(o.eh_frame_hdr, o.eh_frame_hdr + o.eh_frame_hdr_size);
  const std::uint8_t version = h.U8();
  const std::uint8_t ptr_enc = h.U8();
  const std::uint8_t count_enc = h.U8();
  const std::uint8_t table_enc = h.U8();
  // Read only to step past it.
  ReadEncoded(h, ptr_enc, hdr);  // .eh_frame's start: not needed with the table
  const std::uint64_t count = ReadEncoded(h, count_enc, hdr);
  // The table the linker writes: pairs of 4-byte offsets from the header.
  if (h.failed() || version != 1 || table_enc != (DW_EH_PE_datarel | DW_EH_PE_sdata4) ||
      count == 0 || h.left() / 8 < count) {
    // The table's size is checked by division, so a huge count cannot overflow count * 8.
    return std::nullopt;
  }
  const std::uint8_t* table = h.here();
  // entry(i, 0) is where the i-th function starts and entry(i, 1) where its FDE is, each a signed
  // 4-byte offset from the header; memcpy because the table need not be aligned.
  const auto entry = [&](std::uint64_t i, int half) {
    std::int32_t v;
    std::memcpy(&v, table + i * 8 + half * 4, 4);
    return hdr + static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
  };
  // The last entry that starts at or before pc.
  std::uint64_t lo = 0, hi = count;
  // Keeps entry(hi) > pc and, unless all are above pc, entry(lo) <= pc. Starts 10, 20, 30, 40, 50
  // with pc 35: mid 2 (30 <= 35) sets lo 2, mid 3 (40 > 35) sets hi 3, leaving lo 2.
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (entry(mid, 0) <= pc) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  // pc is before the first function in the table.
  if (entry(lo, 0) > pc) return std::nullopt;

  Fde fde;
  const auto [fde_body, fde_end] = Record(reinterpret_cast<const std::uint8_t*>(entry(lo, 1)));
  if (fde_body == nullptr) return std::nullopt;
  ByteReader f(fde_body, fde_end);
  // The distance back from this field, where the FDE body starts, to the CIE's length field; zero
  // would mark a CIE itself.
  const std::uint64_t cie_offset = f.Fixed(4);  // back from this very field
  if (f.failed() || cie_offset == 0) return std::nullopt;
  const auto [cie_body, cie_end] = Record(fde_body - cie_offset);
  if (cie_body == nullptr) return std::nullopt;
  ByteReader c(cie_body, cie_end);

  // The common information entry.
  if (c.Fixed(4) != 0) return std::nullopt;  // not a CIE
  const std::uint8_t cie_version = c.U8();
  std::string augmentation;
  c.CString(&augmentation);
  if (c.failed()) return std::nullopt;
  // Only an empty augmentation or one led by 'z', which gives the augmentation data's length, is
  // accepted.
  if (!augmentation.empty() && augmentation[0] != 'z') return std::nullopt;  // "eh": not written today
  fde.code_align = c.Uleb();
  fde.data_align = c.Sleb();
  // Version 1 stores the return register as one byte, later versions as a ULEB.
  fde.return_reg = cie_version == 1 ? c.U8() : c.Uleb();
  std::uint8_t fde_enc = DW_EH_PE_absptr;  // unless 'R' says otherwise
  if (!augmentation.empty()) {
    // The end of the augmentation data from its length, so letters that are not understood can be
    // stepped over by seeking there.
    const std::uint64_t aug_len = c.Uleb();
    const std::uint64_t aug_end = c.pos() + aug_len;
    for (std::size_t i = 1; i < augmentation.size() && !c.failed(); ++i) {
      const char a = augmentation[i];
      if (a == 'R') {
        fde_enc = c.U8();
      } else if (a == 'L') {
        // 'L': the encoding of the language-specific data pointer, which unwinding does not need.
        c.U8();
      } else if (a == 'P') {
        // 'P': an encoding byte, then the pointer; clearing bit 0x80 keeps ReadEncoded from
        // loading through it.
        ReadEncoded(c, c.U8() & 0x7f);  // the personality routine: passed over, never read
      } else if (a == 'S') {
        fde.signal_frame = true;
      } else if (a != 'B') {
        break;  // unknown: the length lets us pass over the rest
      }
    }
    if (c.failed() || aug_end > c.end()) return std::nullopt;
    c.Seek(aug_end);
  }
  // The rest of the CIE is its initial instructions.
  fde.initial = c.here();
  fde.initial_end = cie_end;

  // The frame description itself.
  fde.pc_begin = ReadEncoded(f, fde_enc);
  // Only the format bits: the range is a length, relative to nothing.
  const std::uint64_t range = ReadEncoded(f, fde_enc & 0x0f);
  // The FDE's augmentation data (such as the language-specific data pointer) is passed over by its
  // length.
  if (!augmentation.empty()) f.Skip(f.Uleb());
  // pc must lie in [pc_begin, pc_begin + range); the subtraction form cannot overflow as pc_begin
  // + range could.
  if (f.failed() || pc < fde.pc_begin || pc - fde.pc_begin >= range) return std::nullopt;
  fde.instructions = f.here();
  fde.end = fde_end;
  return fde;
}

// How to find a register's value in the caller.
struct Rule {
  // kSame keeps the callee's value; kOffset: saved at CFA + n; kValOffset: the value is CFA + n;
  // kRegister: held in register n; kExpression: saved at the address the expression gives;
  // kValExpression: the value is the expression's result.
  enum Kind : std::uint8_t { kSame, kUndefined, kOffset, kValOffset, kRegister,
                             kExpression, kValExpression } kind = kSame;
  std::int64_t n = 0;  // offset, or register number
  const std::uint8_t* expr = nullptr;
  std::size_t expr_len = 0;
};

// The CFA is cfa_reg + cfa_offset unless cfa_expr is set, in which case that expression gives it.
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
  // push still counts past 16 without writing, so the loop and the final check see the overflow
  // and reject it.
  std::uint64_t stack[16];
  int top = 0;
  const auto push = [&](std::uint64_t v) {
    if (top < 16) stack[top] = v;
    ++top;
  };
  if (initial) push(*initial);
  ByteReader m(expr, expr + len);
  while (m.left() > 0 && !m.failed() && top <= 16) {
    const std::uint8_t op = m.U8();
    if (op >= DW_OP_lit0 && op <= DW_OP_lit31) {
      push(op - DW_OP_lit0);
      continue;
    }
    if (op >= DW_OP_breg0 && op <= DW_OP_breg31) {
      const int r = op - DW_OP_breg0;
      const std::int64_t off = m.Sleb();
      if (r >= kRegs || !regs.known[r]) return std::nullopt;
      push(regs.value[r] + static_cast<std::uint64_t>(off));
      continue;
    }
    // Returns 0 on an empty stack, though each case that pops checks top first.
    const auto pop = [&]() -> std::uint64_t { return top > 0 ? stack[--top] : 0; };
    switch (op) {
      case DW_OP_addr: push(m.Fixed(8)); break;
      case DW_OP_deref: if (top < 1) return std::nullopt; push(Load(pop())); break;
      case DW_OP_const1u: push(m.Fixed(1)); break;
      case DW_OP_const1s: push(static_cast<std::uint64_t>(static_cast<std::int8_t>(m.Fixed(1)))); break;
      case DW_OP_const2u: push(m.Fixed(2)); break;
      case DW_OP_const2s: push(static_cast<std::uint64_t>(static_cast<std::int16_t>(m.Fixed(2)))); break;
      case DW_OP_const4u: push(m.Fixed(4)); break;
      case DW_OP_const4s: push(static_cast<std::uint64_t>(static_cast<std::int32_t>(m.Fixed(4)))); break;
      case DW_OP_const8u: case DW_OP_const8s: push(m.Fixed(8)); break;
      case DW_OP_constu: push(m.Uleb()); break;
      case DW_OP_consts: push(static_cast<std::uint64_t>(m.Sleb())); break;
      case DW_OP_dup: if (top < 1) return std::nullopt; push(stack[top - 1]); break;
      case DW_OP_drop: if (top < 1) return std::nullopt; pop(); break;
      case DW_OP_over: if (top < 2) return std::nullopt; push(stack[top - 2]); break;
      case DW_OP_swap: if (top < 2) return std::nullopt; std::swap(stack[top - 1], stack[top - 2]); break;
      case DW_OP_plus_uconst: if (top < 1) return std::nullopt; stack[top - 1] += m.Uleb(); break;
      case DW_OP_bregx: {
        const std::uint64_t r = m.Uleb();
        const std::int64_t off = m.Sleb();
        if (r >= kRegs || !regs.known[r]) return std::nullopt;
        push(regs.value[r] + static_cast<std::uint64_t>(off));
        break;
      }
      case DW_OP_and: case DW_OP_minus: case DW_OP_or: case DW_OP_plus: case DW_OP_shl:
      case DW_OP_shr: case DW_OP_xor: case DW_OP_eq: case DW_OP_ge: case DW_OP_gt:
      case DW_OP_le: case DW_OP_lt: case DW_OP_ne: {
        if (top < 2) return std::nullopt;
        const std::uint64_t b = pop();
        const std::uint64_t a = pop();
        // Signed copies for ge, gt, le and lt; eq and ne compare the bits.
        const auto sa = static_cast<std::int64_t>(a), sb = static_cast<std::int64_t>(b);
        switch (op) {
          case DW_OP_and: push(a & b); break;
          case DW_OP_minus: push(a - b); break;
          case DW_OP_or: push(a | b); break;
          case DW_OP_plus: push(a + b); break;
          // The shift count is masked to 63, as a 64-bit shift by more is undefined in C++.
          case DW_OP_shl: push(a << (b & 63)); break;
          case DW_OP_shr: push(a >> (b & 63)); break;
          case DW_OP_xor: push(a ^ b); break;
          case DW_OP_eq: push(a == b); break;
          case DW_OP_ge: push(sa >= sb); break;
          case DW_OP_gt: push(sa > sb); break;
          case DW_OP_le: push(sa <= sb); break;
          case DW_OP_lt: push(sa < sb); break;
          default: push(a != b); break;
        }
        break;
      }
      default:
        return std::nullopt;  // not met in compiler output for x86-64
    }
  }
  if (m.failed() || top < 1 || top > 16) return std::nullopt;
  return stack[top - 1];
}

// Runs call frame instructions up to `pc`. False on what cannot be followed.
bool Execute(const Fde& fde, const std::uint8_t* p, const std::uint8_t* end,
             std::uint64_t pc, const Row& initial, Row* row) {
  ByteReader m(p, end);
  // Where the current row starts; advances move it on from the function's start.
  std::uint64_t loc = fde.pc_begin;
  std::vector<Row> remembered;
  // Rules for columns of kRegs and up are dropped, but their operands are still read so the stream
  // stays in step.
  const auto reg = [&](std::uint64_t r) -> Rule* {
    return r < kRegs ? &row->rules[r] : nullptr;  // vector registers: not followed
  };
  // An expression operand: its length, then that many bytes.
  const auto block = [&](const std::uint8_t** at, std::size_t* len) {
    // The block must fit in what remains of the instructions.
    const std::uint64_t n = m.Uleb();
    if (m.failed() || n > m.left()) return false;
    *at = m.here();
    *len = static_cast<std::size_t>(n);
    m.Skip(n);
    return true;
  };
  while (m.left() > 0 && !m.failed()) {
    const std::uint8_t op = m.U8();
    // The top two bits select the three primary opcodes, whose operand is the low six bits; 0
    // there means the whole byte is an extended opcode.
    const std::uint8_t low = op & 0x3f;
    std::uint64_t advance = 0;
    switch (op & 0xc0) {
      // E.g. a delta of 4 with code_align 1 moves the location 4 bytes on.
      case DW_CFA_advance_loc: advance = low * fde.code_align; break;
      case DW_CFA_offset:
        if (Rule* r = reg(low)) {
          *r = {Rule::kOffset, static_cast<std::int64_t>(m.Uleb()) * fde.data_align};
        } else {
          m.Uleb();
        }
        continue;
      case DW_CFA_restore:
        // Back to the rule the CIE's initial instructions left for this register.
        if (Rule* r = reg(low)) *r = initial.rules[low];
        continue;
      default:
        switch (op) {
          case DW_CFA_nop: continue;
          case DW_CFA_set_loc: return false;  // not written for x86-64
          case DW_CFA_advance_loc1: advance = m.Fixed(1) * fde.code_align; break;
          case DW_CFA_advance_loc2: advance = m.Fixed(2) * fde.code_align; break;
          case DW_CFA_advance_loc4: advance = m.Fixed(4) * fde.code_align; break;
          case DW_CFA_offset_extended:
          case DW_CFA_offset_extended_sf:
          case DW_CFA_val_offset:
          case DW_CFA_val_offset_sf:
          // A register, then an offset scaled by data_align (signed for the _sf forms); data_align
          // -8 and operand 2 give -16, and the GNU form negates the result.
          case DW_CFA_GNU_negative_offset_extended: {
            const std::uint64_t r = m.Uleb();
            const bool sf = op == DW_CFA_offset_extended_sf || op == DW_CFA_val_offset_sf;
            const std::int64_t v = sf ? m.Sleb() * fde.data_align
                                      : static_cast<std::int64_t>(m.Uleb()) * fde.data_align;
            // The val_ forms give the value itself, not the slot where it is saved.
            const Rule::Kind kind = (op == DW_CFA_val_offset || op == DW_CFA_val_offset_sf)
                                        ? Rule::kValOffset
                                        : Rule::kOffset;
            if (Rule* rule = reg(r)) *rule = {kind, op == DW_CFA_GNU_negative_offset_extended ? -v : v};
            continue;
          }
          case DW_CFA_restore_extended: {
            const std::uint64_t r = m.Uleb();
            if (Rule* rule = reg(r)) *rule = initial.rules[r];
            continue;
          }
          case DW_CFA_undefined: if (Rule* rule = reg(m.Uleb())) *rule = {Rule::kUndefined}; continue;
          case DW_CFA_same_value: if (Rule* rule = reg(m.Uleb())) *rule = {Rule::kSame}; continue;
          case DW_CFA_register: {
            const std::uint64_t r = m.Uleb();
            const std::uint64_t from = m.Uleb();
            if (Rule* rule = reg(r)) *rule = {Rule::kRegister, static_cast<std::int64_t>(from)};
            continue;
          }
          // The whole row is kept, CFA rule included, for a later restore_state.
          case DW_CFA_remember_state: remembered.push_back(*row); continue;
          case DW_CFA_restore_state:  // the CFA rule too, as GCC's epilogues expect
            // A restore with nothing remembered cannot be followed.
            if (remembered.empty()) return false;
            *row = remembered.back();
            remembered.pop_back();
            continue;
          case DW_CFA_def_cfa:
            row->cfa_reg = static_cast<int>(m.Uleb());
            // Unlike the _sf forms below, this offset is not scaled by data_align.
            row->cfa_offset = static_cast<std::int64_t>(m.Uleb());
            row->cfa_expr = nullptr;
            continue;
          // Only the register changes; the offset stays.
          case DW_CFA_def_cfa_register: row->cfa_reg = static_cast<int>(m.Uleb()); row->cfa_expr = nullptr; continue;
          case DW_CFA_def_cfa_offset: row->cfa_offset = static_cast<std::int64_t>(m.Uleb()); continue;
          case DW_CFA_def_cfa_expression:
            if (!block(&row->cfa_expr, &row->cfa_expr_len)) return false;
            continue;
          case DW_CFA_expression:
          case DW_CFA_val_expression: {
            const std::uint64_t r = m.Uleb();
            Rule rule{op == DW_CFA_expression ? Rule::kExpression : Rule::kValExpression};
            if (!block(&rule.expr, &rule.expr_len)) return false;
            if (Rule* target = reg(r)) *target = rule;
            continue;
          }
          case DW_CFA_def_cfa_sf:
            row->cfa_reg = static_cast<int>(m.Uleb());
            row->cfa_offset = m.Sleb() * fde.data_align;
            row->cfa_expr = nullptr;
            continue;
          case DW_CFA_def_cfa_offset_sf: row->cfa_offset = m.Sleb() * fde.data_align; continue;
          case DW_CFA_GNU_args_size: m.Uleb(); continue;
          default: return false;
        }
    }
    // An advance: the rows so far hold up to the new location.
    if (loc + advance > pc) return true;
    loc += advance;
  }
  // The instructions ran out before pc: the last row covers it.
  return !m.failed();
}

// One step: the caller's registers from the callee's. False at the end of
// the stack or on what cannot be followed.
bool Step(const Fde& fde, std::uint64_t pc, Regs* regs) {
  Row initial;
  // With pc all ones no advance stops the CIE's instructions; a restore there gets the default
  // kSame rules of Row().
  if (!Execute(fde, fde.initial, fde.initial_end, ~std::uint64_t{0}, Row(), &initial)) {
    return false;
  }
  Row row = initial;
  // Then the FDE's instructions from that row, stopping at pc.
  if (!Execute(fde, fde.instructions, fde.end, pc, initial, &row)) return false;

  std::uint64_t cfa;
  if (row.cfa_expr != nullptr) {
    const std::optional<std::uint64_t> v =
        Evaluate(row.cfa_expr, row.cfa_expr_len, *regs, std::nullopt);
    if (!v) return false;
    cfa = *v;
  } else {
    // The CFA's base register must be a tracked, known one.
    if (row.cfa_reg < 0 || row.cfa_reg >= kRegs || !regs->known[row.cfa_reg]) return false;
    cfa = regs->value[row.cfa_reg] + static_cast<std::uint64_t>(row.cfa_offset);
  }
  // Starting from a copy leaves each kSame register with the callee's value.
  Regs caller = *regs;
  for (int r = 0; r < kRegs; ++r) {
    const Rule& rule = row.rules[r];
    switch (rule.kind) {
      case Rule::kSame: break;
      case Rule::kUndefined: caller.known[r] = false; break;
      // The saved value is loaded from its stack slot.
      case Rule::kOffset: caller.value[r] = Load(cfa + static_cast<std::uint64_t>(rule.n)); caller.known[r] = true; break;
      case Rule::kValOffset: caller.value[r] = cfa + static_cast<std::uint64_t>(rule.n); caller.known[r] = true; break;
      case Rule::kRegister:
        if (rule.n < 0 || rule.n >= kRegs) return false;
        // Read from the callee's registers, not from `caller`, so the loop's order does not change
        // the result.
        caller.value[r] = regs->value[rule.n];
        caller.known[r] = regs->known[rule.n];
        break;
      case Rule::kExpression:
      case Rule::kValExpression: {
        // Evaluated against the callee's registers with the CFA pushed first.
        const std::optional<std::uint64_t> v = Evaluate(rule.expr, rule.expr_len, *regs, cfa);
        if (!v) return false;
        caller.value[r] = rule.kind == Rule::kExpression ? Load(*v) : *v;
        caller.known[r] = true;
        break;
      }
    }
  }
  // The CFA is the caller's stack pointer, whatever rule rsp had.
  caller.value[kRsp] = cfa;
  caller.known[kRsp] = true;
  if (fde.return_reg >= kRegs || !caller.known[fde.return_reg]) return false;
  caller.value[kReturnAddress] = caller.value[fde.return_reg];
  caller.known[kReturnAddress] = true;
  *regs = caller;
  // A zero return address ends the stack.
  return caller.value[kReturnAddress] != 0;
}

// For _Unwind_Backtrace: records each frame's pc, stepped back into the call unless the runtime
// reports the address as the instruction itself; an ip of 0 ends the walk.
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
  // Taken once, for every frame of the walk.
  const std::vector<LoadedObject> objects = LoadedObjects();

  Regs regs;
  Capture(&regs);
  // Frame 0's step gives this function's registers; the next gives its caller's.
  std::uint64_t pc = regs.value[kReturnAddress];  // inside Capture
  std::uint64_t last_cfa = 0;
  // Frame 0 is Capture, frame 1 this function; from frame 2 on they are
  // callers.
  for (std::size_t frame = 0; pcs.size() < max_frames; ++frame) {
    const LoadedObject* object = ObjectAt(objects, pc);
    const std::optional<Fde> fde = object ? FindFde(*object, pc) : std::nullopt;
    if (!fde) {
      if (frame == 0) {
        // No index for this very code (a static link without
        // --eh-frame-hdr): let the runtime's unwinder do it. Its first
        // frame is this function's own.
        _Unwind_Backtrace(OnUnwind, &pcs);
        // The runtime's first frame is CallerPcs itself.
        if (!pcs.empty()) pcs.erase(pcs.begin());
        // The runtime's walk is not bounded by max_frames, so it is cut here.
        if (pcs.size() > max_frames) pcs.resize(max_frames);
      }
      break;
    }
    // A step that cannot be followed ends the walk with the pcs found so far.
    if (!Step(*fde, pc, &regs)) break;
    const std::uint64_t cfa = regs.value[kRsp];
    // Each caller's CFA must be higher; an equal or lower one would loop or come from damaged
    // information, and stopping keeps the walk finite.
    if (frame > 0 && cfa <= last_cfa) break;  // the stack only grows one way
    last_cfa = cfa;
    // A signal frame's return address is the interrupted instruction
    // itself; any other points after a call.
    const std::uint64_t ra = regs.value[kReturnAddress];
    // ra - 1 falls inside the call instruction, so the caller's lookups find the call's own
    // function even when the call is its last instruction.
    pc = fde->signal_frame ? ra : ra - 1;
    // Frame 0's result is a pc in CallerPcs, so only pcs from frame 1 on, the callers, are
    // reported.
    if (frame >= 1) pcs.push_back(pc);
  }
  return pcs;
}

}  // namespace platform::debuginfo
