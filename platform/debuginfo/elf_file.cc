/*
 * Opens a 64-bit little-endian ELF file, reads its section headers and section names in as few
 * reads as it can, and keeps each section as a FileRange on the descriptor it holds open. The
 * debug link name and the build ID are found while opening, so later calls need no further reads
 * for them. Find, Section and Compressed look sections up by name, and Section gives an empty
 * range for a compressed one. ForEachFunctionSymbol walks the full symbol table, or else the
 * dynamic one, and both FunctionSymbols and FunctionSymbolBounds are built on it. OpenDebugFile
 * uses the build ID and the debug link to find a separate debug file for a stripped binary.
 */
#include "platform/debuginfo/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace platform::debuginfo {

std::unique_ptr<ElfFile> ElfFile::Open(const char* path) {
  // The ElfFile owns the descriptor from here on, so every early nullptr return closes it.
  std::unique_ptr<ElfFile> file(new ElfFile());
  file->fd_.Reset(::open(path, O_RDONLY | O_CLOEXEC));
  const int fd = file->fd_.get();
  if (fd < 0) return nullptr;
  struct stat st;
  // Only regular files are accepted, so the size taken from fstat bounds every later range.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const FileRange whole{fd, 0, static_cast<std::uint64_t>(st.st_size)};

  // The header, and with it the notes linkers put right after the program
  // headers (the build ID among them).
  char start[1024];
  // Short files fill only part of the buffer; start_size records how many bytes are valid, for the
  // header check and for the note lookup below.
  const std::size_t start_size = whole.ReadInto(0, sizeof start, start);
  Elf64_Ehdr eh;
  if (start_size < sizeof eh) return nullptr;
  std::memcpy(&eh, start, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
      eh.e_shoff == 0 || eh.e_shoff >= whole.size) {
    return nullptr;
  }
  std::uint64_t count = eh.e_shnum;
  std::uint64_t names_index = eh.e_shstrndx;
  if (count == 0 || names_index == SHN_XINDEX) {
    // Too many sections for the header's fields: the first section header
    // holds the true numbers.
    Elf64_Shdr first;
    if (whole.ReadInto(eh.e_shoff, sizeof first, &first) != sizeof first) return nullptr;
    if (count == 0) count = first.sh_size;
    if (names_index == SHN_XINDEX) names_index = first.sh_link;
  }
  // A damaged header may claim any count: no more than the file holds.
  count = std::min<std::uint64_t>(count, (whole.size - eh.e_shoff) / sizeof(Elf64_Shdr));
  if (count == 0 || names_index >= count) return nullptr;
  // The section headers, with the bytes just before them, where linkers put
  // the section names.
  std::vector<Elf64_Shdr> shdrs(count);
  const std::size_t bytes = count * sizeof(Elf64_Shdr);
  // Up to 1024 bytes before the headers are read in the same call, so that a name table placed
  // there needs no read of its own.
  const std::uint64_t lead = std::min<std::uint64_t>(eh.e_shoff, 1024);
  const std::string tail = whole.Read(eh.e_shoff - lead, lead + bytes);
  if (tail.size() != lead + bytes) return nullptr;
  std::memcpy(shdrs.data(), tail.data() + lead, bytes);

  // SHT_NOBITS sections have no bytes in the file, and sections that run past the end are refused;
  // comparing size against the remaining length avoids overflowing offset plus size.
  const auto range = [&](const Elf64_Shdr& sh) -> FileRange {
    if (sh.sh_type == SHT_NOBITS || sh.sh_offset > whole.size ||
        whole.size - sh.sh_offset < sh.sh_size) {
      return {};
    }
    return FileRange{fd, sh.sh_offset, sh.sh_size};
  };
  // The section names, read at once (a few hundred bytes in any binary).
  const FileRange names_range = range(shdrs[names_index]);
  if (names_range.size > (1u << 20)) return nullptr;
  const std::uint64_t tail_start = eh.e_shoff - lead;
  // Example: e_shoff 5000 gives lead 1024 and tail_start 3976; a table at 4500 of size 200 ends at
  // 524 + 200 <= 1024 and is taken from tail.
  const std::string names =
      names_range.offset >= tail_start && names_range.offset - tail_start + names_range.size <= lead
          ? tail.substr(names_range.offset - tail_start, names_range.size)
          : names_range.Read(0, names_range.size);
  file->sections_.reserve(count);
  for (const Elf64_Shdr& sh : shdrs) {
    SectionHeader h;
    // A name offset past the table leaves the name empty; c_str ends each name at its NUL.
    if (sh.sh_name < names.size()) h.name = names.c_str() + sh.sh_name;
    h.type = sh.sh_type;
    h.flags = sh.sh_flags;
    h.link = sh.sh_link;
    h.entsize = sh.sh_entsize;
    h.range = range(sh);
    // A compressed link section is skipped because its bytes would not be the file name.
    if (h.name == ".gnu_debuglink" && !(h.flags & SHF_COMPRESSED)) {
      file->debuglink_ = h.range.String(0);  // then a CRC, which the build ID makes unneeded
    }
    file->sections_.push_back(std::move(h));
  }
  // The build ID: in the note section linkers name for it, else in any.
  const SectionHeader* named = file->Find(".note.gnu.build-id");
  // Index 0 tries the specially named note first, then every section in order, skipping that one
  // again; the loop stops at the first build ID found.
  for (std::size_t i = 0; i <= file->sections_.size() && file->build_id_.empty(); ++i) {
    const SectionHeader* h = i == 0 ? named : &file->sections_[i - 1];
    if (h == nullptr || h->type != SHT_NOTE || h->range.size > 4096 || (h->flags & SHF_COMPRESSED) ||
        (i > 0 && h == named)) {
      continue;
    }
    // A note that lies inside the first bytes already read is parsed from them, which avoids
    // another read.
    const std::string_view at_start =
        h->range.offset <= start_size && h->range.size <= start_size - h->range.offset
            ? std::string_view(start + h->range.offset, h->range.size)
            : std::string_view();
    file->build_id_ = at_start.empty() ? BuildIdInNotes(h->range.Read(0, h->range.size))
                                       : BuildIdInNotes(at_start);
  }
  return file;
}

