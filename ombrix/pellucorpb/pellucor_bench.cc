// Decoding a status reply near the 1 MiB reply limit, and rendering its
// result record as JSON. Both stay within a few milliseconds.
//
//   ombrix_pellucorpb_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ombrix/pellucorpb/pellucor.h"
#include "platform/protowire/codec.h"

namespace ombrix::pellucorpb {
namespace {

constexpr std::size_t kMaxReplySize = 1048576;

// A status reply with many namespaces of several members each, as large as
// fits under kMaxReplySize.
std::vector<std::uint8_t> LargeStatusReply() {
  Reply reply;
  reply.type = Enum(Reply::TYPE_STATUS_REPLY);
  reply.status = std::make_unique<Reply::Status>();
  reply.status->code = Enum(Reply::STATUS_OK);
  reply.status_reply = std::make_unique<Reply::StatusReply>();
  Reply_StatusReply& s = *reply.status_reply;
  s.state = "Running";
  s.cluster_id = "cluster-0123456789";
  s.is_in_alarm = false;
  s.is_in_cluster = true;
  s.members = std::make_unique<Reply::ClusterMembers>();
  s.members->available = true;
  for (int i = 0; i < 5; ++i) {
    s.members->hosts.push_back("host-" + std::to_string(i) + ".example.com");
  }
  // Each namespace adds its tag, its length and its encoding; the status
  // record's own length prefix may grow by a byte or two, hence the margin.
  std::size_t estimate = platform::protowire::Marshal(reply)->size() + 4;
  for (int n = 0;; ++n) {
    Reply_Namespace ns;
    ns.name = "namespace-" + std::to_string(n);
    ns.up_to_date = n % 2 == 0;
    for (int m = 0; m < 5; ++m) {
      Reply_NamespaceMember& member = ns.members.emplace_back();
      const std::string host =
          "10.0." + std::to_string(n % 256) + "." + std::to_string(m);
      member.peer_address = host + ":2380";
      member.api_address = host + ":2379";
      member.reachable = true;
      member.primary = m == 0 ? "true" : "false";
      member.learner = false;
    }
    const std::size_t size = platform::protowire::Marshal(ns)->size();
    estimate += 1 + (size < 128 ? 1 : 2) + size;
    if (estimate > kMaxReplySize) break;
    s.namespaces.push_back(std::move(ns));
  }
  return *platform::protowire::Marshal(reply);
}

const std::vector<std::uint8_t>& Payload() {
  static const std::vector<std::uint8_t> payload = LargeStatusReply();
  return payload;
}

void BM_DecodeLargeStatusReply(benchmark::State& state) {
  const std::vector<std::uint8_t>& payload = Payload();
  for (auto _ : state) {
    Reply reply;
    platform::errors::Error err = platform::protowire::Unmarshal(payload, reply);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(payload.size()));
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_DecodeLargeStatusReply)->Unit(benchmark::kMillisecond);

void BM_RenderLargeStatusReplyJSON(benchmark::State& state) {
  Reply reply;
  if (platform::protowire::Unmarshal(Payload(), reply)) {
    state.SkipWithError("decoding failed");
    return;
  }
  std::size_t size = 0;
  for (auto _ : state) {
    auto json = RecordJSON(GetStatusReply(&reply));
    if (!json) state.SkipWithError(json.error().Text().c_str());
    size = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RenderLargeStatusReplyJSON)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ombrix::pellucorpb
