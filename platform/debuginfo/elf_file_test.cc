/*
 * Tests ElfFile, BuildIdInNotes, BuildIdDebugPath and OpenDebugFile against this test program's
 * own binary, which the tests expect to carry uncompressed debug sections, a symbol table and a
 * build ID. Variants of that binary are made at run time in two ways: by the system's objcopy and
 * strip, started through RunTool, or by rewriting its ELF header and section headers with Headers
 * and writing the result into a TempDir. Code addresses of this program are turned into file
 * addresses by taking off the load bias, so they can be compared with the symbol table.
 * DebugFileTest builds its stripped and debug files once per suite and lays out each case as
 * symlinks in a folder of its own.
 */
#include "platform/debuginfo/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debuginfo/debuginfotest.h"
#include "platform/debuginfo/image.h"
#include "platform/debuginfo/symbolizer.h"
#include "platform/fdio/fdio.h"

// posix_spawnp is handed this, so each tool runs with this process's environment.
extern char** environ;

namespace {

using platform::debuginfo::BuildIdDebugPath;
using platform::debuginfo::BuildIdInNotes;
using platform::debuginfo::ElfFile;
using platform::debuginfo::ReadFile;
using platform::debuginfo::TempDir;
using platform::debuginfo::WriteFile;
using platform::debuginfo::FileRange;
using platform::debuginfo::LoadedObjects;
using platform::debuginfo::OpenDebugFile;
using platform::debuginfo::SourceFrame;
using platform::debuginfo::Symbolizer;
namespace fs = std::filesystem;

// noinline and the empty volatile asm keep each of these a separate function with code of its own,
// so it has its own function symbol for the tests to find by address.
[[gnu::noinline]] int ElfFileTestFunction(int x) {
  asm volatile("");
  return x * 3;
}

[[gnu::noinline]] int ElfFileTestOther(int x) {
  asm volatile("");
  // Calling the first function gives this one a body unlike it.
  return ElfFileTestFunction(x) + 1;
}

// This program's file by its own name: /proc/self/exe names another
// program's file in the tools run.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Where code of this program lies in its file.
std::uint64_t FileAddress(const void* code) {
  // Computed once, on the first call, as the distance between where code was loaded and where the
  // file says it is; e.g. code at 0x555555555130 with a bias of 0x555555554000 is at file address
  // 0x1130.
  static const std::uintptr_t bias = LoadedObjects(/*program_only=*/true).front().bias;
  return reinterpret_cast<std::uintptr_t>(code) - bias;
}

// Runs a program from the binary tools; true when it exits with status 0.
bool RunTool(std::vector<std::string> args) {
  // args is taken by value so its strings can give the mutable char* that posix_spawnp wants and
  // outlive the spawn; the list must end with a null pointer, as argv does.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks argv[0] up on PATH.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal fails as well as one with a non-zero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ElfFileTest, OpensItsOwnBinary) {
  const std::unique_ptr<ElfFile> file = ElfFile::Open("/proc/self/exe");
  ASSERT_NE(file, nullptr);
  // Each of these must be in the unstripped test binary, with its bytes stored as they are.
  for (const char* name : {".text", ".debug_info", ".debug_abbrev", ".debug_line", ".symtab"}) {
    EXPECT_FALSE(file->Section(name).empty()) << name;
    EXPECT_FALSE(file->Compressed(name)) << name;
  }
  EXPECT_TRUE(file->Section(".no_such_section").empty());
  EXPECT_FALSE(file->Compressed(".no_such_section"));
  EXPECT_TRUE(file->Section(".bss").empty());  // takes no bytes in the file
  // The test binary names no separate debug file.
  EXPECT_TRUE(file->debuglink().empty());

  // The build ID the loader maps is the one in the file, and its section
  // holds it.
  const std::string loaded = LoadedObjects(/*program_only=*/true).front().build_id;
  ASSERT_FALSE(loaded.empty());  // every build links with --build-id
  EXPECT_EQ(file->build_id(), loaded);
  const FileRange notes = file->Section(".note.gnu.build-id");
  // Parsing the note section's own bytes must give the same ID that ElfFile read and the loader
  // reports.
  EXPECT_EQ(BuildIdInNotes(notes.Read(0, notes.size)), loaded);
}

TEST(ElfFileTest, FunctionSymbols) {
  const std::unique_ptr<ElfFile> file = ElfFile::Open("/proc/self/exe");
  ASSERT_NE(file, nullptr);
  // File addresses of two functions of this program, as the symbol table gives them.
  const std::uint64_t f = FileAddress(reinterpret_cast<const void*>(&ElfFileTestFunction));
  const std::uint64_t g = FileAddress(reinterpret_cast<const void*>(&ElfFileTestOther));
  // f + 1 lies inside the first function's extent and must still name it; 0 and the largest
  // address lie in no function's extent. The answer keeps the order and length of the request.
  const std::vector<std::string> names = file->FunctionSymbols({f, f + 1, g, 0, ~std::uint64_t{0}});
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "_ZN12_GLOBAL__N_119ElfFileTestFunctionEi");
  EXPECT_EQ(names[1], "_ZN12_GLOBAL__N_119ElfFileTestFunctionEi");
  EXPECT_EQ(names[2], "_ZN12_GLOBAL__N_116ElfFileTestOtherEi");
  EXPECT_EQ(names[3], "");
  EXPECT_EQ(names[4], "");
  // No addresses give no names.
  EXPECT_TRUE(file->FunctionSymbols({}).empty());
}

