/*
 * Computes the Levenshtein distance between two byte strings. It keeps one row of the
 * dynamic-programming table, holding the overwritten diagonal cell in a local variable, and
 * returns the last cell of the row.
 */
#include "platform/cli/edit_distance.h"

#include <algorithm>
#include <vector>

namespace platform::cli {

int EditDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time.
  std::vector<int> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int above = row[j];
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace platform::cli
