#include "platform/debuginfo/symbolizer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/unit.h"

namespace {

using platform::debuginfo::OpenRunningProgram;
using platform::debuginfo::ReadFile;
using platform::debuginfo::TempDir;
using platform::debuginfo::RunningProgram;
using platform::debuginfo::SourceFrame;
using platform::debuginfo::Symbolizer;

// A function with a call inlined into it, and one defined after it in the
// same unit.
[[gnu::always_inline]] inline int InlinedStep(int x) {
  asm volatile("");
  return x * 5;
}
[[gnu::noinline]] int WithInlinedCall(int x) {
  asm volatile("");
  return InlinedStep(x) + 1;
}
[[gnu::noinline]] int AlsoWithInlinedCall(int x) {
  asm volatile("");
  return InlinedStep(x) + 2;
}

[[gnu::noinline]] int KnownFunction(int x) {
  asm volatile("");
  return x + 1;
}

std::uint64_t FileAddress(const RunningProgram& p, const void* code) {
  return reinterpret_cast<std::uintptr_t>(code) - p.image.bias;
}

// The function named at the code's address, or "" when none is.
std::string NameAt(const RunningProgram& p, const void* code) {
  const std::uint64_t addr = FileAddress(p, code) + 4;
  const std::vector<std::vector<SourceFrame>> frames = p.file->FramesAt({addr});
  if (frames.size() != 1 || frames[0].empty()) return "";
  return frames[0].back().function;
}

TEST(OpenRunningProgramTest, NamesItsOwnCode) {
  const RunningProgram p = OpenRunningProgram();
  ASSERT_NE(p.file, nullptr);
  EXPECT_FALSE(p.file->BuildId().empty());
  EXPECT_TRUE(p.Contains(reinterpret_cast<std::uintptr_t>(&KnownFunction)));
  // The debug information names a function of internal linkage without its
  // scope; the symbol table has its full name.
  EXPECT_EQ(NameAt(p, reinterpret_cast<const void*>(&KnownFunction)),
            "_ZN12_GLOBAL__N_113KnownFunctionEi");
}

// Without /proc (a namespace with none mounted, a chroot) the path the
// program was started by still finds it.
TEST(OpenRunningProgramTest, FindsItselfWithoutProc) {
  const RunningProgram p = OpenRunningProgram("/nonexistent/proc/self/exe");
  ASSERT_NE(p.file, nullptr);
  EXPECT_EQ(p.file->BuildId(), OpenRunningProgram().file->BuildId());
  EXPECT_EQ(NameAt(p, reinterpret_cast<const void*>(&KnownFunction)),
            "_ZN12_GLOBAL__N_113KnownFunctionEi");
}

// Another binary in its place (replaced on disk, a stale path) is refused
// by its build ID, and the next candidate is taken.
TEST(OpenRunningProgramTest, RefusesAnotherBinary) {
  const auto other = Symbolizer::Open("/bin/sh");
  ASSERT_NE(other, nullptr);
  const RunningProgram own = OpenRunningProgram();
  ASSERT_NE(own.file, nullptr);
  ASSERT_NE(other->BuildId(), own.file->BuildId());
  const RunningProgram p = OpenRunningProgram("/bin/sh");
  ASSERT_NE(p.file, nullptr);
  EXPECT_EQ(p.file->BuildId(), own.file->BuildId());
}

// Output of `command` run by the shell.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// Without a build ID nothing tells one file from another: a program linked
// without one takes the file the kernel ran (/proc/self/exe) and never the
// path it was started by, which may name another file by now.
TEST(OpenRunningProgramTest, WithoutBuildIdTakesOnlyTheFileTheKernelRan) {
  const auto probe = platform::debuginfo::ElfFile::Open(NO_BUILD_ID_PROBE);
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(probe->build_id().empty());
  EXPECT_EQ(Shell(std::string(NO_BUILD_ID_PROBE) + " /proc/self/exe"), "found\n");
  EXPECT_EQ(Shell(std::string(NO_BUILD_ID_PROBE) + " /nonexistent/proc/self/exe"), "none\n");
}

// A damaged file (cut short, overwritten in places, not ELF at all) gives
// fewer answers, never a fault: the sanitizer builds check every read.
TEST(SymbolizerTest, DamagedFileGivesNoFault) {
  const RunningProgram p = OpenRunningProgram();
  ASSERT_NE(p.file, nullptr);
  const std::string image = ReadFile("/proc/self/exe");
  ASSERT_GT(image.size(), 4096u);
  const std::vector<std::uint64_t> addrs = {
      FileAddress(p, reinterpret_cast<const void*>(&KnownFunction)) + 4,
      FileAddress(p, reinterpret_cast<const void*>(&NameAt)) + 4, 0, ~std::uint64_t{0}};

  struct Damage {
    std::string name;
    std::string bytes;
  };
  std::vector<Damage> damages = {{"not-elf", "#!/bin/sh\necho hello\n"}, {"empty", ""}};
  for (int eighth : {1, 3, 4, 5, 6, 7}) {
    damages.push_back({"cut" + std::to_string(eighth), image.substr(0, image.size() * eighth / 8)});
    std::string scribbled = image;
    for (std::size_t at = image.size() * eighth / 8; at < scribbled.size(); at += 8191) {
      const std::size_t n = std::min<std::size_t>(64, scribbled.size() - at);
      scribbled.replace(at, n, n, '\xa5');
    }
    damages.push_back({"scribbled" + std::to_string(eighth), std::move(scribbled)});
  }
  TempDir dir;
  for (const Damage& d : damages) {
    const auto file = Symbolizer::Open(dir.Write(d.name, d.bytes).c_str());
    if (file == nullptr) continue;
    const std::vector<std::vector<SourceFrame>> frames = file->FramesAt(addrs);
    EXPECT_EQ(frames.size(), addrs.size()) << d.name;
  }
  // The whole file, for contrast, answers.
  const auto whole = Symbolizer::Open(dir.Write("whole", image).c_str());
  ASSERT_NE(whole, nullptr);
  const std::vector<std::vector<SourceFrame>> frames = whole->FramesAt(addrs);
  ASSERT_EQ(frames.size(), addrs.size());
  ASSERT_FALSE(frames[0].empty());
  EXPECT_EQ(frames[0].back().function, "_ZN12_GLOBAL__N_113KnownFunctionEi");
  EXPECT_TRUE(frames[2].empty());
  EXPECT_TRUE(frames[3].empty());
}

// An entry that cannot be read (its abbreviation code damaged) inside one
// function's entry costs the addresses sought in that function, not those
// in functions after it: the walk goes on from the damaged function's
// sibling link.
TEST(SymbolizerTest, DamagedEntryCostsOnlyItsOwnFunction) {
  namespace di = platform::debuginfo;
  const RunningProgram p = OpenRunningProgram();
  ASSERT_NE(p.file, nullptr);
  const std::string image = ReadFile("/proc/self/exe");
  TempDir dir;
  const std::string copy = dir.Write("copy", image);
  const auto elf = di::ElfFile::Open(copy.c_str());
  ASSERT_NE(elf, nullptr);
  const di::DebugSections s = di::DebugSections::Of(*elf);
  // For each function, an address inside its inlined call and the entries
  // there: the function's, then the call's.
  struct Site {
    std::uint64_t addr = 0;
    std::vector<di::Die> chain;
  };
  const auto site = [&](const void* code) {
    const std::uint64_t start = FileAddress(p, code);
    for (std::uint64_t a = start; a < start + 64; ++a) {
      const std::vector<std::optional<std::uint64_t>> unit = di::UnitsFor(s, {a});
      if (!unit[0]) break;
      const std::optional<di::Unit> u = di::Unit::At(s, *unit[0]);
      if (!u) break;
      std::vector<std::vector<di::Die>> chains = u->FunctionsAt({a});
      if (chains[0].size() >= 2) return Site{a, std::move(chains[0])};
    }
    return Site{};
  };
  Site first = site(reinterpret_cast<const void*>(&WithInlinedCall));
  Site second = site(reinterpret_cast<const void*>(&AlsoWithInlinedCall));
  ASSERT_GE(first.chain.size(), 2u);
  ASSERT_GE(second.chain.size(), 2u);
  // Compilers order the entries as they please.
  if (first.chain[0].offset > second.chain[0].offset) std::swap(first, second);
  if (!first.chain[0].sibling) GTEST_SKIP() << "this compiler writes no sibling links";
  // An abbreviation code no table has, where the first one's call starts.
  const std::string bad("\xff\xff\xff\x7f", 4);
  const int fd = open(copy.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bad.data(), bad.size(),
                   static_cast<off_t>(s.info.offset + first.chain[1].offset)),
            4);
  close(fd);

  const auto damaged = Symbolizer::Open(copy.c_str());
  ASSERT_NE(damaged, nullptr);
  const std::vector<std::vector<SourceFrame>> frames =
      damaged->FramesAt({first.addr, second.addr});
  ASSERT_EQ(frames.size(), 2u);
  // The second keeps its inlined call, which only its function entry tells.
  ASSERT_EQ(frames[1].size(), 2u);
  EXPECT_EQ(frames[1][0].function, "InlinedStep");  // no scope: internal linkage
  EXPECT_NE(frames[1][0].line, 0);
}

}  // namespace
