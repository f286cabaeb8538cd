// The numbers of the DWARF standard (versions 2 to 5) and of the GNU
// extensions that the readers here meet, under the standard's own names, so
// the code reads against the standard and against `readelf --debug-dump`.
// Only the constants some reader uses are listed.
#ifndef PLATFORM_DEBUGINFO_DWARF_H_
#define PLATFORM_DEBUGINFO_DWARF_H_

#include <cstdint>

namespace platform::debuginfo {

// Tags of debugging information entries.
inline constexpr std::uint16_t DW_TAG_class_type = 0x02;
// An alternate entry into a subprogram, named and given an address the way a subprogram is.
inline constexpr std::uint16_t DW_TAG_entry_point = 0x03;
// A nested scope in a function body; it may carry its own address ranges and hold inlined calls
// among its children.
inline constexpr std::uint16_t DW_TAG_lexical_block = 0x0b;
// The root entry of a unit; its attributes give the unit's name, directory, line program offset
// and index bases.
inline constexpr std::uint16_t DW_TAG_compile_unit = 0x11;
// Structures, unions and classes can enclose member function declarations, so their names qualify
// the functions declared inside them.
inline constexpr std::uint16_t DW_TAG_structure_type = 0x13;
inline constexpr std::uint16_t DW_TAG_union_type = 0x17;
// An inlined copy of a function: its abstract origin leads to the function's name, and its call
// file and line say where it was inlined.
inline constexpr std::uint16_t DW_TAG_inlined_subroutine = 0x1d;
inline constexpr std::uint16_t DW_TAG_subprogram = 0x2e;
// Contributes a prefix to the qualified names of the entries nested within it.
inline constexpr std::uint16_t DW_TAG_namespace = 0x39;
// A unit of entries that other units import; its header and root entry are laid out like a compile
// unit's.
inline constexpr std::uint16_t DW_TAG_partial_unit = 0x3c;

// Unit types (DWARF 5).
inline constexpr std::uint8_t DW_UT_compile = 0x01;
// In a DWARF 5 unit header the unit type byte follows the version; compile and partial units have
// no further header fields.
inline constexpr std::uint8_t DW_UT_partial = 0x03;

// Attributes.
inline constexpr std::uint16_t DW_AT_sibling = 0x01;
inline constexpr std::uint16_t DW_AT_name = 0x03;
// Offset of the unit's line number program in .debug_line.
inline constexpr std::uint16_t DW_AT_stmt_list = 0x10;
inline constexpr std::uint16_t DW_AT_low_pc = 0x11;
// With a constant form this is a length from low_pc; with an address form it is the end address
// itself.
inline constexpr std::uint16_t DW_AT_high_pc = 0x12;
// The directory that the unit's relative file names are resolved against.
inline constexpr std::uint16_t DW_AT_comp_dir = 0x1b;
// Refers to the entry that holds the name and declaration this inlined or out-of-line copy shares.
inline constexpr std::uint16_t DW_AT_abstract_origin = 0x31;
inline constexpr std::uint16_t DW_AT_external = 0x3f;
// 0x47: the declaration a definition completes (a member function's
// definition outside its class refers to the declaration inside).
inline constexpr std::uint16_t DW_AT_declaration_of = 0x47;
// An offset into .debug_ranges before DWARF 5, and into .debug_rnglists from DWARF 5 on (or an
// index, with the rnglistx form).
inline constexpr std::uint16_t DW_AT_ranges = 0x55;
inline constexpr std::uint16_t DW_AT_call_file = 0x58;
inline constexpr std::uint16_t DW_AT_call_line = 0x59;
// The mangled name; 0x2007 below is an older attribute with the same meaning.
inline constexpr std::uint16_t DW_AT_linkage_name = 0x6e;
// Start of the unit's slice of .debug_str_offsets; strx forms index from here.
inline constexpr std::uint16_t DW_AT_str_offsets_base = 0x72;
inline constexpr std::uint16_t DW_AT_addr_base = 0x73;
inline constexpr std::uint16_t DW_AT_rnglists_base = 0x74;
inline constexpr std::uint16_t DW_AT_MIPS_linkage_name = 0x2007;
// The pre-standard GNU attributes for split units, which play the same roles as addr_base and a
// base for range offsets.
inline constexpr std::uint16_t DW_AT_GNU_addr_base = 0x2133;
inline constexpr std::uint16_t DW_AT_GNU_ranges_base = 0x2132;

// Attribute forms.
inline constexpr std::uint16_t DW_FORM_addr = 0x01;
// The block forms carry a length prefix of 1, 2 or 4 bytes, or a ULEB128 for the plain block form,
// followed by that many bytes.
inline constexpr std::uint16_t DW_FORM_block2 = 0x03;
inline constexpr std::uint16_t DW_FORM_block4 = 0x04;
inline constexpr std::uint16_t DW_FORM_data2 = 0x05;
inline constexpr std::uint16_t DW_FORM_data4 = 0x06;
inline constexpr std::uint16_t DW_FORM_data8 = 0x07;
// A NUL-terminated string stored inline in the entry.
inline constexpr std::uint16_t DW_FORM_string = 0x08;
inline constexpr std::uint16_t DW_FORM_block = 0x09;
inline constexpr std::uint16_t DW_FORM_block1 = 0x0a;
inline constexpr std::uint16_t DW_FORM_data1 = 0x0b;
inline constexpr std::uint16_t DW_FORM_flag = 0x0c;
inline constexpr std::uint16_t DW_FORM_sdata = 0x0d;
// An offset into .debug_str, 4 or 8 bytes long depending on the unit's offset size.
inline constexpr std::uint16_t DW_FORM_strp = 0x0e;
inline constexpr std::uint16_t DW_FORM_udata = 0x0f;
// An offset from the start of .debug_info; it is address-sized in DWARF 2 and offset-sized
// afterwards.
inline constexpr std::uint16_t DW_FORM_ref_addr = 0x10;
inline constexpr std::uint16_t DW_FORM_ref1 = 0x11;
inline constexpr std::uint16_t DW_FORM_ref2 = 0x12;
inline constexpr std::uint16_t DW_FORM_ref4 = 0x13;
inline constexpr std::uint16_t DW_FORM_ref8 = 0x14;
inline constexpr std::uint16_t DW_FORM_ref_udata = 0x15;
// The real form follows as a ULEB128, and then that form's value.
inline constexpr std::uint16_t DW_FORM_indirect = 0x16;
inline constexpr std::uint16_t DW_FORM_sec_offset = 0x17;
inline constexpr std::uint16_t DW_FORM_exprloc = 0x18;
// Takes no bytes in the entry; its presence alone means true.
inline constexpr std::uint16_t DW_FORM_flag_present = 0x19;
// A ULEB128 index into the unit's string offsets table.
inline constexpr std::uint16_t DW_FORM_strx = 0x1a;
inline constexpr std::uint16_t DW_FORM_addrx = 0x1b;
inline constexpr std::uint16_t DW_FORM_ref_sup4 = 0x1c;
inline constexpr std::uint16_t DW_FORM_strp_sup = 0x1d;
// Sixteen bytes of constant data.
inline constexpr std::uint16_t DW_FORM_data16 = 0x1e;
inline constexpr std::uint16_t DW_FORM_line_strp = 0x1f;
// An 8-byte type signature rather than an offset.
inline constexpr std::uint16_t DW_FORM_ref_sig8 = 0x20;
// The value sits in the abbreviation, and the entry holds no bytes for it.
inline constexpr std::uint16_t DW_FORM_implicit_const = 0x21;
inline constexpr std::uint16_t DW_FORM_loclistx = 0x22;
inline constexpr std::uint16_t DW_FORM_rnglistx = 0x23;
inline constexpr std::uint16_t DW_FORM_ref_sup8 = 0x24;
inline constexpr std::uint16_t DW_FORM_strx1 = 0x25;
inline constexpr std::uint16_t DW_FORM_strx2 = 0x26;
// The strx and addrx forms with a fixed-width index of 1, 2, 3 or 4 bytes.
inline constexpr std::uint16_t DW_FORM_strx3 = 0x27;
inline constexpr std::uint16_t DW_FORM_strx4 = 0x28;
inline constexpr std::uint16_t DW_FORM_addrx1 = 0x29;
inline constexpr std::uint16_t DW_FORM_addrx2 = 0x2a;
inline constexpr std::uint16_t DW_FORM_addrx3 = 0x2b;
inline constexpr std::uint16_t DW_FORM_addrx4 = 0x2c;
// ULEB128 indexes used by pre-standard split units, like addrx and strx.
inline constexpr std::uint16_t DW_FORM_GNU_addr_index = 0x1f01;
inline constexpr std::uint16_t DW_FORM_GNU_str_index = 0x1f02;
// An offset into the .debug_info or .debug_str of a separate supplementary file.
inline constexpr std::uint16_t DW_FORM_GNU_ref_alt = 0x1f20;
inline constexpr std::uint16_t DW_FORM_GNU_strp_alt = 0x1f21;

// Range list entries (DWARF 5 .debug_rnglists).
inline constexpr std::uint8_t DW_RLE_end_of_list = 0x00;
// Operand: a ULEB128 index into .debug_addr that sets the base address.
inline constexpr std::uint8_t DW_RLE_base_addressx = 0x01;
inline constexpr std::uint8_t DW_RLE_startx_endx = 0x02;
inline constexpr std::uint8_t DW_RLE_startx_length = 0x03;
// Two ULEB128 offsets, each added to the current base address.
inline constexpr std::uint8_t DW_RLE_offset_pair = 0x04;
inline constexpr std::uint8_t DW_RLE_base_address = 0x05;
inline constexpr std::uint8_t DW_RLE_start_end = 0x06;
// An address followed by a ULEB128 length.
inline constexpr std::uint8_t DW_RLE_start_length = 0x07;

// Line number programs: content types of DWARF 5 directory and file
// entries, standard opcodes and extended opcodes.
inline constexpr std::uint16_t DW_LNCT_path = 0x1;
// Index of the directory a file entry is relative to.
inline constexpr std::uint16_t DW_LNCT_directory_index = 0x2;

inline constexpr std::uint8_t DW_LNS_copy = 0x01;
inline constexpr std::uint8_t DW_LNS_advance_pc = 0x02;
inline constexpr std::uint8_t DW_LNS_advance_line = 0x03;
inline constexpr std::uint8_t DW_LNS_set_file = 0x04;
inline constexpr std::uint8_t DW_LNS_set_column = 0x05;
inline constexpr std::uint8_t DW_LNS_negate_stmt = 0x06;
inline constexpr std::uint8_t DW_LNS_set_basic_block = 0x07;
// Advances the address as special opcode 255 would, but adds no row.
inline constexpr std::uint8_t DW_LNS_const_add_pc = 0x08;
// Operand: an unscaled 2-byte address advance.
inline constexpr std::uint8_t DW_LNS_fixed_advance_pc = 0x09;

// The row it adds marks the first address past the end of the sequence.
inline constexpr std::uint8_t DW_LNE_end_sequence = 0x01;
inline constexpr std::uint8_t DW_LNE_set_address = 0x02;

// Call frame instructions. The three kinds with an operand in their low six
// bits are the high two bits alone.
inline constexpr std::uint8_t DW_CFA_advance_loc = 0x40;
inline constexpr std::uint8_t DW_CFA_offset = 0x80;
inline constexpr std::uint8_t DW_CFA_restore = 0xc0;
inline constexpr std::uint8_t DW_CFA_nop = 0x00;
// The address operand is encoded with the CIE's pointer encoding when it appears in .eh_frame.
inline constexpr std::uint8_t DW_CFA_set_loc = 0x01;
inline constexpr std::uint8_t DW_CFA_advance_loc1 = 0x02;
inline constexpr std::uint8_t DW_CFA_advance_loc2 = 0x03;
inline constexpr std::uint8_t DW_CFA_advance_loc4 = 0x04;
inline constexpr std::uint8_t DW_CFA_offset_extended = 0x05;
inline constexpr std::uint8_t DW_CFA_restore_extended = 0x06;
inline constexpr std::uint8_t DW_CFA_undefined = 0x07;
inline constexpr std::uint8_t DW_CFA_same_value = 0x08;
inline constexpr std::uint8_t DW_CFA_register = 0x09;
// Pushes the current register rules onto a stack, and restore_state pops them.
inline constexpr std::uint8_t DW_CFA_remember_state = 0x0a;
inline constexpr std::uint8_t DW_CFA_restore_state = 0x0b;
inline constexpr std::uint8_t DW_CFA_def_cfa = 0x0c;
inline constexpr std::uint8_t DW_CFA_def_cfa_register = 0x0d;
inline constexpr std::uint8_t DW_CFA_def_cfa_offset = 0x0e;
inline constexpr std::uint8_t DW_CFA_def_cfa_expression = 0x0f;
inline constexpr std::uint8_t DW_CFA_expression = 0x10;
inline constexpr std::uint8_t DW_CFA_offset_extended_sf = 0x11;
// The _sf variants take signed offsets that are multiplied by the data alignment factor.
inline constexpr std::uint8_t DW_CFA_def_cfa_sf = 0x12;
inline constexpr std::uint8_t DW_CFA_def_cfa_offset_sf = 0x13;
inline constexpr std::uint8_t DW_CFA_val_offset = 0x14;
inline constexpr std::uint8_t DW_CFA_val_offset_sf = 0x15;
inline constexpr std::uint8_t DW_CFA_val_expression = 0x16;
// A ULEB128 count of outgoing argument bytes; it changes no register rule.
inline constexpr std::uint8_t DW_CFA_GNU_args_size = 0x2e;
// Its ULEB128 offset is negated before it is used.
inline constexpr std::uint8_t DW_CFA_GNU_negative_offset_extended = 0x2f;

// Pointer encodings of call frame information (.eh_frame, .eh_frame_hdr):
// the low four bits give the value's format, the next three what it is
// relative to, the top bit an indirection.
inline constexpr std::uint8_t DW_EH_PE_absptr = 0x00;
// LEB128 formats take a variable length; the others take 2, 4 or 8 bytes.
inline constexpr std::uint8_t DW_EH_PE_uleb128 = 0x01;
inline constexpr std::uint8_t DW_EH_PE_udata2 = 0x02;
inline constexpr std::uint8_t DW_EH_PE_udata4 = 0x03;
inline constexpr std::uint8_t DW_EH_PE_udata8 = 0x04;
inline constexpr std::uint8_t DW_EH_PE_sleb128 = 0x09;
inline constexpr std::uint8_t DW_EH_PE_sdata2 = 0x0a;
inline constexpr std::uint8_t DW_EH_PE_sdata4 = 0x0b;
inline constexpr std::uint8_t DW_EH_PE_sdata8 = 0x0c;
// Relative to the address of the encoded value itself.
inline constexpr std::uint8_t DW_EH_PE_pcrel = 0x10;
// In .eh_frame_hdr, relative to the start of that section.
inline constexpr std::uint8_t DW_EH_PE_datarel = 0x30;
// The decoded value is the address of the pointer, which must then be read.
inline constexpr std::uint8_t DW_EH_PE_indirect = 0x80;
// No value is present at all.
inline constexpr std::uint8_t DW_EH_PE_omit = 0xff;

// Operations of DWARF expressions (those call frame information uses on
// x86-64).
inline constexpr std::uint8_t DW_OP_addr = 0x03;
// Pops an address and pushes the address-sized value stored there.
inline constexpr std::uint8_t DW_OP_deref = 0x06;
inline constexpr std::uint8_t DW_OP_const1u = 0x08;
inline constexpr std::uint8_t DW_OP_const1s = 0x09;
inline constexpr std::uint8_t DW_OP_const2u = 0x0a;
inline constexpr std::uint8_t DW_OP_const2s = 0x0b;
inline constexpr std::uint8_t DW_OP_const4u = 0x0c;
inline constexpr std::uint8_t DW_OP_const4s = 0x0d;
inline constexpr std::uint8_t DW_OP_const8u = 0x0e;
inline constexpr std::uint8_t DW_OP_const8s = 0x0f;
inline constexpr std::uint8_t DW_OP_constu = 0x10;
inline constexpr std::uint8_t DW_OP_consts = 0x11;
inline constexpr std::uint8_t DW_OP_dup = 0x12;
inline constexpr std::uint8_t DW_OP_drop = 0x13;
inline constexpr std::uint8_t DW_OP_over = 0x14;
inline constexpr std::uint8_t DW_OP_swap = 0x16;
inline constexpr std::uint8_t DW_OP_and = 0x1a;
inline constexpr std::uint8_t DW_OP_minus = 0x1c;
inline constexpr std::uint8_t DW_OP_or = 0x21;
inline constexpr std::uint8_t DW_OP_plus = 0x22;
// Adds a ULEB128 operand to the value on top of the stack.
inline constexpr std::uint8_t DW_OP_plus_uconst = 0x23;
inline constexpr std::uint8_t DW_OP_shl = 0x24;
// A logical shift: zeros enter from the top.
inline constexpr std::uint8_t DW_OP_shr = 0x25;
inline constexpr std::uint8_t DW_OP_xor = 0x27;
inline constexpr std::uint8_t DW_OP_eq = 0x29;
inline constexpr std::uint8_t DW_OP_ge = 0x2a;
inline constexpr std::uint8_t DW_OP_gt = 0x2b;
inline constexpr std::uint8_t DW_OP_le = 0x2c;
inline constexpr std::uint8_t DW_OP_lt = 0x2d;
inline constexpr std::uint8_t DW_OP_ne = 0x2e;
inline constexpr std::uint8_t DW_OP_lit0 = 0x30;
// lit0 through lit31 push the constants 0 through 31.
inline constexpr std::uint8_t DW_OP_lit31 = 0x4f;
// breg0 through breg31 push register n plus an SLEB128 offset.
inline constexpr std::uint8_t DW_OP_breg0 = 0x70;
inline constexpr std::uint8_t DW_OP_breg31 = 0x8f;
// A ULEB128 register number, then an SLEB128 offset.
inline constexpr std::uint8_t DW_OP_bregx = 0x92;

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_DWARF_H_