// Compressed debug sections are told apart and given as no bytes; the rest
// of the file serves as before.
TEST(ElfFileTest, CompressedSections) {
  TempDir dir;
  const std::string path = dir.path() + "/compressed";
  // The copy keeps every section, with its debug sections zlib-compressed and marked
  // SHF_COMPRESSED.
  ASSERT_TRUE(RunTool({"objcopy", "--compress-debug-sections=zlib", SelfPath(), path}));
  const std::unique_ptr<ElfFile> file = ElfFile::Open(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Compressed(".debug_info"));
  EXPECT_TRUE(file->Section(".debug_info").empty());
  EXPECT_FALSE(file->Compressed(".text"));
  EXPECT_FALSE(file->Section(".text").empty());
  // The build ID and the symbols do not depend on the compressed sections.
  EXPECT_EQ(file->build_id(), LoadedObjects(true).front().build_id);
  const std::uint64_t f = FileAddress(reinterpret_cast<const void*>(&ElfFileTestFunction));
  EXPECT_EQ(file->FunctionSymbols({f}),
            std::vector<std::string>{"_ZN12_GLOBAL__N_119ElfFileTestFunctionEi"});
}

// The ELF header and section headers of an image, for damaging them.
struct Headers {
  Elf64_Ehdr eh;
  std::vector<Elf64_Shdr> sh;
  std::string names;
  std::uint64_t shoff;  // where the section headers are, whatever `eh` says

