#pragma once

#include <Morvane/BIN/BINFile.h>

namespace Morvane::BIN::detail {

/// The token that only the library can present to the entries' constructors.
struct ConstructionKey {};
inline constexpr ConstructionKey Key{};

/// What the entries of one file share with it: the file while it lives, nullptr after.
struct FileLink {
    BINFile* m_File;
};

} // namespace Morvane::BIN::detail
