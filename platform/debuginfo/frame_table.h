// A program's answers to "which functions are at this address, and where in
// the source", worked out from its debug information once, when it is
// built, and kept in a section of its own file. A stack trace then reads a
// few small blocks of the table in place of the debug information: the
// reader (see Symbolizer) stays for files without a table and for what a
// damaged table cannot answer.
//
// The table lists the stretches of code over which the reader's answer
// stays the same: each starts where a line row, a function's or an inlined
// call's range, a unit's range or a function symbol starts or ends, so every
// address of a stretch gets the answer the reader gives its first one. The
// answers are stored demangled, and as the build's finisher (see
// BuildFrameTable) left them.
//
// Layout, little-endian: a header (magic, base address, block count, and
// the sizes of the file, block and name areas); an index of blocks (where
// each starts in the code, as an offset from the base address, and in the
// block area); the file names; the blocks; the long function names. The
// header, the index and the file names (a few hundred paths) are read at
// once when the table is opened; a lookup then reads the block of each
// address and the long names its frames need. All numbers in a block are
// LEB128. A block starts with its restart points: their number, then for
// each its address (an offset from the block's first) and its place among
// the block's stretches (a byte offset into them). Then come the short
// function names its frames use (their size, then the names, back to back),
// so that a lookup reads most names with the block; then the stretches,
// each an address step from the
// one before (0 for a block's first), the number of outer frames it shares
// with the one before (0 at a restart point, so a lookup may start there),
// the number of its own frames and their size in bytes (so a lookup passes
// over them), and those, innermost first: the function's name (its offset
// among the block's short names or in the long name area, and its length
// shifted left twice, with bit 1 set where the block holds it and the
// lambda flag in bit 0), the file (offset and length in the file area) and
// the line. A stretch of no frames holds nothing the reader names. Long
// names lie in the order the code first uses them, so those of nearby code
// lie close together.
#ifndef PLATFORM_DEBUGINFO_FRAME_TABLE_H_
#define PLATFORM_DEBUGINFO_FRAME_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/debuginfo/byte_reader.h"
#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/symbolizer.h"

namespace platform::debuginfo {

// The section that holds the table. Its name marks it as debug
// information, so `strip` takes it out with the rest and
// `objcopy --only-keep-debug` keeps it in the separate debug file.
inline constexpr char kFrameTableSection[] = ".debug_pcframes";

// The frames at one address as the table keeps them: `finish` is given
// the reader's answer, function names demangled, and may rename them for
// its users (a stack trace, say, keeps them as it prints them).
using FrameFinisher = void (*)(std::vector<SourceFrame>* frames);

// The reader's answers at `addrs` (see Symbolizer::FramesAt) as a table
// made with `finish` gives them: function names demangled, then finished
// by `finish` where one is given; has_linkage_name is not kept.
std::vector<std::vector<SourceFrame>> FinishedFrames(
    const Symbolizer& reader, const std::vector<std::uint64_t>& addrs,
    FrameFinisher finish = nullptr, Symbolizer::Reach reach = Symbolizer::Reach::kAll);

// The table of the file `reader` reads, as the section's bytes: the
// reader's answer for every stretch of its code, demangled and then
// finished by `finish` where one is given. Empty when the file's code
// spans more than 4 GiB. A block is closed once it holds `block_size`
// bytes: a lookup reads one block for each address and passes over its
// stretches up to the address, so blocks of a page cost little, and the
// fewer blocks, the smaller the index, which a lookup reads whole.
inline constexpr std::size_t kFrameTableBlock = 4096;
std::string BuildFrameTable(const Symbolizer& reader, std::size_t block_size = kFrameTableBlock,
                            FrameFinisher finish = nullptr);

class FrameTable {
 public:
  // The table in `file`'s section; null when there is none or its header
  // and index cannot be read. Reads the header, the index and the file
  // names. `file` must outlive the table.
  static std::unique_ptr<FrameTable> Open(const ElfFile& file);
  // The table in `bytes`, which must outlive it; null as Open.
  static std::unique_ptr<FrameTable> Over(std::string_view bytes);

  FrameTable(const FrameTable&) = delete;
  FrameTable& operator=(const FrameTable&) = delete;

  // For each file address in `addrs`, the frames there as the reader gives
  // them, demangled and finished as the table was built (has_linkage_name
  // is not kept), empty where the reader names nothing. None where the table cannot tell, a damaged
  // block or string: ask the reader then. Each block and each run of
  // nearby names is read once for all the addresses, and the answers are
  // kept (up to a quarter of a MiB of them) for when they are asked for
  // again.
  // Safe to call from several threads at once.
  std::vector<std::optional<std::vector<SourceFrame>>> FramesAt(
      const std::vector<std::uint64_t>& addrs) const;

 private:
  struct Block {
    std::uint64_t first_address;
    std::uint64_t end_address;  // the next block's first
    std::uint64_t offset;       // in the block area
    std::uint64_t size;
    bool last;  // its last stretch holds every address past it
  };

  FrameTable() = default;
  // FramesAt without the answers kept.
  std::vector<std::optional<std::vector<SourceFrame>>> Lookup(
      const std::vector<std::uint64_t>& addrs) const;
  bool ReadHead();
  std::size_t ReadInto(std::uint64_t at, std::size_t n, void* dst) const;
  // Reads `n` bytes at `at` into `*out`; false (and fewer bytes) when the
  // table ends before or the read fails.
  bool ReadExactly(std::uint64_t at, std::size_t n, std::string* out) const;
  // The block whose stretches hold `addr`: none below the first block's
  // first address (nothing there is named), nor where the index is
  // damaged around it (`*damaged` is set then).
  std::optional<Block> BlockFor(std::uint64_t addr, bool* damaged) const;
  std::uint64_t FirstAddress(std::size_t i) const;
  std::uint64_t Offset(std::size_t i) const;

  // Where the table lies: a stretch of a file, or bytes in memory.
  FileRange range_;
  std::string_view bytes_;
  bool in_memory_ = false;
  std::uint64_t base_ = 0;
  std::uint64_t count_ = 0;  // of blocks
  std::uint64_t files_size_ = 0;
  std::uint64_t blocks_at_ = 0;
  std::uint64_t blocks_size_ = 0;
  std::uint64_t names_at_ = 0;
  std::uint64_t names_size_ = 0;
  // The header, the index, searched in place (each entry is checked
  // against its neighbours when used), and the file names.
  std::string head_;
  // The answers given, by address.
  mutable std::mutex mu_;
  mutable std::unordered_map<std::uint64_t, std::vector<SourceFrame>> given_;
  mutable std::size_t given_text_ = 0;  // of the names and files kept
};

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_FRAME_TABLE_H_
