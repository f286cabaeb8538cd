// A unit's line table (DWARF 2 to 5, 32- and 64-bit): its file names, and
// the rows that hold given addresses, found by running its program only as
// far as they need.
#ifndef PLATFORM_DEBUGINFO_LINE_PROGRAM_H_
#define PLATFORM_DEBUGINFO_LINE_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

  std::string Text(const Entry& e) const;
  bool ReadEntries(ByteReader& c, const Encoding& enc, std::vector<Entry>* out);

  const DebugSections* s_ = nullptr;
  int version_ = 0;
  std::string comp_dir_;
  std::vector<Entry> dirs_;
  std::vector<Entry> files_;
  std::vector<std::optional<LineRow>> rows_;
};

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_LINE_PROGRAM_H_