  // Reads the header table and the section name table as they stand, with no checks: it is only
  // built from this test's own binary.
  explicit Headers(const std::string& image) {
    std::memcpy(&eh, image.data(), sizeof eh);
    shoff = eh.e_shoff;
    sh.resize(eh.e_shnum);
    std::memcpy(sh.data(), image.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    // The section name table, found by e_shstrndx, gives the names that Index compares.
    const Elf64_Shdr& n = sh[eh.e_shstrndx];
    names = image.substr(n.sh_offset, n.sh_size);
  }
  std::size_t Index(std::string_view name) const {
    for (std::size_t i = 0; i < sh.size(); ++i) {
      // sh_name is an offset into the name table, where each name ends with a NUL.
      if (names.c_str() + sh[i].sh_name == name) return i;
    }
    // 0 is the null section's index, so it also stands for no such section; callers assert against
    // it.
    return 0;
  }
  std::string Apply(std::string image) const {
    std::memcpy(image.data(), &eh, sizeof eh);
    // Written back at the original offset, so a damaged e_shoff changes only the header's claim
    // and not where the table lies.
    std::memcpy(image.data() + shoff, sh.data(), sh.size() * sizeof(Elf64_Shdr));
    return image;
  }
};

TEST(ElfFileTest, RefusesWhatIsNoElf64File) {
  const std::string image = ReadFile("/proc/self/exe");
  ASSERT_GT(image.size(), 4096u);
  const Headers h(image);
  ASSERT_EQ(h.sh.size(), h.eh.e_shnum);

  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cut images keep too little: the 16 identification bytes, the ELF header alone, or only two
  // section headers of the table that e_shoff and e_shnum describe.
  std::vector<Case> cases = {
      {"empty", ""},
      {"script", "#!/bin/sh\necho hello\n"},
      {"identification only", image.substr(0, EI_NIDENT)},
      {"header only", image.substr(0, sizeof(Elf64_Ehdr))},
      {"cut in the section headers", image.substr(0, h.eh.e_shoff + 2 * sizeof(Elf64_Shdr))},
  };
  // Each damaged case copies the sound headers, changes one field and writes them over the whole
  // image, so only that field differs from the file that opens at the end.
  const auto damaged = [&](const char* name, auto change) {
    Headers d = h;
    change(d);
    cases.push_back({name, d.Apply(image)});
  };
  damaged("32-bit", [](Headers& d) { d.eh.e_ident[EI_CLASS] = ELFCLASS32; });
  damaged("big-endian", [](Headers& d) { d.eh.e_ident[EI_DATA] = ELFDATA2MSB; });
  damaged("bad magic", [](Headers& d) { d.eh.e_ident[EI_MAG1] = 'e'; });
  // 40 is the 32-bit section header's size, not Elf64_Shdr's 64 bytes.
  damaged("odd section header size", [](Headers& d) { d.eh.e_shentsize = 40; });
  damaged("no section headers", [](Headers& d) { d.eh.e_shoff = 0; });
  // The table would begin exactly at the end of the file, so none of it is there.
  damaged("section headers past the end", [&](Headers& d) { d.eh.e_shoff = image.size(); });
  // One past the last section, so the name table's header does not exist.
  damaged("names index out of range", [](Headers& d) { d.eh.e_shstrndx = d.eh.e_shnum; });
  // With e_shnum zero, ELF takes the count from the first section header's sh_size, which is zero
  // in this file, so no count is found anywhere.
  damaged("no section count anywhere", [](Headers& d) { d.eh.e_shnum = 0; });

  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    WriteFile(path, c.bytes);
    EXPECT_EQ(ElfFile::Open(path.c_str()), nullptr) << c.name;
  }
  EXPECT_EQ(ElfFile::Open(dir.path().c_str()), nullptr);  // a directory
  EXPECT_EQ(ElfFile::Open((dir.path() + "/missing").c_str()), nullptr);
  // The image as it is opens: the damage above is what is refused.
  const std::string whole = dir.path() + "/whole";
  WriteFile(whole, image);
  EXPECT_NE(ElfFile::Open(whole.c_str()), nullptr);
}

// Damage a file survives: a section count larger than the file holds, a
// section whose bytes lie past the end.
TEST(ElfFileTest, DamagedSectionHeaders) {
  const std::string image = ReadFile("/proc/self/exe");
  Headers h(image);
  const std::size_t info = h.Index(".debug_info");
  const std::size_t line = h.Index(".debug_line");
  ASSERT_NE(info, 0u);
  ASSERT_NE(line, 0u);
  // Claims 65280 section headers, far more than the file holds; Open is expected to go on with the
  // headers that are there.
  h.eh.e_shnum = 0xff00;
  // Starts 8 bytes before the end, so all but 8 bytes of the section's size lie past it.
  h.sh[info].sh_offset = image.size() - 8;  // its size runs past the end
  // An offset so near the top of the 64-bit range that adding the size wraps: with a size of 100,
  // offset plus size comes to 95, which a check on the sum alone would let through.
  h.sh[line].sh_offset = ~std::uint64_t{0} - 4;
  TempDir dir;
  const std::string path = dir.path() + "/damaged";
  WriteFile(path, h.Apply(image));
  const std::unique_ptr<ElfFile> file = ElfFile::Open(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->Section(".debug_info").empty());
  EXPECT_TRUE(file->Section(".debug_line").empty());
  // .debug_abbrev's header is untouched, so it is still found beside the damaged ones.
  EXPECT_FALSE(file->Section(".debug_abbrev").empty());
  EXPECT_EQ(file->build_id(), LoadedObjects(true).front().build_id);
}

