// Fuzz target for reply decoding: whatever the bytes, decoding either
// succeeds with every required field of the tree set, or fails with one of
// the decoder's stated texts. A decoded reply re-encodes, decodes again to
// the same text form, and renders as text and JSON. Sanitizers catch crashes,
// out-of-bounds reads, leaks and undefined behaviour.
//
// Built (CMake, FUZZ on) and run by fuzz/run.sh: clang and libFuzzer; gcc
// cannot build it.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <span>
#include <string>

#include "ombrix/pellucorpb/pellucor.h"
#include "platform/protowire/codec.h"

namespace {

using ombrix::pellucorpb::Reply;
namespace protowire = platform::protowire;

constexpr std::size_t kMaxReplySize = 1048576;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "reply_fuzz: %s\n", what.c_str());
  std::abort();
}

bool IsStatedError(const std::string& text) {
  static const std::regex kStated(
      "unexpected EOF|proto: can't skip unknown wire type [467]|"
      "proto: required field \"[a-z_.]+\" not set");
  return std::regex_match(text, kStated);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > kMaxReplySize) return -1;  // the transport never hands us more
  Reply reply;
  platform::errors::Error err =
      protowire::Unmarshal(std::span<const std::uint8_t>(data, size), reply);
  if (err) {
    if (!IsStatedError(err.Text())) Fail("unexpected error: " + err.Text());
    return 0;
  }
  // Encoding checks the required fields of the whole tree again.
  auto bytes = protowire::Marshal(reply);
  if (!bytes) Fail("decoded reply does not encode: " + bytes.error().Text());
  Reply again;
  if (platform::errors::Error e = protowire::Unmarshal(*bytes, again)) {
    Fail("re-encoded reply does not decode: " + e.Text());
  }
  const std::string text = reply.String();
  if (again.String() != text) Fail("text form changed: " + text);
  auto rebytes = protowire::Marshal(again);
  if (!rebytes || *rebytes != *bytes) Fail("encoding is not stable");
  auto json = ombrix::pellucorpb::RecordJSON(GetStatusReply(&reply));
  if (!json) Fail("JSON form failed: " + json.error().Text());
  return 0;
}
