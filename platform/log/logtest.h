// Helpers for tests that read log output: the time column changes from run to
// run, so tests compare entries with it masked.
#ifndef PLATFORM_LOG_LOGTEST_H_
#define PLATFORM_LOG_LOGTEST_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace platform::log {

// The length of the time column at the start of `s`
// ("2024-05-01T09:15:00.042+0200" or "...042Z"), or 0 when `s` does not start
// with one.
std::size_t TimeColumnLength(std::string_view s);

// `text` with the time column at the start of each line replaced by "<time>".
std::string MaskTimeColumns(std::string_view text);

// A writer that keeps every Write as it was handed over.
class CaptureWriter : public Writer {
 public:
  platform::errors::Error Write(std::string_view data) override;
  // The writes so far, one element per Write.
  std::vector<std::string> Writes() const;
  // The writes so far, joined.
  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

// Everything in the file behind `fd`, read from offset 0 (the fd's own offset
// is left alone), e.g. a memfd that a logger wrote to.
std::string ReadAllAt0(int fd);

}  // namespace platform::log

#endif  // PLATFORM_LOG_LOGTEST_H_