const ElfFile::SectionHeader* ElfFile::Find(std::string_view name) const {
  for (const SectionHeader& h : sections_) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

FileRange ElfFile::Section(std::string_view name) const {
  const SectionHeader* h = Find(name);
  // Compressed sections give an empty range so callers never parse their bytes as raw; Compressed
  // tells them apart from absent ones.
  if (h == nullptr || (h->flags & SHF_COMPRESSED)) return {};
  return h->range;
}

bool ElfFile::Compressed(std::string_view name) const {
  const SectionHeader* h = Find(name);
  return h != nullptr && (h->flags & SHF_COMPRESSED);
}

template <typename Fn>
const ElfFile::SectionHeader* ElfFile::ForEachFunctionSymbol(Fn fn) const {
  const SectionHeader* table = nullptr;
  // The dynamic table is used only when no usable full table exists; usable means whole Elf64_Sym
  // entries and a link to an existing section.
  for (std::uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
    for (const SectionHeader& h : sections_) {
      if (h.type == type && h.entsize == sizeof(Elf64_Sym) && h.link < sections_.size() &&
          !(h.flags & SHF_COMPRESSED)) {
        table = &h;
        break;
      }
    }
    if (table != nullptr) break;
  }
  if (table == nullptr) return nullptr;
  ByteReader r(table->range, 0, UINT64_MAX, 16384);
  while (r.left() >= sizeof(Elf64_Sym)) {
    Elf64_Sym sym;
    const auto [p, lim] = r.Window(sizeof sym);
    // The loop stops as soon as the reader fails or fewer bytes than one whole symbol are
    // available.
    if (r.failed() || static_cast<std::size_t>(lim - p) < sizeof sym) break;
    std::memcpy(&sym, p, sizeof sym);
    r.Advance(p + sizeof sym);
    const int type = ELF64_ST_TYPE(sym.st_info);
    // Only defined function and indirect-function symbols with a nonzero size are passed on.
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF ||
        sym.st_size == 0) {
      continue;
    }
    fn(sym.st_value, sym.st_size, sym.st_name);
  }
  // The linked section is the string table in which each st_name is resolved.
  return &sections_[table->link];
}

std::vector<std::string> ElfFile::FunctionSymbols(const std::vector<std::uint64_t>& addrs) const {
  std::vector<std::string> names(addrs.size());
  if (addrs.empty()) return names;
  // The addresses in ascending order: each symbol finds those it holds by
  // a binary search.
  std::vector<std::size_t> order(addrs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return addrs[x] < addrs[y]; });
  // The best symbol so far for each address: its extent's size and name's
  // offset in the string table.
  struct Best {
    bool found = false;
    std::uint64_t size = 0;
    std::uint32_t name = 0;
  };
  std::vector<Best> best(addrs.size());
  const SectionHeader* strings =
      ForEachFunctionSymbol([&](std::uint64_t start, std::uint64_t size, std::uint32_t name) {
        // lower_bound finds the first address at or above start; the unsigned test addrs - start <
        // size keeps those in [start, start+size). Example: for start 0x1000 and size 0x20, 0x1010
        // is kept and 0x1020 is not.
        for (auto it = std::lower_bound(order.begin(), order.end(), start,
                                        [&](std::size_t i, std::uint64_t v) { return addrs[i] < v; });
             it != order.end() && addrs[*it] - start < size; ++it) {
          Best& b = best[*it];
          // The smallest enclosing symbol wins, and on equal sizes the first one seen stays.
          if (!b.found || size < b.size) b = {true, size, name};
        }
      });
  // With no symbol table, every name stays empty.
  if (strings == nullptr) return names;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    if (best[i].found) names[i] = strings->range.String(best[i].name);
  }
  return names;
}

