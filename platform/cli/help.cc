// Help and usage texts, the help flag and the help command.
#include "platform/cli/cli.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/strconv/quote.h"

namespace platform::cli {
namespace {

using strconv::Quote;
using strconv::QuoteBackquoted;

// Command names in "Available Commands:" are padded to at least this width.
constexpr size_t kMinNameWidth = 11;

// Adds each flag of `set` whose name `flags` does not hold yet: a nearer
// definition hides a farther one.
void Merge(std::vector<Flag*>& flags, FlagSet& set) {
  // Goes through `set`'s flags in the set's own order and compares each by long name with every
  // pointer gathered so far. The first set merged for a name therefore wins, and callers merge the
  // nearest sets first.
  for (const Flag& flag : set.flags()) {
    if (std::none_of(flags.begin(), flags.end(),
                     [&](const Flag* f) { return f->name == flag.name; })) {
      flags.push_back(set.Lookup(flag.name));
    }
  }
}

// Strips trailing ASCII white space. For an empty or all-blank text find_last_not_of gives npos,
// and the result is empty.
std::string TrimRight(std::string_view text) {
  const size_t end = text.find_last_not_of(" \t\n\r\v\f");
  return std::string(
      text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The help block of a set of flags: one line each, sorted by name, usage
// texts aligned three blanks after the longest flag part, trailing white
// space of the whole block removed.
std::string FlagLines(std::vector<Flag*> flags) {
  // `flags` is taken by value, so sorting by long name leaves the caller's vector in its merge
  // order.
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::string> parts;
  parts.reserve(flags.size());
  size_t width = 0;
  for (const Flag* flag : flags) {
    // A flag without a shorthand gets six blanks instead of two, so its `--name` lines up after
    // the "-a, " of lines that have one, as in "  -a, --alpha" over "      --beta".
    std::string part = flag->shorthand != 0 ? "  " : "      ";
    part += flag->DisplayName();
    // Bool flags show no kind word, since they need no value on the command line.
    if (flag->kind() != FlagKind::kBool) {
      part += ' ';
      part += flag->KindWord();
    }
    width = std::max(width, part.size());
    parts.push_back(std::move(part));
  }
  std::string block;
  for (size_t i = 0; i < flags.size(); ++i) {
    const Flag& flag = *flags[i];
    block += parts[i];
    // `width` is the longest part, so this never underflows. With "  -a, --alpha string" at 20
    // characters, every part is padded to 23 before its usage text.
    block.append(width + 3 - parts[i].size(), ' ');
    block += flag.usage;
    // Only the zero value of each kind, written exactly as "", "0" or "false", hides the default.
    // A bool defaulting to true shows "(default true)".
    const bool empty_default =
        (flag.kind() == FlagKind::kString && flag.default_text.empty()) ||
        (flag.kind() == FlagKind::kInt && flag.default_text == "0") ||
        (flag.kind() == FlagKind::kBool && flag.default_text == "false");
    if (!empty_default) {
      block += " (default ";
      // String defaults are quoted, so quotes and newlines appear escaped. Ints and bools appear
      // as written.
      block += flag.kind() == FlagKind::kString ? Quote(flag.default_text)
                                                : flag.default_text;
      block += ')';
    }
    block += '\n';
  }
  // Trimming drops the final newline and the trailing blanks of the last line when its usage is
  // empty. Callers add the newline back; blanks on earlier lines stay.
  return TrimRight(block);
}

}  // namespace

std::string Command::HelpString() {
  // The long description wins over the short one when both are set. The blank line before the
  // usage appears only if some text remains after trimming.
  std::string help =
      TrimRight(def_.long_desc.empty() ? def_.short_desc : def_.long_desc);
  if (!help.empty()) help += "\n\n";
  help += UsageString();
  return help;
}

std::string Command::UsageString() {
  std::string usage = "Usage:\n";
  // Only commands with an action get a use line. Its own name comes from `use` itself, so just the
  // parent's path is prefixed, as in "tool run <x> [flags]".
  if (Runnable()) {
    usage += "  ";
    if (parent_ != nullptr) {
      usage += parent_->CommandPath();
      usage += ' ';
    }
    usage += def_.use;
    usage += " [flags]\n";
  }
  // Computed once, because it drives both the command list and the closing hint.
  const bool listed = HasListedCommands();
  if (listed) {
    usage += "  " + CommandPath() + " [command]\n";
    usage += "\nAvailable Commands:\n";
    // The width covers every child, unlisted ones included, so a hidden long name still widens the
    // column. Each name is padded to width+1, which leaves at least one blank.
    size_t width = kMinNameWidth;
    for (const Command* child : children_) {
      width = std::max(width, child->Name().size());
    }
    for (const Command* child : SortedCommands()) {
      if (!child->Listed()) continue;
      usage += "  ";
      usage += child->Name();
      usage.append(width - child->Name().size() + 1, ' ');
      usage += child->def_.short_desc;
      usage += '\n';
    }
  }
  // Local flags are merged before this command's persistent ones, so a local definition hides a
  // persistent one of the same name.
  std::vector<Flag*> own;
  Merge(own, flags_);
  Merge(own, persistent_flags_);
  if (!own.empty()) usage += "\nFlags:\n" + FlagLines(own) + "\n";
  // The ancestors' persistent flags that no nearer flag hides.
  std::vector<Flag*> visible = own;
  // Ancestors are merged nearest first, so a flag the command or a nearer ancestor redefines never
  // reaches the global list.
  for (Command* c = parent_; c != nullptr; c = c->parent_) {
    Merge(visible, c->persistent_flags_);
  }
  // Merge only appends, so everything past the first own.size() entries came from ancestors.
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

// The help subcommand is made at most once and only for a command with children. It is skipped
// when some child is already named "help". `help_command_` owns it, and AddCommand is handed a
// reference to it.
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
            // The action ignores the command it was called on and hands the words after "help" to
            // the root's HelpAction, so topics are always looked up from the root.
            command.Root().HelpAction(args);
          },
  });
  AddCommand(*help_command_);
}

void Command::AddHelpFlag() {
  if (FindFlag("help") != nullptr) return;
  // The help flag takes 'h' only while no other flag holds it; a shorthand of 0 means none,
  // leaving just `--help`.
  const char shorthand = FindShorthand('h') == nullptr ? 'h' : 0;
  flags_.BoolVar(&help_, "help", shorthand, false,
                 "help for " + std::string(Name()));
}

void Command::HelpAction(const std::vector<std::string>& args) {
  // The words are looked up from this command. On failure, each word is quoted with
  // QuoteBackquoted and separated by one blank. The message and this command's usage go to the
  // error stream, and the write result is ignored.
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
  // The help flag is added to the found command before rendering, so its Flags section lists
  // `--help` even if nothing added it earlier.
  found.command->AddHelpFlag();
  (void)Out().Write(found.command->HelpString());
}

}  // namespace platform::cli
