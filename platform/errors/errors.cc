/*
 * Implements the error kinds declared in errors.h. The plain and deadline error classes sit in an
 * anonymous namespace, so New and ErrDeadlineExceeded are the only ways to make them. Wrapping
 * errors build their text by appending the inner error's Text. Fixed values live in function-local
 * statics that are built on the first call, so every caller gets a handle to the same object and
 * identity comparison recognises them.
 */
#include "platform/errors/errors.h"

#include <cerrno>
#include <cstring>

namespace platform::errors {
namespace {

class PlainError : public ErrorObject {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

// Holds no state. Its single instance is made in ErrDeadlineExceeded, and its IsTimeout answer is
// what OpError and PathError pass on through their inner error.
class DeadlineError : public ErrorObject {
 public:
  std::string Text() const override { return "i/o timeout"; }
  bool IsTimeout() const override { return true; }
};

}  // namespace

Error New(std::string text) {
  return Error(std::make_shared<PlainError>(std::move(text)));
}

std::string ErrnoError::Text() const {
  // Used only when strerror_r writes the description into it; 128 bytes holds any system
  // description.
  char buf[128];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string text = strerror_r(code_, buf, sizeof buf);
  // System descriptions start with a capital; ours read as one sentence
  // fragment after "op net addr: ".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    // "Connection refused" becomes "connection refused", but a text whose second character is also
    // a capital (an acronym) keeps its case. Only the first letter is ever changed.
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool ErrnoError::IsTimeout() const { return code_ == ETIMEDOUT; }

Error FromErrno(int code) { return Error(std::make_shared<ErrnoError>(code)); }

int BareErrno(const Error& err) {
  // As casts only the outer object, so an ErrnoError wrapped in an OpError or PathError yields 0
  // here.
  const ErrnoError* e = err.As<ErrnoError>();
  return e ? e->code() : 0;
}

const Error& ErrEOF() {
  // Built once, thread-safely, on the first call; later calls return the same handle, so comparing
  // with ErrEOF() matches by identity.
  static const Error kEOF = New("EOF");
  return kEOF;
}

const Error& ErrDeadlineExceeded() {
  static const Error kDeadline(std::make_shared<DeadlineError>());
  return kDeadline;
}

std::string OpError::Text() const {
  std::string text = op_ + " " + net_;
  // An empty address drops its blank too: "dial unix: missing address".
  if (!addr_.empty()) text += " " + addr_;
  return text + ": " + inner_.Text();
}

Error NewOpError(std::string op, std::string net, std::string addr,
                 Error inner) {
  return Error(std::make_shared<OpError>(std::move(op), std::move(net),
                                         std::move(addr), std::move(inner)));
}

std::string PathError::Text() const {
  return op_ + " " + path_ + ": " + inner_.Text();
}

Error NewPathError(std::string op, std::string path, Error inner) {
  return Error(std::make_shared<PathError>(std::move(op), std::move(path),
                                           std::move(inner)));
}

}  // namespace platform::errors
