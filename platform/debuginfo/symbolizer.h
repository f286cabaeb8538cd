// Names code addresses of an ELF executable from its own file: its DWARF
// debug information (the functions, inlined calls and line tables the
// compiler wrote) and its symbol table.
//
// Only what the addresses asked for need is read: the address ranges table
// (or, where it is missing or incomplete, the units' own ranges) leads to the
// units that hold them; only those units' entries are walked, and only their
// line programs run. A general-purpose symbolizer reads all of the debug
// information up front instead, which would cost a failing run of a short
// command several times a succeeding one.
//
// What is read: ELF64 little-endian; DWARF 2 to 5, 32- and 64-bit, as GCC
// and clang write it at every debug level (line tables only, -g1, -g2). Not
// read: compressed debug sections (names then come from the symbol table
// alone), split DWARF (.dwo files), and supplementary files (dwz). A stripped
// binary is named from its separate debug file where one is installed.
#ifndef PLATFORM_DEBUGINFO_SYMBOLIZER_H_
#define PLATFORM_DEBUGINFO_SYMBOLIZER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/image.h"
#include "platform/debuginfo/unit.h"

namespace platform::debuginfo {

class FrameTable;

// One function at an address.
struct SourceFrame {
  // The function's mangled (linkage) name where the debug information or
  // the symbol table gives one, else the plain name the debug information
  // gives (without its scope); empty when nothing names it.
  std::string function;
  // `function` is a full name: a linkage name, or the name of a function of
  // C linkage.
  bool has_linkage_name = false;
  // The function is one the compiler made and named only "operator()": the
  // call operator of a lambda whose closure type goes unnamed.
  bool lambda = false;
  // The source file's path and line; empty and 0 when unknown.
  std::string file;
  int line = 0;
};

// Whether frames say the same: function, lambda, file and line
// (has_linkage_name, which tells how the name was found, aside).
bool SameFrame(const SourceFrame& x, const SourceFrame& y);
bool SameFrames(const std::vector<SourceFrame>& a, const std::vector<SourceFrame>& b);

class Symbolizer {
 public:
  // Opens the ELF file at `path`. Where it carries no usable debug
  // information (stripped, or compressed) its separate debug file is looked
  // for under `debug_root` and beside the file (see OpenDebugFile): beside
  // `path`, or beside what `real_path` makes of it where given (called only
  // then: see LinkTarget). Null when `path` is no readable ELF64
  // little-endian file.
  using RealPath = std::string (*)(const char* path);
  static std::unique_ptr<Symbolizer> Open(const char* path,
                                          std::string_view debug_root = "/usr/lib/debug",
                                          RealPath real_path = nullptr);

  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;
  ~Symbolizer();

  // For each file address in `addrs` (addresses as the file's program
  // headers lay the code out), the functions there, innermost first: the
  // functions the compiler inlined there, then the function the code belongs
  // to. Each frame's location is where that function is at the address: the
  // innermost one's from the line table, each outer one's from the call site
  // of the frame inside it. The outermost frame is named from the symbol
  // table where the debug information gives no full name, and where no
  // function entry covers the address (assembly, code the compiler wrote no
  // entry for) a frame still carries the line table's file and line and the
  // symbol's name. Empty where nothing at all names the address. Addresses
  // in the same unit share its reading, so ask for all at once.
  //
  // With `reach` kIndexed only the units the address ranges table lists are
  // looked at, and the symbol table only for addresses they hold: the cheap
  // first try of a caller that may not need every answer (a stack trace
  // stops at `main`, before the C library's start-up frames, which no debug
  // information covers).
  enum class Reach { kAll, kIndexed };
  std::vector<std::vector<SourceFrame>> FramesAt(const std::vector<std::uint64_t>& addrs,
                                                 Reach reach = Reach::kAll) const;

  // Every address where the answer of FramesAt may change: where a line
  // row, a function's or an inlined call's range, a unit's range (as the
  // address ranges table or the unit itself gives it) or a function
  // symbol's extent starts or ends. Unordered, with repeats.
  std::vector<std::uint64_t> CodeBounds() const;

  // Opens the table of answers made when the file was built (see
  // FrameTable), where the file itself has one. Not done by Open: the
  // table is for a program naming its own code, and opening it reads its
  // index.
  void OpenTable();
  // The table OpenTable opened; null when there is none.
  const FrameTable* table() const { return table_.get(); }

  // The GNU build ID of the file opened; empty when it has none.
  std::string_view BuildId() const { return file_->build_id(); }

  // Every method is safe to call from several threads at once: the files are
  // only read, with pread(2), and nothing is cached.
 private:
  Symbolizer() = default;

  std::unique_ptr<ElfFile> file_;
  std::unique_ptr<ElfFile> debug_file_;  // null when the file serves itself
  const ElfFile* names_ = nullptr;       // the file with the symbol table to use
  DebugSections sections_;
  std::unique_ptr<FrameTable> table_;
};

// Where `path` leads: the target of a symbolic link (such as
// /proc/self/exe), a relative one taken from the link's folder; `path`
// itself when it is no link.
std::string LinkTarget(const char* path);

// A linkage name as people read it ("_ZN2ns1FEi" -> "ns::F(int)"); the
// name itself when it is no mangled name.
std::string Demangle(const std::string& name);

// The running program (not its shared libraries) as loaded, with its own
// file opened for naming its code.
struct RunningProgram {
  // Null when the program's file could not be found (see OpenRunningProgram).
  std::unique_ptr<Symbolizer> file;
  // Where the program lies in memory.
  LoadedObject image;

  bool Contains(std::uintptr_t pc) const { return image.Contains(pc); }
};

// Finds the running program in memory and opens its file: `proc_exe`
// (normally /proc/self/exe, the very file the kernel ran), then, for when
// that cannot be read (no /proc mounted), the path the program was started
// by as execve(2) got it (AT_EXECFN). The second is taken only when its build
// ID matches the one loaded in memory, so a binary replaced on disk since
// start, or a relative start path gone stale after a change of directory,
// is never misread; a program linked without a build ID accepts `proc_exe`
// alone. The file's frame table is opened (see Symbolizer::OpenTable).
RunningProgram OpenRunningProgram(const char* proc_exe = "/proc/self/exe");

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_SYMBOLIZER_H_
