/*
 * Stores a name's table offset, enumeration value and text, which is moved in; callers present the
 * library's key.
 */
#include "Internal.h"

#include <Morvane/BIN/NamesBINEntry.h>

namespace Morvane::BIN {

NamesBINEntry::NamesBINEntry(const detail::ConstructionKey&, std::uint32_t offset,
                             std::uint32_t enumValue, std::string name)
    : m_Offset(offset), m_Enum(enumValue), m_Name(std::move(name)) {}

} // namespace Morvane::BIN
