// One error type for the whole tree.
//
// An Error is a cheap, copyable handle to an immutable error object, or to
// nothing ("no error"). Errors are compared by identity, never by text: two
// handles are equal exactly when they point at the same object, so a fixed
// error value made once and handed out by reference is recognised wherever it
// travels, while a new error with the same text is a different error.
//
// Kinds of error objects:
//   - plain errors made by New (fixed values are plain errors kept in a
//     function-local static);
//   - errno errors (ErrnoError): an operating-system error number;
//   - the end-of-stream error, one fixed value with the text "EOF";
//   - the deadline error, one fixed value with the text "i/o timeout" that
//     answers IsTimeout();
//   - wrapping errors (OpError, PathError, and error types of other packages such as a
//     status error) that derive from ErrorObject and carry an inner error.
//
// Packages that need an error type of their own derive from ErrorObject and
// recognise it with Error::As<T>().
#ifndef PLATFORM_ERRORS_ERRORS_H_
#define PLATFORM_ERRORS_ERRORS_H_

#include <memory>
#include <string>
#include <utility>

namespace platform::errors {

// The immutable object behind an Error. Subclass it for errors that carry
// more than a text.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  // The error's text, as users see it.
  virtual std::string Text() const = 0;
  // True for failures caused by a passed deadline.
  virtual bool IsTimeout() const { return false; }
};

class Error {
 public:
  // No error.
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorObject> object)
      : object_(std::move(object)) {}

  // True when this holds an error.
  explicit operator bool() const { return object_ != nullptr; }
  bool ok() const { return object_ == nullptr; }

  // The error's text; empty for no error.
  std::string Text() const { return object_ ? object_->Text() : std::string(); }
  bool IsTimeout() const { return object_ && object_->IsTimeout(); }

  // Identity: the same object (or both no error).
  friend bool operator==(const Error& a, const Error& b) {
    return a.object_ == b.object_;
  }

  // The object as type T, or nullptr when it is of another type.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(object_.get());
  }

 private:
  std::shared_ptr<const ErrorObject> object_;
};

// A new plain error with the given text, distinct from every other error.
Error New(std::string text);

// An error for the operating-system error number `code`. Its text is the
// system's description in lower case ("connection refused").
class ErrnoError : public ErrorObject {
 public:
  explicit ErrnoError(int code) : code_(code) {}
  std::string Text() const override;
  bool IsTimeout() const override;
  int code() const { return code_; }

 private:
  int code_;
};
Error FromErrno(int code);

// The error number of `err` when `err` itself is an errno error (not one
// wrapped inside another error), else 0.
int BareErrno(const Error& err);

// The end-of-stream error: one fixed value, text "EOF".
const Error& ErrEOF();

// The error of an operation whose deadline passed: one fixed value, text
// "i/o timeout", IsTimeout() true.
const Error& ErrDeadlineExceeded();

// A failed operation of the socket layer: "<op> <net> <addr>: <inner>", with
// the address left out (and its blank) when empty. Time-out-ness comes from
// the inner error.
class OpError : public ErrorObject {
 public:
  OpError(std::string op, std::string net, std::string addr, Error inner)
      : op_(std::move(op)),
        net_(std::move(net)),
        addr_(std::move(addr)),
        inner_(std::move(inner)) {}
  std::string Text() const override;
  bool IsTimeout() const override { return inner_.IsTimeout(); }
  const Error& inner() const { return inner_; }

 private:
  std::string op_, net_, addr_;
  Error inner_;
};
Error NewOpError(std::string op, std::string net, std::string addr,
                 Error inner);

// A failed operation on a named file: "<op> <path>: <inner>"
// ("write /dev/stdout: broken pipe").
class PathError : public ErrorObject {
 public:
  PathError(std::string op, std::string path, Error inner)
      : op_(std::move(op)), path_(std::move(path)), inner_(std::move(inner)) {}
  std::string Text() const override;
  bool IsTimeout() const override { return inner_.IsTimeout(); }
  const Error& inner() const { return inner_; }

 private:
  std::string op_, path_;
  Error inner_;
};
Error NewPathError(std::string op, std::string path, Error inner);

}  // namespace platform::errors

#endif  // PLATFORM_ERRORS_ERRORS_H_
