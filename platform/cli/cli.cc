#include "platform/cli/cli.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/cli/edit_distance.h"
#include "platform/cli/parse.h"
#include "platform/strconv/quote.h"

namespace platform::cli {
namespace {

using errors::Error;
using strconv::Quote;
using strconv::QuoteBackquoted;
using strconv::QuoteRune;

constexpr size_t kNone = static_cast<size_t>(-1);
// Command names in "Available Commands:" are padded to at least this width.
constexpr size_t kMinNameWidth = 11;

std::string_view KindWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::kString:
      return "string";
    case FlagKind::kInt:
      return "int";
    case FlagKind::kBool:
      return "bool";
  }
  return "";
}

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

std::vector<Command*> SortedByName(const std::vector<Command*>& commands) {
  std::vector<Command*> sorted = commands;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return sorted;
}

// Adds each flag of `set` whose name `flags` does not hold yet: a nearer
// definition hides a farther one.
void Merge(std::vector<Flag*>& flags, FlagSet& set) {
  for (const Flag& flag : set.flags()) {
    if (std::none_of(flags.begin(), flags.end(),
                     [&](const Flag* f) { return f->name == flag.name; })) {
      flags.push_back(set.Lookup(flag.name));
    }
  }
}

std::string DisplayName(const Flag& flag) {
  std::string name;
  if (flag.shorthand != 0) {
    name = "-";
    name += flag.shorthand;
    name += ", ";
  }
  name += "--";
  name += flag.name;
  return name;
}

std::string TrimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t\n\r\v\f");
  return std::string(
      text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The help block of a set of flags: one line each, sorted by name, usage
// texts aligned three blanks after the longest flag part, trailing white
// space of the whole block removed.
std::string FlagLines(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> parts;
  parts.reserve(flags.size());
  size_t width = 0;
  for (const Flag* flag : flags) {
    std::string part = flag->shorthand != 0 ? "  " : "      ";
    part += DisplayName(*flag);
    if (flag->kind() != FlagKind::kBool) {
      part += ' ';
      part += KindWord(flag->kind());
    }
    width = std::max(width, part.size());
    parts.push_back(std::move(part));
  }
  std::string block;
  for (size_t i = 0; i < flags.size(); ++i) {
    const Flag& flag = *flags[i];
    block += parts[i];
    block.append(width + 3 - parts[i].size(), ' ');
    block += flag.usage;
    const bool empty_default =
        (flag.kind() == FlagKind::kString && flag.default_text.empty()) ||
        (flag.kind() == FlagKind::kInt && flag.default_text == "0") ||
        (flag.kind() == FlagKind::kBool && flag.default_text == "false");
    if (!empty_default) {
      block += " (default ";
      block += flag.kind() == FlagKind::kString ? Quote(flag.default_text)
                                                : flag.default_text;
      block += ')';
    }
    block += '\n';
  }
  return TrimRight(block);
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

[[noreturn]] void DieOnDuplicate(std::string_view what, std::string_view name) {
  std::string message = "cli: flag ";
  message += what;
  message += " registered twice: ";
  message += name;
  message += '\n';
  (void)fdio::Stderr().Write(message);
  std::abort();
}

}  // namespace

// --- Flags -----------------------------------------------------------------

Error Flag::Set(std::string_view value) {
  switch (kind()) {
    case FlagKind::kString:
      std::get<std::string*>(setting)->assign(value);
      return Error();
    case FlagKind::kInt: {
      auto parsed = ParseInt(value);
      if (!parsed) return parsed.error();
      *std::get<int64_t*>(setting) = *parsed;
      return Error();
    }
    case FlagKind::kBool: {
      auto parsed = ParseBool(value);
      if (!parsed) return parsed.error();
      *std::get<bool*>(setting) = *parsed;
      return Error();
    }
  }
  return Error();
}

void FlagSet::Add(Flag flag) {
  if (Lookup(flag.name) != nullptr) DieOnDuplicate("name", flag.name);
  if (flag.shorthand != 0 && LookupShorthand(flag.shorthand) != nullptr) {
    DieOnDuplicate("shorthand", std::string_view(&flag.shorthand, 1));
  }
  flags_.push_back(std::move(flag));
}

void FlagSet::StringVar(std::string* setting, std::string name,
                        std::string default_value, std::string usage) {
  StringVar(setting, std::move(name), 0, std::move(default_value),
            std::move(usage));
}

void FlagSet::StringVar(std::string* setting, std::string name, char shorthand,
                        std::string default_value, std::string usage) {
  *setting = default_value;
  Add(Flag{std::move(name), shorthand, std::move(usage),
           std::move(default_value), false, setting});
}

void FlagSet::IntVar(int64_t* setting, std::string name, int64_t default_value,
                     std::string usage) {
  IntVar(setting, std::move(name), 0, default_value, std::move(usage));
}

void FlagSet::IntVar(int64_t* setting, std::string name, char shorthand,
                     int64_t default_value, std::string usage) {
  *setting = default_value;
  Add(Flag{std::move(name), shorthand, std::move(usage),
           std::to_string(default_value), false, setting});
}

void FlagSet::BoolVar(bool* setting, std::string name, bool default_value,
                      std::string usage) {
  BoolVar(setting, std::move(name), 0, default_value, std::move(usage));
}

void FlagSet::BoolVar(bool* setting, std::string name, char shorthand,
                      bool default_value, std::string usage) {
  *setting = default_value;
  Add(Flag{std::move(name), shorthand, std::move(usage),
           default_value ? "true" : "false", false, setting});
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) {
  for (Flag& flag : flags_) {
    if (flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

// --- Commands --------------------------------------------------------------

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

Flag* Command::FindFlag(std::string_view name) {
  if (Flag* flag = flags_.Lookup(name)) return flag;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.Lookup(name)) return flag;
  }
  return nullptr;
}

Flag* Command::FindShorthand(char shorthand) {
  if (Flag* flag = flags_.LookupShorthand(shorthand)) return flag;
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* flag = c->persistent_flags_.LookupShorthand(shorthand)) {
      return flag;
    }
  }
  return nullptr;
}

