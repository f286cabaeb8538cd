/*
 * Helpers for log tests: a writer that records each Write under a mutex, a masker that replaces a
 * time column at the start of each line with "<time>", and a reader that pulls in a whole file
 * with pread.
 */
#include "platform/log/logtest.h"

#include <unistd.h>

namespace platform::log {

std::size_t TimeColumnLength(std::string_view s) {
  // D stands for a digit; every other character must match as it stands.
  constexpr std::string_view kForm = "DDDD-DD-DDTDD:DD:DD.DDD";
  // The 23-character form plus at least one zone character is required; a shorter input returns 0
  // before any indexing, which also keeps zone[0] below in range.
  if (s.size() < kForm.size() + 1) return 0;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kForm[i] == 'D' ? !digit : s[i] != kForm[i]) return 0;
  }
  const std::string_view zone = s.substr(kForm.size());
  if (zone[0] == 'Z') return kForm.size() + 1;
  // A numeric zone is a sign and four digits, such as +0200, for 23 + 5 = 28 characters; "+02" is
  // too short and gives 0.
  if ((zone[0] != '+' && zone[0] != '-') || zone.size() < 5) return 0;
  for (std::size_t i = 1; i < 5; ++i) {
    if (zone[i] < '0' || zone[i] > '9') return 0;
  }
  return kForm.size() + 5;
}

std::string MaskTimeColumns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool line_start = true;
  while (!text.empty()) {
    if (line_start) {
      if (const std::size_t n = TimeColumnLength(text)) {
        out.append("<time>");
        text.remove_prefix(n);
      }
    }
    // line_start becomes true only after a '\n' has been copied, so a time column is matched only
    // at the very start of the text or right after a newline, never in the middle of a line.
    line_start = text.empty() ? false : text[0] == '\n';
    if (!text.empty()) {
      out.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  return out;
}

platform::errors::Error CaptureWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  // The view is copied into an owned string, since it is only guaranteed for the call; every Write
  // reports success.
  writes_.emplace_back(data);
  return {};
}

std::vector<std::string> CaptureWriter::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

std::string CaptureWriter::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string s;
  for (const std::string& w : writes_) s += w;
  return s;
}

void CaptureWriter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  writes_.clear();
}

std::string ReadAllAt0(int fd) {
  std::string s;
  char buf[4096];
  off_t off = 0;
  // pread reads at an explicit offset and leaves the fd's own offset unchanged; the loop stops at
  // end of file (0) or on error (-1) and returns whatever was read up to that point.
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, off)) > 0; off += n) {
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

}  // namespace platform::log
