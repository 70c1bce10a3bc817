#include "BINFileWriter.h"
#include "AnsiName.h"
#include "BINLayout.h"
#include "NamesAccess.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/ByteWriter.h>
#include <Morvane/Data/ZLib.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Morvane::BIN::detail {

namespace {

using CLRCore::detail::ByteWriter;

constexpr std::uint32_t BlockCapacity = 32768;
// No block holds more entries than fixed-size readers of the format allow for.
constexpr std::uint32_t MaxBlockEntries = 2048;
constexpr int CompressionLevel = 1;

// Where each block starts and how large it is before compression, decided from the record
// sizes alone: a block is closed when the next record with its 2-byte offset does not fit
// 32768 bytes (equality still fits) or when it holds MaxBlockEntries entries.
struct Layout {
    std::vector<std::uint32_t> m_BlockFirst;  // first entry of each block
    std::vector<std::uint32_t> m_BlockSize;   // offset table and records
    std::vector<std::uint32_t> m_NameLengths; // Xbox: 8-bit length of each name
};

Layout PlanBlocks(const std::vector<std::shared_ptr<BINEntry>>& entries, bool xbox) {
    Layout layout;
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
    }
    return layout;
}

// Resolves the entries' names and definitions to names-table offsets, adding the ones the
// table lacks. Names are looked for first where the last one was found, each kind on its
// own; definitions, few and shared by many entries, are resolved once each.
class NameResolver {
public:
    explicit NameResolver(NamesBINFile& names) : m_Names(names) {}

    std::uint32_t Name(const std::string& name) { return Resolve(name, m_NameHint); }

    std::uint32_t Definition(const std::string& definition) {
        const auto found = m_Definitions.find(definition);
        if (found != m_Definitions.end())
            return found->second;
        const std::uint32_t offset = Resolve(definition, m_DefinitionHint);
        m_Definitions.emplace(definition, offset);
        return offset;
    }

private:
    std::uint32_t Resolve(const std::string& name, std::size_t& hint) {
        if (const auto found = NamesAccess::FindOffset(m_Names, name, hint))
            return *found;
        return m_Names.AddEntry(name)->Offset();
    }

    NamesBINFile& m_Names;
    std::size_t m_NameHint = 0;
    std::size_t m_DefinitionHint = 0;
    std::unordered_map<std::string_view, std::uint32_t> m_Definitions; ///< views the entries'
};

// Packs the entries' records into the blocks that PlanBlocks laid out, one block at a time:
// a block's offset table and records are assembled in one buffer, which is then compressed
// onto the end of the image, and the block's row of the second table is filled in.
class BlockPacker {
public:
    BlockPacker(const Layout& layout, std::size_t entryCount, bool xbox, ByteWriter& image)
        : m_Layout(layout), m_EntryCount(entryCount), m_Xbox(xbox), m_Image(image),
          m_SecondTableAt(static_cast<std::size_t>(SecondTableAt(entryCount))),
          m_AreaAt(image.Size()) {
        m_Block.Reserve(BlockCapacity);
        if (!layout.m_BlockFirst.empty())
            Start(0);
    }

    /// Adds the record of entry `i`, the entry after the one added last; the block ahead
    /// is closed first when `i` starts the next one.
    void Add(std::size_t i, const BINEntry& entry) {
        if (m_Current + 1 < m_Layout.m_BlockFirst.size() &&
            i == m_Layout.m_BlockFirst[m_Current + 1]) {
            Close();
            Start(m_Current + 1);
        }
        m_Block.PatchU16(2 * std::size_t{m_Count}, static_cast<std::uint16_t>(m_Block.Size()));
        if (m_Xbox) {
            const std::string& name = entry.Name();
            const std::uint32_t length = m_Layout.m_NameLengths[i];
            if (IsAscii(name)) {
                m_Block.Text(std::string_view(name).substr(0, length));
            } else {
                m_AnsiName.clear();
                CLRCore::detail::AppendAnsi(name, m_AnsiName);
                m_Block.Text(std::string_view(m_AnsiName).substr(0, length));
            }
            m_Block.U8(0);
        }
        m_Block.Bytes(std::span(entry.GetData(), static_cast<std::size_t>(entry.Length())));
        ++m_Count;
    }

    /// Closes the last block; returns the data area's size.
    std::uint32_t Finish() {
        if (!m_Layout.m_BlockFirst.empty())
            Close();
        return static_cast<std::uint32_t>(m_Image.Size() - m_AreaAt);
    }

private:
    void Start(std::size_t b) {
        m_Current = b;
        const std::size_t end =
            b + 1 < m_Layout.m_BlockFirst.size() ? m_Layout.m_BlockFirst[b + 1] : m_EntryCount;
        m_Count = 0;
        m_Block.Truncate(0);
        m_Block.Room(2 * (end - m_Layout.m_BlockFirst[b])); // the offset table
    }

