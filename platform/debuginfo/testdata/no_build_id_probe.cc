// Opens its own file the way stack traces do, from the path given (in
// place of /proc/self/exe), and prints whether it took one: "found" or
// "none". Linked without a build ID, so nothing but the path the kernel ran
// can tell its file from another.
#include <cstdio>

#include "platform/debuginfo/symbolizer.h"

int main(int argc, char** argv) {
  const platform::debuginfo::RunningProgram program =
      platform::debuginfo::OpenRunningProgram(argc > 1 ? argv[1] : "/proc/self/exe");
  std::printf("%s\n", program.file ? "found" : "none");
  return 0;
}
