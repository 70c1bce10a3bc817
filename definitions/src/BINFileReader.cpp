#include "BINFileReader.h"
#include "AnsiName.h"
#include "BINLayout.h"
#include "Internal.h"
#include "NamesAccess.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/CLRCore/detail/ForOverwrite.h>
#include <Morvane/Data/ZLib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace Morvane::BIN::detail {

namespace {

using CLRCore::detail::ByteReader;
using CLRCore::detail::ThrowFormatError;

using CLRCore::detail::LoadLE;

std::string EntryText(std::uint64_t index) {
    return "entry " + std::to_string(index);
}

std::string BlockText(std::uint64_t index) {
    return "block " + std::to_string(index);
}

// Memory beyond the bytes themselves: the allocation's header and the shared count of a
// block buffer or a definition's text, and of an entry also its slot in the list.
constexpr std::uint64_t BlockOverhead = 64;
constexpr std::uint64_t DefinitionOverhead = 64;
constexpr std::uint64_t EntryCost = sizeof(BINEntry) + 64;

// What the entries of one load keep in memory, counted as the load builds them so that it
// stops before passing its limit: every block's records, which the block's entries share
// for their data, every definition's text, which its entries share, and every entry with
// the text of its name.
class MemoryBudget {
public:
    MemoryBudget(const std::filesystem::path& file, std::uint64_t limit)
        : m_File(file), m_Limit(limit) {}

    /// Counts `bytes` more and returns true, or returns false when they would pass the limit.
    bool Take(std::uint64_t bytes) {
        if (bytes > m_Limit - m_Used)
            return false;
        m_Used += bytes;
        return true;
    }

    [[noreturn]] void Refuse(std::uint64_t offset, const std::string& what) const {
        ThrowFormatError(m_File, offset,
                         what + ": the entries would take more than the " +
                             std::to_string(m_Limit) +
                             " bytes of memory that a load of this file may take (its "
                             "expansion limit; BINFile::SetExpansionLimit raises it)");
    }

private:
    const std::filesystem::path& m_File;
    std::uint64_t m_Limit;
    std::uint64_t m_Used = 0;
};

// Decompresses each block into one scratch buffer of the largest block's size, used again
// for every block; the records are then copied into an allocation of their exact size
// (BlockStore). Buffers of the largest size shrunk afterwards would leave holes in the heap
// that the next block's buffer cannot use.
class BlockUnpacker {
public:
    explicit BlockUnpacker(const std::filesystem::path& file)
        : m_File(file),
          m_Scratch(CLRCore::detail::MakeUniqueForOverwrite<std::uint8_t>(BINFile::MaxBlockSize)) {}

    /// Decompresses block `block` at `fileOffset` into the scratch buffer and returns its
    /// size; throws CLRCore::FormatError when it does not decompress within MaxBlockSize.
    std::uint32_t Decompress(std::uint64_t fileOffset, std::uint64_t block,
                             std::span<const std::uint8_t> compressed) {
        try {
            return static_cast<std::uint32_t>(
                Data::ZLib::Uncompress(m_Scratch.get(), BINFile::MaxBlockSize, compressed.data(),
                                       static_cast<std::int32_t>(compressed.size())));
        } catch (const std::runtime_error& error) {
            ThrowFormatError(m_File, fileOffset,
                             BlockText(block) + " of " + std::to_string(compressed.size()) +
                                 " compressed bytes does not decompress: " + error.what());
        }
    }

