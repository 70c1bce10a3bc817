#pragma once

#include <Morvane/BIN/Export.h>
#include <Morvane/BIN/NamesBINEntry.h>
#include <Morvane/CLRCore/ProgressInterface.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Morvane::BIN {

namespace detail {
struct NamesAccess;
} // namespace detail

/// The names table of the definitions database: every name and definition name of the
/// definitions file, each with its names-table offset and name enumeration value.
///
/// A table that was never loaded behaves as an empty table with a zero-filled header (not
/// a PC table): names can be added to it, the first at offset 4, and it saves as its
/// 20-byte header followed by its names.
class MORVANE_BIN_API NamesBINFile {
public:
    /// Size of the header (NamesBINHeader).
    static constexpr std::size_t HeaderSize = 20;
    /// The PlatformMarker of a PC table.
    static constexpr std::uint32_t PCMarker = 0xA8E36C34;

    /// An empty, unloaded table: no entries, not modified, no OriginalFileName.
    NamesBINFile();
    ~NamesBINFile();
    NamesBINFile(const NamesBINFile&) = delete;
    NamesBINFile& operator=(const NamesBINFile&) = delete;

    /// Reads the table from `filename` (the file is opened for reading and writing, read
    /// whole and closed). With a progress sink: Begin(NameCount), one Update per name, End.
    /// Sets OriginalFileName first. Throws std::filesystem::filesystem_error when the file
    /// cannot be opened, and std::runtime_error naming the file, the offset and what was
    /// wrong when it is shorter than its header, its count is negative or its names run
    /// past its end. On any failure the header and entries stay as they were. Does not
    /// change Modified. A file that may only be read loads as well.
    void Load(const std::filesystem::path& filename,
              CLRCore::ProgressInterface* progress = nullptr);
    /// Reads the table from `bytes` (copied; the caller may free them afterwards), as Load
    /// of a file does: `name` stands for the file in OriginalFileName and in error messages.
    /// The table then knows no file on disk, so a later Save to any path, `name` included,
    /// is not refused as a changed file (and does not make that file the loaded one).
    void Load(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
              CLRCore::ProgressInterface* progress = nullptr);

    /// Writes the table to `filename`: the header with NameCount and NextOffset brought up
    /// to date (the header keeps them), then every name in list order. The file is
    /// replaced only once all of it was written; on failure the old file stays intact and
    /// std::filesystem::filesystem_error (a std::system_error) names it. Neither clears
    /// Modified nor changes OriginalFileName. A save onto the loaded file throws
    /// CLRCore::FileChangedError, writing nothing, when that file changed on disk since the
    /// Load (another program saved it); this object's own saves do not count as changes.
    void Save(const std::filesystem::path& filename);

    /// Appends `name` at the next names-table offset (4 on an empty table) with the name
    /// enumeration value of the name, sets Modified and returns the new entry. Does not
    /// look for an existing entry of that name. Throws std::invalid_argument, changing
    /// nothing, when the name has no 8-bit form or holds a zero character, and
    /// std::length_error when the table would pass 4 GiB.
    std::shared_ptr<NamesBINEntry> AddEntry(const std::string& name);

    /// The first entry in list order whose Enum equals `enumval`; nullptr when none. A hash
    /// lookup (the index is built on the first call).
    std::shared_ptr<NamesBINEntry> GetEntryByEnum(std::uint32_t enumval) const;
    /// The first entry in list order whose Name equals `name` exactly (case-sensitive);
    /// nullptr when none. A hash lookup (the index is built on the first call).
    std::shared_ptr<NamesBINEntry> GetEntryByName(const std::string& name) const;
    /// The entry at exactly names-table offset `offset`; nullptr when none.
    std::shared_ptr<NamesBINEntry> GetEntryByOffset(std::uint32_t offset) const;
    /// On a PC table GetEntryByOffset(id), otherwise GetEntryByEnum(id).
    std::shared_ptr<NamesBINEntry> GetEntry(std::uint32_t id) const;

    /// The entry at position `index`; throws std::out_of_range outside 0 to EntryCount - 1.
    std::shared_ptr<NamesBINEntry> Entries(std::int32_t index) const;
    std::int32_t EntryCount() const { return static_cast<std::int32_t>(m_Slots.size()); }

    /// Set by AddEntry; never cleared by the library.
    bool Modified() const { return m_Modified; }
    void SetModified(bool modified) { m_Modified = modified; }
    /// The path given to the last Load; none before the first.
    const std::optional<std::filesystem::path>& OriginalFileName() const {
        return m_OriginalFileName;
    }
    /// True when the header's PlatformMarker is PCMarker (false before a Load).
    bool IsPC() const;

private:
    friend struct detail::NamesAccess;
    using Header = std::array<std::uint8_t, HeaderSize>;
    /// One name: its value and 8-bit bytes. Entry objects are made on first request, so
    /// that a load allocates nothing per name.
    struct Slot {
        std::uint32_t m_Enum;
        std::uint32_t m_Length;
        const std::uint8_t* m_Ansi; ///< in m_Image or m_AddedNames
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using NameIndex =
        std::unordered_map<std::string_view, std::uint32_t, NameHash, std::equal_to<>>;

    /// Enum -> position of its first entry.
    using EnumIndex = std::unordered_map<std::uint32_t, std::uint32_t>;

    /// Parses `image`, which becomes the table's, and on success takes it and `identity`
    /// (none for bytes from memory) as the loaded file.
    void LoadImage(std::vector<std::uint8_t> image, const std::filesystem::path& name,
                   const CLRCore::detail::FileIdentity* identity,
                   CLRCore::ProgressInterface* progress);
    const std::shared_ptr<NamesBINEntry>& EntryAt(std::size_t index) const;
    const NameIndex& Index() const;
    const EnumIndex& IndexByEnum() const;

    bool m_Modified = false;
    std::optional<std::filesystem::path> m_OriginalFileName;
    CLRCore::detail::LoadedFile m_LoadedFile;
    Header m_Header{};
    /// The loaded file, whose names the slots point into.
    std::vector<std::uint8_t> m_Image;
    /// The 8-bit forms of added names (a deque, so that they never move).
    std::deque<std::string> m_AddedNames;
    std::vector<Slot> m_Slots;
    /// The names' offsets in list order (ascending), for the binary search.
    std::vector<std::uint32_t> m_Offsets;
    /// The entries handed out so far, by position; empty until the first is made, then
    /// as long as m_Slots.
    mutable std::vector<std::shared_ptr<NamesBINEntry>> m_Entries;
    /// The offset that the next added name receives.
    std::uint64_t m_NextOffset = 4;
    /// Name -> position of its first entry; built on first use, views into the names.
    mutable std::optional<NameIndex> m_NameIndex;
    /// Whether the name at each position is the first of its name; as long as m_Slots
    /// while m_NameIndex is built.
    mutable std::vector<bool> m_FirstOfName;
    /// Built on the first lookup by value.
    mutable std::optional<EnumIndex> m_EnumIndex;
};

} // namespace Morvane::BIN
