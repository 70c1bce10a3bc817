#include "AnsiName.h"
#include "Internal.h"

#include <Morvane/BIN/NamesBINFile.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/FileReading.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Morvane::BIN {

namespace {

using CLRCore::detail::ByteReader;

constexpr std::size_t NameCountAt = 8;
constexpr std::size_t NextOffsetAt = 12;
constexpr std::uint32_t FirstOffset = 4;
// Offsets are stored as uint32 in the definitions file.
constexpr std::uint64_t MaxOffset = std::numeric_limits<std::uint32_t>::max();

std::uint32_t HeaderU32(const std::array<std::uint8_t, NamesBINFile::HeaderSize>& header,
                        std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, header.data() + at, 4);
    return value;
}

} // namespace

NamesBINFile::NamesBINFile() = default;
NamesBINFile::~NamesBINFile() = default;

/*
 * The names table file (little-endian, no alignment):
 *
 *   0   4   not interpreted, kept
 *   4   4   uint32 PlatformMarker (0xA8E36C34 on the PC), kept
 *   8   4   int32 NameCount
 *   12  4   int32 NextOffset (written by Save, not read)
 *   16  4   not interpreted, kept
 *   20  ... NameCount entries back to back: uint32 Enum, then the 8-bit name and a zero
 *
 * An entry's names-table offset is the file position of its name minus 20: the first is
 * 4, each next one the previous plus the previous name's length plus 5.
 */
void NamesBINFile::Load(const std::filesystem::path& filename,
                        CLRCore::ProgressInterface* progress) {
    m_OriginalFileName = filename;
    const std::vector<std::uint8_t> bytes =
        CLRCore::detail::ReadWholeFile(filename, CLRCore::FileStream::Access::ReadWrite);

    ByteReader reader(bytes, filename);
    Header header;
    reader.Copy(header, "names table header");
    reader.Seek(NameCountAt, "name count");
    const std::int32_t count = reader.I32("name count");
    if (count < 0)
        reader.Fail(NameCountAt, "negative name count " + std::to_string(count));
    reader.Seek(HeaderSize, "names");
    // Each entry takes at least 5 bytes (its Enum and the zero of an empty name).
    if (static_cast<std::uint64_t>(count) * 5 > reader.Remaining())
        reader.Fail(NameCountAt, "name count " + std::to_string(count) + " needs at least " +
                                     std::to_string(static_cast<std::uint64_t>(count) * 5) +
                                     " bytes of names, the file holds " +
                                     std::to_string(reader.Remaining()));

    std::vector<std::shared_ptr<NamesBINEntry>> entries;
    std::vector<std::uint32_t> offsets;
    entries.reserve(static_cast<std::size_t>(count));
    offsets.reserve(static_cast<std::size_t>(count));
    if (progress)
        progress->Begin(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t enumValue = reader.U32("name enumeration value");
        const std::size_t position = reader.Position();
        if (position - HeaderSize > MaxOffset)
            reader.Fail("names-table offset past 4 GiB");
        const auto name = reader.ZString("name");
        const auto offset = static_cast<std::uint32_t>(position - HeaderSize);
        entries.push_back(std::make_shared<NamesBINEntry>(detail::Key, offset, enumValue,
                                                          CLRCore::detail::AnsiToUtf8(name)));
        offsets.push_back(offset);
        if (progress)
            progress->Update();
    }

    // Entries come in ascending offset order, so no sorting is needed for the search.
    m_NameIndex.reset();
    m_Header = header;
    m_Entries = std::move(entries);
    m_Offsets = std::move(offsets);
    m_NextOffset = reader.Position() - HeaderSize + 4;
    if (m_Entries.empty())
        m_NextOffset = FirstOffset;
    if (progress)
        progress->End();
}

void NamesBINFile::Save(const std::filesystem::path& filename) {
    std::string image;
    image.reserve(static_cast<std::size_t>(m_NextOffset) + 16);
    image.append(HeaderSize, '\0');
    for (const auto& entry : m_Entries) {
        const std::uint32_t enumValue = entry->Enum();
        image.append(reinterpret_cast<const char*>(&enumValue), 4);
        CLRCore::detail::AppendAnsi(entry->Name(), image);
        image.push_back('\0');
    }
    // m_NextOffset is the image size minus 16 (the next name's Enum follows the last zero).
    const auto count = static_cast<std::int32_t>(m_Entries.size());
    const auto nextOffset = static_cast<std::int32_t>(image.size() - 16);
    std::memcpy(m_Header.data() + NameCountAt, &count, 4);
    std::memcpy(m_Header.data() + NextOffsetAt, &nextOffset, 4);
    std::memcpy(image.data(), m_Header.data(), HeaderSize);
    CLRCore::detail::WriteFileAtomically(
        filename, std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()));
}

std::shared_ptr<NamesBINEntry> NamesBINFile::AddEntry(const std::string& name) {
    const std::size_t length = detail::StorableLength(name, "name");
    const std::uint64_t offset = m_NextOffset;
    // The table stays addressable by uint32 offsets, NextOffset included.
    if (offset + length + 5 > MaxOffset ||
        m_Entries.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("the names table cannot grow past 4 GiB");
    auto entry = std::make_shared<NamesBINEntry>(detail::Key, static_cast<std::uint32_t>(offset),
                                                 detail::NameEnumOf(name), name);
    m_Offsets.reserve(m_Offsets.size() + 1);
    m_Entries.push_back(entry);
    m_Offsets.push_back(static_cast<std::uint32_t>(offset));
    m_NextOffset = offset + length + 5;
    m_Modified = true;
    if (m_NameIndex)
        m_NameIndex->try_emplace(m_Entries.back()->Name(),
                                 static_cast<std::uint32_t>(m_Entries.size() - 1));
    return entry;
}

const NamesBINFile::NameIndex& NamesBINFile::Index() const {
    if (!m_NameIndex) {
        NameIndex index;
        index.reserve(m_Entries.size());
        for (std::size_t i = 0; i < m_Entries.size(); ++i)
            index.try_emplace(m_Entries[i]->Name(), static_cast<std::uint32_t>(i));
        m_NameIndex = std::move(index);
    }
    return *m_NameIndex;
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByEnum(std::uint32_t enumval) const {
    for (const auto& entry : m_Entries)
        if (entry->Enum() == enumval)
            return entry;
    return nullptr;
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByName(const std::string& name) const {
    const NameIndex& index = Index();
    const auto found = index.find(std::string_view(name));
    return found == index.end() ? nullptr : m_Entries[found->second];
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntryByOffset(std::uint32_t offset) const {
    const auto found = std::lower_bound(m_Offsets.begin(), m_Offsets.end(), offset);
    if (found == m_Offsets.end() || *found != offset)
        return nullptr;
    return m_Entries[static_cast<std::size_t>(found - m_Offsets.begin())];
}

std::shared_ptr<NamesBINEntry> NamesBINFile::GetEntry(std::uint32_t id) const {
    return IsPC() ? GetEntryByOffset(id) : GetEntryByEnum(id);
}

std::shared_ptr<NamesBINEntry> NamesBINFile::Entries(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_Entries.size())
        throw std::out_of_range("NamesBINFile::Entries: index " + std::to_string(index) +
                                " is outside 0 to " + std::to_string(m_Entries.size()) + " - 1");
    return m_Entries[static_cast<std::size_t>(index)];
}

bool NamesBINFile::IsPC() const {
    return HeaderU32(m_Header, 4) == PCMarker;
}

} // namespace Morvane::BIN
