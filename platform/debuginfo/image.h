// The objects loaded in this process (the program, then its shared
// libraries), as the dynamic loader lists them: where each one's segments
// lie in memory, how far it was moved from the addresses its file gives,
// its call frame index and its build ID. The one walk over the loader's
// list that both the frame stepper and the symbolizer use.
#ifndef PLATFORM_DEBUGINFO_IMAGE_H_
#define PLATFORM_DEBUGINFO_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::debuginfo {

struct LoadedObject {
  // The file's path as the loader has it; empty for the program itself.
  std::string name;
  // Run-time address minus file address (0 for a program not built as
  // position-independent).
  std::uintptr_t bias = 0;
  // The run-time extents [start, end) of the loaded segments.
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> segments;
  // The sorted index of call frame information (PT_GNU_EH_FRAME), in
  // memory; null when the object has none.
  const std::uint8_t* eh_frame_hdr = nullptr;
  std::size_t eh_frame_hdr_size = 0;
  // The GNU build ID from the loaded notes; empty when there is none.
  std::string build_id;

  bool Contains(std::uintptr_t pc) const {
    for (const auto& [start, end] : segments) {
      if (pc >= start && pc < end) return true;
    }
    return false;
  }
};

// The loaded objects, the program itself first. With `program_only`, the
// program alone.
std::vector<LoadedObject> LoadedObjects(bool program_only = false);

// The object among `objects` whose segments hold `pc`; null when none does.
const LoadedObject* ObjectAt(const std::vector<LoadedObject>& objects, std::uintptr_t pc);

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_IMAGE_H_
