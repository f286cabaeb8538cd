// A unit's line table (DWARF 2 to 5, 32- and 64-bit): its file names, and
// the rows that hold given addresses, found by running its program only as
// far as they need.
#ifndef PLATFORM_DEBUGINFO_LINE_PROGRAM_H_
#define PLATFORM_DEBUGINFO_LINE_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/debuginfo/byte_reader.h"
#include "platform/debuginfo/forms.h"
#include "platform/debuginfo/unit.h"

namespace platform::debuginfo {

struct LineRow {
  std::string file;  // empty when the table does not name it
  int line = 0;      // 0 where the compiler tied the code to no line
};

class LineProgram {
 public:
  // The window the program is read through: large, as the run reads on.
  static constexpr std::size_t kWindow = 16384;

  // Reads the table at `offset` in the line section `s.line` and runs its
  // program until the rows holding `addrs` are found or it ends. `comp_dir`
  // is the unit's compilation directory, for relative names; `addr_size`
  // the unit's address size. False when the header cannot be read (no row
  // and no file name is known then). A damaged program ends the run early:
  // the rows found so far stand. `window` (at least 64) is for tests.
  bool Run(const DebugSections& s, std::uint64_t offset, std::string comp_dir,
           std::uint8_t addr_size, const std::vector<std::uint64_t>& addrs,
           std::size_t window = kWindow);

  // The address of every row and sequence end of the table at `offset`, in
  // the program's order, but those of code the linker discarded: where the
  // row an address falls in may change. Empty when the header cannot be
  // read.
  static std::vector<std::uint64_t> RowAddresses(const DebugSections& s, std::uint64_t offset,
                                                 std::uint8_t addr_size);

  // The row that holds addrs[i] as given to Run; none when no row does.
  const std::optional<LineRow>& Row(std::size_t i) const { return rows_[i]; }

  // The path of file `index` as the unit numbers its files (from 1 before
  // DWARF 5, from 0 since): the name, joined to its directory and the
  // compilation directory where those are relative. Empty when unknown.
  std::string FileName(std::uint64_t index) const;

 private:
  // A directory or a file: its path, inline or in a string section, and,
  // for a file, its directory's index.
  struct Entry {
    std::string text;
    FormValue str;
    std::uint64_t dir = 0;
  };

  struct Seeker;
  // How DWARF 5 describes each directory or file entry: content types and
  // forms.
  using Format = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

  bool RunProgram(const DebugSections& s, std::uint64_t offset, std::string comp_dir,
                  std::uint8_t addr_size, const std::vector<std::uint64_t>& addrs,
                  std::size_t window, std::vector<std::uint64_t>* row_addresses);
  std::string Text(const Entry& e) const;
  static bool ReadFormat(ByteReader& c, Format* format, std::uint64_t* count);
  bool ReadEntry(ByteReader& c, const Format& format, Entry* e) const;
  // Reads on in the file table until it holds entry `index`; false when it
  // ends (or cannot be read) before.
  bool HaveFile(std::uint64_t index) const;

  const DebugSections* s_ = nullptr;
  int version_ = 0;
  Encoding enc_;
  std::string comp_dir_;
  std::vector<Entry> dirs_;
  // The file table, read only as far as names are asked for: a unit lists
  // hundreds of files and a lookup names a few.
  Format files_format_;
  mutable std::vector<Entry> files_;
  mutable std::uint64_t files_at_ = 0;    // the next entry's place in the line section
  mutable std::uint64_t files_left_ = 0;  // entries not read yet
  std::uint64_t files_end_ = 0;           // the header's end
  mutable std::unique_ptr<ByteReader> files_reader_;
  std::vector<std::optional<LineRow>> rows_;
};

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_LINE_PROGRAM_H_