    /// The scratch buffer, holding the block last decompressed.
    std::span<const std::uint8_t> Scratch(std::uint32_t size) const {
        return {m_Scratch.get(), size};
    }

private:
    const std::filesystem::path& m_File;
    std::unique_ptr<std::uint8_t[]> m_Scratch;
};

// The entries of one block and a copy of its records, in one allocation of their exact
// size that the entries are handed out from (each entry's pointer shares its count), so that
// a load allocates per block and not per entry. The records are then the entries' data:
// an entry lives inside the allocation, which stays while any of its entries is held.
class BlockStore {
public:
    /// Room for `capacity` entries and a copy of `records`.
    BlockStore(std::uint32_t capacity, std::span<const std::uint8_t> records)
        : m_Bytes(CLRCore::detail::MakeUniqueForOverwrite<std::byte>(capacity * sizeof(BINEntry) +
                                                                     records.size())),
          m_Capacity(capacity) {
        if (!records.empty())
            std::memcpy(Records(), records.data(), records.size());
    }
    ~BlockStore() {
        for (std::uint32_t k = m_Count; k > 0; --k)
            std::launder(reinterpret_cast<BINEntry*>(Slot(k - 1)))->~BINEntry();
    }
    BlockStore(const BlockStore&) = delete;
    BlockStore& operator=(const BlockStore&) = delete;

    std::uint8_t* Records() {
        return reinterpret_cast<std::uint8_t*>(m_Bytes.get() + m_Capacity * sizeof(BINEntry));
    }

    /// Makes the next entry of `store`, whose data are the `length` record bytes at `data`
    /// (not owned: the store holds them).
    static std::shared_ptr<BINEntry> Add(const std::shared_ptr<BlockStore>& store,
                                         const std::shared_ptr<FileLink>& link, std::int32_t index,
                                         const std::shared_ptr<const std::string>& definition,
                                         std::string&& name, std::uint32_t nameEnum,
                                         std::uint8_t* data, std::int32_t length) {
        BlockStore& self = *store;
        if (self.m_Count == self.m_Capacity)
            throw std::logic_error("BlockStore: more entries than the block holds");
        auto* entry = ::new (static_cast<void*>(self.Slot(self.m_Count)))
            BINEntry(Key, link, index, definition, std::move(name), nameEnum,
                     std::shared_ptr<std::uint8_t>(std::shared_ptr<void>(), data), length);
        ++self.m_Count;
        return std::shared_ptr<BINEntry>(store, entry);
    }

private:
    std::byte* Slot(std::uint32_t k) { return m_Bytes.get() + k * sizeof(BINEntry); }

