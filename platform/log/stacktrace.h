// Stack traces for log entries.
//
// A trace lists the frames of the calling thread, innermost first, starting at
// the frame that holds `caller_pc` (the return address of the logger's entry
// point; further frames of platform::log::Logger there, such as its inline
// methods, are passed over too, so the trace starts at the logger's caller)
// and ending before the
// thread's start-up machinery: for the main thread `main` is the last frame,
// for other threads the frames of the function the thread was started with
// are the last. Frames inlined by the compiler show as frames of their own.
//
// Each frame is two lines: the function's qualified name without its
// parameter list, then a tab, the source file's path, ":" and the line
// ("??:0" when the binary carries no line information for it). Frames are
// joined by line feeds, with none after the last. A frame nothing names (a
// stripped binary without its debug file, code of a shared library) shows
// in place of the name where its code is, for resolving later: the image's
// path, "+0x" and the address in the image ("/usr/bin/tool+0x41a2f3").
//
// A lambda's frame is named after the function the lambda was written in,
// that function's name as its own frame shows it, then "::" and a lambda
// mark: "ns::Fn::{lambda(int)#2}" (GCC) or "ns::Fn::$_0" (clang), the
// closure type's name as the compiler mangles it, where the binary records
// that type; "ns::Fn::{lambda}" where it does not (a lambda inlined into the
// function that wrote it).
//
// The program's own code is named from a table of its frames that the
// build made and put into its file (see platform/debuginfo/frame_table.h and
// trace_table_tool.cc), or, where that cannot tell, from its own debug
// information or the separate debug file installed for it (see
// platform/debuginfo/symbolizer.h). The file is found and opened on the
// first call, once per process, so a run that never asks for a trace never
// pays for it.
#ifndef PLATFORM_LOG_STACKTRACE_H_
#define PLATFORM_LOG_STACKTRACE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/debuginfo/symbolizer.h"

namespace platform::log {

std::string StackTrace(const void* caller_pc);

// Names the frames at one address (innermost first, as the debug
// information reader gives them, function names demangled) as a trace
// prints them: each by FrameName, and an inlined lambda, which the debug
// information names only "operator()", after the function that wrote it,
// as above. A frame nothing names keeps an empty name; `lambda` is
// cleared. Depends on nothing but the frames, so the build names the
// frames of its table with it (see trace_table_tool.cc).
void NameFrames(std::vector<debuginfo::SourceFrame>* frames);

// A demangled function name cut down to its qualified name: no return type,
// no parameter list, no trailing qualifiers, no ABI tags, no clone suffixes.
// "void ns::F<int>(int) const" -> "ns::F<int>".
std::string TrimFunctionName(std::string_view demangled);

// The name a frame is printed with: TrimFunctionName's, with every lambda
// named after the function that wrote it, as above (also where a closure
// type stands in template arguments):
// "ns::F(int) const::{lambda()#1}::operator()() const" -> "ns::F::{lambda()#1}".
std::string FrameName(std::string_view demangled);

}  // namespace platform::log

#endif  // PLATFORM_LOG_STACKTRACE_H_
