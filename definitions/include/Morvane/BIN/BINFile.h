#pragma once

#include <Morvane/BIN/BINEntry.h>
#include <Morvane/BIN/Export.h>
#include <Morvane/BIN/NamesBINFile.h>
#include <Morvane/CLRCore/ProgressInterface.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Morvane::BIN {

/// The definitions file, PC or Xbox variant, over the names table that holds its names and
/// definition names. The names table is referred to, not owned: it must outlive the file.
class MORVANE_BIN_API BINFile {
public:
    /// Size of the header.
    static constexpr std::size_t HeaderSize = 9;
    /// The largest record (data, and on the Xbox the name and its zero) that a save writes.
    static constexpr std::uint32_t MaxRecordSize = 32766;
    /// The largest decompressed block that a load accepts.
    static constexpr std::int32_t MaxBlockSize = 65536;

    /// A file over `names`: no header and no entries until Load.
    explicit BINFile(NamesBINFile& names);
    /// Drops the entries; entries that clients hold survive and report ID -1 and IsXBox
    /// false. The names table is not touched.
    ~BINFile();
    BINFile(const BINFile&) = delete;
    BINFile& operator=(const BINFile&) = delete;

    /// Reads `filename` (opened for reading and writing, read whole and closed), resolving
    /// definitions, and on the PC names, through the names table by names-table offset.
    /// With a progress sink: Begin(blocks), one Update per block, End. Sets
    /// OriginalFileName first. Throws std::filesystem::filesystem_error when the file cannot
    /// be opened, and std::runtime_error naming the file, the offset or entry and what was
    /// wrong when counts, tables, offsets or block sizes point outside the file, a block
    /// does not decompress or expands past MaxBlockSize bytes, a record offset table points
    /// outside its block, or a definition offset is not in the names table. On any failure
    /// the header and entries stay as they were. Entries of an earlier Load are no longer
    /// held (ID -1). Modified is not cleared. A file that may only be read loads as well.
    ///
    /// Decompression bombs: a load also refuses, with CLRCore::FormatError naming the file,
    /// the offset of the block or entry and the limit, a file whose entries would take more
    /// memory than its expansion limit, before they take it. The limit is the one set with
    /// SetExpansionLimit, or else DefaultExpansionLimit of the file's size: ExpansionFactor
    /// (100) times it, at least MinExpansionLimit (64 MiB), so that a file of 10 MB takes
    /// at most about 1 GB. Counted are every block's decompressed records, which its entries
    /// share for their data, every definition's text, which its entries share, and every
    /// entry with its own copy of its name.
    /// A real database, whose records compress 2 to 10 times, takes less than 15 times its
    /// file's size; a file whose blocks hold data that compresses further may need a
    /// raised limit.
    void Load(const std::filesystem::path& filename,
              CLRCore::ProgressInterface* progress = nullptr);
    /// Reads the file from `bytes` (not kept: the entries copy what they hold), as Load of
    /// a file does, with the same checks, limits and errors: `name` stands for the file in
    /// OriginalFileName and in error messages, and the expansion limit's default counts the
    /// size of `bytes`. The file then knows no file on disk, so a later Save to any path,
    /// `name` included, is not refused as a changed file (and does not make that file the
    /// loaded one).
    void Load(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
              CLRCore::ProgressInterface* progress = nullptr);

