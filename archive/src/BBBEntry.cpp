#include "ArchiveLayout.h"

#include <Morvane/BBB/BBBEntry.h>

namespace Morvane::BBB {

using CLRCore::FileStream;
using CLRCore::detail::ByteReader;
using CLRCore::detail::LoadLE;

namespace {
/// Window of a ReadHeader call on its own: one record rarely needs more.
constexpr std::size_t SingleRecordWindow = 4096;
} // namespace

BBBEntry::BBBEntry() = default;
BBBEntry::~BBBEntry() = default;

std::uint32_t BBBEntry::FileSize() const {
    return LoadLE<std::uint32_t>(m_Header, internal::FileSizeAt);
}
std::uint32_t BBBEntry::FileOffset() const {
    return LoadLE<std::uint32_t>(m_Header, internal::FileOffsetAt);
}

// The record's layout is internal::EntryRecord's.
void BBBEntry::ReadHeader(FileStream& file) {
    ByteReader cursor(file, SingleRecordWindow);
    internal::EntryRecord record;
    ReadExtra(file, ReadRecord(cursor, record));
}

BBBEntry::ExtraBlock BBBEntry::ReadRecord(ByteReader& cursor, internal::EntryRecord& record) {
    record.ReadFrom(cursor);
    m_HeaderOffset = static_cast<std::uint32_t>(record.offset);
    m_Header = record.fixed;
    m_FileName = record.Name();
    m_DevFileName = record.DevName();
    return {record.extraOffset, static_cast<std::uint32_t>(record.extra.size())};
}

void BBBEntry::ReadExtra(FileStream& file, const ExtraBlock& extra) {
    file.SetPosition(static_cast<std::int64_t>(extra.offset));
    ReadHeaderExtra(file, extra.size);
}

void BBBEntry::ReadHeaderExtra(FileStream& file, std::uint32_t size) {
    file.SetPosition(file.Position() + static_cast<std::int64_t>(size));
}

} // namespace Morvane::BBB
