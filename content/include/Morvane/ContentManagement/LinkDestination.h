#pragma once

#include <cstdint>

namespace Morvane::ContentManagement {

/// The kind of object that a content key names.
enum class LinkDestination : std::int32_t {
    Graphics = 0, ///< a graphic, named by its graphics id
};

} // namespace Morvane::ContentManagement
