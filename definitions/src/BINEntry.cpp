/*
 * Holds one entry's name, definition and data bytes, and checks a change before storing it. An
 * entry reaches its file through a shared link, whose file pointer the file clears on destruction,
 * so an entry may outlive its file. A new name or definition is announced to the file first, while
 * the entry still has the old value, so that the file can move the entry from old to new in its
 * lookup indexes.
 */
#include "AnsiName.h"
#include "Internal.h"
#include "RecordSize.h"

#include <Morvane/BIN/BINEntry.h>
#include <Morvane/CLRCore/detail/ForOverwrite.h>

#include <cstring>
#include <limits>
#include <stdexcept>

namespace Morvane::BIN {

BINEntry::BINEntry(const detail::ConstructionKey&, std::shared_ptr<detail::FileLink> link,
                   std::int32_t index, std::shared_ptr<const std::string> definition,
                   std::string name, std::uint32_t nameEnum, std::shared_ptr<std::uint8_t> data,
                   std::int32_t length)
    : m_Name(std::move(name)), m_Definition(std::move(definition)), m_Data(std::move(data)),
      m_Link(std::move(link)), m_NameEnum(nameEnum), m_Length(length), m_Index(index) {}

BINEntry::~BINEntry() = default;

std::vector<std::uint8_t> BINEntry::Data() const {
    const std::uint8_t* data = m_Data.get();
    return data ? std::vector<std::uint8_t>(data, data + m_Length) : std::vector<std::uint8_t>();
}

void BINEntry::SetData(const std::vector<std::uint8_t>& data) {
    // The full 64-bit size is checked here: 4294967297 bytes would reach the other overload as a
    // length of 1.
    if (data.size() > std::numeric_limits<std::uint32_t>::max()) // would wrap when narrowed
        RequireWritable("BINEntry::SetData", m_Name, data.size());
    SetData(data.data(), static_cast<std::uint32_t>(data.size()));
}

void BINEntry::SetData(const std::uint8_t* data, std::uint32_t length) {
    RequireWritable("BINEntry::SetData", m_Name, length);
    std::shared_ptr<std::uint8_t[]> copy =
        CLRCore::detail::MakeSharedForOverwrite<std::uint8_t>(length);
    if (length > 0)
        std::memcpy(copy.get(), data, length);
    // The new pointer shares the array's count. The old pointer is replaced after the copy, so
    // `data` may point into the entry's present bytes.
    m_Data = std::shared_ptr<std::uint8_t>(copy, copy.get());
    m_Length = static_cast<std::int32_t>(length);
    m_Modified = true;
}

void BINEntry::SetName(const std::string& name) {
    const std::size_t length = detail::StorableLength(name, "name");
    // On the Xbox the record holds the name: a longer one must still leave a record that a
    // save writes (a shorter one only shrinks it).
    if (IsXBox() && length > detail::StorableLength(m_Name, "name"))
        RequireWritable("BINEntry::SetName", name, static_cast<std::uint32_t>(m_Length));
    const std::uint32_t nameEnum = detail::NameEnumOf(name);
    std::string copy = name; // the only step that can fail, taken before the index changes
    if (m_Index >= 0 && m_Link->m_File)
        m_Link->m_File->Renaming(*this, m_Name, copy, nameEnum);
    m_Name = std::move(copy);
    m_NameEnum = nameEnum;
}

void BINEntry::SetDefinition(const std::string& definition) {
    detail::StorableLength(definition, "definition");
    // A new text, not an edit of the old one, which other entries of a loaded file may share.
    auto copy = std::make_shared<const std::string>(definition);
    if (m_Index >= 0 && m_Link->m_File)
        m_Link->m_File->Redefining(*this, *m_Definition, *copy);
    m_Definition = std::move(copy);
}

std::int32_t BINEntry::ID() const {
    return m_Link && m_Link->m_File ? m_Index : -1;
}

// A removed entry keeps its link and so still follows its file's format; once the file is
// destroyed the answer is false.
bool BINEntry::IsXBox() const {
    return m_Link && m_Link->m_File && m_Link->m_File->IsXBox();
}

void BINEntry::RequireWritable(const char* operation, const std::string& name,
                               std::uint64_t dataLength) const {
    const bool xbox = IsXBox();
    const std::size_t nameLength = xbox ? detail::StorableLength(name, "name") : 0;
    detail::RequireWritableRecord(detail::RecordSize(xbox, nameLength, dataLength), operation, ID(),
                                  m_Name, m_Link ? m_Link->m_File : nullptr);
}

} // namespace Morvane::BIN
