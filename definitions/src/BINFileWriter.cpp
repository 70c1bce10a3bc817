#include "BINFileWriter.h"
#include "AnsiName.h"
#include "BINLayout.h"
#include "NamesAccess.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteReader.h>
#include <Morvane/Data/ZLib.h>

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Morvane::BIN::detail {

namespace {

using CLRCore::detail::StoreU16;
using CLRCore::detail::StoreU32;

constexpr std::uint32_t BlockCapacity = 32768;
// No block holds more entries than fixed-size readers of the format allow for.
constexpr std::uint32_t MaxBlockEntries = 2048;
constexpr int CompressionLevel = 1;

// Where each block starts and how large it is before compression, decided from the record
// sizes alone: a block is closed when the next record with its 2-byte offset does not fit
// 32768 bytes (equality still fits) or when it holds MaxBlockEntries entries.
struct Layout {
    std::vector<std::uint32_t> m_RecordSizes;
    std::vector<std::uint32_t> m_BlockFirst;  // first entry of each block
    std::vector<std::uint32_t> m_BlockSize;   // offset table and records
    std::vector<std::uint32_t> m_NameLengths; // Xbox: 8-bit length of each name
};

Layout PlanBlocks(const std::vector<std::shared_ptr<BINEntry>>& entries, bool xbox) {
    Layout layout;
    layout.m_RecordSizes.reserve(entries.size());
    if (xbox)
        layout.m_NameLengths.reserve(entries.size());
    std::uint32_t n = 0;
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BINEntry& entry = *entries[i];
        std::uint64_t size = static_cast<std::uint32_t>(entry.Length());
        if (xbox) {
            const std::size_t nameLength = StorableLength(entry.Name(), "name");
            size += std::uint64_t{nameLength} + 1;
            layout.m_NameLengths.push_back(
                static_cast<std::uint32_t>(std::min<std::size_t>(nameLength, BlockCapacity)));
        }
        if (size > BINFile::MaxRecordSize)
            throw std::length_error("BINFile::Save: entry " + std::to_string(i) + " (\"" +
                                    entry.Name() + "\") needs a record of " + std::to_string(size) +
                                    " bytes, more than the " +
                                    std::to_string(BINFile::MaxRecordSize) + " a block holds");
        const auto record = static_cast<std::uint32_t>(size);
        if (layout.m_BlockFirst.empty() || n == MaxBlockEntries ||
            2 * n + record + used + 2 > BlockCapacity) {
            layout.m_BlockFirst.push_back(static_cast<std::uint32_t>(i));
            layout.m_BlockSize.push_back(0);
            n = 0;
            used = 0;
        }
        ++n;
        used += record;
        layout.m_BlockSize.back() = 2 * n + used;
        layout.m_RecordSizes.push_back(record);
    }
    return layout;
}

} // namespace

/*
 * Written in the layout that the reader takes (see BINFileReader.cpp): header, N, main
 * table, R, second table, data area size, data area. The block layout is planned first
 * from the record sizes, so that the tables' size is known and every block is compressed
 * straight into its place in the image.
 */
