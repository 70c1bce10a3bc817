#pragma once

#include <Morvane/BIN/Export.h>

#include <cstdint>
#include <string>

namespace Morvane::BIN {

namespace detail {
/// Lets only the library construct entries; its definition is internal.
struct ConstructionKey;
} // namespace detail

/// One name of the names table: its names-table offset, its name enumeration value and the
/// name as UTF-8 text. Entries are handed out as std::shared_ptr and stay valid after their
/// table is reloaded or destroyed; none of their properties ever changes.
class MORVANE_BIN_API NamesBINEntry {
public:
    /// For the library: an entry with the given offset, value and name.
    NamesBINEntry(const detail::ConstructionKey&, std::uint32_t offset, std::uint32_t enumValue,
                  std::string name);

    /// The position of the name in the names table file minus 20.
    std::uint32_t Offset() const { return m_Offset; }
    /// The name enumeration value: as stored in the file for loaded entries, the hash of
    /// the name for added ones.
    std::uint32_t Enum() const { return m_Enum; }
    /// The name as UTF-8 text.
    const std::string& Name() const { return m_Name; }

private:
    std::uint32_t m_Offset;
    std::uint32_t m_Enum;
    std::string m_Name;
};

} // namespace Morvane::BIN
