#include "platform/log/stacktrace.h"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform::log {

namespace {

constexpr int kMaxFrames = 128;

void IgnoreError(void*, const char*, int) {}

// Made on first use: reading the symbols and debug information of the
// executable and its shared libraries takes milliseconds (a few hundred when
// the C library's debug files are installed), which a run that logs no error
// should not pay.
backtrace_state* State() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return name;
  std::string out(demangled);
  std::free(demangled);
  return out;
}

struct Frame {
  std::string function;
  std::string file;  // empty when unknown
  int line = 0;
};

void OnSymbol(void* data, uintptr_t, const char* symname, uintptr_t,
              uintptr_t) {
  if (symname != nullptr) *static_cast<std::string*>(data) = symname;
}

int OnPcInfo(void* data, uintptr_t, const char* filename, int lineno,
             const char* function) {
  Frame f;
  if (function != nullptr) f.function = function;
  if (filename != nullptr) {
    f.file = filename;
    f.line = lineno;
  }
  static_cast<std::vector<Frame>*>(data)->push_back(std::move(f));
  return 0;
}

// The frames at one return address: the functions inlined there, innermost
// first, then the function the code belongs to.
std::vector<Frame> FramesAt(backtrace_state* state, uintptr_t pc) {
  std::vector<Frame> frames;
  backtrace_pcinfo(state, pc, OnPcInfo, IgnoreError, &frames);
  if (frames.empty()) frames.emplace_back();
  // Debug information names functions of internal linkage (anonymous
  // namespaces, their classes) without their scope; the symbol table has the
  // full mangled name of the function the code belongs to, so prefer it there.
  std::string sym;
  backtrace_syminfo(state, pc, OnSymbol, IgnoreError, &sym);
  if (!sym.empty()) frames.back().function = sym;
  for (Frame& f : frames) {
    f.function = f.function.empty() ? "??" : TrimFunctionName(Demangle(f.function.c_str()));
  }
  return frames;
}

int OnPc(void* data, uintptr_t pc) {
  auto* pcs = static_cast<std::vector<uintptr_t>*>(data);
  pcs->push_back(pc);
  return pcs->size() >= kMaxFrames ? 1 : 0;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Functions that start a thread rather than belong to its task: the C
// library's and the C++ library's thread start-up, and the sanitizers'
// wrappers. Matched against the names the symbol table gives the code a
// return address lies in, which are complete even for internal linkage.
bool IsThreadStart(std::string_view f) {
  static constexpr std::string_view kExact[] = {
      "_start", "__libc_start_main", "__libc_start_call_main", "start_thread",
      "clone", "clone3", "__clone", "__clone3", "execute_native_thread_routine",
      "execute_native_thread_routine_compat", "asan_thread_start",
      "__tsan_thread_start_func",
  };
  for (std::string_view e : kExact) {
    if (f == e) return true;
  }
  return StartsWith(f, "std::thread::") || StartsWith(f, "std::jthread::") ||
         StartsWith(f, "__asan::") || StartsWith(f, "__tsan::");
}

// Code of the C++ library's headers, inlined into the thread start-up
// (std::__invoke and the like). Debug information names such functions
// without their scope, so their source file tells them apart.
bool IsLibraryHeader(std::string_view file) {
  return file.find("/include/c++/") != std::string_view::npos;
}

// Debug information names a lambda that the compiler inlined into a
// thread's start-up just "operator()"; the start-up function's own name
// spells out the lambda's type, which says where the lambda was written:
// std::thread::_State_impl<std::thread::_Invoker<std::tuple<ns::F()::{lambda()#1}> > >::_M_run()
std::string NameCallOperator(std::string_view start_up) {
  constexpr std::string_view kPrefix =
      "std::thread::_State_impl<std::thread::_Invoker<std::tuple<";
  if (!StartsWith(start_up, kPrefix)) return "operator()";
  std::string_view rest = start_up.substr(kPrefix.size());
  int depth = 0;
  size_t end = 0;
  for (; end < rest.size(); ++end) {
    const char c = rest[end];
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if (c == ')' || c == '}' || c == ']') --depth;
    if (c == '>' || c == ',') {
      if (depth == 0) break;
      if (c == '>') --depth;
    }
  }
  const std::string_view callable = rest.substr(0, end);
  if (!callable.ends_with("}")) return "operator()";
  return std::string(callable) + "::operator()";
}

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string TrimFunctionName(std::string_view demangled) {
  std::string s(demangled);
  // ABI tags say nothing a reader needs.
  for (size_t p; (p = s.find("[abi:")) != std::string::npos;) {
    const size_t e = s.find(']', p);
    if (e == std::string::npos) break;
    s.erase(p, e - p + 1);
  }
  // Suffixes of compiler-made copies: " [clone .cold]", " [clone .isra.0]".
  for (size_t p; s.ends_with("]") && (p = s.rfind(" [clone ")) != std::string::npos;) {
    s.resize(p);
  }
  // Trailing qualifiers of member functions.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view q : {" const", " volatile", " &&", " &"}) {
      if (s.size() > q.size() && s.ends_with(q)) {
        s.resize(s.size() - q.size());
        again = true;
      }
    }
  }
  // The parameter list: the balanced parentheses at the end.
  if (!s.empty() && s.back() == ')') {
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') ++depth;
      if (s[i] == '(' && --depth == 0) {
        // "operator()" alone is a name, not a name with an empty list.
        const bool call_operator = std::string_view(s).substr(0, i).ends_with(
                                       "operator") &&
                                   i + 2 == s.size();
        if (!call_operator) s.resize(i);
        break;
      }
    }
  }
  // The return type that templates carry: everything up to the last space
  // outside brackets. Operator names hold brackets and spaces of their own.
  size_t name_start = 0;
  int depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (s.compare(i, 8, "operator") == 0 && (i == 0 || !IsIdentChar(s[i - 1])) &&
        (i + 8 == s.size() || !IsIdentChar(s[i + 8]))) {
      if (depth == 0 && i + 8 < s.size() && s[i + 8] == ' ') break;  // conversion
      i += 8;
      if (s.compare(i, 2, "()") == 0 || s.compare(i, 2, "[]") == 0) {
        ++i;
        continue;
      }
      while (i < s.size() && std::string_view("<>=!+-*/%^&|~,").find(s[i]) !=
                                 std::string_view::npos) {
        ++i;
      }
      // "operator< <int>": the blank only parts the operator from its
      // template arguments.
      if (i + 1 < s.size() && s[i] == ' ' && s[i + 1] == '<') ++i;
      --i;
      continue;
    }
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == '}' || c == ']') --depth;
    if (c == ' ' && depth == 0) name_start = i + 1;
  }
  return s.substr(name_start);
}