std::expected<int64_t, Error> Command::GetInt(std::string_view name) {
  Flag* flag = FindFlag(name);
  if (flag == nullptr) {
    return std::unexpected(
        errors::New("flag accessed but not defined: " + std::string(name)));
  }
  if (flag->kind() != FlagKind::kInt) {
    return std::unexpected(
        errors::New("trying to get int value of flag of type " +
                    std::string(KindWord(flag->kind()))));
  }
  return *std::get<int64_t*>(flag->setting);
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

std::string Command::HelpString() {
  std::string help =
      TrimRight(def_.long_desc.empty() ? def_.short_desc : def_.long_desc);
  if (!help.empty()) help += "\n\n";
  help += UsageString();
  return help;
}

std::string Command::UsageString() {
  std::string usage = "Usage:\n";
  if (Runnable()) {
    usage += "  ";
    if (parent_ != nullptr) {
      usage += parent_->CommandPath();
      usage += ' ';
    }
    usage += def_.use;
    usage += " [flags]\n";
  }
  const bool listed = HasListedCommands();
  if (listed) {
    usage += "  " + CommandPath() + " [command]\n";
    usage += "\nAvailable Commands:\n";
    size_t width = kMinNameWidth;
    for (const Command* child : children_) {
      width = std::max(width, child->Name().size());
    }
    for (const Command* child : SortedByName(children_)) {
      if (!child->Listed()) continue;
      usage += "  ";
      usage += child->Name();
      usage.append(width - child->Name().size() + 1, ' ');
      usage += child->def_.short_desc;
      usage += '\n';
    }
  }
  std::vector<Flag*> own;
  Merge(own, flags_);
  Merge(own, persistent_flags_);
  if (!own.empty()) usage += "\nFlags:\n" + FlagLines(own) + "\n";
  // The ancestors' persistent flags that no nearer flag hides.
  std::vector<Flag*> visible = own;
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    Merge(visible, c->persistent_flags_);
  }
  std::vector<Flag*> inherited(visible.begin() + own.size(), visible.end());
  if (!inherited.empty()) {
    usage += "\nGlobal Flags:\n" + FlagLines(inherited) + "\n";
  }
  if (listed) {
    usage += "\nUse \"" + CommandPath() +
             " [command] --help\" for more information about a command.\n";
  }
  return usage;
}

