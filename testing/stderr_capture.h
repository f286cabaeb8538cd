// Captures what the process writes to standard error (file descriptor 2)
// while it lives, for tests of log output. Header-only.
#ifndef TESTING_STDERR_CAPTURE_H_
#define TESTING_STDERR_CAPTURE_H_

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logtest.h"

namespace testing_peer {

class StderrCapture {
 public:
  StderrCapture() {
    fd_ = memfd_create("stderr", 0);
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  ~StderrCapture() {
    Restore();
    close(fd_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Stops capturing and returns everything captured.
  std::string Text() {
    Restore();
    std::string out;
    char buf[4096];
    lseek(fd_, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_ = -1, saved_ = -1;
};

// Runs `log_error` (which should write one error entry) with its output
// thrown away. The first stack trace of a process loads debug information,
// which can take a noticeable while; tests that time a call which logs an
// error pay that cost here, before they start the clock.
template <class F>
void WarmUpStackTraces(F log_error) {
  StderrCapture discard;
  log_error();
}

// Log output with each entry's time column replaced by "TIME" and each
// error entry's stack trace dropped, so tests can compare it whole.
inline std::string MaskLog(const std::string& log) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < log.size();) {
    std::size_t end = log.find('\n', pos);
    end = end == std::string::npos ? log.size() : end + 1;
    std::string_view line(log.data() + pos, end - pos);
    pos = end;
    const std::size_t time = platform::log::TimeColumnLength(line);
    if (time > 0 && time < line.size() && line[time] == '\t') {
      lines.push_back("TIME" + std::string(line.substr(time)));
    } else {
      lines.emplace_back(line);
    }
  }
  // A stack trace follows an ERROR entry as pairs of lines: a function name,
  // then a tab-led file:line. Anything else (a new entry, an "Error:" line)
  // ends it.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (lines[i].rfind("TIME\tERROR\t", 0) != 0) continue;
    while (i + 2 < lines.size() && lines[i + 1].rfind("TIME\t", 0) != 0 &&
           lines[i + 2].rfind("\t", 0) == 0) {
      i += 2;
    }
  }
  return out;
}

}  // namespace testing_peer

#endif  // TESTING_STDERR_CAPTURE_H_
