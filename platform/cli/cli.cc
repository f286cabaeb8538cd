// The command tree, the lookup of the command a line names, and the run.
#include "platform/cli/cli.h"

#include <algorithm>
#include <utility>

#include "platform/cli/edit_distance.h"
#include "platform/strconv/quote.h"

namespace platform::cli {
namespace {

using errors::Error;
using strconv::Quote;

constexpr size_t kNone = static_cast<size_t>(-1);

bool TakesNoValue(const Flag* flag) {
  return flag != nullptr && flag->kind() == FlagKind::kBool;
}

// The index of the first command word of `args` as `command` sees them, or
// kNone. Flags are not parsed yet, so a flag word is assumed to consume the
// next word unless it is known to take no value; words that cannot be
// followed by a value of their own ("--x=1", "-abc") are simply skipped.
size_t FirstCommandWord(const std::vector<std::string>& args,
                        Command& command) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view word = args[i];
    if (word == "--") return kNone;
    if (word.starts_with("--") && word.find('=') == std::string_view::npos) {
      if (!TakesNoValue(command.FindFlag(word.substr(2)))) ++i;
    } else if (word.size() == 2 && word[0] == '-' && word != "-=") {
      if (!TakesNoValue(command.FindShorthand(word[1]))) ++i;
    } else if (!word.empty() && word[0] != '-') {
      return i;
    }
  }
  return kNone;
}

// `text` with ASCII capitals made small.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Error CheckArgs(const ArgRule& rule, Command& command,
                const std::vector<std::string>& args) {
  const int count = static_cast<int>(args.size());
  switch (rule.kind()) {
    case ArgRule::Kind::kDefault:
      return Error();
    case ArgRule::Kind::kNone:
      if (count == 0) return Error();
      return errors::New("unknown command " + Quote(args[0]) + " for " +
                         Quote(command.CommandPath()));
    case ArgRule::Kind::kAtLeast:
      if (count >= rule.n()) return Error();
      return errors::New("requires at least " + std::to_string(rule.n()) +
                         " arg(s), only received " + std::to_string(count));
    case ArgRule::Kind::kExactly:
      if (count == rule.n()) return Error();
      return errors::New("accepts " + std::to_string(rule.n()) +
                         " arg(s), received " + std::to_string(count));
  }
  return Error();
}

}  // namespace

Command::Command(CommandDef def) : def_(std::move(def)) {}

Command::~Command() = default;

void Command::AddCommand(Command& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

std::string_view Command::Name() const {
  std::string_view use = def_.use;
  return use.substr(0, use.find(' '));
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return std::string(Name());
  std::string path = parent_->CommandPath();
  path += ' ';
  path += Name();
  return path;
}

Command& Command::Root() {
  Command* command = this;
  while (command->parent_ != nullptr) command = command->parent_;
  return *command;
}

Writer& Command::Out() {
  Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : fdio::Stdout();
}

Writer& Command::Err() {
  Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : fdio::Stderr();
}

bool Command::Listed() const { return Runnable() || HasListedCommands(); }

bool Command::HasListedCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const Command* c) { return c->Listed(); });
}

std::vector<Command*> Command::SortedCommands() const {
  // By name; commands of one name keep the order they were added in. Each
  // goes in after those not greater (a command has a handful of children),
  // which keeps clear of std::stable_sort: in the C++ library of GCC 12 it
  // uses a buffer facility that C++23 deprecates, which clang warns about.
  std::vector<Command*> sorted;
  sorted.reserve(children_.size());
  for (Command* c : children_) {
    const auto at = std::upper_bound(
        sorted.begin(), sorted.end(), c,
        [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    sorted.insert(at, c);
  }
  return sorted;
}

Command::Found Command::Find(std::vector<std::string> args) {
  Command* current = this;
  for (;;) {
    const size_t at = FirstCommandWord(args, *current);
    if (at == kNone) break;
    Command* next = nullptr;
    for (Command* child : current->children_) {
      if (child->Name() == args[at]) {
        next = child;
        break;
      }
    }
    if (next == nullptr) break;
    // Drop the word where it was found as a command word. An earlier word
    // of the same text can be a flag's value (--name group -n 5 group run)
    // and must stay where it is.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
    current = next;
  }
  if (current->parent_ == nullptr && !current->children_.empty() &&
      current->def_.args.kind() == ArgRule::Kind::kDefault) {
    const size_t at = FirstCommandWord(args, *current);
    if (at != kNone) {
      const std::string& word = args[at];
      std::string message = "unknown command " + Quote(word) + " for " +
                            Quote(current->CommandPath());
      // Suggested: the listed commands whose names are near the word or
      // begin with it, case not counting.
      std::string suggestions;
      const std::string lower_word = Lower(word);
      for (Command* child : current->SortedCommands()) {
        if (!child->Listed() || child->Name() == "help") continue;
        const std::string lower_name = Lower(child->Name());
        if (EditDistance(lower_word, lower_name) <= 2 ||
            lower_name.starts_with(lower_word)) {
          suggestions += '\t';
          suggestions += child->Name();
          suggestions += '\n';
        }
      }
      if (!suggestions.empty()) {
        message += "\n\nDid you mean this?\n" + suggestions;
      }
      return {current, std::move(args), errors::New(std::move(message))};
    }
  }
  return {current, std::move(args), Error()};
}

Error Command::Run(const std::vector<std::string>& args) {
  AddHelpFlag();
  auto positional = ParseFlags(args);
  if (!positional) return positional.error();
  const Flag* help = FindFlag("help");
  if ((help != nullptr && help->kind() == FlagKind::kBool &&
       *std::get<bool*>(help->setting)) ||
      !Runnable()) {
    (void)Out().Write(HelpString());
    return Error();
  }
  if (Error err = CheckArgs(def_.args, *this, *positional)) return err;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->def_.persistent_pre_run) {
      if (Error err = c->def_.persistent_pre_run(*this, *positional)) {
        return err;
      }
      break;
    }
  }
  def_.run(*this, *positional);
  return Error();
}

errors::Error Command::Execute(std::vector<std::string> args, Writer& out,
                               Writer& err) {
  Command& root = Root();
  root.out_ = &out;
  root.err_ = &err;
  struct Restore {
    Command& root;
    ~Restore() { root.out_ = root.err_ = nullptr; }
  } restore{root};

  root.AddHelpCommand();
  Found found = root.Find(std::move(args));
  if (found.error) {
    (void)err.Write("Error: " + found.error.Text() + "\nRun '" +
                    found.command->CommandPath() + " --help' for usage.\n");
    return found.error;
  }
  Error failure = found.command->Run(found.args);
  if (failure) {
    (void)err.Write("Error: " + failure.Text() + "\n" +
                    found.command->UsageString() + "\n");
  }
  return failure;
}

}  // namespace platform::cli
