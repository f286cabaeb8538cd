// Building a command tree and parsing one typical line, as one run of a
// command-line tool does once per process.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/cli.h"

namespace platform::cli {
namespace {

// Accepts every text and drops it; passing the data pointer to DoNotOptimize keeps the compiler
// from removing the work that built the text, so the benchmark measures that work and not any
// output.
class NullWriter : public Writer {
 public:
  errors::Error Write(std::string_view text) override {
    benchmark::DoNotOptimize(text.data());
    return {};
  }
};

void BuildAndRun(benchmark::State& state,
                 const std::vector<std::string>& args) {
  NullWriter out, err;
  // The settings, commands and flags are all made anew inside the loop, so each iteration pays for
  // building the tree, registering flags (which writes their defaults) and one Execute, as one
  // process would.
  for (auto _ : state) {
    std::string config, label, name;
    int64_t limit = 0;
    auto action = [](Command&, const std::vector<std::string>& a) {
      benchmark::DoNotOptimize(a.data());
    };
    Command root({.use = "tool"});
    Command group({.use = "group", .short_desc = "A group"});
    Command status({.use = "status",
                    .short_desc = "Status",
                    .args = ArgRule::None(),
                    .run = action});
    Command health({.use = "health <id>",
                    .short_desc = "Health",
                    .args = ArgRule::Exactly(1),
                    .run = action});
    Command start({.use = "start <id> <user>",
                   .short_desc = "Start",
                   .args = ArgRule::AtLeast(1),
                   .run = action});
    root.PersistentFlags().StringVar(&config, "config", "/etc/tool.conf",
                                     "The configuration file");
    root.PersistentFlags().StringVar(&label, "label", "", "A label");
    root.PersistentFlags().IntVar(&limit, "limit", 'n', 60, "A limit");
    start.Flags().StringVar(&name, "name", "", "A name");
    root.AddCommand(group);
    // The root holds only group, so every fresh tree's Execute also adds the root's help command
    // before the lookup.
    for (Command* c : {&status, &health, &start}) group.AddCommand(*c);
    benchmark::DoNotOptimize(root.Execute(args, out, err));
  }
}

void BM_RunAction(benchmark::State& state) {
  // Traced: "group" then "health" choose health; "id" is its one positional argument, meeting
  // Exactly(1); --label takes the next word "l-1"; -n takes "5" from the next word; the action
  // then runs.
  BuildAndRun(state, {"group", "health", "id", "--label", "l-1", "-n", "5"});
}
BENCHMARK(BM_RunAction);

void BM_ShowHelp(benchmark::State& state) {
  // group has no action, so the run shows its help on out after parsing --help.
  BuildAndRun(state, {"group", "--help"});
}
BENCHMARK(BM_ShowHelp);

}  // namespace
}  // namespace platform::cli

BENCHMARK_MAIN();
