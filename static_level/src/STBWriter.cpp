#include "LevelData.h"

#include <Morvane/BBB/BBBFile.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteWriter.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/STB/STBWriter.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace Morvane::STB {

namespace fs = std::filesystem;
namespace core = CLRCore::detail;
using BBB::BBBWriter;
using core::ByteReader;
using core::LoadLE;

namespace {
/// The level table and the blocks are read in windows of this size.
constexpr std::size_t ReadWindow = 64 * 1024;
/// The archive header's DirectoryOffset.
constexpr std::size_t DirectoryOffsetAt = 28;

/// The archive as read for the writer: its directory, and cursors over its bytes.
class LevelSource : public BBB::BBBFile {
public:
    using BBBFile::ArchiveName;
    using BBBFile::ArchiveReader;
    std::uint32_t DirectoryOffset() const {
        return LoadLE<std::uint32_t>(m_Header, DirectoryOffsetAt);
    }
};

} // namespace

class STBWriter::Impl {
public:
    explicit Impl(const fs::path& path) : m_Path(path), m_Archive(path) { Read(); }

    const fs::path& FileName() const { return m_Path; }

    std::vector<std::string> LevelNames() const {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < m_Pairs.size(); ++i)
            if (m_Last.at(m_Pairs[i].key) == i)
                names.push_back(m_Pairs[i].name);
        return names;
    }

    std::unique_ptr<Level> GetLevel(const std::string& name) const {
        const auto found = m_Last.find(core::Lower(name));
        if (found == m_Last.end())
            return nullptr;
        const Pair& pair = m_Pairs[found->second];
        if (pair.changed)
            return std::make_unique<Level>(*pair.changed);
        ByteReader block = m_Source->ArchiveReader(pair.absolute, ReadWindow);
        return internal::ReadLevelQuietly(block);
    }

    void SetLevel(const std::string& name, const Level& level) {
        std::string stored = internal::StorableLevelName(name);
        std::string key = core::Lower(core::AnsiToUtf8(stored.c_str()));
        if (const auto found = m_Last.find(key); found != m_Last.end()) {
            if (const auto current = GetLevel(name); *current == level)
                return;
            m_Pairs[found->second].changed = std::make_shared<const Level>(level);
        } else {
            m_Last.emplace(key, m_Pairs.size());
            m_Pairs.push_back(
                {std::move(stored), name, std::move(key), 0, std::make_shared<const Level>(level)});
        }
        m_Modified = true;
    }

    bool RemoveLevel(const std::string& name) {
        const std::string key = core::Lower(name);
        if (m_Last.erase(key) == 0)
            return false;
        std::erase_if(m_Pairs, [&](const Pair& pair) { return pair.key == key; });
        Index();
        m_Modified = true;
        return true;
    }

    bool Modified() const { return m_Modified; }

    void Save(const fs::path& target, CLRCore::ProgressInterface* progress,
              BBBWriter::Layout layout) {
        std::error_code error;
        const bool ontoSource = fs::equivalent(target, m_Path, error);
        // Compacting moves the blocks inside entries: the table follows them.
        if (m_Modified || layout != BBBWriter::Layout::Keep)
            PrepareTable(layout);
        Write([&] { m_Archive.Save(target, progress, layout); }, ontoSource);
    }

    void Update(CLRCore::ProgressInterface* progress) {
        if (!m_Modified)
            return;
        PrepareTable(std::nullopt);
        Write([&] { m_Archive.Update(progress); }, true);
    }

