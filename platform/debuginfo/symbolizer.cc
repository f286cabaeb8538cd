#include "platform/debuginfo/symbolizer.h"

#include <cxxabi.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/debuginfo/dwarf.h"
#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/line_program.h"

namespace platform::debuginfo {

namespace {

// Names a function entry: its linkage name, found on it or on the entries
// it completes (the abstract instance it is a copy of, the declaration it
// defines), else the first plain name on that path.
void NameOf(const DebugSections& s, const Unit& unit, const Die& die, SourceFrame* f) {
  std::optional<std::string> name;
  bool external = false;
  Die d = die;
  const Unit* in = &unit;
  std::optional<Unit> other;  // for references into another unit
  for (int hops = 0; hops < 8; ++hops) {
    if (d.linkage_name.kind != FormValue::kNone) {
      std::string text = in->Text(d.linkage_name);
      if (!text.empty()) {
        f->function = std::move(text);
        f->has_linkage_name = true;
        return;
      }
    }
    if (!name && d.name.kind != FormValue::kNone) {
      name = in->Text(d.name);
      external = d.external;
    }
    external = external || d.external;
    const std::optional<std::uint64_t> next = d.abstract_origin ? d.abstract_origin : d.declaration_of;
    if (!next) break;
    if (unit.Contains(*next)) {
      in = &unit;
    } else if (!other || !other->Contains(*next)) {
      // Another unit holds the entry: units follow one another.
      other.reset();
      ForEachUnitExtent(s, [&](std::uint64_t start, std::uint64_t end) {
        if (*next >= end) return true;
        if (*next >= start) other = Unit::At(s, start, 4096);
        return false;
      });
      if (!other || !other->Contains(*next)) break;
      in = &*other;
    }
    std::optional<Die> n = in->ReadDie(*next);
    if (!n) break;
    d = std::move(*n);
  }
  if (name && !name->empty()) {
    f->function = std::move(*name);
    // A call operator without a linkage name is a lambda's: the compilers
    // name every other member function in full.
    f->lambda = f->function.starts_with("operator()");
    // A function of external linkage without a linkage name has C linkage
    // (main, say): its plain name is its full name. `main` always has, also
    // where the compiler does not mark it external (clang, line tables only).
    f->has_linkage_name = external || f->function == "main";
  }
}

}  // namespace

std::string LinkTarget(const char* path) {
  char buf[4096];
  const ssize_t n = readlink(path, buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return path;
  std::string target(buf, static_cast<std::size_t>(n));
  if (target.starts_with("/")) return target;
  const std::string_view link(path);
  const std::size_t slash = link.rfind('/');
  return slash == std::string_view::npos ? target : std::string(link.substr(0, slash + 1)) + target;
}

bool SameFrame(const SourceFrame& x, const SourceFrame& y) {
  return x.function == y.function && x.lambda == y.lambda && x.file == y.file && x.line == y.line;
}

bool SameFrames(const std::vector<SourceFrame>& a, const std::vector<SourceFrame>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameFrame);
}

std::unique_ptr<Symbolizer> Symbolizer::Open(const char* path, std::string_view debug_root,
                                             RealPath real_path) {
  std::unique_ptr<ElfFile> file = ElfFile::Open(path);
  if (!file) return nullptr;
  std::unique_ptr<Symbolizer> sym(new Symbolizer());
  sym->file_ = std::move(file);
  const ElfFile* dwarf = sym->file_.get();
  sym->names_ = sym->file_.get();
  if (dwarf->Section(".debug_info").empty()) {
    sym->debug_file_ = OpenDebugFile(
        *sym->file_, real_path != nullptr ? real_path(path) : std::string(path), debug_root);
    if (sym->debug_file_) {
      dwarf = sym->debug_file_.get();
      if (!dwarf->Section(".symtab").empty() || sym->file_->Section(".symtab").empty()) {
        sym->names_ = dwarf;
      }
    }
  }
  sym->sections_ = DebugSections::Of(*dwarf);
  return sym;
}

Symbolizer::~Symbolizer() = default;

void Symbolizer::OpenTable() { table_ = FrameTable::Open(*file_); }

std::vector<std::uint64_t> Symbolizer::CodeBounds() const {
  std::vector<std::uint64_t> bounds = names_->FunctionSymbolBounds();
  // The address ranges table leads addresses to their units before the
  // units' own ranges do.
  const std::vector<std::uint64_t> listed = ArangesBounds(sections_);
  bounds.insert(bounds.end(), listed.begin(), listed.end());
  const auto add = [&](std::uint64_t start, std::uint64_t end) {
    bounds.push_back(start);
    bounds.push_back(end);
    return false;
  };
  ForEachUnitExtent(sections_, [&](std::uint64_t at, std::uint64_t) {
    if (std::optional<Unit> unit = Unit::At(sections_, at)) {
      const std::unique_ptr<ByteReader> ranges = unit->RangesReader();
      unit->AnyRange(*ranges, unit->root(), add);
      // Every entry in order, children after their parent.
      std::uint64_t next = 0;
      for (std::uint64_t entry = unit->root().offset; entry < unit->end(); entry = next) {
        bool null_entry = false;
        const std::optional<Die> d = unit->ReadDie(entry, &next, &null_entry);
        if (!d || next <= entry) break;
        if (!null_entry) unit->AnyRange(*ranges, *d, add);
      }
      if (unit->root().stmt_list) {
        const std::vector<std::uint64_t> rows = LineProgram::RowAddresses(
            sections_, *unit->root().stmt_list, unit->encoding().addr_size);
        bounds.insert(bounds.end(), rows.begin(), rows.end());
      }
    }
    return true;
  });
  return bounds;
}

std::vector<std::vector<SourceFrame>> Symbolizer::FramesAt(
    const std::vector<std::uint64_t>& addrs, Reach reach) const {
  const DebugSections s = sections_;  // with string windows of this lookup's own
  std::vector<std::vector<SourceFrame>> result(addrs.size());
  // Addresses by unit, so each unit is read once.
  std::vector<std::pair<std::uint64_t, std::vector<std::size_t>>> units;
  const std::vector<std::optional<std::uint64_t>> unit_of =
      UnitsFor(s, addrs, /*listed_only=*/reach == Reach::kIndexed);
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (!unit_of[i]) continue;
    auto it = std::find_if(units.begin(), units.end(),
                           [&](const auto& u) { return u.first == *unit_of[i]; });
    if (it == units.end()) it = units.insert(units.end(), {*unit_of[i], {}});
    it->second.push_back(i);
  }
  for (const auto& [unit_offset, indices] : units) {
    std::vector<std::uint64_t> unit_addrs;
    for (std::size_t i : indices) unit_addrs.push_back(addrs[i]);
    // The unit's entries first, then its line program: the unit (and its
    // window) is gone before the line program's is made.
    std::vector<std::vector<Die>> chains;
    std::optional<std::uint64_t> stmt_list;
    std::string comp_dir;
    std::uint8_t addr_size = 8;
    {
      std::optional<Unit> unit = Unit::At(s, unit_offset);
      if (!unit) continue;
      chains = unit->FunctionsAt(unit_addrs);
      for (std::size_t k = 0; k < indices.size(); ++k) {
        for (std::size_t i = chains[k].size(); i-- > 0;) {  // innermost first
          SourceFrame f;
          NameOf(s, *unit, chains[k][i], &f);
          result[indices[k]].push_back(std::move(f));
        }
      }
      stmt_list = unit->root().stmt_list;
      comp_dir = unit->Text(unit->root().comp_dir);
      addr_size = unit->encoding().addr_size;
    }
    LineProgram lines;
    if (!stmt_list || !lines.Run(s, *stmt_list, std::move(comp_dir), addr_size, unit_addrs)) {
      continue;
    }
    // Each frame's location is the call site recorded on the frame inside
    // it; the innermost one's is the line table's.
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::vector<Die>& chain = chains[k];
      std::vector<SourceFrame>& frames = result[indices[k]];
      // A row no function entry covers still tells the place, when it names one.
      if (frames.empty() && lines.Row(k) && !lines.Row(k)->file.empty()) frames.emplace_back();
      for (std::size_t j = 0; j < frames.size(); ++j) {
        SourceFrame& f = frames[j];
        if (j == 0) {
          if (lines.Row(k)) {
            f.file = lines.Row(k)->file;
            f.line = lines.Row(k)->line;
          }
        } else {
          const Die& inner = chain[chain.size() - j];  // the frame inside this one
          if (inner.has_call_file) {
            f.file = lines.FileName(inner.call_file);
            f.line = static_cast<int>(inner.call_line);
          }
        }
        if (f.file.empty()) f.line = 0;
      }
    }
  }

  // The symbol table names the function the code belongs to where the debug
  // information gives no full name, or no function at all. Reading the table
  // costs more than the debug information, so only then, once for all.
  std::vector<std::size_t> unnamed;
  std::vector<std::uint64_t> unnamed_addrs;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (reach == Reach::kIndexed && !unit_of[i]) continue;
    if (result[i].empty() || !result[i].back().has_linkage_name) {
      unnamed.push_back(i);
      unnamed_addrs.push_back(addrs[i]);
    }
  }
  if (!unnamed.empty()) {
    std::vector<std::string> symbols = names_->FunctionSymbols(unnamed_addrs);
    for (std::size_t k = 0; k < unnamed.size(); ++k) {
      if (symbols[k].empty()) continue;
      std::vector<SourceFrame>& frames = result[unnamed[k]];
      if (frames.empty()) frames.emplace_back();
      SourceFrame& f = frames.back();
      f.function = std::move(symbols[k]);
      f.has_linkage_name = true;
      f.lambda = false;
    }
  }
  // Entries that name nothing (damaged ones) give no answer either.
  for (std::vector<SourceFrame>& frames : result) {
    if (std::all_of(frames.begin(), frames.end(), [](const SourceFrame& f) {
          return f.function.empty() && f.file.empty();
        })) {
      frames.clear();
    }
  }
  return result;
}

std::string Demangle(const std::string& name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return name;
  std::string out(demangled);
  std::free(demangled);
  return out;
}

RunningProgram OpenRunningProgram(const char* proc_exe) {
  RunningProgram program;
  std::vector<LoadedObject> objects = LoadedObjects(/*program_only=*/true);
  if (objects.empty()) return program;
  program.image = std::move(objects.front());
  const char* candidates[] = {proc_exe, reinterpret_cast<const char*>(getauxval(AT_EXECFN))};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    if (candidates[i] == nullptr) continue;
    // A separate debug file lies beside the file the link leads to.
    std::unique_ptr<Symbolizer> file =
        Symbolizer::Open(candidates[i], "/usr/lib/debug", &LinkTarget);
    if (!file) continue;
    // Without a build ID nothing tells one file from another: only the file
    // the kernel ran is taken then.
    const bool same = program.image.build_id.empty()
                          ? i == 0 && file->BuildId().empty()
                          : file->BuildId() == program.image.build_id;
    if (same) {
      file->OpenTable();
      program.file = std::move(file);
      break;
    }
  }
  return program;
}

}  // namespace platform::debuginfo
