// Walks the calling thread's stack for a stack trace.
//
// Frames are stepped by the call frame information the compiler emits for
// every function (.eh_frame), found through the sorted index the linker
// writes beside it (.eh_frame_hdr, the PT_GNU_EH_FRAME segment), one binary
// search per frame. The C++ runtime's own unwinder does the same in dynamic
// programs, but in a statically linked one it first sorts the frame
// descriptions of the whole binary (thousands of entries, a large
// allocation) on first use, which costs a failing run of this tool more than
// naming its frames. Where an object carries no index the runtime's
// unwinder is used instead.
//
// x86-64 only (the register numbering and the return-address convention).
#ifndef PLATFORM_DEBUGINFO_UNWIND_H_
#define PLATFORM_DEBUGINFO_UNWIND_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::debuginfo {

// The return addresses on the calling thread's stack, innermost first, each
// less one so it lies inside its call instruction: the first is in the
// function that calls CallerPcs, the next in that function's caller, and so
// on up to the thread's first frame, at most `max_frames` of them. Safe to
// call from several threads at once.
std::vector<std::uintptr_t> CallerPcs(std::size_t max_frames);

}  // namespace platform::debuginfo

#endif  // PLATFORM_DEBUGINFO_UNWIND_H_
