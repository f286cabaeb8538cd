// An ELF file on disk, opened for reading its sections: the debug
// sections, the symbol table, the build ID and the link to a separate
// debug file.
//
// What is read is ELF64 little-endian (x86-64 Linux). Anything else, or a
// damaged file, opens as nothing or gives fewer answers, never a fault:
// every offset and size taken from the file is checked against the file's
// size before it is used.
#ifndef PLATFORM_DEBUGINFO_ELF_FILE_H_
#define PLATFORM_DEBUGINFO_ELF_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debuginfo/byte_reader.h"
#include "platform/fdio/fdio.h"

namespace platform::debuginfo {

class ElfFile {
 public:
  // Opens the regular file at `path`. Null when it cannot be opened or is
  // not an ELF64 little-endian file with section headers.
  static std::unique_ptr<ElfFile> Open(const char* path);

  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // The bytes of the section called `name`, as a stretch of the file; empty
  // when the file has no such section, when the section has no bytes in the
  // file, or when they are compressed (SHF_COMPRESSED).
  FileRange Section(std::string_view name) const;

  // Whether the section called `name` is there but compressed.
  bool Compressed(std::string_view name) const;

  // The GNU build ID note's bytes; empty when the file has none.
  std::string_view build_id() const { return build_id_; }

  // The file name in the .gnu_debuglink section; empty when there is none.
  std::string_view debuglink() const { return debuglink_; }

  // For each address, the name of the function symbol (STT_FUNC or
  // STT_GNU_IFUNC) whose extent holds it; empty where there is none. One
  // pass over the symbol table (.symtab, else .dynsym) serves all of them.
  // Where several hold it (aliases, nested extents), the smallest extent
  // wins, then the first in the table.
  std::vector<std::string> FunctionSymbols(const std::vector<std::uint64_t>& addrs) const;

  // Where the extents of those symbols start and end, unordered.
  std::vector<std::uint64_t> FunctionSymbolBounds() const;

 private:
  struct SectionHeader {
    std::string name;
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint32_t link = 0;
    std::uint64_t entsize = 0;
    FileRange range;  // empty when the section has no bytes in the file
  };

  ElfFile() = default;
  const SectionHeader* Find(std::string_view name) const;
  // Calls `fn(start, size, name)` for each function symbol with an extent,
  // in the table's order; returns the table's string section (null when
  // there is no table).
  template <typename Fn>
  const SectionHeader* ForEachFunctionSymbol(Fn fn) const;

  platform::fdio::UniqueFd fd_;  // kept open: the file read is the one checked at Open
  std::vector<SectionHeader> sections_;
  std::string build_id_;
  std::string debuglink_;
};

// The GNU build ID in a run of ELF notes (a PT_NOTE segment or an SHT_NOTE
// section); empty when there is none.
std::string_view BuildIdInNotes(std::string_view notes);

// Where Debian and most distributions install the debug information that
// `strip` took out of a binary: `<root>/.build-id/ab/cdef....debug`, named
// by the build ID (its first byte, then the rest, in hex). Empty when
// `build_id` is empty.
std::string BuildIdDebugPath(std::string_view build_id, std::string_view root);

// The separate debug file of `file` (at `path`), which `strip` or
// `objcopy --only-keep-debug` made: first by build ID under `root`, then by
// the .gnu_debuglink name beside the file, in `.debug/` beside it, and
// under `root` followed by the file's directory. A candidate is taken only
// when its build ID is the file's own, so a file without a build ID gets
// none. Null when none is found.
std::unique_ptr<ElfFile> OpenDebugFile(const ElfFile& file, std::string_view path,
                                       std::string_view root = "/usr/lib/debug");

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_ELF_FILE_H_