private:
    /// One pair of the level table.
    struct Pair {
        std::string stored;         ///< the 8-bit name as written
        std::string name;           ///< UTF-8
        std::string key;            ///< lower-cased, for lookups
        std::uint32_t absolute = 0; ///< where the block lies in the archive (unchanged levels)
        std::shared_ptr<const Level> changed; ///< the level to write, when changed or added
    };

    /// Reads the archive's directory and level table anew, dropping every change.
    void Read() {
        auto source = std::make_unique<LevelSource>();
        source->Open(m_Path);
        const BBB::BBBEntry* table = source->Entries(std::string(internal::CommonHeaderName));
        if (table == nullptr)
            core::ThrowFormatError(m_Path, source->DirectoryOffset(),
                                   std::string("the directory has no entry named ") +
                                       internal::CommonHeaderName);
        std::int32_t index = 0;
        while (&source->Entries(index) != table)
            ++index;
        const std::uint32_t base = table->FileOffset();
        std::vector<Pair> pairs;
        ByteReader reader = source->ArchiveReader(base, ReadWindow);
        internal::ReadLevelTable(reader, [&](internal::TablePair read, std::uint32_t) {
            std::string name = core::AnsiToUtf8(read.m_Name.c_str());
            std::string key = core::Lower(name);
            pairs.push_back({std::move(read.m_Name), std::move(name), std::move(key),
                             static_cast<std::uint32_t>(base + read.m_Offset), nullptr});
        });
        m_TableName = table->FileName();
        m_TableIndex = index;
        m_Pairs = std::move(pairs);
        m_Source = std::move(source);
        m_Modified = false;
        Index();
    }

    void Index() {
        m_Last.clear();
        for (std::size_t i = 0; i < m_Pairs.size(); ++i)
            m_Last.insert_or_assign(m_Pairs[i].key, i);
    }

    /// Where an unchanged block goes: where it is (`entry` none, or the entry that holds it
    /// and moves with it), or into the table entry's data (`carried`).
    struct Placement {
        std::optional<std::int32_t> entry;
        bool carried = false;
    };

    Placement Place(std::uint32_t absolute, std::optional<BBBWriter::Layout> layout) const {
        // Every write rewrites the archive header: a block that starts in it is carried.
        if (absolute < BBB::BBBFile::HeaderSize)
            return {std::nullopt, true};
        if (!layout)
            return {}; // in place, every other byte of the archive stays
        const std::uint64_t end = absolute + BlockSizeAt(absolute);
        for (std::int32_t i = 0; i < m_Source->EntryCount(); ++i) {
            const BBB::BBBEntry& entry = m_Source->Entries(i);
            if (i != m_TableIndex && absolute >= entry.FileOffset() &&
                end <= std::uint64_t{entry.FileOffset()} + entry.FileSize())
                return {i, false}; // moves with its entry
        }
        // Outside every entry but the table's: the bytes ahead of the directory stay with
        // Keep; others (the directory, which a save drops, or every such byte when
        // compacting) are carried.
        const bool stays = *layout == BBBWriter::Layout::Keep && end <= m_Source->DirectoryOffset();
        return {std::nullopt, !stays};
    }

    /// The size of the block at `absolute`, from its FloraCount; throws CLRCore::FormatError
    /// when the block's start runs past the end of the archive.
    std::uint64_t BlockSizeAt(std::uint32_t absolute) const {
        ByteReader block = m_Source->ArchiveReader(std::uint64_t{absolute} + Level::BlockFieldsSize,
                                                   Level::BlockStartSize);
        return Level::BlockStartSize + std::uint64_t{block.U32("FloraCount")} * Flora::RecordSize;
    }

    /// Gives the writer the new table entry: the level table, then the blocks that it holds.
    /// `layout` none for an update in place.
    void PrepareTable(std::optional<BBBWriter::Layout> layout) {
        RequireOneTableEntry();
        std::uint64_t tableSize = 4;
        for (const Pair& pair : m_Pairs)
            tableSize += pair.stored.size() + 1 + 4;

        // The blocks that the entry holds after the table, each at its position in it.
        core::ByteWriter blocks;
        std::vector<std::optional<std::uint64_t>> inData(m_Pairs.size());
        std::vector<Placement> placed(m_Pairs.size());
        std::map<std::uint32_t, std::uint64_t> carried; // one copy of a block that pairs share
        for (std::size_t i = 0; i < m_Pairs.size(); ++i) {
            const Pair& pair = m_Pairs[i];
            if (pair.changed) {
                inData[i] = tableSize + blocks.Size();
                blocks.Bytes(pair.changed->Block());
                continue;
            }
            placed[i] = Place(pair.absolute, layout);
            if (!placed[i].carried)
                continue;
            if (const auto found = carried.find(pair.absolute); found != carried.end()) {
                inData[i] = found->second;
                continue;
            }
            ByteReader block = m_Source->ArchiveReader(pair.absolute, ReadWindow);
            inData[i] = tableSize + blocks.Size();
            carried.emplace(pair.absolute, *inData[i]);
            blocks.Bytes(internal::ReadLevelQuietly(block)->Block());
        }
        const std::uint64_t dataSize = tableSize + blocks.Size();
        if (dataSize > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error(m_Path.string() +
                                    ": the level table with the blocks of the "
                                    "changed levels would be " +
                                    std::to_string(dataSize) +
                                    " bytes, more than an archive entry holds (4 GiB - 1)");

        // The table's offsets count from where the entry's data go, which its size settles.
        m_Archive.Add(m_TableName, std::vector<std::uint8_t>(static_cast<std::size_t>(dataSize)));
        const std::vector<std::uint32_t> offsets =
            layout ? m_Archive.PlannedOffsets(*layout) : m_Archive.PlannedUpdateOffsets();
        const std::uint32_t base = offsets.at(static_cast<std::size_t>(m_TableIndex));

        core::ByteWriter data;
        data.Reserve(static_cast<std::size_t>(dataSize));
        data.U32(static_cast<std::uint32_t>(m_Pairs.size()));
        for (std::size_t i = 0; i < m_Pairs.size(); ++i) {
            std::uint32_t absolute = m_Pairs[i].absolute;
            if (inData[i]) {
                absolute = static_cast<std::uint32_t>(base + *inData[i]);
            } else if (placed[i].entry) {
                const BBB::BBBEntry& entry = m_Source->Entries(*placed[i].entry);
                absolute = offsets.at(static_cast<std::size_t>(*placed[i].entry)) +
                           (absolute - entry.FileOffset());
            }
            // Counted from the entry's data, summed as unsigned 32-bit: a block ahead of the
            // entry has an offset that wraps around.
            data.ZText(m_Pairs[i].stored).U32(absolute - base);
        }
        data.Bytes(blocks.Get());
        m_Archive.Add(m_TableName, data.Take());
    }

    /// Refuses an archive with a second entry of the table's name, which the writer would
    /// drop (readers use the first).
    void RequireOneTableEntry() const {
        const std::string key = BBB::detail::SameFileKey(m_TableName);
        for (std::int32_t i = m_TableIndex + 1; i < m_Archive.EntryCount(); ++i)
            if (BBB::detail::SameFileKey(m_Archive.EntryName(i)) == key)
                throw std::runtime_error(m_Path.string() + ": holds more than one entry named " +
                                         internal::CommonHeaderName +
                                         "; writing it would drop the later ones");
    }

    /// Runs `write` with the archive's reading handle closed, which a writer on Windows needs;
    /// then reads the archive again when it was written in place.
    template <class Fn> void Write(Fn&& write, bool inPlace) {
        m_Source->Close();
        try {
            write();
        } catch (...) {
            try {
                m_Source->Open(m_Path);
            } catch (...) {
                // Gone meanwhile: the write's own error is the one to report; the next read
                // of a level reports this one.
            }
            throw;
        }
        if (inPlace)
            Read();
        else
            m_Source->Open(m_Path);
    }

    fs::path m_Path;
    BBBWriter m_Archive;
    std::unique_ptr<LevelSource> m_Source;
    std::string m_TableName;
    std::int32_t m_TableIndex = 0;
    std::vector<Pair> m_Pairs;
    std::unordered_map<std::string, std::size_t> m_Last; ///< key -> its last pair
    bool m_Modified = false;
};