[[gnu::noinline]] std::string StackTrace(const void* caller_pc) {
  backtrace_state* state = State();
  if (state == nullptr) return {};
  std::vector<uintptr_t> pcs;
  pcs.reserve(32);
  backtrace_simple(state, 0, OnPc, IgnoreError, &pcs);

  // The unwinder reports each return address less one, so it falls inside the
  // call instruction; find the caller's frame by that.
  const auto ret = reinterpret_cast<uintptr_t>(caller_pc);
  size_t first = 0;
  for (size_t i = 0; i < pcs.size(); ++i) {
    if (pcs[i] + 1 == ret || pcs[i] == ret) {
      first = i;
      break;
    }
  }

  std::vector<Frame> frames;
  bool skipping = true;  // the logger's own inline methods at the caller
  const auto keep = [&](Frame& f) {
    if (skipping && StartsWith(f.function, "platform::log::Logger::")) return;
    skipping = false;
    frames.push_back(std::move(f));
  };
  for (size_t i = first; i < pcs.size(); ++i) {
    std::vector<Frame> at = FramesAt(state, pcs[i]);
    if (IsThreadStart(at.back().function)) {
      // The task's outermost frame: keep only what the compiler inlined of
      // the task's own code into the start-up function.
      for (size_t j = 0; j + 1 < at.size() && !IsLibraryHeader(at[j].file);
           ++j) {
        if (at[j].function == "operator()" && IsLibraryHeader(at[j + 1].file)) {
          at[j].function = NameCallOperator(at.back().function);
        }
        keep(at[j]);
      }
      break;
    }
    for (Frame& f : at) keep(f);
    if (!frames.empty() && frames.back().function == "main") break;
  }
  // Below the task's own function there can only be plumbing of the C++
  // library (std::function and the like) and the thread start-up code, which
  // the shared libraries do not name ("??"): neither is the task's code.
  while (frames.size() > 1 && (StartsWith(frames.back().function, "std::") ||
                               frames.back().function == "??")) {
    frames.pop_back();
  }

  std::string out;
  for (const Frame& f : frames) {
    if (!out.empty()) out.push_back('\n');
    out.append(f.function);
    out.append("\n\t");
    if (f.file.empty()) {
      out.append("??:0");
    } else {
      out.append(f.file);
      out.push_back(':');
      out.append(std::to_string(f.line));
    }
  }
  return out;
}

}  // namespace platform::log
