// The edit distance behind the parser's "Did you mean this?" suggestions.
#ifndef PLATFORM_CLI_EDIT_DISTANCE_H_
#define PLATFORM_CLI_EDIT_DISTANCE_H_

#include <string_view>

namespace platform::cli {

// The Levenshtein distance between `a` and `b`: the fewest insertions,
// deletions and substitutions of single bytes that turn one into the other.
// Bytes compare as they are; a caller that wants case not to count folds
// both texts first.
int EditDistance(std::string_view a, std::string_view b);

}  // namespace platform::cli

#endif  // PLATFORM_CLI_EDIT_DISTANCE_H_
