#include "FileKind.h"

#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/CLRCore/detail/ByteReader.h>

#include <algorithm>
#include <string_view>

namespace Morvane::Tool {

namespace {

using CLRCore::detail::ByteReader;

constexpr std::string_view kLevelTableEntry = "__STATIC_MAP_COMMON_HEADER__";

// Each check reads through the bounds-checked cursor: a field past the end is a
// FormatError, which means "not this shape".
template <class Check> bool Fits(ByteReader& reader, Check check) {
    try {
        reader.Seek(0, "start");
        return check(reader);
    } catch (const CLRCore::FormatError&) {
        return false;
    }
}

// The 32-byte header, then a directory of `FileCount` records of at least 44 bytes each
// after its 12-byte head, all inside the file; the first record's name inside it too.
// Sets `levels` when an entry holds the level table of a static map archive.
bool IsArchive(ByteReader& reader, bool& levels) {
    levels = false;
    reader.Seek(24, "header");
    const std::uint64_t count = reader.U32("file count");
    const std::uint64_t directory = reader.U32("directory offset");
    if (directory < 32 || directory > reader.Size() || reader.Size() - directory < 12 ||
        count * 44 > reader.Size() - directory - 12)
        return false;
    reader.Seek(directory + 12, "directory");
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(count, 64); ++i) {
        reader.Skip(12, "record");
        const std::uint64_t size = reader.U32("file size");
        const std::uint64_t offset = reader.U32("file offset");
        reader.Skip(4, "record");
        const std::uint32_t nameLength = reader.U32("name length");
        if (offset + size > reader.Size() || nameLength == 0 || nameLength > 1024)
            return false;
        const auto name = reader.Take(nameLength, "name");
        if (std::string_view(reinterpret_cast<const char*>(name.data()), name.size()) ==
            kLevelTableEntry)
            levels = true;
        reader.Skip(8, "record");
        reader.Skip(reader.U32("dev name length"), "dev name");
        reader.Skip(reader.U32("extra size"), "extra block");
    }
    return true;
}

// The 9-byte header, the entry count, its main table, the block table whose closing row
// names the entry count, and the compressed area's size, all inside the file.
bool IsDefinitions(ByteReader& reader) {
    reader.Seek(9, "header");
    const std::uint64_t count = reader.U32("entry count");
    if (count * 12 > reader.Size())
        return false;
    reader.Seek(13 + count * 12, "main table");
    const std::uint64_t rows = reader.U32("block count");
    if (rows == 0 || rows * 8 > reader.Remaining())
        return false;
    reader.Skip((rows - 1) * 8, "block table");
    const std::uint64_t closing = reader.U32("closing row");
    reader.Skip(4, "closing row");
    const std::uint64_t area = reader.U32("data size");
    return closing == count && reader.Remaining() == area;
}

// The 20-byte header and `NameCount` entries of a value and a zero-ended name, which end
// at the file's end.
bool IsNamesTable(ByteReader& reader) {
    reader.Seek(8, "header");
    const std::int32_t count = reader.I32("name count");
    if (count < 0 || std::uint64_t(count) * 5 > reader.Size())
        return false;
    reader.Seek(20, "entries");
    for (std::int32_t i = 0; i < count; ++i) {
        reader.Skip(4, "value");
        reader.ZString("name", 4096);
    }
    return reader.Remaining() == 0;
}

// Text: no zero byte in its first kilobytes. A world script holds one of its block keys.
FileKind TextKind(std::span<const std::uint8_t> start) {
    if (start.empty() || std::find(start.begin(), start.end(), std::uint8_t{0}) != start.end())
        return FileKind::Unknown;
    const std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && (text[first] == '{' || text[first] == '['))
        return FileKind::Json;
    for (const std::string_view key : {"NewRegion", "NewMap", "NewQuest"})
        if (text.find(key) != std::string_view::npos)
            return FileKind::WorldScript;
    return FileKind::Unknown;
}

FileKind Sniff(ByteReader& reader) {
    std::vector<std::uint8_t> start(std::min<std::uint64_t>(reader.Size(), 4096));
    if (!Fits(reader, [&](ByteReader& r) {
            r.Copy(start, "start");
            return true;
        }))
        return FileKind::Unknown;
    if (const FileKind text = TextKind(start); text != FileKind::Unknown)
        return text;
    bool levels = false;
    if (Fits(reader, [&](ByteReader& r) { return IsArchive(r, levels); }))
        return levels ? FileKind::StaticMap : FileKind::Archive;
    if (Fits(reader, IsDefinitions))
        return FileKind::Definitions;
    if (Fits(reader, IsNamesTable))
        return FileKind::NamesTable;
    return FileKind::Unknown;
}

} // namespace

std::string KindName(FileKind kind) {
    switch (kind) {
    case FileKind::NamesTable:
        return "a names table";
    case FileKind::Definitions:
        return "a definitions file";
    case FileKind::Archive:
        return "an archive";
    case FileKind::StaticMap:
        return "a static map archive";
    case FileKind::WorldScript:
        return "a world script";
    case FileKind::Json:
        return "a JSON file";
    case FileKind::Unknown:
        break;
    }
    return "a file of unknown kind";
}

FileKind SniffBytes(std::span<const std::uint8_t> bytes) {
    ByteReader reader(bytes, {});
    return Sniff(reader);
}

FileKind SniffFile(const std::filesystem::path& path) {
    try {
        CLRCore::FileStream file(path, CLRCore::FileStream::Mode::Open,
                                 CLRCore::FileStream::Access::Read);
        ByteReader reader(file, 64 * 1024);
        return Sniff(reader);
    } catch (const std::exception&) {
        return FileKind::Unknown;
    }
}

std::optional<std::string> WrongKind(const std::filesystem::path& shown, FileKind found,
                                     FileKind expected) {
    // A static map archive is an archive: the archive commands read it as one.
    if (found == FileKind::Unknown || found == expected ||
        (found == FileKind::StaticMap && expected == FileKind::Archive))
        return std::nullopt;
    return shown.string() + ": looks like " + KindName(found) + ", not " + KindName(expected) +
           " (arguments swapped?)";
}

void RequireKind(const std::filesystem::path& shown, FileKind found, FileKind expected) {
    if (const auto wrong = WrongKind(shown, found, expected))
        throw std::runtime_error(*wrong);
}

} // namespace Morvane::Tool
