// Writes the table of a program's frames that its stack traces read (see
// platform/debuginfo/frame_table.h), the frames named as traces print them,
// for the build to put into the program's own file:
//
//   trace_table_tool PROGRAM OUT
//
// Exits 1, writing nothing, when PROGRAM cannot be read or its table cannot
// be made.
#include <cstdio>
#include <string>

#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/symbolizer.h"
#include "platform/log/stacktrace.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trace_table_tool PROGRAM OUT\n");
    return 2;
  }
  // Only the program's own debug information: the table goes into its file.
  const auto reader = platform::debuginfo::Symbolizer::Open(argv[1], "");
  if (!reader) {
    std::fprintf(stderr, "trace_table_tool: %s: not a readable ELF64 file\n", argv[1]);
    return 1;
  }
  const std::string table = platform::debuginfo::BuildFrameTable(
      *reader, platform::debuginfo::kFrameTableBlock, platform::log::NameFrames);
  if (table.empty()) {
    std::fprintf(stderr, "trace_table_tool: %s: its code spans more than 4 GiB\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(table.data(), 1, table.size(), out) != table.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
