// Names code addresses of an ELF executable from its own file: the symbol
// table and the DWARF line tables and function entries the compiler wrote.
//
// Only what one address needs is read. The address ranges table
// (.debug_aranges) leads to the one compilation unit that holds the address;
// that unit's entries are walked down to the function and the functions
// inlined at the address, and that unit's line program alone is run for the
// source line. Only those bytes are read from the file (with pread(2); a
// mapping would bring in the neighbours of every page touched, megabytes for
// a dozen frames). A general-purpose symbolizer reads the whole binary's debug
// information up front instead, which costs a failing run of this tool
// several times a succeeding one.
//
// What is read is what GCC emits for x86-64 Linux: ELF64 little-endian, DWARF
// 4 or 5 in uncompressed sections. Anything else, or a damaged file, gives
// fewer answers (no frames, no symbol), never a fault.
#ifndef PLATFORM_LOG_SYMBOLIZER_H_
#define PLATFORM_LOG_SYMBOLIZER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::log {

// One function at an address.
struct SourceFrame {
  // The mangled name when the debug information has one, else the plain
  // name it gives (for a function of internal linkage, a name without its
  // scope); empty when it gives none.
  std::string function;
  // `function` is a full name: a linkage name, or the name of a function of
  // C linkage.
  bool has_linkage_name = false;
  // The function is one the compiler made and named only "operator()": the
  // call operator of a lambda, whose closure type the debug information does
  // not name.
  bool lambda = false;
  // The source file's path and line; empty and 0 when unknown.
  std::string file;
  int line = 0;
};

class Symbolizer {
 public:
  // Maps the ELF file at `path`. Null when it cannot be opened or is not an
  // ELF64 little-endian file.
  static std::unique_ptr<Symbolizer> Open(const char* path);

  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // For each file address in `addrs` (addresses as the file's program
  // headers lay the code out), the functions there, innermost first: the
  // functions the compiler inlined there, then the function the code belongs
  // to. Each frame's location is where that function is at the address: the
  // innermost's from the line table, each outer one's from the call site of
  // the frame inside it. Empty where no debug information covers the
  // address. Addresses in the same unit share its reading, so ask for all
  // at once.
  std::vector<std::vector<SourceFrame>> FramesAt(
      const std::vector<std::uint64_t>& addrs) const;

  // The (mangled) name of the function symbol whose extent holds `addr`;
  // empty when there is none. Reads the whole symbol table.
  std::string SymbolAt(std::uint64_t addr) const;

  // The GNU build ID note's bytes; empty when the file has none.
  std::string_view BuildId() const;

  // All methods are safe to call from several threads at once: the file is
  // only read, with pread(2), and nothing is cached.
  struct Sections;

 private:
  explicit Symbolizer(int fd);

  int fd_;  // kept open, so the file read is the one checked at Open
  std::unique_ptr<Sections> sections_;
};

// The running program (not its shared libraries) as loaded, with its own
// file opened for naming its code.
struct RunningProgram {
  // Null when the program's file could not be found (see OpenRunningProgram).
  std::unique_ptr<Symbolizer> file;
  // Run-time address minus file address (0 for a program not built as
  // position-independent).
  std::uintptr_t bias = 0;
  // The run-time extents [start, end) of the program's loaded segments.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;

  bool Contains(std::uintptr_t pc) const;
};

// Finds the running program in memory and opens its file. Tries `proc_exe`
// (normally /proc/self/exe), then, for when that cannot be read (no /proc
// mounted), the path the program was started by as execve(2) got it
// (AT_EXECFN). A file is taken only when its build ID matches the one loaded
// in memory, so a binary replaced on disk since start, or a relative start
// path gone stale after a change of directory, is never misread.
RunningProgram OpenRunningProgram(const char* proc_exe = "/proc/self/exe");

}  // namespace platform::log

#endif  // PLATFORM_LOG_SYMBOLIZER_H_
