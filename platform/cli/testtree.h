// A command tree of the parser's own for its tests, and the texts it shows.
//
// The tree has every shape the parser handles: a root without a description
// that holds persistent flags of each kind (an integer with a shorthand that
// takes a value, a truth value with one that takes none, texts with and
// without a default) and a pre-run hook that refuses a negative --limit; a
// group without an action; under it commands with every argument rule, two
// of them with local flags that share a setting, and one whose long name
// widens the command listing. Actions record what ran and the settings they
// saw.
#ifndef PLATFORM_CLI_TESTTREE_H_
#define PLATFORM_CLI_TESTTREE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "platform/errors/errors.h"

namespace platform::cli {

class Tree {
 public:
  Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // The settings of the flags: --config, --label, --limit/-n,
  // --verbose/-v, and the local --name (of alpha and gamma) and --secret
  // (of gamma).
  std::string config, label, name, secret;
  int64_t limit = 0;
  bool verbose = false;
  // What the actions saw, one entry per action run:
  // "gamma(a,b) label=x n=10", then " config=..." when --config is not its
  // default and " verbose", " name=...", " secret=..." when set.
  std::string ran;
  // The error the hook returned last.
  errors::Error hook_error;

  Command root, group, alpha, beta, gamma, delta, eta, longcommandname;

 private:
  Action Record();
  errors::Error CheckLimit(Command& command);
};

// What one run of the parser did.
struct Outcome {
  std::string out = {};
  std::string err = {};
  std::string error = {};  // the returned error's text
  std::string ran = {};
};

// Runs the parser on a new tree.
Outcome RunTree(const std::vector<std::string>& args);

// Runs the parser on a new tree and expects `want` of it.
void Check(const std::vector<std::string>& args, const Outcome& want);

struct Case {
  std::vector<std::string> args;
  Outcome want;
};

// The words of a line in brackets, for failure messages.
std::string Join(const std::vector<std::string>& args);

// The report of an error found after the lookup: the message, the chosen
// command's usage and an empty line.
std::string Report(const std::string& message, const std::string& usage);

// The texts, written out by hand.
extern const std::string kRootHelp;
// The root's usage before it was given its help flag.
extern const std::string kRootUsageWithoutHelpFlag;
// What follows an unknown command word right after the root.
extern const std::string kRunRootHelp;
extern const std::string kGroupHelp;
extern const std::string kHelpCommandHelp;
extern const std::string kHelpCommandUsage;
extern const std::string kAlphaUsage;
extern const std::string kBetaUsage;
extern const std::string kGammaUsage;
extern const std::string kDeltaUsage;
extern const std::string kDeltaHelp;
extern const std::string kEtaUsage;
extern const std::string kEtaHelp;

}  // namespace platform::cli

#endif  // PLATFORM_CLI_TESTTREE_H_