DefinitionsImage BuildDefinitions(const std::array<std::uint8_t, BINFile::HeaderSize>& header,
                                  const std::vector<std::shared_ptr<BINEntry>>& entries,
                                  NamesBINFile& names, CLRCore::ProgressInterface* progress) {
    const bool xbox = IsXboxHeader(header.data());
    const Layout layout = PlanBlocks(entries, xbox);
    const std::size_t entryCount = entries.size();
    const std::size_t blockCount = layout.m_BlockFirst.size();
    const std::size_t rowCount = blockCount + 1;

    const std::size_t secondTableAt = MainTableAt + MainRowSize * entryCount + 4;
    const std::size_t areaAt = secondTableAt + SecondRowSize * rowCount + 4;
    std::uint64_t capacity = areaAt;
    std::vector<std::int32_t> bounds(blockCount);
    for (std::size_t b = 0; b < blockCount; ++b) {
        bounds[b] = Data::ZLib::CompressBound(static_cast<std::int32_t>(layout.m_BlockSize[b]));
        capacity += static_cast<std::uint64_t>(bounds[b]);
    }
    if (entryCount > std::numeric_limits<std::uint32_t>::max() ||
        capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("BINFile::Save: " + std::to_string(entryCount) +
                                " entries are more than a definitions file holds");
    auto image = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity));
    std::uint8_t* const out = image.get();

    std::vector<std::uint8_t> block(BlockCapacity);
    std::unordered_map<std::uint32_t, std::uint32_t> definitionCounts;
    std::uint64_t total = 0;
    std::size_t current = 0;     // the block being filled
    std::uint32_t n = 0;         // entries in it so far
    std::uint32_t tableSize = 0; // its offset table, from the planned entry count
    std::uint32_t used = 0;      // its record bytes so far
    std::string ansiName;

    // Names are looked for first where the last one was found, each kind on its own.
    std::size_t nameHint = 0;
    std::size_t definitionHint = 0;
    const auto resolve = [&names](const std::string& name, std::size_t& hint) {
        if (const auto found = NamesAccess::FindOffset(names, name, hint))
            return *found;
        return names.AddEntry(name)->Offset();
    };
    // Definitions are few and shared by many entries: each is resolved once.
    std::unordered_map<std::string_view, std::uint32_t> definitionOffsets;
    const auto resolveDefinition = [&](const std::string& definition) {
        const auto found = definitionOffsets.find(definition);
        if (found != definitionOffsets.end())
            return found->second;
        const std::uint32_t offset = resolve(definition, definitionHint);
        definitionOffsets.emplace(definition, offset);
        return offset;
    };
    const auto startBlock = [&](std::size_t b) {
        current = b;
        const std::size_t end = b + 1 < blockCount ? layout.m_BlockFirst[b + 1] : entryCount;
        tableSize = 2 * static_cast<std::uint32_t>(end - layout.m_BlockFirst[b]);
        n = 0;
        used = 0;
    };
    const auto closeBlock = [&] {
        const std::int32_t compressed =
            Data::ZLib::Compress(out + areaAt + total, bounds[current], block.data(),
                                 static_cast<std::int32_t>(tableSize + used), CompressionLevel);
        StoreU32(out + secondTableAt + SecondRowSize * current, layout.m_BlockFirst[current]);
        StoreU32(out + secondTableAt + SecondRowSize * current + 4,
                 static_cast<std::uint32_t>(total));
        total += static_cast<std::uint32_t>(compressed);
    };

    if (progress)
        progress->Begin(static_cast<int>(entryCount));
    if (blockCount > 0)
        startBlock(0);
    for (std::size_t i = 0; i < entryCount; ++i) {
        const BINEntry& entry = *entries[i];
        if (current + 1 < blockCount && i == layout.m_BlockFirst[current + 1]) {
            closeBlock();
            startBlock(current + 1);
        }

        std::uint32_t nameRef = NoName;
        if (xbox)
            nameRef = entry.NameEnum();
        else if (!entry.Name().empty())
            nameRef = resolve(entry.Name(), nameHint);
        const std::uint32_t definitionOffset = resolveDefinition(entry.Definition());
        const std::uint32_t definitionIndex = definitionCounts[definitionOffset]++;
        std::uint8_t* row = out + MainTableAt + MainRowSize * i;
        StoreU32(row, definitionOffset);
        StoreU32(row + 4, nameRef);
        StoreU32(row + 8, definitionIndex);

        StoreU16(block.data() + 2 * n, static_cast<std::uint16_t>(tableSize + used));
        std::uint8_t* record = block.data() + tableSize + used;
        if (xbox) {
            const std::string& name = entry.Name();
            const std::uint32_t length = layout.m_NameLengths[i];
            if (IsAscii(name)) {
                std::memcpy(record, name.data(), length);
            } else {
                ansiName.clear();
                CLRCore::detail::AppendAnsi(name, ansiName);
                std::memcpy(record, ansiName.data(), length);
            }
            record[length] = 0;
            record += length + 1;
        }
        if (entry.Length() > 0)
            std::memcpy(record, entry.GetData(), static_cast<std::size_t>(entry.Length()));
        used += layout.m_RecordSizes[i];
        ++n;
        if (progress)
            progress->Update();
    }
    if (progress)
        progress->End();
    if (blockCount > 0)
        closeBlock();

    std::memcpy(out, header.data(), header.size());
    StoreU32(out + EntryCountAt, static_cast<std::uint32_t>(entryCount));
    StoreU32(out + secondTableAt - 4, static_cast<std::uint32_t>(rowCount));
    StoreU32(out + secondTableAt + SecondRowSize * blockCount,
             static_cast<std::uint32_t>(entryCount));
    StoreU32(out + secondTableAt + SecondRowSize * blockCount + 4,
             static_cast<std::uint32_t>(total));
    StoreU32(out + areaAt - 4, static_cast<std::uint32_t>(total));
    return DefinitionsImage(std::move(image), areaAt + static_cast<std::size_t>(total));
}

} // namespace Morvane::BIN::detail
