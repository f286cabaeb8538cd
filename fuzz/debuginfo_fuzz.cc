// Fuzz target for the debug-information reader and the table of frames a
// build makes with it: the input is cut into the debug sections (and a
// symbol table) of a small ELF file, the file is written to memory, and the
// symbolizer names a few addresses the input gives too; a table of frames
// is made of the file and asked for them, and so is a table the input gives
// whole. Whatever the bytes, every address gets its answer: no crash, no
// read outside the file, no leak (the sanitizers), no hang (libFuzzer's
// -timeout), and frames of the shape the symbolizer states.
//
// The input, in parts separated by kSeparator:
//   0      a flags byte (bit 0: only the units the address table lists),
//          then up to kMaxAddrs little-endian 64-bit addresses;
//   1..12  the sections of kSections, in that order;
//   13     the bytes of a table of frames.
// A part that is missing or empty leaves its section out of the file.
// fuzz/debuginfo_seeds.sh makes seeds of this shape from real programs.
//
// Built (CMake, FUZZ on) and run by fuzz/run.sh: clang and libFuzzer; gcc
// cannot build it.
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/debuginfo/frame_table.h"
#include "platform/debuginfo/symbolizer.h"

namespace {

using platform::debuginfo::FrameTable;
using platform::debuginfo::SourceFrame;
using platform::debuginfo::Symbolizer;

constexpr std::string_view kSeparator = "DSEC";
constexpr std::size_t kMaxAddrs = 8;

constexpr const char* kSections[] = {
    ".debug_info",     ".debug_abbrev",      ".debug_line",     ".debug_str",
    ".debug_line_str", ".debug_aranges",     ".debug_rnglists", ".debug_ranges",
    ".debug_addr",     ".debug_str_offsets", ".symtab",         ".strtab",
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "debuginfo_fuzz: %s\n", what.c_str());
  std::abort();
}

// A minimal ELF64 little-endian file that holds the given sections and
// nothing else: the header, the sections' bytes, their names, and the
// section headers. The reader needs no program headers, code or build ID.
std::string ElfImage(const std::vector<std::pair<std::string, std::string_view>>& sections) {
  std::string image(sizeof(Elf64_Ehdr), '\0');
  std::string names(1, '\0');
  std::vector<Elf64_Shdr> headers(1);  // the null section
  std::size_t strtab_index = 0;        // the symbol table's names, where present
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].first == ".strtab") strtab_index = i + 1;
  }
  for (const auto& [name, bytes] : sections) {
    image.resize((image.size() + 7) & ~std::size_t{7}, '\0');
    Elf64_Shdr sh{};
    sh.sh_name = static_cast<Elf64_Word>(names.size());
    sh.sh_type = SHT_PROGBITS;
    sh.sh_offset = image.size();
    sh.sh_size = bytes.size();
    sh.sh_addralign = 1;
    if (name == ".symtab") {
      sh.sh_type = SHT_SYMTAB;
      sh.sh_entsize = sizeof(Elf64_Sym);
      sh.sh_link = static_cast<Elf64_Word>(strtab_index);
      sh.sh_addralign = 8;
    } else if (name == ".strtab") {
      sh.sh_type = SHT_STRTAB;
    }
    names += name;
    names += '\0';
    image += bytes;
    headers.push_back(sh);
  }
  Elf64_Shdr shstrtab{};
  shstrtab.sh_name = static_cast<Elf64_Word>(names.size());
  names += ".shstrtab";
  names += '\0';
  shstrtab.sh_type = SHT_STRTAB;
  shstrtab.sh_offset = image.size();
  shstrtab.sh_size = names.size();
  shstrtab.sh_addralign = 1;
  image += names;
  headers.push_back(shstrtab);
  image.resize((image.size() + 7) & ~std::size_t{7}, '\0');

  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf64_Ehdr);
  eh.e_shoff = image.size();
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = static_cast<Elf64_Half>(headers.size());
  eh.e_shstrndx = static_cast<Elf64_Half>(headers.size() - 1);
  std::memcpy(image.data(), &eh, sizeof eh);
  image.append(reinterpret_cast<const char*>(headers.data()), headers.size() * sizeof(Elf64_Shdr));
  return image;
}

// The file the symbolizer opens: one file in memory, rewritten for each
// input, opened by its /proc/self/fd path as a file on disk would be.
int MemoryFile() {
  static const int fd = memfd_create("debuginfo_fuzz", MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed");
  return fd;
}

void Rewrite(int fd, std::string_view bytes) {
  if (ftruncate(fd, 0) != 0) Fail("ftruncate failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) Fail("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const std::size_t sep = input.find(kSeparator, at);
    parts.push_back(
        input.substr(at, sep == std::string_view::npos ? std::string_view::npos : sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + kSeparator.size();
  }
  const std::string_view control = parts[0];
  const bool indexed_only = !control.empty() && (control[0] & 1);
  std::vector<std::uint64_t> addrs;
  for (std::size_t at = 1; at + 8 <= control.size() && addrs.size() < kMaxAddrs; at += 8) {
    std::uint64_t a;
    std::memcpy(&a, control.data() + at, 8);
    addrs.push_back(a);
  }
  std::vector<std::pair<std::string, std::string_view>> sections;
  for (std::size_t i = 0; i < std::size(kSections) && i + 1 < parts.size(); ++i) {
    if (!parts[i + 1].empty()) sections.emplace_back(kSections[i], parts[i + 1]);
  }

  const int fd = MemoryFile();
  Rewrite(fd, ElfImage(sections));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // No build ID, so no separate debug file is looked for; the root is one
  // that cannot exist all the same.
  const std::unique_ptr<Symbolizer> symbolizer =
      Symbolizer::Open(path.c_str(), "/nonexistent/debuginfo_fuzz");
  if (symbolizer == nullptr) Fail("a well-formed ELF file did not open");
  const std::vector<std::vector<SourceFrame>> frames = symbolizer->FramesAt(
      addrs, indexed_only ? Symbolizer::Reach::kIndexed : Symbolizer::Reach::kAll);
  if (frames.size() != addrs.size()) Fail("not one answer per address");
  for (const std::vector<SourceFrame>& at : frames) {
    for (const SourceFrame& f : at) {
      if (f.file.empty() && f.line != 0) Fail("a line without a file");
    }
  }

  // A table of the file's frames, with small blocks, and one the input
  // gives.
  const std::string made = platform::debuginfo::BuildFrameTable(*symbolizer, 64);
  const std::string_view given =
      parts.size() > std::size(kSections) + 1 ? parts[std::size(kSections) + 1] : "";
  for (const std::string_view bytes : {std::string_view(made), given}) {
    const std::unique_ptr<FrameTable> table = FrameTable::Over(bytes);
    if (table == nullptr) {
      if (bytes.data() == made.data() && !made.empty()) Fail("a table made did not open");
      continue;
    }
    const auto answers = table->FramesAt(addrs);
    if (answers.size() != addrs.size()) Fail("not one answer per address from a table");
    if (bytes.data() != made.data()) continue;
    // A table made of the reader's answers keeps their shape.
    for (const auto& at : answers) {
      if (!at) continue;
      for (const SourceFrame& f : *at) {
        if (f.file.empty() && f.line != 0) Fail("a line without a file from a table");
      }
    }
  }
  return 0;
}
