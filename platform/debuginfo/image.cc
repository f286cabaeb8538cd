/*
 * Walks the dynamic loader's list with dl_iterate_phdr, recording each object's name, bias, loaded
 * extents, frame index and first build ID found. With program_only the callback stops the walk
 * after the first object; ObjectAt returns the first listed object holding a pc.
 */
#include "platform/debuginfo/image.h"

#include <link.h>

#include <string_view>

#include "platform/debuginfo/elf_file.h"

namespace platform::debuginfo {

namespace {

struct Walk {
  std::vector<LoadedObject>* objects;
  bool program_only;
};

int OnObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* walk = static_cast<Walk*>(data);
  LoadedObject o;
  if (info->dlpi_name != nullptr) o.name = info->dlpi_name;
  o.bias = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    // Segment file addresses plus the bias give run-time addresses.
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) o.segments.emplace_back(start, start + ph.p_memsz);
    if (ph.p_type == PT_GNU_EH_FRAME) {
      o.eh_frame_hdr = reinterpret_cast<const std::uint8_t*>(start);
      o.eh_frame_hdr_size = ph.p_memsz;
    }
    // Once a note segment yields a build ID, later note segments are not read.
    if (ph.p_type == PT_NOTE && o.build_id.empty()) {
      o.build_id = BuildIdInNotes(
          std::string_view(reinterpret_cast<const char*>(start), ph.p_memsz));
    }
  }
  walk->objects->push_back(std::move(o));
  // A nonzero return ends dl_iterate_phdr's walk.
  return walk->program_only ? 1 : 0;  // the program itself comes first
}

}  // namespace

std::vector<LoadedObject> LoadedObjects(bool program_only) {
  std::vector<LoadedObject> objects;
  Walk walk{&objects, program_only};
  dl_iterate_phdr(OnObject, &walk);
  return objects;
}

const LoadedObject* ObjectAt(const std::vector<LoadedObject>& objects, std::uintptr_t pc) {
  for (const LoadedObject& o : objects) {
    if (o.Contains(pc)) return &o;
  }
  return nullptr;
}

}  // namespace platform::debuginfo
