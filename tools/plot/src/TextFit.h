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

/// A width in pixels that `text` (made valid) does not exceed at `size` pixels in the fonts
/// that the pictures name (DejaVu Sans, the widest of them, or a narrower one), bold or not:
/// each code point by a generous advance of its class.
double TextWidth(std::string_view text, double size, bool bold);

/// `text` (made valid) as it is where TextWidth finds it within `room`, else its longest start
/// that is, "…" last.
std::string FitWidth(std::string_view text, double room, double size, bool bold);

/// `name` on one line within `room`, or on two: split after the "_", " " or "-" nearest to
/// even parts (as much as fits on the first line when it has none), each line cut by FitWidth.
std::vector<std::string> SplitToWidth(std::string_view name, double room, double size);

} // namespace Morvane::Plot