    /// Save(filename, names, progress) with the names table given at construction.
    void Save(const std::filesystem::path& filename,
              CLRCore::ProgressInterface* progress = nullptr);
    /// Writes the file to `filename`: the loaded header unchanged, the entries in list
    /// order, their records packed into blocks of at most 32768 bytes and 2048 entries,
    /// each compressed at level 1. Names (PC) and definitions are written as offsets in
    /// `names`, which gains the ones it lacks, in entry order, the name before the
    /// definition; the client saves `names` afterwards. With a progress sink:
    /// Begin(EntryCount), one Update per entry, End. The file is replaced only once all of
    /// it was written. Throws std::logic_error before a Load; std::length_error naming the
    /// entry when a record passes MaxRecordSize, before `names` or any file is touched;
    /// std::filesystem::filesystem_error (a std::system_error) naming the file when it
    /// cannot be written, the old file then intact (and `names` grown by the names it
    /// lacked). Changes nothing of this file (entries, order, data, modified flags).
    ///
    /// A save onto the loaded file throws CLRCore::FileChangedError naming it, replacing
    /// nothing, when that file changed on disk since the Load (another program saved it);
    /// this object's own saves do not count as changes. `beforeReplace`, when given, runs
    /// once the new file is complete and flushed, just before it replaces the old one: a
    /// caller saves `names` there, so that the files on disk always load together (a grown
    /// names table still serves the old definitions file). When it throws, the old file stays.
    void Save(const std::filesystem::path& filename, NamesBINFile& names,
              CLRCore::ProgressInterface* progress = nullptr,
              const std::function<void()>& beforeReplace = {});

    /// Header byte 1 is 0xAA (false before Load).
    bool IsXBox() const { return m_Header && (*m_Header)[1] == 0xAA; }
    /// Set by AddEntry and RemoveEntry, or any entry reports Modified.
    bool Modified() const;
    std::int32_t EntryCount() const { return static_cast<std::int32_t>(m_Entries.size()); }
    /// The path given to Load; none before it.
    const std::optional<std::filesystem::path>& OriginalFileName() const {
        return m_OriginalFileName;
    }

    /// The entry at `index`; nullptr at or past EntryCount. Throws std::out_of_range for a
    /// negative index.
    std::shared_ptr<BINEntry> Entries(std::int32_t index) const;
    /// The entry's position in the list, by identity; -1 when this file does not hold it.
    std::int32_t GetEntryIndex(const BINEntry& entry) const;
    std::int32_t GetEntryIndex(const std::shared_ptr<BINEntry>& entry) const;

    /// The first entry in list order whose NameEnum equals `value`; nullptr when none. A
    /// hash lookup through an index built on first use that follows renames, additions,
    /// removals and loads.
    std::shared_ptr<BINEntry> GetEntryByEnum(std::uint32_t value) const;
    /// The entry named `name` (exact, case-sensitive); of several, the last in the list;
    /// nullptr when none. A hash lookup through an index built on first use that follows
    /// renames, additions, removals and loads.
    std::shared_ptr<BINEntry> GetEntryByName(const std::string& name) const;
    /// All entries whose Definition equals `definition` (exact), in list order. Through an
    /// index built on first use that follows changes of definition, additions, removals
    /// and loads.
    std::vector<std::shared_ptr<BINEntry>>
    GetEntriesByDefinition(const std::string& definition) const;

    /// Appends a new entry with a copy of the `length` bytes at `data` (its NameEnum the
    /// hash of `name`, not modified itself), sets Modified and returns it. Throws, changing
    /// nothing, std::invalid_argument for a name or definition without an 8-bit form or
    /// with a zero character, std::length_error naming the entry for data that no save can
    /// write: a record (the data, and on the Xbox the name and its zero) of more than
    /// MaxRecordSize bytes.
    std::shared_ptr<BINEntry> AddEntry(const std::string& name, const std::string& definition,
                                       const std::uint8_t* data, std::uint32_t length);
    std::shared_ptr<BINEntry> AddEntry(const std::string& name, const std::string& definition,
                                       const std::vector<std::uint8_t>& data);
    /// Takes `entry` out of the list (later entries move up one position), sets Modified
    /// and returns true; returns false and changes nothing when the file does not hold it.
    bool RemoveEntry(const std::shared_ptr<BINEntry>& entry);
    /// Takes every entry of `entries` that the file holds out of the list in one pass (the
    /// others keep their order), sets Modified when any was, and returns how many were:
    /// removing k entries costs one walk of the list, where k RemoveEntry calls cost k.
    std::int32_t RemoveEntries(const std::vector<std::shared_ptr<BINEntry>>& entries);