    std::unique_ptr<std::byte[]> m_Bytes; ///< the entries, then the records
    std::uint32_t m_Capacity;
    std::uint32_t m_Count = 0; ///< entries made so far
};

/// One row of the second table.
struct BlockRow {
    std::uint32_t m_FirstEntry;
    std::uint32_t m_BlockOffset;
};

/// The second table and the data area that its rows divide into blocks.
struct BlockTable {
    std::vector<BlockRow> m_Rows; ///< one per block, then the closing row
    std::uint64_t m_AreaAt = 0;   ///< file offset of the data area
    std::span<const std::uint8_t> m_Area;
};

/// Reads the block count, the second table and the data area's size at the reader's
/// position (just after the main table), and checks that the rows cover the entries 0 to
/// `entryCount` in order and the data area with consecutive blocks.
BlockTable ReadBlockTable(ByteReader& reader, std::span<const std::uint8_t> bytes,
                          std::uint32_t entryCount) {
    BlockTable table;
    const std::uint64_t rowCountAt = reader.Position();
    const std::uint32_t rowCount = reader.U32("block count");
    if (rowCount == 0)
        reader.Fail(rowCountAt, "the block table has no rows (not even the closing row)");
    reader.Require(std::uint64_t{SecondRowSize} * rowCount,
                   "block table of " + std::to_string(rowCount) + " rows");
    const std::uint64_t secondTableAt = reader.Position();
    table.m_Rows.resize(rowCount);
    for (BlockRow& row : table.m_Rows) {
        row.m_FirstEntry = reader.U32("");
        row.m_BlockOffset = reader.U32("");
    }
    reader.Skip(4, "data area size");
    table.m_AreaAt = reader.Position();
    table.m_Area = bytes.subspan(static_cast<std::size_t>(table.m_AreaAt));

    const std::vector<BlockRow>& rows = table.m_Rows;
    for (std::uint32_t b = 0; b < rowCount; ++b) {
        const BlockRow& row = rows[b];
        const std::uint64_t rowAt = secondTableAt + std::uint64_t{SecondRowSize} * b;
        const std::uint32_t firstExpected = b == 0 ? 0 : rows[b - 1].m_FirstEntry;
        if (b == 0 && row.m_FirstEntry != 0)
            reader.Fail(rowAt, BlockText(b) + " starts at entry " +
                                   std::to_string(row.m_FirstEntry) + ", not at entry 0");
        if (row.m_FirstEntry < firstExpected || row.m_FirstEntry > entryCount)
            reader.Fail(rowAt, BlockText(b) + " starts at entry " +
                                   std::to_string(row.m_FirstEntry) + ", outside entries " +
                                   std::to_string(firstExpected) + " to " +
                                   std::to_string(entryCount));
        if (row.m_BlockOffset > table.m_Area.size() ||
            (b > 0 && row.m_BlockOffset < rows[b - 1].m_BlockOffset))
            reader.Fail(rowAt, BlockText(b) + " offset " + std::to_string(row.m_BlockOffset) +
                                   " lies outside the data area of " +
                                   std::to_string(table.m_Area.size()) +
                                   " bytes or before the block ahead");
    }
    if (rows.back().m_FirstEntry != entryCount)
        reader.Fail(secondTableAt + std::uint64_t{SecondRowSize} * (rowCount - 1),
                    "the closing row names entry " + std::to_string(rows.back().m_FirstEntry) +
                        " as the end, not the entry count " + std::to_string(entryCount));
    return table;
}

// Makes the entries of one block after another, with what the blocks share: the main
// table's rows (read in entry order), each definition's text (many entries share one: each
// is looked up and made once), the scratch buffer, the memory budget and the hints into the
// names table.
class BlockReader {
public:
    BlockReader(const std::filesystem::path& file, ByteReader& mainTable, const NamesBINFile& names,
                const std::shared_ptr<FileLink>& link, bool xbox, MemoryBudget& budget)
        : m_File(file), m_MainTable(mainTable), m_Names(names), m_Link(link), m_Xbox(xbox),
          m_Budget(budget), m_Unpacker(file) {}

    /// Decompresses block `b` of the entries `first` to `end` (not included), `compressed`
    /// at file offset `blockAt`, and appends its entries to `entries`.
    void Read(std::uint32_t b, std::uint32_t first, std::uint32_t end, std::uint64_t blockAt,
              std::span<const std::uint8_t> compressed,
              std::vector<std::shared_ptr<BINEntry>>& entries);

private:
    /// The text of the definition at names-table `offset`, named by entry `j` in the main
    /// table row at `rowAt`.
    const std::shared_ptr<const std::string>& Definition(std::uint32_t offset, std::uint32_t j,
                                                         std::uint64_t rowAt);

