#pragma once

#include <Morvane/BIN/NamesBINFile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Morvane::BIN::detail {

/// The definitions file's way into the names table: lookups by offset that hand over the
/// name's text without making an entry object for it.
struct NamesAccess {
    /// The name at exactly names-table offset `offset`: stores its value and UTF-8 text
    /// and returns true; returns false when the table has no name there. `hint` is the
    /// position to try first, and is left just past the name found: names that are looked
    /// up in table order, as a table grown by saves lists them, are found at once.
    static bool Find(const NamesBINFile& names, std::uint32_t offset, std::uint32_t& enumValue,
                     std::string& text, std::size_t& hint);
    /// The offset of the first name equal to `name`, as GetEntryByName finds it, without
    /// making an entry object for it; none when the table lacks the name. `hint` is the
    /// position to try first and is left just past the name found, as for Find: a save
    /// whose entries list their names in table order then reads the table in order
    /// instead of looking each name up in the index at random.
    static std::optional<std::uint32_t> FindOffset(const NamesBINFile& names, std::string_view name,
                                                   std::size_t& hint);
};

} // namespace Morvane::BIN::detail
