// Our debug-information reader against an independent one, llvm-symbolizer,
// on every call site of the fixture program in each flavour oracle.cmake
// builds it in, and of the tool itself. A call site is asked for at the last
// byte of its call instruction, the address a stack trace asks for a return
// address. Both readers must give the same frames: function (linkage name),
// file and line of each, innermost first. Columns are not compared: traces
// print none.
//
// The call sites asked are those inside the code ranges of the units that
// have debug information, as llvm-dwarfdump reads them: the code the
// binary's own sources produced. That leaves out the C library's code in
// the static binaries and the start-up files' code in all of them, which
// have no debug information: there both readers can only name the symbol,
// and asking for it at each of thousands of call sites would make the test
// many times slower for nothing the reader decodes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/elf_file.h"
#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/symbolizer.h"

extern char** environ;

namespace {

// One function at an address.
struct Frame {
  std::string function;  // linkage name, else the plain name; "" when unknown
  std::string file;      // "" when unknown
  int line = 0;

  bool operator==(const Frame&) const = default;
};
using Frames = std::vector<Frame>;  // innermost first

// What a stack trace learns from our reader about each of `addrs` (file
// addresses), kept to this one function so that the test follows the
// reader's interface by changing only it: the reader's frames, innermost
// first; one unnamed frame where the reader knows nothing. Nullopt when the
// reader cannot open the file.
std::optional<std::vector<Frames>> OurFrames(const std::string& path,
                                             const std::vector<std::uint64_t>& addrs) {
  const std::unique_ptr<platform::debuginfo::Symbolizer> reader =
      platform::debuginfo::Symbolizer::Open(path.c_str());
  if (reader == nullptr) return std::nullopt;
  std::vector<std::vector<platform::debuginfo::SourceFrame>> found = reader->FramesAt(addrs);
  found.resize(addrs.size());
  std::vector<Frames> out(addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) {
    for (platform::debuginfo::SourceFrame& f : found[i]) {
      out[i].push_back({std::move(f.function), std::move(f.file), f.line});
    }
    if (out[i].empty()) out[i].emplace_back();
  }
  return out;
}

// --- The oracle's side: llvm's tools, run once each per binary.

// Runs `argv` with `input` on its standard input and returns what it wrote
// to its standard output (its standard error goes to ours), or why that
// failed. The input goes through a file, not a pipe, so that neither side
// waits on the other with a full pipe.
std::expected<std::string, std::string> RunTool(const std::vector<std::string>& argv,
                                                std::string_view input = {}) {
  FILE* in = std::tmpfile();
  if (in == nullptr ||
      (!input.empty() && std::fwrite(input.data(), 1, input.size(), in) != input.size()) ||
      std::fflush(in) != 0 || lseek(fileno(in), 0, SEEK_SET) != 0) {
    if (in != nullptr) std::fclose(in);
    return std::unexpected(std::string("temporary file: ") + std::strerror(errno));
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::fclose(in);
    return std::unexpected(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fileno(in), 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::fclose(in);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return std::unexpected(argv[0] + ": " + std::strerror(spawned));
  }
  std::string text;
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = read(out[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.data(), static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(argv[0] + " failed (wait status " + std::to_string(status) + ")");
  }
  return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::uint64_t> Hex(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.empty() || s.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v << 4 | static_cast<std::uint64_t>(d);
  }
  return v;
}

// The names of the source file entries (STT_FILE symbols) in `llvm-objdump
// -t` output, whose lines for them are
// "0000000000000000 l    df *ABS*\t0000000000000000 a.cc".
std::set<std::string, std::less<>> ParseSourceFiles(std::string_view text) {
  std::set<std::string, std::less<>> files;
  for (std::string_view line : Lines(text)) {
    const size_t last = line.rfind(' ');
    if (line.find(" df *ABS*") != std::string_view::npos && last + 1 < line.size()) {
      files.insert(std::string(line.substr(last + 1)));
    }
  }
  return files;
}

// The address of every function symbol in `llvm-objdump -t` output, whose
// lines are "0000000000401136 g     F .text\t0000000000000012 _Z3foov".
std::map<std::string, std::uint64_t, std::less<>> ParseFunctionAddresses(std::string_view text) {
  std::map<std::string, std::uint64_t, std::less<>> addresses;
  for (std::string_view line : Lines(text)) {
    const size_t last = line.rfind(' ');
    if (line.size() < 26 || line.substr(16, 10).find('F') == std::string_view::npos ||
        last == std::string_view::npos || last + 1 >= line.size()) {
      continue;
    }
    std::uint64_t addr = 0;
    if (std::from_chars(line.data(), line.data() + 16, addr, 16).ec != std::errc()) continue;
    addresses.emplace(std::string(line.substr(last + 1)), addr);
  }
  return addresses;
}

// The last byte of every call instruction in `llvm-objdump -d` output,
// whose instruction lines are
// "  401105: e8 96 5e 01 00   \tcallq\t0x416fa0 <free>".
std::vector<std::uint64_t> ParseCallSites(std::string_view text) {
  std::vector<std::uint64_t> call_ends;
  for (std::string_view line : Lines(text)) {
    const size_t colon = line.find(':');
    const size_t tab = line.find('\t');
    if (!line.starts_with(' ') || colon == std::string_view::npos ||
        tab == std::string_view::npos || tab < colon) {
      continue;
    }
    size_t first = 0;
    while (line[first] == ' ') ++first;
    const std::optional<std::uint64_t> addr = Hex(line.substr(first, colon - first));
    if (!addr) continue;
    // The instruction's bytes, two hex digits each, before the tab.
    size_t length = 0;
    for (size_t i = colon + 1; i + 1 < tab; ++i) {
      if (line[i] != ' ' && line[i + 1] != ' ') {
        ++length;
        ++i;
      }
    }
    // The mnemonic, after any prefix ("notrack callq *%rax").
    std::string_view insn = line.substr(tab + 1);
    for (std::string_view prefix : {"notrack", "bnd", "data16", "rex64"}) {
      if (insn.starts_with(prefix) && insn.size() > prefix.size() &&
          (insn[prefix.size()] == ' ' || insn[prefix.size()] == '\t')) {
        insn.remove_prefix(prefix.size() + 1);
      }
    }
    const std::string_view mnemonic = insn.substr(0, insn.find_first_of(" \t"));
    if ((mnemonic != "call" && mnemonic != "callq") || length == 0) continue;
    // The calls a sanitizer adds to report a fault end the process in the
    // sanitizer's runtime, which prints a trace of its own: no trace of ours
    // holds their return addresses. They are two thirds of the call sites
    // of a sanitizer build, and asking for them would make the test there
    // several times slower for addresses no trace asks for.
    const size_t open = insn.find('<');
    const std::string_view callee =
        open == std::string_view::npos ? std::string_view() : insn.substr(open + 1);
    if (callee.starts_with("__asan_report_") ||
        (callee.starts_with("__ubsan_handle_") &&
         callee.substr(0, callee.find_first_of("@+>")).ends_with("_abort"))) {
      continue;
    }
    call_ends.push_back(*addr + length - 1);
  }
  return call_ends;
}

// The code ranges [low, high) of the units in `llvm-dwarfdump --debug-info
// -r 0` output, sorted and merged: each unit's DW_AT_ranges list, else its
// DW_AT_low_pc and DW_AT_high_pc (printed as an address).
std::vector<std::pair<std::uint64_t, std::uint64_t>> ParseUnitRanges(std::string_view text) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  std::optional<std::uint64_t> low, high;
  bool listed = false;  // the current unit gave a range list
  const auto end_unit = [&] {
    if (!listed && low && high && *low < *high) ranges.emplace_back(*low, *high);
    low.reset();
    high.reset();
    listed = false;
  };
  const auto value = [](std::string_view line) -> std::optional<std::uint64_t> {
    const size_t open = line.find('(');
    const size_t close = line.find(')', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    return Hex(line.substr(open + 1, close - open - 1));
  };
  for (std::string_view line : Lines(text)) {
    if (line.find(": Compile Unit:") != std::string_view::npos ||
        line.find(": Type Unit:") != std::string_view::npos) {
      end_unit();
      continue;
    }
    const size_t open = line.find("[0x");
    const size_t comma = line.find(", 0x", open);
    const size_t close = line.find(')', comma);
    if (open != std::string_view::npos && comma != std::string_view::npos &&
        close != std::string_view::npos) {
      const auto lo = Hex(line.substr(open + 1, comma - open - 1));
      const auto hi = Hex(line.substr(comma + 2, close - comma - 2));
      if (lo && hi && *lo < *hi) ranges.emplace_back(*lo, *hi);
      listed = true;
    } else if (line.find("DW_AT_low_pc") != std::string_view::npos) {
      low = value(line);
    } else if (line.find("DW_AT_high_pc") != std::string_view::npos) {
      high = value(line);
    }
  }
  end_unit();
  // Sorted, and overlapping or touching ranges merged, for lookups.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

// Reads llvm-symbolizer's answers in its LLVM style with --addresses: per
// address, the address, then a function line and a "file:line:column" line
// for each frame, then an empty line. Keyed by address.
std::map<std::uint64_t, Frames> ParseSymbolizer(std::string_view text) {
  std::map<std::uint64_t, Frames> answers;
  Frames* current = nullptr;
  std::optional<std::string_view> function;
  for (std::string_view line : Lines(text)) {
    if (line.empty()) {
      current = nullptr;
      continue;
    }
    if (current == nullptr) {
      const std::optional<std::uint64_t> addr = Hex(line);
      if (addr) current = &answers[*addr];
      function.reset();
      continue;
    }
    if (!function) {
      function = line;
      continue;
    }
    Frame f;
    f.function = *function == "??" ? "" : std::string(*function);
    function.reset();
    std::string_view loc = line;
    if (const size_t d = loc.find(" (discriminator "); d != std::string_view::npos) {
      loc = loc.substr(0, d);
    }
    const size_t col = loc.rfind(':');
    const size_t ln = col == std::string_view::npos ? col : loc.rfind(':', col - 1);
    if (ln != std::string_view::npos) {
      f.file = std::string(loc.substr(0, ln));
      f.line = std::atoi(std::string(loc.substr(ln + 1, col - ln - 1)).c_str());
    }
    if (f.file == "??") f.file.clear();
    current->push_back(std::move(f));
  }
  return answers;
}

// --- Comparing.

// Differences between the two readers' answers that are differences of
// convention, not errors. Each is counted and reported, and none applies
// beyond the frame and the field it names. (No call site of these binaries
// falls on a line table row of line 0, so there is no allowance for such
// rows: should one appear, both readers must still agree on it.)
enum Allowance {
  // The outermost frame in a copy GCC made of a function (".constprop.0",
  // ".isra.0", ".part.0", or ".cold", the part it moved away from the hot
  // code): the copy's debug entry is the source function's, with its linkage
  // name, which is what we give; llvm names the frame from the symbol table,
  // the copy's own symbol. A trace drops these suffixes when it prints the
  // name ("[clone .cold]"), so both print the same.
  kCopyName,
  // The outermost frame in a constructor or destructor: the debug entry
  // names one of its variants (complete or base object, "C1" or "C2"), the
  // symbol table another when the compiler emitted them as separate copies
  // of one body. Both demangle to the same text, which is what a trace
  // prints.
  kVariant,
  // The outermost frame where the line table has no row (GCC leaves some of
  // the landing pads it moves into ".cold" parts without one): llvm then
  // gives the name of the symbol table's source file entry (the file's name
  // without its folder) and line 0. We give no file: that name cannot be
  // told apart from another file of the same name.
  kFileSymbol,
  // The outermost frame in code the compiler or linker shares between
  // functions whose code came out the same (identical code folding, as
  // -Os does for two instantiations of one template): the debug entry names
  // one of them, the symbol table another, and both symbols lie at the same
  // address. Either name is a true name of the code.
  kAlias,
  kAllowanceCount,
};
constexpr const char* kAllowanceNames[] = {"copy names", "variants", "file symbols",
                                           "aliases"};

// `symbol` less GCC's suffixes for a copy of a function (".isra.0",
// ".constprop.1.isra.0", ".cold"); the same when it has none.
std::string_view WithoutCopySuffix(std::string_view symbol) {
  for (size_t dot = symbol.find('.'); dot != std::string_view::npos;
       dot = symbol.find('.', dot + 1)) {
    std::string_view rest = symbol.substr(dot);
    while (!rest.empty()) {
      if (rest == ".cold") {
        rest = {};
        break;
      }
      bool matched = false;
      for (std::string_view kind : {".constprop.", ".isra.", ".part.", ".cold."}) {
        if (!rest.starts_with(kind)) continue;
        size_t end = kind.size();
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
        if (end == kind.size()) continue;
        rest.remove_prefix(end);
        matched = true;
        break;
      }
      if (!matched) break;
    }
    if (rest.empty()) return symbol.substr(0, dot);
  }
  return symbol;
}


// Whether `ours` and `llvm`, the frames at one address, agree; `allowed`
// gets the allowances that made them agree.
bool Agree(const Frames& ours, const Frames& llvm,
           const std::set<std::string, std::less<>>& source_files,
           const std::map<std::string, std::uint64_t, std::less<>>& functions,
           std::set<Allowance>& allowed) {
  if (ours.size() != llvm.size()) return false;
  for (size_t i = 0; i < ours.size(); ++i) {
    const Frame& o = ours[i];
    const Frame& l = llvm[i];
    // Only the outermost frame is named from the symbol table.
    const bool outermost = i + 1 == ours.size();
    if (o.file != l.file || o.line != l.line) {
      if (outermost && o.file.empty() && o.line == 0 && l.line == 0 &&
          source_files.contains(l.file)) {
        allowed.insert(kFileSymbol);
      } else {
        return false;
      }
    }
    if (o.function == l.function) continue;
    if (!outermost || o.function.empty()) return false;
    const std::string base(WithoutCopySuffix(l.function));
    if (base.size() != l.function.size()) allowed.insert(kCopyName);
    if (base == o.function) continue;
    const auto mine = functions.find(o.function);
    const auto theirs = functions.find(l.function);
    if (mine != functions.end() && theirs != functions.end() &&
        mine->second == theirs->second) {
      allowed.insert(kAlias);
      continue;
    }
    if (!o.function.starts_with("_Z") ||
        platform::debuginfo::Demangle(base) != platform::debuginfo::Demangle(o.function)) {
      return false;
    }
    allowed.insert(kVariant);
  }
  return true;
}

std::string Describe(const Frames& frames) {
  std::string s;
  for (const Frame& f : frames) {
    if (!s.empty()) s += " | ";
    s += f.function.empty() ? "??" : f.function;
    s += " at ";
    s += f.file.empty() ? "??" : f.file;
    s += ":" + std::to_string(f.line);
  }
  return s;
}

std::string ToHex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Where the table of frames made from the file (see frame_table.h), with
// small blocks so that lookups cross many, answers `addrs` otherwise than
// the reader does: the first few, described; empty when nowhere.
std::string TableDisagreements(const std::string& path, const std::vector<std::uint64_t>& addrs) {
  const std::unique_ptr<platform::debuginfo::Symbolizer> reader =
      platform::debuginfo::Symbolizer::Open(path.c_str());
  if (reader == nullptr) return "cannot open " + path;
  const std::string bytes = platform::debuginfo::BuildFrameTable(*reader, 256);
  const std::unique_ptr<platform::debuginfo::FrameTable> table =
      platform::debuginfo::FrameTable::Over(bytes);
  if (table == nullptr) return "cannot read the table made of " + path;
  const platform::debuginfo::TableDifferences d = platform::debuginfo::CompareTable(
      addrs, table->FramesAt(addrs), platform::debuginfo::FinishedFrames(*reader, addrs));
  if (d.untold == 0 && d.wrong == 0) return "";
  return std::to_string(d.untold) + " untold, " + std::to_string(d.wrong) + " wrong of " +
         std::to_string(addrs.size()) + d.report;
}

// --- The table.

struct Binary {
  const char* name;     // the flavour, as the test is named
  const char* path;     // empty when it could not be built
  const char* missing;  // why not
  bool fixture;         // oracle_fixture.cc, rather than the tool
};

const Binary kBinaries[] = {
#define ORACLE_FIXTURE(name, path, missing) {name, path, missing, true},
#include "oracle_fixtures.inc"
#undef ORACLE_FIXTURE
    {"tool", ORACLE_TOOL_BINARY, "", false},
};

// Functions of the fixture, by a part of their linkage names, that hold a
// call site in every flavour. Were one optimised away, the test would pass
// without trying what that function is there for.
constexpr std::string_view kFixtureKinds[] = {
    "InAnonymous", "InNamespace", "Counter3Add",     "AlwaysInlined", "SmallStatic",
    "ZZ7Lambdasv", "ZZ6Blocksi",  "ZZ10LocalClassv", "Rare",          "main",
};

// Names the flavour in gtest's messages, in place of the struct's bytes.
void PrintTo(const Binary& b, std::ostream* os) { *os << b.name; }

bool Required() {
  const char* v = std::getenv("PELLUCOR_REQUIRE_ORACLE");
  return v != nullptr && std::string_view(v) == "1";
}

class DebugInfoOracleTest : public testing::TestWithParam<Binary> {};

TEST_P(DebugInfoOracleTest, AgreesWithLlvmSymbolizer) {
  const Binary& b = GetParam();
  std::string missing = b.missing;
  for (const auto& [tool, path] :
       {std::pair{"llvm-objdump", ORACLE_OBJDUMP}, std::pair{"llvm-dwarfdump", ORACLE_DWARFDUMP},
        std::pair{"llvm-symbolizer", ORACLE_SYMBOLIZER}}) {
    if (missing.empty() && std::string_view(path).empty()) {
      missing = std::string("no ") + tool + " found";
    }
  }
  if (!missing.empty()) {
    if (Required()) FAIL() << missing << " (PELLUCOR_REQUIRE_ORACLE=1)";
    GTEST_SKIP() << missing;
  }

  const auto units = RunTool({ORACLE_DWARFDUMP, "--debug-info", "-r", "0", b.path});
  ASSERT_TRUE(units.has_value()) << units.error();
  const auto ranges = ParseUnitRanges(*units);
  ASSERT_FALSE(ranges.empty()) << b.path << ": no unit with code";
  // Only the span of those units is disassembled: in a static binary the
  // rest is the C library's, and disassembling it would take most of the
  // test's time.
  std::uint64_t low = UINT64_MAX, high = 0;
  for (const auto& [l, h] : ranges) {
    low = std::min(low, l);
    high = std::max(high, h);
  }
  const auto dis = RunTool({ORACLE_OBJDUMP, "-d", "--start-address=" + ToHex(low),
                            "--stop-address=" + ToHex(high), b.path});
  ASSERT_TRUE(dis.has_value()) << dis.error();
  const auto syms = RunTool({ORACLE_OBJDUMP, "-t", b.path});
  ASSERT_TRUE(syms.has_value()) << syms.error();
  const std::set<std::string, std::less<>> source_files = ParseSourceFiles(*syms);
  const std::map<std::string, std::uint64_t, std::less<>> functions =
      ParseFunctionAddresses(*syms);

  std::vector<std::uint64_t> addrs;
  for (std::uint64_t a : ParseCallSites(*dis)) {
    // The last range starting at or before `a`: ranges are sorted, merged.
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), a,
                                        [](std::uint64_t v, const auto& r) { return v < r.first; });
    if (after != ranges.begin() && a < std::prev(after)->second) addrs.push_back(a);
  }
  ASSERT_FALSE(addrs.empty()) << b.path << ": no call sites found";

  std::string questions;
  for (std::uint64_t a : addrs) questions += ToHex(a) + "\n";
  const auto answers =
      RunTool({ORACLE_SYMBOLIZER, std::string("--obj=") + b.path, "--functions=linkage",
               "--no-demangle", "--inlines", "--output-style=LLVM", "--addresses"},
              questions);
  ASSERT_TRUE(answers.has_value()) << answers.error();
  const std::map<std::uint64_t, Frames> llvm = ParseSymbolizer(*answers);

  const std::optional<std::vector<Frames>> ours = OurFrames(b.path, addrs);
  ASSERT_TRUE(ours.has_value()) << "our reader cannot open " << b.path;
  ASSERT_EQ(ours->size(), addrs.size());

  std::array<size_t, kAllowanceCount> allowed_counts{};
  std::set<std::string, std::less<>> llvm_functions;
  size_t mismatches = 0;
  std::string report;
  for (size_t i = 0; i < addrs.size(); ++i) {
    const auto it = llvm.find(addrs[i]);
    ASSERT_NE(it, llvm.end()) << "llvm-symbolizer gave no answer for " << ToHex(addrs[i]);
    for (const Frame& f : it->second) llvm_functions.insert(f.function);
    std::set<Allowance> allowed;
    if (Agree((*ours)[i], it->second, source_files, functions, allowed)) {
      for (Allowance a : allowed) ++allowed_counts[a];
      continue;
    }
    if (++mismatches <= 10) {
      report += "\n  " + ToHex(addrs[i]) + "\n    ours: " + Describe((*ours)[i]) +
                "\n    llvm: " + Describe(it->second);
    }
  }
  std::string summary = std::string(b.name) + ": " + std::to_string(addrs.size()) +
                        " call sites, " + std::to_string(mismatches) + " mismatches";
  for (int a = 0; a < kAllowanceCount; ++a) {
    summary += std::string(", ") + kAllowanceNames[a] + " " + std::to_string(allowed_counts[a]);
  }
  std::printf("%s\n", summary.c_str());
  EXPECT_EQ(mismatches, 0u) << "the first ones:" << report;
  // The table of frames a build makes of the same file says what the reader
  // says, at every call site.
  EXPECT_EQ(TableDisagreements(b.path, addrs), "");

  if (b.fixture) {
    for (std::string_view kind : kFixtureKinds) {
      bool seen = false;
      for (const std::string& f : llvm_functions) seen = seen || f.find(kind) != std::string::npos;
      EXPECT_TRUE(seen) << "no call site in a function named like " << kind;
    }
  }
}

// Where the address ranges table lists less of a unit than the unit's own
// ranges hold, the reader's answer changes where the listed range ends:
// the table of frames must change there too. The fixture has one unit, so
// nothing else lists the range cut off.
TEST(DebugInfoTableTest, FollowsAShortenedAddressRangesTable) {
  const Binary& b = kBinaries[0];
  if (std::string_view(b.path).empty()) {
    if (Required()) FAIL() << b.missing << " (PELLUCOR_REQUIRE_ORACLE=1)";
    GTEST_SKIP() << b.missing;
  }
  const platform::debuginfo::TempDir dir;
  const std::string copy = dir.Write("fixture", platform::debuginfo::ReadFile(b.path));
  std::uint64_t start = 0, length = 0, at = 0;
  {
    const std::unique_ptr<platform::debuginfo::ElfFile> elf =
        platform::debuginfo::ElfFile::Open(copy.c_str());
    ASSERT_NE(elf, nullptr);
    const platform::debuginfo::FileRange aranges = elf->Section(".debug_aranges");
    // Its longest range (32-bit DWARF, 8-byte addresses: a header of 12
    // bytes padded to 16), cut to half its length.
    for (std::uint64_t tuple = 16; tuple + 16 <= aranges.size; tuple += 16) {
      std::uint64_t s = 0, l = 0;
      ASSERT_EQ(aranges.ReadInto(tuple, 8, &s), 8u);
      ASSERT_EQ(aranges.ReadInto(tuple + 8, 8, &l), 8u);
      if (s == 0 && l == 0) break;
      if (l > length) {
        start = s;
        length = l;
        at = aranges.offset + tuple + 8;
      }
    }
    ASSERT_GT(length, 16u) << b.path;
  }
  const std::uint64_t half = length / 2 + 1;
  const int fd = ::open(copy.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &half, 8, static_cast<off_t>(at)), 8);
  ::close(fd);
  std::vector<std::uint64_t> addrs;
  for (std::uint64_t a = start; a < start + length; ++a) addrs.push_back(a);
  EXPECT_EQ(TableDisagreements(copy, addrs), "");
}

INSTANTIATE_TEST_SUITE_P(Flavours, DebugInfoOracleTest, testing::ValuesIn(kBinaries),
                         [](const testing::TestParamInfo<Binary>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