    const std::filesystem::path& m_File;
    ByteReader& m_MainTable;
    const NamesBINFile& m_Names;
    const std::shared_ptr<FileLink>& m_Link;
    const bool m_Xbox;
    MemoryBudget& m_Budget;
    BlockUnpacker m_Unpacker;
    std::unordered_map<std::uint32_t, std::shared_ptr<const std::string>> m_Definitions;
    std::string m_Text;
    std::uint32_t m_Unused = 0;
    std::size_t m_NameHint = 0;
    std::size_t m_DefinitionHint = 0;
};

const std::shared_ptr<const std::string>&
BlockReader::Definition(std::uint32_t offset, std::uint32_t j, std::uint64_t rowAt) {
    auto definition = m_Definitions.find(offset);
    if (definition != m_Definitions.end())
        return definition->second;
    if (!NamesAccess::Find(m_Names, offset, m_Unused, m_Text, m_DefinitionHint))
        ThrowFormatError(m_File, rowAt,
                         EntryText(j) + ": definition offset " + std::to_string(offset) +
                             " is not in the names table");
    if (!m_Budget.Take(std::uint64_t{m_Text.size()} + DefinitionOverhead))
        m_Budget.Refuse(rowAt, EntryText(j));
    return m_Definitions.emplace(offset, std::make_shared<const std::string>(std::move(m_Text)))
        .first->second;
}

void BlockReader::Read(std::uint32_t b, std::uint32_t first, std::uint32_t end,
                       std::uint64_t blockAt, std::span<const std::uint8_t> compressed,
                       std::vector<std::shared_ptr<BINEntry>>& entries) {
    const std::span<const std::uint8_t> block =
        m_Unpacker.Scratch(m_Unpacker.Decompress(blockAt, b, compressed));
    const auto blockSize = static_cast<std::uint32_t>(block.size());
    const std::uint32_t count = end - first;
    if (std::uint64_t{2} * count > blockSize)
        ThrowFormatError(m_File, blockAt,
                         BlockText(b) + ": the offset table of " + std::to_string(count) +
                             " entries runs past the block's " + std::to_string(blockSize) +
                             " bytes");

    // The records run on from the first one's start (each starts where the one before
    // ends): only they are kept, not the offset table. The checks below hold for the
    // scratch buffer, whose bytes the copy has at the same places less `keptFrom`.
    std::uint32_t recordStart = LoadLE<std::uint16_t>(block, 0);
    const std::uint32_t keptFrom = std::min(recordStart, blockSize);
    if (!m_Budget.Take(std::uint64_t{blockSize - keptFrom} + BlockOverhead))
        m_Budget.Refuse(blockAt, BlockText(b));
    const auto store = std::make_shared<BlockStore>(count, block.subspan(keptFrom));
    std::uint8_t* const records = store->Records();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t j = first + k;
        const std::uint32_t recordEnd =
            k + 1 < count ? LoadLE<std::uint16_t>(block, 2 * (k + 1)) : blockSize;
        if (recordStart > recordEnd || recordEnd > blockSize)
            ThrowFormatError(m_File, blockAt,
                             BlockText(b) + ": the record of " + EntryText(j) + " runs from " +
                                 std::to_string(recordStart) + " to " + std::to_string(recordEnd) +
                                 ", outside the block's " + std::to_string(blockSize) + " bytes");
        const std::uint64_t rowAt = m_MainTable.Position();
        const std::uint32_t definitionOffset = m_MainTable.U32("definition offset");
        const std::uint32_t nameRef = m_MainTable.U32("name");
        m_MainTable.Skip(4, "definition index");
        const std::shared_ptr<const std::string>& definition =
            Definition(definitionOffset, j, rowAt);

        std::string name;
        std::uint32_t nameEnum = 0;
        std::uint32_t dataStart = recordStart;
        if (m_Xbox) {
            const auto record = block.subspan(recordStart, recordEnd - recordStart);
            const void* zero = std::memchr(record.data(), 0, record.size());
            if (zero == nullptr)
                ThrowFormatError(m_File, blockAt,
                                 BlockText(b) + ": the name of " + EntryText(j) +
                                     " has no terminating zero within its record");
            const auto ansi = record.first(
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - record.data()));
            const std::string_view text(reinterpret_cast<const char*>(ansi.data()), ansi.size());
            if (IsAscii(text))
                name.assign(text);
            else
                name = CLRCore::detail::AnsiToUtf8(ansi);
            nameEnum = nameRef;
            dataStart += static_cast<std::uint32_t>(ansi.size() + 1);
        } else if (!NamesAccess::Find(m_Names, nameRef, nameEnum, name, m_NameHint)) {
            nameEnum = 0; // no name, or one the table lacks
        }
        // Each entry holds its own copy of its name, which a file can make long by naming
        // one long name of the names table many times.
        if (!m_Budget.Take(std::uint64_t{name.size()}))
            m_Budget.Refuse(rowAt, EntryText(j));
        entries.push_back(BlockStore::Add(
            store, m_Link, static_cast<std::int32_t>(j), definition, std::move(name), nameEnum,
            records + (dataStart - keptFrom), static_cast<std::int32_t>(recordEnd - dataStart)));
        recordStart = recordEnd;
    }
}

} // namespace

