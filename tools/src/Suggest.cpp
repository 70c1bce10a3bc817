/*
 * Turns a mistyped word into a hint that names the closest candidate. DidYouMean compares
 * lowercase copies through EditDistance, and IsNearMiss serves it twice: first on the length gap,
 * to skip hopeless candidates, then on the best distance, to decide whether to suggest at all.
 */
#include "Suggest.h"

#include <algorithm>
#include <vector>

namespace Morvane::Tool {

std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // One row stands in for the whole table. `diagonal` keeps the previous row's value at j -
        // 1, which row[j - 1] has already lost; "cat" against "cut" ends at 1.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool IsNearMiss(std::string_view word, std::size_t distance) {
    // Up to 8 letters the limit is 2; 9 letters allow 3.
    return distance <= std::max<std::size_t>(2, word.size() / 3);
}

namespace {
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
} // namespace

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates,
                       bool caseCounts) {
    const std::string lowerWord = Lower(word);
    const std::string* nearest = nullptr;
    std::size_t best = 0;
    for (const auto& candidate : candidates) {
        // Words far longer or shorter than the word cannot be near: skip them cheaply.
        const std::size_t gap = candidate.size() > word.size() ? candidate.size() - word.size()
                                                               : word.size() - candidate.size();
        // The length gap is the least the distance can be, so a gap of `best` or more cannot win.
        // On a tie the earlier candidate stays.
        if (!IsNearMiss(word, gap) || (nearest != nullptr && gap >= best))
            continue;
        const std::size_t distance = EditDistance(lowerWord, Lower(candidate));
        if (nearest == nullptr || distance < best) {
            nearest = &candidate;
            best = distance;
        }
    }
    if (nearest == nullptr || !IsNearMiss(word, best))
        return "";
    if (caseCounts && best == 0)
        return " (did you mean '" + *nearest + "'? letter case counts)";
    return " (did you mean '" + *nearest + "'?)";
}

} // namespace Morvane::Tool