// Notes as the linker writes them: sizes, type, then the name and the
// descriptor, each padded to four bytes.
std::string Note(std::string_view name, std::uint32_t type, std::string_view desc,
                 std::uint32_t namesz = UINT32_MAX, std::uint32_t descsz = UINT32_MAX) {
  std::string out;
  // Host byte order, which on x86-64 is the little-endian order the reader expects.
  const auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  // UINT32_MAX means the true size; any other value is written as given, to make notes whose sizes
  // lie.
  u32(namesz == UINT32_MAX ? static_cast<std::uint32_t>(name.size()) : namesz);
  u32(descsz == UINT32_MAX ? static_cast<std::uint32_t>(desc.size()) : descsz);
  u32(type);
  out += name;
  // Pads to a multiple of four: after the 12-byte header, the 3-byte name "Go\0" brings the length
  // to 15, rounded up to 16.
  out.resize((out.size() + 3) & ~std::size_t{3}, '\0');
  out += desc;
  out.resize((out.size() + 3) & ~std::size_t{3}, '\0');
  return out;
}

TEST(BuildIdInNotesTest, Notes) {
  const std::string_view gnu("GNU\0", 4);
  const std::string id =
      "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";
  const std::string build_id = Note(gnu, NT_GNU_BUILD_ID, id);
  struct Case {
    const char* name;
    std::string notes;
    std::string want;
  };
  // Only the descriptor of a note owned by "GNU\0" with type NT_GNU_BUILD_ID counts, and the first
  // such note wins; a 5-byte descriptor is padded to 8 but read as 5. A broken note, even before a
  // sound one, ends the scan with nothing.
  const std::vector<Case> cases = {
      {"alone", build_id, id},
      {"after other notes",
       Note(gnu, NT_GNU_ABI_TAG, std::string(16, '\0')) + Note("Go\0", 4, "xyz") + build_id, id},
      {"odd sizes", Note(gnu, NT_GNU_BUILD_ID, "\xaa\xbb\xcc\xdd\xee"), "\xaa\xbb\xcc\xdd\xee"},
      {"first of two", build_id + Note(gnu, NT_GNU_BUILD_ID, "other"), id},
      {"another owner's type 3", Note(std::string_view("XYZ\0", 4), NT_GNU_BUILD_ID, id), ""},
      {"name without its NUL", Note("GNU", NT_GNU_BUILD_ID, id), ""},
      {"empty", "", ""},
      {"shorter than a note header", build_id.substr(0, 11), ""},
      {"descriptor cut", build_id.substr(0, build_id.size() - 1), ""},
      {"descriptor size past the end", Note(gnu, NT_GNU_BUILD_ID, id, 4, 0xfffffff0u), ""},
      {"name size past the end", Note(gnu, NT_GNU_BUILD_ID, id, 0xffffffffu - 1, 20), ""},
      {"damaged note before it", Note(gnu, 1, "abcd", 4, 400) + build_id, ""},
  };
  // In the overflowing cases, a name size of 0xfffffffe rounded up to four in 32 bits wraps to 0;
  // the case still expects no ID.
  for (const Case& c : cases) {
    EXPECT_EQ(BuildIdInNotes(c.notes), c.want) << c.name;
  }
}

TEST(BuildIdDebugPathTest, Text) {
  EXPECT_EQ(BuildIdDebugPath("\xab\xcd\xef\x01\x90", "/usr/lib/debug"),
            "/usr/lib/debug/.build-id/ab/cdef0190.debug");
  // A one-byte ID leaves nothing after its folder, so the file name is just ".debug".
  EXPECT_EQ(BuildIdDebugPath("\x0a", "/r"), "/r/.build-id/0a/.debug");
  EXPECT_EQ(BuildIdDebugPath("", "/usr/lib/debug"), "");
}