/*
 * The definitions file (little-endian):
 *
 *   0             9      header; byte 1 is 0xAA on the Xbox, kept as it is
 *   9             4      uint32 N, the number of entries
 *   13            12 N   main table, one row per entry:
 *                          uint32 DefinitionOffset (names-table offset of the definition)
 *                          uint32 NameRef (PC: names-table offset of the name or 0xFFFFFFFF;
 *                                          Xbox: the name enumeration value)
 *                          uint32 DefinitionIndex (not read)
 *   13 + 12N      4      uint32 R, the number of blocks plus 1
 *   17 + 12N      8 R    second table, one row per block and a closing row:
 *                          uint32 FirstEntry (closing row: N)
 *                          uint32 BlockOffset in the data area (closing row: its size)
 *   17 + 12N + 8R 4      uint32 size of the data area (skipped)
 *   21 + 12N + 8R ...    data area: each block compressed on its own, back to back
 *
 * A decompressed block of k entries starts with k uint16 offsets of its records, counted
 * from the block's start; record j runs to record j + 1, the last one to the block's end.
 * A PC record is the entry's data; an Xbox record is its zero-terminated 8-bit name, then
 * its data.
 *
 * Each block holds at most 64 KiB but nothing bounds their sum: a few bytes of compressed
 * data can stand for a full block. What the entries keep is counted against the expansion
 * limit as they are built, so that a hostile file is refused before it takes more.
 */
LoadedDefinitions ReadDefinitions(const std::filesystem::path& file,
                                  std::span<const std::uint8_t> bytes, const NamesBINFile& names,
                                  const std::shared_ptr<FileLink>& link,
                                  std::uint64_t expansionLimit,
                                  CLRCore::ProgressInterface* progress) {
    LoadedDefinitions loaded;
    MemoryBudget budget(file, expansionLimit != 0 ? expansionLimit
                                                  : BINFile::DefaultExpansionLimit(bytes.size()));
    ByteReader reader(bytes, file);
    reader.Copy(loaded.m_Header, "definitions file header");
    const bool xbox = IsXboxHeader(loaded.m_Header);

    const std::uint32_t entryCount = reader.U32("entry count");
    reader.Require(std::uint64_t{MainRowSize} * entryCount,
                   "main table of " + std::to_string(entryCount) + " entries");
    // The rows are read in entry order while the blocks are unpacked.
    ByteReader mainTable(bytes.first(static_cast<std::size_t>(RowCountAt(entryCount))), file);
    mainTable.Seek(MainTableAt, "main table");
    reader.Skip(std::uint64_t{MainRowSize} * entryCount, "main table");
    const BlockTable table = ReadBlockTable(reader, bytes, entryCount);
    const std::vector<BlockRow>& rows = table.m_Rows;

    if (!budget.Take(EntryCost * entryCount))
        budget.Refuse(MainTableAt, "main table of " + std::to_string(entryCount) + " entries");
    loaded.m_Entries.reserve(entryCount);
    BlockReader blocks(file, mainTable, names, link, xbox, budget);
    if (progress)
        progress->Begin(static_cast<int>(rows.size() - 1));
    for (std::uint32_t b = 0; b + 1 < rows.size(); ++b) {
        const std::uint32_t begin = rows[b].m_BlockOffset;
        // A block without entries holds nothing to read.
        if (rows[b].m_FirstEntry != rows[b + 1].m_FirstEntry)
            blocks.Read(b, rows[b].m_FirstEntry, rows[b + 1].m_FirstEntry, table.m_AreaAt + begin,
                        table.m_Area.subspan(begin, rows[b + 1].m_BlockOffset - begin),
                        loaded.m_Entries);
        if (progress)
            progress->Update();
    }
    if (progress)
        progress->End();
    return loaded;
}

} // namespace Morvane::BIN::detail