    /// How many times its file's size a load may take by default (see Load).
    static constexpr std::uint64_t ExpansionFactor = 100;
    /// The least that a load may take by default, whatever its file's size: 64 MiB.
    static constexpr std::uint64_t MinExpansionLimit = std::uint64_t{64} << 20;
    /// The expansion limit of a load of a file of `fileSize` bytes when none was set:
    /// ExpansionFactor times the size, at least MinExpansionLimit.
    static constexpr std::uint64_t DefaultExpansionLimit(std::uint64_t fileSize) {
        const std::uint64_t limit =
            fileSize > UINT64_MAX / ExpansionFactor ? UINT64_MAX : fileSize * ExpansionFactor;
        return limit < MinExpansionLimit ? MinExpansionLimit : limit;
    }
    /// Sets the memory in bytes that later loads may take for their entries, whatever the
    /// file's size, in place of the default (see Load); 0 restores the default.
    void SetExpansionLimit(std::uint64_t bytes) { m_ExpansionLimit = bytes; }
    /// The limit set by SetExpansionLimit; 0 while loads use DefaultExpansionLimit.
    std::uint64_t ExpansionLimit() const { return m_ExpansionLimit; }

private:
    friend class BINEntry;
    using Header = std::array<std::uint8_t, HeaderSize>;
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    /// The last entry in the list with a name (the first with a value), and how many
    /// entries have it.
    struct IndexSlot {
        BINEntry* m_Entry = nullptr;
        std::uint32_t m_Count = 0;
    };
    using NameIndex = std::unordered_map<std::string, IndexSlot, NameHash, std::equal_to<>>;
    using EnumIndex = std::unordered_map<std::uint32_t, IndexSlot>;
    /// Definition -> its entries in list order.
    using DefinitionIndex =
        std::unordered_map<std::string, std::vector<BINEntry*>, NameHash, std::equal_to<>>;

    /// Parses `bytes` and on success takes their entries, and `identity` (none for bytes
    /// from memory) as the loaded file.
    void LoadBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                   const CLRCore::detail::FileIdentity* identity,
                   CLRCore::ProgressInterface* progress);
    const NameIndex& Index() const;
    void IndexInsert(BINEntry& entry, const std::string& name) const;
    void IndexErase(BINEntry& entry, const std::string& name) const;
    const EnumIndex& IndexByEnum() const;
    const DefinitionIndex& IndexByDefinition() const;
    void DefinitionInsert(BINEntry& entry, const std::string& definition) const;
    void DefinitionErase(BINEntry& entry, const std::string& definition) const;
    /// Called by a held entry before its definition changes from `from` to `to`.
    void Redefining(BINEntry& entry, const std::string& from, const std::string& to);
    void EnumInsert(BINEntry& entry, std::uint32_t value) const;
    void EnumErase(BINEntry& entry, std::uint32_t value) const;
    /// Called by a held entry before its name changes from `from` to `to`, and its value
    /// to `toEnum`.
    void Renaming(BINEntry& entry, const std::string& from, const std::string& to,
                  std::uint32_t toEnum);
    void Renumber(std::size_t from);

    bool m_Modified = false;
    std::optional<std::filesystem::path> m_OriginalFileName;
    CLRCore::detail::LoadedFile m_LoadedFile;
    NamesBINFile& m_Names;
    std::optional<Header> m_Header;
    std::vector<std::shared_ptr<BINEntry>> m_Entries;
    /// Shared with the entries, which ask it for their file while it lives.
    std::shared_ptr<detail::FileLink> m_Link;
    mutable std::optional<NameIndex> m_NameIndex;
    mutable std::optional<EnumIndex> m_EnumIndex;
    mutable std::optional<DefinitionIndex> m_DefinitionIndex;
    std::uint64_t m_ExpansionLimit = 0;
};

} // namespace Morvane::BIN
