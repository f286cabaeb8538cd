// Helpers for the tests of this package: LEB128 encoders for tests that
// build debug information byte by byte, files and folders for those that
// write changed copies of binaries, and a comparison of a frame table's
// answers with the reader's.
#ifndef PLATFORM_DEBUGINFO_DEBUGINFOTEST_H_
#define PLATFORM_DEBUGINFO_DEBUGINFOTEST_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/symbolizer.h"
#include "platform/fdio/fdio.h"

namespace platform::debuginfo {

// Appends `v` as unsigned LEB128, padded with continuation bytes to at
// least `pad` bytes (as some producers write numbers they patch later).
inline void PutUleb(std::string* out, std::uint64_t v, int pad = 0) {
  do {
    std::uint8_t b = v & 0x7f;
    v >>= 7;
    if (v != 0 || pad > 1) b |= 0x80;
    out->push_back(static_cast<char>(b));
    --pad;
  } while (v != 0 || pad > 0);
}

// Appends `v` as signed LEB128, padded likewise.
inline void PutSleb(std::string* out, std::int64_t v, int pad = 0) {
  for (;;) {
    const std::uint8_t b = v & 0x7f;
    v >>= 7;  // arithmetic
    const bool done = ((v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40))) && pad <= 1;
    out->push_back(static_cast<char>(done ? b : b | 0x80));
    --pad;
    if (done) return;
  }
}

// Everything in the file at `path`; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::string out;
  const fdio::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = read(fd.get(), buf, sizeof buf)) > 0;) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Writes `bytes` to the file at `path` (made executable, as copies of
// binaries are run), failing the test when it cannot.
inline void WriteFile(const std::string& path, std::string_view bytes) {
  const fdio::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  ASSERT_GE(fd.get(), 0) << path;
  ASSERT_FALSE(fdio::WriteAll(fd.get(), bytes)) << path;
}

// A folder of its own under the temporary directory, removed with all it
// holds.
class TempDir {
 public:
  TempDir() {
    std::string name =
        (std::filesystem::temp_directory_path() / "debuginfo_test.XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `bytes` to a new file `name` in the folder; returns its path.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string file = path_ + "/" + name;
    WriteFile(file, bytes);
    return file;
  }

 private:
  std::string path_;
};

// How a frame table's answers, got[i] at addrs[i], differ from want[i]:
// the addresses it cannot tell, those it answers otherwise, and the first
// few of those described.
struct TableDifferences {
  std::size_t untold = 0;
  std::size_t wrong = 0;
  std::string report;
};
inline TableDifferences CompareTable(
    const std::vector<std::uint64_t>& addrs,
    const std::vector<std::optional<std::vector<SourceFrame>>>& got,
    const std::vector<std::vector<SourceFrame>>& want) {
  const auto describe = [](const std::vector<SourceFrame>& frames) {
    std::string out;
    for (const SourceFrame& f : frames) {
      out += "\n      " + f.function + (f.lambda ? " (lambda)" : "") + " at " + f.file + ":" +
             std::to_string(f.line);
    }
    return out.empty() ? std::string(" (nothing)") : out;
  };
  TableDifferences d;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (i >= got.size() || !got[i]) {
      ++d.untold;
    } else if (!SameFrames(*got[i], want[i]) && ++d.wrong <= 5) {
      char hex[24];
      std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(addrs[i]));
      d.report += std::string("\n  ") + hex + "\n    table:" + describe(*got[i]) +
                  "\n    reader:" + describe(want[i]);
    }
  }
  return d;
}

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_DEBUGINFOTEST_H_
