#pragma once

#include <cstddef>

namespace Morvane::Script::detail {

/// The bytes that a script's load reads from its file at a time, at offsets that are
/// multiples of it: small enough that a chunk stays in the cache while its lines are cut.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 17;

} // namespace Morvane::Script::detail