void Command::AddHelpCommand() {
  if (children_.empty() || help_command_ != nullptr) return;
  for (const Command* child : children_) {
    if (child->Name() == "help") return;
  }
  std::string long_desc =
      "Help provides help for any command in the application.\n"
      "Simply type ";
  long_desc += Name();
  long_desc += " help [path to command] for full details.";
  help_command_ = std::make_unique<Command>(CommandDef{
      .use = "help [command]",
      .short_desc = "Help about any command",
      .long_desc = std::move(long_desc),
      .run =
          [](Command& command, const std::vector<std::string>& args) {
            command.Root().HelpAction(args);
          },
  });
  AddCommand(*help_command_);
}

void Command::AddHelpFlag() {
  if (FindFlag("help") != nullptr) return;
  const char shorthand = FindShorthand('h') == nullptr ? 'h' : 0;
  flags_.BoolVar(&help_, "help", shorthand, false,
                 "help for " + std::string(Name()));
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
    // of the same text can be a flag's value (--opid cluster -t 5 cluster
    // status) and must stay where it is.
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
      for (Command* child : SortedByName(current->children_)) {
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

std::expected<std::vector<std::string>, Error> Command::ParseFlags(
    const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  auto set = [](Flag& flag, std::string_view value) -> Error {
    if (Error err = flag.Set(value)) {
      return errors::New("invalid argument " + Quote(value) + " for " +
                         Quote(DisplayName(flag)) + " flag: " + err.Text());
    }
    flag.changed = true;
    return Error();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const bool has_next = i + 1 < args.size();
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }
    if (word == "--") {
      positional.insert(positional.end(), args.begin() + i + 1, args.end());
      break;
    }
    if (word[1] == '-') {
      std::string_view name = std::string_view(word).substr(2);
      if (name[0] == '-' || name[0] == '=') {
        return std::unexpected(errors::New("bad flag syntax: " + word));
      }
      const size_t eq = name.find('=');
      Flag* flag = FindFlag(name.substr(0, eq));
      if (flag == nullptr) {
        return std::unexpected(
            errors::New("unknown flag: --" + std::string(name.substr(0, eq))));
      }
      Error err;
      if (eq != std::string_view::npos) {
        err = set(*flag, name.substr(eq + 1));
      } else if (flag->kind() == FlagKind::kBool) {
        err = set(*flag, "true");
      } else if (has_next) {
        err = set(*flag, args[++i]);
      } else {
        return std::unexpected(errors::New("flag needs an argument: " + word));
      }
      if (err) return std::unexpected(err);
      continue;
    }
    // Packed shorthands: each letter in turn; a letter that takes a value
    // takes the rest of the word (after an optional "=") or the next word.
    std::string_view letters = std::string_view(word).substr(1);
    while (!letters.empty()) {
      const char letter = letters[0];
      Flag* flag = FindShorthand(letter);
      if (flag == nullptr) {
        return std::unexpected(
            errors::New("unknown shorthand flag: " +
                        QuoteRune(static_cast<unsigned char>(letter)) +
                        " in -" + std::string(letters)));
      }
      Error err;
      if (letters.size() > 1 && letters[1] == '=') {
        err = set(*flag, letters.substr(2));
        letters = {};
      } else if (flag->kind() == FlagKind::kBool) {
        err = set(*flag, "true");
        letters.remove_prefix(1);
      } else if (letters.size() > 1) {
        err = set(*flag, letters.substr(1));
        letters = {};
      } else if (has_next) {
        err = set(*flag, args[++i]);
        letters = {};
      } else {
        return std::unexpected(
            errors::New("flag needs an argument: " +
                        QuoteRune(static_cast<unsigned char>(letter)) +
                        " in -" + std::string(letters)));
      }
      if (err) return std::unexpected(err);
    }
  }
  return positional;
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

void Command::HelpAction(const std::vector<std::string>& args) {
  Found found = Find(args);
  if (found.error) {
    std::string message = "Unknown help topic [";
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) message += ' ';
      message += QuoteBackquoted(args[i]);
    }
    message += "]\n";
    message += UsageString();
    (void)Err().Write(message);
    return;
  }
  found.command->AddHelpFlag();
  (void)Out().Write(found.command->HelpString());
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
    (void)err.Write("Error: " + failure.Text() + "\n" + found.command->UsageString() +
              "\n");
  }
  return failure;
}

}  // namespace platform::cli
