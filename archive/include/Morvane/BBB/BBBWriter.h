#pragma once

#include <Morvane/BBB/Export.h>
#include <Morvane/CLRCore/ProgressInterface.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Morvane::BBB {

/// Writes archives that BBBFile reads: a new one, or an existing one with entries added,
/// replaced or removed.
///
/// A new archive has zeros in every byte that no reader interprets, a BlockSize of 65536
/// unless set, a ProgressSteps of its entry count, and each record with an empty dev file
/// name and no extra block. From an existing archive (the source) the header's
/// uninterpreted bytes, BlockSize and ProgressSteps are kept, and so is every kept entry's
/// record byte for byte but for its size and offset, in directory order; new entries follow.
///
/// The source stays open (read only) for the writer's life: the data of kept entries are
/// copied from it when a save writes them. Saves and updates refuse with
/// CLRCore::FileChangedError when another program changed the source since it was read.
class MORVANE_BBB_API BBBWriter {
public:
    enum class Layout {
        /// Every byte of the source outside its directory stays at its offset (offsets that
        /// other data hold stay true); new data follow them, the directory comes last.
        Keep,
        /// Only the entries' data, back to back after the header, then the directory;
        /// refused when the source holds bytes that no entry, the header or the directory
        /// covers, since offsets stored elsewhere (a static map's level table) may point
        /// at them.
        Compact,
        /// Compact, dropping such bytes: for an archive known to hold none that matter, such
        /// as one that in-place updates left the replaced data and old directories in.
        CompactDiscardingUncovered,
    };

    /// A new archive: no entries, BlockSize 65536.
    BBBWriter();
    /// The archive at `source`. Throws std::filesystem::filesystem_error when it cannot be
    /// opened and CLRCore::FormatError (naming the file, the offset and the field) when its
    /// header or directory runs past its end, as BBBFile::Open does.
    explicit BBBWriter(const std::filesystem::path& source);
    ~BBBWriter();
    BBBWriter(BBBWriter&&) noexcept;
    BBBWriter& operator=(BBBWriter&&) noexcept;
    BBBWriter(const BBBWriter&) = delete;
    BBBWriter& operator=(const BBBWriter&) = delete;

    /// The number of entries the next save writes.
    std::int32_t EntryCount() const;
    /// The name of the entry at `index`, in directory order (as BBBFile reads it); throws
    /// std::out_of_range outside the list.
    const std::string& EntryName(std::int32_t index) const;
    /// The data length of the entry at `index`; throws std::out_of_range outside the list.
    std::uint32_t EntrySize(std::int32_t index) const;
    /// The index of the first entry that names the same file as `name`, or -1. Two names
    /// name one file when extraction writes them to one file: '\' and '/' alike, letter case
    /// ignored by the code page's rule (detail::SameFileKey).
    std::int32_t Find(const std::string& name) const;

    std::uint32_t BlockSize() const;
    /// Throws std::invalid_argument for 0, which would stall every reader's copy loop.
    void SetBlockSize(std::uint32_t blockSize);

    /// Adds the file `file` as the entry `name`, its bytes read when the archive is saved;
    /// the first entry that names the same file (as Find) gets the new data and keeps its
    /// record and spelling, and later entries of that file, which older writers stored, are
    /// removed. Throws std::invalid_argument naming the name for a name that is empty, holds
    /// a zero or control character, has no 8-bit form, or is one that extraction refuses
    /// (detail::RefusedName: absolute, a drive letter, climbing out with "..", a Windows
    /// device name, a component ending in a dot or a space, ...);
    /// std::filesystem::filesystem_error when `file` is missing or not a regular file;
    /// std::length_error when it is 4 GiB or longer.
    void Add(const std::string& name, const std::filesystem::path& file);
    /// Adds `data` as the entry `name`, as the other Add does.
    void Add(const std::string& name, std::vector<std::uint8_t> data);
    /// Removes every entry that names the same file as `name` (as Find); returns whether
    /// there was one. Any name is taken, also one that Add refuses.
    bool Remove(const std::string& name);
    /// Removes the entry at `index` alone, in directory order: the way to keep one of two
    /// entries of one file. Throws std::out_of_range outside the list.
    void RemoveAt(std::int32_t index);

    /// The length of the file that Save with `layout` would write, with the refusals that
    /// Save would raise for the layout itself (Compact, bytes outside every entry).
    std::uint64_t PlannedSize(Layout layout = Layout::Keep) const;
    /// Where Save with `layout` would put each entry's data, in directory order, with the
    /// refusals that PlannedSize raises: for contents that hold offsets into other entries
    /// (a static map's level table), which must be known before the data are added.
    std::vector<std::uint32_t> PlannedOffsets(Layout layout = Layout::Keep) const;
    /// Where Update would put each entry's data, in directory order (kept entries where they
    /// are, new data after the source's end). Throws std::logic_error for a writer without a
    /// source.
    std::vector<std::uint32_t> PlannedUpdateOffsets() const;

    /// Writes the archive to a new file beside `target` and renames it in, once it is
    /// complete and flushed (`target` may be the source: the writer then goes on from the
    /// new file). `progress` sees Begin, one Update per thousandth of the bytes written and
    /// End. A failure leaves `target` as it was. Throws std::runtime_error naming the source
    /// and the first such range when Compact finds bytes of the source that no entry, the
    /// header or the directory covers (other data may point at them); CLRCore::FormatError
    /// when a kept entry's data run past the end of the source; CLRCore::FileChangedError
    /// when the source or `target` changed on disk since the source was read;
    /// std::length_error when the archive would not fit the 32-bit offsets;
    /// std::filesystem::filesystem_error when a file cannot be read or written, or an added
    /// file changed size since it was added.
    void Save(const std::filesystem::path& target, CLRCore::ProgressInterface* progress = nullptr,
              Layout layout = Layout::Keep);

    /// Changes the source in place for the cost of the change: appends the new data and the
    /// new directory after its end, flushes them, then rewrites the 32-byte header and
    /// flushes it. Until the header is rewritten the file reads as the old archive; a failure
    /// before that cuts the appended bytes off again. Nothing is written when nothing changed
    /// since the source was read. Throws std::logic_error for a writer without a source, and
    /// what Save throws.
    void Update(CLRCore::ProgressInterface* progress = nullptr);

private:
    class Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Morvane::BBB