    void Close() {
        const std::size_t at = m_Image.Size();
        const std::span<const std::uint8_t> block = m_Block.Get();
        const auto size = static_cast<std::int32_t>(block.size());
        const std::span<std::uint8_t> room =
            m_Image.Room(static_cast<std::size_t>(Data::ZLib::CompressBound(size)));
        const std::int32_t compressed =
            Data::ZLib::Compress(room.data(), static_cast<std::int32_t>(room.size()), block.data(),
                                 size, CompressionLevel);
        m_Image.Truncate(at + static_cast<std::size_t>(compressed));
        const std::size_t row = m_SecondTableAt + SecondRowSize * m_Current;
        m_Image.PatchU32(row + FirstEntryIn, m_Layout.m_BlockFirst[m_Current])
            .PatchU32(row + BlockOffsetIn, static_cast<std::uint32_t>(at - m_AreaAt));
    }

    const Layout& m_Layout;
    const std::size_t m_EntryCount;
    const bool m_Xbox;
    ByteWriter& m_Image;
    const std::size_t m_SecondTableAt;
    const std::size_t m_AreaAt;
    ByteWriter m_Block;        ///< the block being filled
    std::size_t m_Current = 0; ///< its index
    std::uint32_t m_Count = 0; ///< entries in it so far
    std::string m_AnsiName;
};

} // namespace

/*
 * Written in the layout that the reader takes (see BINFileReader.cpp): header, N, main
 * table, R, second table, data area size, data area. The block layout is planned first
 * from the record sizes, so that the tables' size is known: they are reserved, then filled
 * in while every block is compressed onto the end of the image.
 */
std::vector<std::uint8_t>
BuildDefinitions(const std::array<std::uint8_t, BINFile::HeaderSize>& header,
                 const std::vector<std::shared_ptr<BINEntry>>& entries, NamesBINFile& names,
                 CLRCore::ProgressInterface* progress) {
    const bool xbox = IsXboxHeader(header);
    const Layout layout = PlanBlocks(entries, xbox);
    const std::size_t entryCount = entries.size();
    const std::size_t blockCount = layout.m_BlockFirst.size();
    const std::size_t rowCount = blockCount + 1;

    std::uint64_t capacity = AreaAt(entryCount, rowCount);
    for (const std::uint32_t size : layout.m_BlockSize)
        capacity +=
            static_cast<std::uint64_t>(Data::ZLib::CompressBound(static_cast<std::int32_t>(size)));
    if (entryCount > std::numeric_limits<std::uint32_t>::max() ||
        capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("BINFile::Save: " + std::to_string(entryCount) +
                                " entries are more than a definitions file holds");
    ByteWriter image;
    image.Reserve(static_cast<std::size_t>(capacity));
    image.Bytes(header)
        .U32(static_cast<std::uint32_t>(entryCount))
        .Fill(MainRowSize * entryCount) // the main table, filled in entry by entry
        .U32(static_cast<std::uint32_t>(rowCount))
        .Fill(SecondRowSize * blockCount) // the blocks' rows, filled in as they are packed
        .U32(static_cast<std::uint32_t>(entryCount))
        .U32(0)  // the closing row's BlockOffset: the data area's size
        .U32(0); // the data area's size

    NameResolver resolver(names);
    BlockPacker packer(layout, entryCount, xbox, image);
    std::unordered_map<std::uint32_t, std::uint32_t> definitionCounts;
    if (progress)
        progress->Begin(static_cast<int>(entryCount));
    for (std::size_t i = 0; i < entryCount; ++i) {
        const BINEntry& entry = *entries[i];
        std::uint32_t nameRef = NoName;
        if (xbox)
            nameRef = entry.NameEnum();
        else if (!entry.Name().empty())
            nameRef = resolver.Name(entry.Name());
        const std::uint32_t definitionOffset = resolver.Definition(entry.Definition());
        const std::size_t row = MainTableAt + MainRowSize * i;
        image.PatchU32(row + DefinitionOffsetIn, definitionOffset)
            .PatchU32(row + NameRefIn, nameRef)
            .PatchU32(row + DefinitionIndexIn, definitionCounts[definitionOffset]++);
        packer.Add(i, entry);
        if (progress)
            progress->Update();
    }
    if (progress)
        progress->End();
    const std::uint32_t areaSize = packer.Finish();
    const auto areaSizeAt = static_cast<std::size_t>(AreaSizeAt(entryCount, rowCount));
    image.PatchU32(areaSizeAt - SecondRowSize + BlockOffsetIn, areaSize)
        .PatchU32(areaSizeAt, areaSize);
    return image.Take();
}

} // namespace Morvane::BIN::detail
