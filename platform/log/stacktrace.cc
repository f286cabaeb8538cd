#include "platform/log/stacktrace.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/image.h"
#include "platform/debuginfo/symbolizer.h"
#include "platform/debuginfo/unwind.h"

namespace platform::log {

namespace {

using debuginfo::RunningProgram;
using debuginfo::SourceFrame;
using debuginfo::Symbolizer;

constexpr std::size_t kMaxFrames = 128;

// Found and opened on first use, once per process: a run that logs no error
// never looks for its own file.
const RunningProgram& Program() {
  static const RunningProgram* const program =
      new RunningProgram(debuginfo::OpenRunningProgram());
  return *program;
}

// The program's file as a person would name it to a symbolizer later.
const std::string& ProgramPath() {
  static const std::string* const path = [] {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
      return new std::string(buf, static_cast<std::size_t>(n));
    }
    const auto* execfn = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    return new std::string(execfn != nullptr ? execfn : "??");
  }();
  return *path;
}

// Where the code at `pc` is, for a frame nothing names: its image's path and
// its address in that image ("/usr/bin/tool+0x41a2f3"), which a symbolizer
// that has the image's debug information can resolve later.
std::string AddressInImage(std::uintptr_t pc) {
  std::string image = "??";
  std::uintptr_t bias = 0;
  const RunningProgram& program = Program();
  if (program.Contains(pc)) {
    image = ProgramPath();
    bias = program.image.bias;
  } else {
    const std::vector<debuginfo::LoadedObject> objects = debuginfo::LoadedObjects();
    if (const debuginfo::LoadedObject* o = debuginfo::ObjectAt(objects, pc)) {
      if (!o->name.empty()) image = o->name;
      bias = o->bias;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uintptr_t v = pc - bias; hex.empty() || v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
  return image + "+0x" + hex;
}

struct Frame {
  bool unnamed = false;  // nothing names the code: `function` is its address
  std::string function;  // as printed
  std::string file;      // empty when unknown
  int line = 0;
};

// Closure types, as the compilers name them: GCC "{lambda(int)#1}", clang
// "$_0". The position of the "::" before the next one at or after `from`;
// npos when there is none.
size_t FindLambda(std::string_view s, size_t from) {
  for (size_t at = s.find("::", from); at != std::string_view::npos; at = s.find("::", at + 1)) {
    const std::string_view rest = s.substr(at + 2);
    if (rest.starts_with("{lambda")) return at;
    if (rest.starts_with("$_") && rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9') return at;
  }
  return std::string_view::npos;
}

// Where the closure type's name that starts at `at` (just past the "::")
// ends; npos when it is cut short.
size_t LambdaEnd(std::string_view s, size_t at) {
  if (s.substr(at).starts_with("$_")) {
    size_t end = at + 2;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    return end;
  }
  int depth = 0;
  for (size_t end = at; end < s.size(); ++end) {
    if (s[end] == '{' || s[end] == '(') ++depth;
    if ((s[end] == '}' || s[end] == ')') && --depth == 0) return end + 1;
  }
  return std::string_view::npos;
}

// Whether `s` ends with a closure type's name.
bool EndsWithLambda(std::string_view s) {
  if (s.ends_with("}")) return true;
  size_t digits = s.size();
  while (digits > 0 && s[digits - 1] >= '0' && s[digits - 1] <= '9') --digits;
  return digits < s.size() && s.substr(0, digits).ends_with("::$_");
}

constexpr std::string_view kCallOperator = "::operator()";

// Takes the parameter list and qualifiers off every function that holds a
// lambda, and the call operator between two lambdas:
// "ns::F(int) const::{lambda()#1}::operator()() const::{lambda(int)#1}"
//   -> "ns::F::{lambda()#1}::{lambda(int)#1}".
std::string CutLambdaScopes(std::string s) {
  for (size_t at = FindLambda(s, 0); at != std::string::npos; at = FindLambda(s, at + 2)) {
    size_t end = at;  // the holder's name and parameters end here
    for (bool again = true; again;) {
      again = false;
      for (std::string_view q : {" const", " volatile", " &&", " &"}) {
        if (std::string_view(s).substr(0, end).ends_with(q)) {
          end -= q.size();
          again = true;
        }
      }
    }
    if (end == 0 || s[end - 1] != ')') continue;
    int depth = 0;
    size_t open = end;
    while (open-- > 0) {
      if (s[open] == ')') ++depth;
      if (s[open] == '(' && --depth == 0) break;
    }
    if (open == std::string::npos) continue;
    // "operator()()": the name's own parentheses are not a parameter list.
    if (std::string_view(s).substr(0, open).ends_with("operator") &&
        s.compare(open, 2, "()") == 0 && open + 2 < end) {
      open += 2;
    }
    s.erase(open, at - open);
    at = open;
    const std::string_view before = std::string_view(s).substr(0, at);
    if (before.ends_with(kCallOperator) &&
        EndsWithLambda(before.substr(0, before.size() - kCallOperator.size()))) {
      s.erase(at - kCallOperator.size(), kCallOperator.size());
      at -= kCallOperator.size();
    }
  }
  return s;
}

// A lambda's call operator goes by its closure type's name:
// "ns::F::{lambda()#1}::operator()" -> "ns::F::{lambda()#1}".
std::string DropCallOperator(std::string s) {
  const size_t at = s.rfind(kCallOperator);
  if (at == std::string::npos || !EndsWithLambda(std::string_view(s).substr(0, at))) return s;
  const std::string_view rest = std::string_view(s).substr(at + kCallOperator.size());
  if (rest.empty() || (rest.front() == '<' && rest.back() == '>')) s.resize(at);
  return s;
}

// The first closure type in the template arguments of `demangled`, e.g.
// "ns::F()::{lambda()#1}" in "std::__invoke_impl<void, ns::F()::{lambda()#1}>(...)";
// empty when there is none.
std::string ClosureTypeIn(std::string_view demangled) {
  for (size_t at = FindLambda(demangled, 0); at != std::string_view::npos;
       at = FindLambda(demangled, at + 2)) {
    // Inside template arguments only: a lambda in the scope path is the
    // function itself (or a lambda holding it), not an argument.
    int angle = 0;
    for (size_t i = 0; i < at; ++i) {
      if (demangled[i] == '<') ++angle;
      if (demangled[i] == '>') --angle;
    }
    if (angle <= 0) continue;
    size_t start = at;
    int depth = 0;
    while (start > 0) {
      const char c = demangled[start - 1];
      if (c == ')' || c == '>' || c == ']' || c == '}') ++depth;
      if (c == '(' || c == '<' || c == '[' || c == '{') {
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
      --start;
    }
    while (start < at && demangled[start] == ' ') ++start;
    const size_t end = LambdaEnd(demangled, at + 2);
    if (end == std::string_view::npos) return {};
    return std::string(demangled.substr(start, end - start));
  }
  return {};
}

// Code of the C++ library's headers (std::__invoke and the like). Debug
// information names such functions without their scope, so their source
// file tells them apart.
bool IsLibraryHeader(std::string_view file) {
  return file.find("/include/c++/") != std::string_view::npos;
}

bool IsLibraryFrame(std::string_view function, std::string_view file) {
  return function.starts_with("std::") || function.starts_with("__gnu_cxx::") ||
         IsLibraryHeader(file);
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
  return f.starts_with("std::thread::") || f.starts_with("std::jthread::") ||
         f.starts_with("__asan::") || f.starts_with("__tsan::");
}

bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void NameFrames(std::vector<SourceFrame>* frames) {
  std::vector<std::string> raw(frames->size());
  for (size_t i = 0; i < frames->size(); ++i) {
    SourceFrame& f = (*frames)[i];
    raw[i] = std::move(f.function);
    f.function = raw[i].empty() ? std::string() : FrameName(raw[i]);
  }
  // A lambda the compiler inlined is named in the debug information only
  // "operator()". Name it after the function it was written in: a library
  // function it was handed to names the closure type in its template
  // arguments; otherwise the first function of ours around it wrote it.
  for (size_t j = frames->size(); j-- > 0;) {
    if (!(*frames)[j].lambda) continue;
    std::string name = "{lambda}";
    for (size_t k = j + 1; k < frames->size(); ++k) {
      const std::string closure = ClosureTypeIn(raw[k]);
      if (!closure.empty()) {
        name = FrameName(closure);
        break;
      }
      if (raw[k].empty()) break;  // nothing names the code around it
      const SourceFrame& outer = (*frames)[k];
      if (!IsLibraryFrame(outer.function, outer.file)) {
        name = outer.function + "::{lambda}";
        break;
      }
    }
    (*frames)[j].function = std::move(name);
  }
  for (SourceFrame& f : *frames) f.lambda = false;
}

std::string FrameName(std::string_view demangled) {
  return DropCallOperator(TrimFunctionName(CutLambdaScopes(std::string(demangled))));
}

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
    if (c == 'o' && s.compare(i, 8, "operator") == 0 && (i == 0 || !IsIdentChar(s[i - 1])) &&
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
  const std::vector<uintptr_t> pcs = debuginfo::CallerPcs(kMaxFrames);

  // Return addresses come one less, so each falls inside its call
  // instruction; find the caller's frame by that.
  const auto ret = reinterpret_cast<uintptr_t>(caller_pc);
  size_t first = 0;
  for (size_t i = 0; i < pcs.size(); ++i) {
    if (pcs[i] + 1 == ret || pcs[i] == ret) {
      first = i;
      break;
    }
  }

  // What the debug information says of every address, asked at once.
  const RunningProgram& program = Program();
  std::vector<std::uint64_t> addrs;  // of the pcs in the program's own code
  std::vector<size_t> index(pcs.size(), 0);
  for (size_t i = first; i < pcs.size(); ++i) {
    if (!program.Contains(pcs[i])) continue;
    index[i] = addrs.size();
    addrs.push_back(pcs[i] - program.image.bias);
  }
  std::vector<std::vector<SourceFrame>> found(addrs.size());
  // Whether the frames of found[k] are the final answer, names demangled.
  std::vector<bool> settled(addrs.size(), !program.file);
  // The reader's answers for addrs[ask[j]], named as traces print them,
  // into `found`.
  const auto read = [&](const std::vector<size_t>& ask, Symbolizer::Reach reach) {
    std::vector<std::uint64_t> ask_addrs;
    for (size_t k : ask) ask_addrs.push_back(addrs[k]);
    std::vector<std::vector<SourceFrame>> more =
        debuginfo::FinishedFrames(*program.file, ask_addrs, NameFrames, reach);
    for (size_t j = 0; j < ask.size(); ++j) found[ask[j]] = std::move(more[j]);
  };
  // The table the build made of the program's frames, named as traces print
  // them (see trace_table_tool.cc), answers for all but what a damaged table
  // cannot tell. The rest go to the reader: first
  // through the address ranges table alone, which finds every frame of the
  // program's own code in most builds; a frame that finds nothing so sends
  // it and the frames below it, once, through everything else.
  std::vector<size_t> ask;
  if (program.file && program.file->table()) {
    std::vector<std::optional<std::vector<SourceFrame>>> table =
        program.file->table()->FramesAt(addrs);
    for (size_t k = 0; k < addrs.size(); ++k) {
      if (table[k]) {
        found[k] = std::move(*table[k]);
        settled[k] = true;
      }
    }
  }
  for (size_t k = 0; k < addrs.size(); ++k) {
    if (!settled[k]) ask.push_back(k);
  }
  if (!ask.empty()) read(ask, Symbolizer::Reach::kIndexed);
  bool looked_everywhere = false;
  const auto source = [&](size_t i) {
    if (!program.Contains(pcs[i])) return std::vector<SourceFrame>();
    const size_t k = index[i];
    if (found[k].empty() && !settled[k] && !looked_everywhere) {
      looked_everywhere = true;
      std::vector<size_t> rest;
      for (size_t j = k; j < addrs.size(); ++j) {
        if (found[j].empty() && !settled[j]) rest.push_back(j);
      }
      read(rest, Symbolizer::Reach::kAll);
    }
    return std::move(found[k]);
  };

  std::vector<Frame> frames;
  bool skipping = true;  // the logger's own inline methods at the caller
  const auto keep = [&](Frame& f) {
    if (skipping && f.function.starts_with("platform::log::Logger::")) return;
    skipping = false;
    frames.push_back(std::move(f));
  };
  for (size_t i = first; i < pcs.size(); ++i) {
    std::vector<Frame> at;
    for (SourceFrame& sf : source(i)) {
      const bool unnamed = sf.function.empty();
      at.push_back({unnamed, unnamed ? AddressInImage(pcs[i]) : std::move(sf.function),
                    std::move(sf.file), sf.line});
    }
    if (at.empty()) at.push_back({true, AddressInImage(pcs[i]), "", 0});
    if (IsThreadStart(at.back().function)) {
      // The task's outermost frame: keep only what the compiler inlined of
      // the task's own code into the start-up function.
      for (size_t j = 0; j + 1 < at.size() && !IsLibraryHeader(at[j].file);
           ++j) {
        keep(at[j]);
      }
      break;
    }
    for (Frame& f : at) keep(f);
    if (!frames.empty() && frames.back().function == "main") break;
  }
  // Below the task's own function there can only be plumbing of the C++
  // library (std::function and the like) and the thread start-up code, which
  // the shared libraries do not name: neither is the task's code. Where
  // nothing at all is named (a stripped binary), every frame stays, each
  // with its address for resolving later.
  bool any_named = false;
  for (const Frame& f : frames) any_named = any_named || !f.unnamed;
  while (any_named && frames.size() > 1 &&
         (frames.back().function.starts_with("std::") || frames.back().unnamed)) {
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