// This program's file stripped of its debug information in two ways, with
// the debug information kept apart as `strip` and Debian's packaging do:
//   prog.debug     objcopy --only-keep-debug
//   prog.stripped  strip --strip-debug, then a .gnu_debuglink to prog.debug
//   prog.bare      strip (the symbol table goes too), likewise linked
//   prog.other     prog.debug with another build ID
//   prog.noid      prog.stripped without its build ID
//   noid.debug     prog.debug without its build ID
class DebugFileTest : public ::testing::Test {
 protected:
  // Runs once for the suite; every test shares the files it makes, and each case only links to
  // them.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string d = dir_->path();
    ASSERT_FALSE(d.empty());
    const std::string debug = d + "/prog.debug";
    // The tests expect this file to keep the program's build ID and its debug sections.
    ASSERT_TRUE(RunTool({"objcopy", "--only-keep-debug", SelfPath(), debug}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> strips = {
        {"prog.stripped", {"--strip-debug"}}, {"prog.bare", {}}};
    for (const auto& [name, strip_flags] : strips) {
      std::vector<std::string> args = {"strip"};
      args.insert(args.end(), strip_flags.begin(), strip_flags.end());
      args.insert(args.end(), {"-o", d + "/" + name, SelfPath()});
      ASSERT_TRUE(RunTool(args));
      // objcopy stores prog.debug's file name without its folder in .gnu_debuglink, and that name
      // is what OpenDebugFile looks for beside the file.
      ASSERT_TRUE(RunTool({"objcopy", "--add-gnu-debuglink=" + debug, d + "/" + name}));
    }
    // Copies without the build ID note, so neither prog.noid nor noid.debug names an ID.
    ASSERT_TRUE(RunTool({"objcopy", "--remove-section=.note.gnu.build-id", d + "/prog.stripped",
                         d + "/prog.noid"}));
    ASSERT_TRUE(
        RunTool({"objcopy", "--remove-section=.note.gnu.build-id", debug, d + "/noid.debug"}));
    // The same bytes under another build ID.
    const std::string id(LoadedObjects(true).front().build_id);
    ASSERT_FALSE(id.empty());
    std::string other = ReadFile(debug);
    std::size_t found = 0;
    // Every copy of the ID in the file gets its first byte flipped, so prog.other nowhere carries
    // the program's ID; found proves the ID was there to change.
    for (std::size_t at = other.find(id); at != std::string::npos; at = other.find(id, at + 1)) {
      other[at] = static_cast<char>(other[at] ^ 0xff);
      ++found;
    }
    ASSERT_GT(found, 0u);
    WriteFile(d + "/prog.other", other);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Lays out a case's folder `name`: `links` maps paths inside it to the
  // prepared files they stand for. Returns the folder.
  static std::string Layout(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& links) {
    // Each case gets a folder of its own, named after it, so cases do not see each other's files.
    const std::string root = dir_->path() + "/" + name;
    for (const auto& [at, target] : links) {
      const fs::path p = root + "/" + at;
      fs::create_directories(p.parent_path());
      // Symlinks rather than copies: the case's path names the file, while the bytes are those of
      // the prepared file.
      fs::create_symlink(dir_->path() + "/" + target, p);
    }
    // The root folder exists in every case, even where nothing is put under it.
    fs::create_directories(root + "/root");
    return root;
  }

  static std::string BuildIdPath(const std::string& root) {
    const std::string path = BuildIdDebugPath(LoadedObjects(true).front().build_id, root);
    // Cuts the root and its slash: for root "root" the path "root/.build-id/ab/cdef...debug"
    // becomes ".build-id/ab/cdef...debug", ready to be put under any folder.
    return path.substr(root.size() + 1);
  }

  // Made in SetUpTestSuite and deleted in TearDownTestSuite.
  static TempDir* dir_;
};

TempDir* DebugFileTest::dir_ = nullptr;

TEST_F(DebugFileTest, FindsTheDebugFile) {
  // Relative to each case's folder, whose root is "root".
  const std::string by_id = "root/" + BuildIdPath("root");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    bool found;
  };
  const std::vector<Case> cases = {
      {"by build ID", {{"bin/prog", "prog.stripped"}, {by_id, "prog.debug"}}, true},
      {"by link beside the file",
       {{"bin/prog", "prog.stripped"}, {"bin/prog.debug", "prog.debug"}},
       true},
      {"by link in .debug",
       {{"bin/prog", "prog.stripped"}, {"bin/.debug/prog.debug", "prog.debug"}},
       true},
      {"without a symbol table",
       {{"bin/prog", "prog.bare"}, {"bin/prog.debug", "prog.debug"}},
       true},
      {"nowhere", {{"bin/prog", "prog.stripped"}, {"bin/other.debug", "prog.debug"}}, false},
      {"another build ID everywhere",
       {{"bin/prog", "prog.stripped"},
        {by_id, "prog.other"},
        {"bin/prog.debug", "prog.other"},
        {"bin/.debug/prog.debug", "prog.other"}},
       false},
      // Two empty build IDs tell nothing: they would match any file.
      {"a file without a build ID",
       {{"bin/prog", "prog.noid"}, {"bin/prog.debug", "noid.debug"}},
       false},
  };
  const std::string id(LoadedObjects(true).front().build_id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Layout(c.name, c.links);
    const std::string prog = dir + "/bin/prog";
    const std::unique_ptr<ElfFile> file = ElfFile::Open(prog.c_str());
    ASSERT_NE(file, nullptr);
    // Neither stripped form has .debug_info of its own, so anything found comes from the debug
    // file.
    EXPECT_TRUE(file->Section(".debug_info").empty());
    const std::unique_ptr<ElfFile> debug = OpenDebugFile(*file, prog, dir + "/root");
    ASSERT_EQ(debug != nullptr, c.found);
    if (debug) {
      EXPECT_EQ(debug->build_id(), id);
      EXPECT_FALSE(debug->Section(".debug_info").empty());
    }
  }
  // Under the root, by the file's own folder.
  const std::string dir = dir_->path() + "/under root";
  // The root followed by the file's absolute folder; e.g. for a folder /tmp/t/under root, the path
  // is /tmp/t/under root/root/tmp/t/under root/bin/prog.debug.
  const std::string under = dir + "/root" + dir + "/bin/prog.debug";
  // Layout links only the program; its debug file lies only under the root.
  const std::string prog = Layout("under root", {{"bin/prog", "prog.stripped"}}) + "/bin/prog";
  fs::create_directories(fs::path(under).parent_path());
  fs::create_symlink(dir_->path() + "/prog.debug", under);
  const std::unique_ptr<ElfFile> file = ElfFile::Open(prog.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(OpenDebugFile(*file, prog, dir + "/root"), nullptr);
}

// A stripped copy names its code as the file it came from does, through its
// debug file; without that file it cannot give lines.
TEST_F(DebugFileTest, SymbolizerReadsTheDebugFile) {
  // Four bytes into each function; two of them belong to this test and two to the code under test.
  const std::vector<std::uint64_t> addrs = {
      FileAddress(reinterpret_cast<const void*>(&ElfFileTestFunction)) + 4,
      FileAddress(reinterpret_cast<const void*>(&ElfFileTestOther)) + 4,
      FileAddress(reinterpret_cast<const void*>(&BuildIdInNotes)) + 4,
      FileAddress(reinterpret_cast<const void*>(&Symbolizer::Open)) + 4,
  };
  const std::unique_ptr<Symbolizer> whole = Symbolizer::Open("/proc/self/exe");
  ASSERT_NE(whole, nullptr);
  // The unstripped binary's frames are the reference.
  const std::vector<std::vector<SourceFrame>> want = whole->FramesAt(addrs);
  ASSERT_EQ(want.size(), addrs.size());
  const auto text = [](const std::vector<SourceFrame>& frames) {
    std::string out;
    for (const SourceFrame& f : frames)
      out += f.function + " " + f.file + ":" + std::to_string(f.line) + "\n";
    return out;
  };
  // A reference without files and lines would make the comparison below prove nothing.
  for (const std::vector<SourceFrame>& frames : want) {
    ASSERT_FALSE(frames.empty());
    EXPECT_FALSE(frames.front().file.empty()) << text(frames);
    EXPECT_GT(frames.front().line, 0) << text(frames);
  }
  for (const char* stripped : {"prog.stripped", "prog.bare"}) {
    SCOPED_TRACE(stripped);
    const std::string dir =
        Layout(std::string("symbolizer ") + stripped,
               {{"bin/prog", stripped}, {"root/" + BuildIdPath("root"), "prog.debug"}});
    const std::string prog = dir + "/bin/prog";
    const std::unique_ptr<Symbolizer> found = Symbolizer::Open(prog.c_str(), dir + "/root");
    ASSERT_NE(found, nullptr);
    const std::vector<std::vector<SourceFrame>> got = found->FramesAt(addrs);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // prog.bare has no symbol table either, so its names as well as its lines come from the
      // debug file.
      EXPECT_EQ(text(got[i]), text(want[i])) << "address " << i;
    }
    // Without its debug file, no lines.
    const std::unique_ptr<Symbolizer> alone = Symbolizer::Open(prog.c_str(), dir + "/nowhere");
    ASSERT_NE(alone, nullptr);
    for (const std::vector<SourceFrame>& frames : alone->FramesAt(addrs)) {
      for (const SourceFrame& f : frames) EXPECT_EQ(f.file, "") << text(frames);
    }
  }
}

}  // namespace
