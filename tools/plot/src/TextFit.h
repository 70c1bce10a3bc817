#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::Plot {

/// The number of code points of `text` once made valid (XmlText).
std::size_t CodePoints(std::string_view text);

/// `text` (made valid) cut to at most `limit` code points, the last of them "…" when cut.
std::string Truncate(std::string_view text, std::size_t limit);

/// `name` on at most `lines` lines of at most `width` code points: split after the "_", " "
/// or "-" nearest to even parts when it does not fit one line, each part truncated.
std::vector<std::string> SplitName(std::string_view name, std::size_t width, std::size_t lines);

} // namespace Morvane::Plot
