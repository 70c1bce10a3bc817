#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Tool {

/// The number of single-letter edits between two words (Levenshtein).
std::size_t EditDistance(std::string_view a, std::string_view b);

/// Whether a candidate `distance` edits away from `word` is near enough to suggest: two
/// letters off, or a third of a long word.
bool IsNearMiss(std::string_view word, std::size_t distance);

/// " (did you mean 'X'?)" for the candidate nearest to `word` when it is a near miss,
/// letter case ignored in the comparison; "" when none is. Where letter case counts
/// (`caseCounts`) and a candidate differs from `word` in case alone, the hint says so.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       bool caseCounts);

} // namespace Morvane::Tool