STBWriter::STBWriter(const fs::path& archive) : m_Impl(std::make_unique<Impl>(archive)) {}
STBWriter::~STBWriter() = default;
STBWriter::STBWriter(STBWriter&&) noexcept = default;
STBWriter& STBWriter::operator=(STBWriter&&) noexcept = default;

const fs::path& STBWriter::FileName() const {
    return m_Impl->FileName();
}
std::vector<std::string> STBWriter::LevelNames() const {
    return m_Impl->LevelNames();
}
std::unique_ptr<Level> STBWriter::GetLevel(const std::string& name) const {
    return m_Impl->GetLevel(name);
}
void STBWriter::SetLevel(const std::string& name, const Level& level) {
    m_Impl->SetLevel(name, level);
}
void STBWriter::CheckLevelName(const std::string& name) {
    internal::StorableLevelName(name);
}
bool STBWriter::RemoveLevel(const std::string& name) {
    return m_Impl->RemoveLevel(name);
}
bool STBWriter::Modified() const {
    return m_Impl->Modified();
}
void STBWriter::Save(const fs::path& target, CLRCore::ProgressInterface* progress,
                     BBBWriter::Layout layout) {
    m_Impl->Save(target, progress, layout);
}
void STBWriter::Update(CLRCore::ProgressInterface* progress) {
    m_Impl->Update(progress);
}

} // namespace Morvane::STB