std::vector<std::uint64_t> ElfFile::FunctionSymbolBounds() const {
  std::vector<std::uint64_t> bounds;
  ForEachFunctionSymbol([&](std::uint64_t start, std::uint64_t size, std::uint32_t) {
    // Each symbol adds its start and then its end, in table order, unsorted; pairs may overlap or
    // repeat.
    bounds.push_back(start);
    bounds.push_back(start + size);
  });
  return bounds;
}

std::string_view BuildIdInNotes(std::string_view notes) {
  // Each note: name size, descriptor size, type, then both, 4-aligned.
  ByteReader r(notes);
  while (r.left() >= 12) {
    const std::uint32_t namesz = r.U32();
    const std::uint32_t descsz = r.U32();
    const std::uint32_t type = r.U32();
    // Rounds up to 4 in 64 bits so that sizes near 2^32 cannot wrap: 4 stays 4 and 5 becomes 8.
    const std::uint64_t name_len = (std::uint64_t{namesz} + 3) & ~std::uint64_t{3};
    const std::uint64_t desc_len = (std::uint64_t{descsz} + 3) & ~std::uint64_t{3};
    // A note that would run past the buffer ends the search.
    if (r.left() < name_len || r.left() - name_len < desc_len) break;
    const std::uint64_t at = r.pos();
    // The name must be exactly "GNU" with its NUL, and the descriptor is returned without its
    // padding.
    if (type == NT_GNU_BUILD_ID && notes.substr(at, namesz) == std::string_view("GNU\0", 4)) {
      return notes.substr(at + name_len, descsz);
    }
    r.Skip(name_len + desc_len);
  }
  return {};
}

std::string BuildIdDebugPath(std::string_view build_id, std::string_view root) {
  if (build_id.empty()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(root);
  path += "/.build-id/";
  // Example: the bytes ab cd ef give root/.build-id/ab/cdef.debug, the first byte naming the
  // folder.
  for (std::size_t i = 0; i < build_id.size(); ++i) {
    const auto b = static_cast<unsigned char>(build_id[i]);
    path += kHex[b >> 4];
    path += kHex[b & 15];
    if (i == 0) path += '/';
  }
  path += ".debug";
  return path;
}

std::unique_ptr<ElfFile> OpenDebugFile(const ElfFile& file, std::string_view path,
                                       std::string_view root) {
  // With no build ID, no candidate can be checked, so none is tried.
  if (file.build_id().empty()) return nullptr;
  std::vector<std::string> candidates = {BuildIdDebugPath(file.build_id(), root)};
  const std::string_view link = file.debuglink();
  // A link names a file, never a path: anything else is not followed.
  if (!link.empty() && link.find('/') == std::string_view::npos && link != "." && link != "..") {
    const std::size_t slash = path.rfind('/');
    const std::string dir(slash == std::string_view::npos ? "." : path.substr(0, slash));
    candidates.push_back(dir + "/" + std::string(link));
    candidates.push_back(dir + "/.debug/" + std::string(link));
    // For an absolute directory, the link is also looked for under root: /usr/bin with root
    // /usr/lib/debug gives /usr/lib/debug/usr/bin/ followed by the link.
    if (dir.starts_with("/")) candidates.push_back(std::string(root) + dir + "/" + std::string(link));
  }
  for (const std::string& candidate : candidates) {
    // Candidates are tried in the order pushed, and the first one that qualifies is returned.
    std::unique_ptr<ElfFile> debug = ElfFile::Open(candidate.c_str());
    // The file itself can be its own link's target: it is taken only when
    // it holds what the stripped file lacks.
    if (debug && debug->build_id() == file.build_id() &&
        (!debug->Section(".debug_info").empty() || !debug->Section(".symtab").empty())) {
      return debug;
    }
  }
  return nullptr;
}

}  // namespace platform::debuginfo
