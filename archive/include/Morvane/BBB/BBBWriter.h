#pragma once

#include <Morvane/BBB/Export.h>
#include <Morvane/CLRCore/ProgressInterface.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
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
    class CheckedFile;
    /// Adds a file checked ahead as the entry of its name, as Add(name, file) does, at the
    /// cost of the entry alone: the file is not looked at again.
    void Add(CheckedFile file);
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

    class PendingSave;
    class EntryCopier;
    /// Save in steps, for a caller that copies the data of the entries added from files
    /// itself, from several threads: the archive is laid out in a new file beside `target`
    /// as Save lays it out, with everything written but those data, which each thread then
    /// copies into their places through an EntryCopier of its own; PendingSave::Commit
    /// renames the file in as Save does. Until then the writer must not be changed, and a
    /// PendingSave dropped without Commit leaves `target` as it was. Throws what Save throws
    /// before it writes data (the checks, the layout, the new file).
    PendingSave BeginSave(const std::filesystem::path& target, Layout layout = Layout::Keep);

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

/// A file checked as Add(name, file) checks it, ahead of the add: its name refused or made
/// 8-bit, its size looked at. It touches no writer, so that a caller can check many files on
/// threads of its own and add them from the writer's thread, each with the cost of its entry.
class MORVANE_BBB_API BBBWriter::CheckedFile {
public:
    /// Throws what Add(name, file) throws for `name` and `file`, the name looked at first.
    CheckedFile(const std::string& name, const std::filesystem::path& file);

    const std::string& Name() const;
    const std::filesystem::path& File() const;
    /// The file's length when it was checked (a save refuses a file that changed it).
    std::uint32_t Size() const;

private:
    friend class BBBWriter;
    std::string m_Name;
    std::vector<std::uint8_t> m_StoredName; ///< the name's 8-bit form
    std::filesystem::path m_File;
    std::uint32_t m_Size = 0;
    std::string m_Key; ///< detail::SameFileKey of the name
};

/// A save that BBBWriter::BeginSave started: the new file, complete but for the data of the
/// entries added from files. It holds the writer's lock, and is used and destroyed on the
/// thread that began it.
class MORVANE_BBB_API BBBWriter::PendingSave {
public:
    ~PendingSave();
    PendingSave(PendingSave&&) noexcept;
    PendingSave& operator=(PendingSave&&) noexcept;
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;

    /// The entries whose data the caller copies (those added from files), in directory order.
    const std::vector<std::int32_t>& EntriesToCopy() const;
    /// A copier with its own handle of the new file, for one thread to use; several may
    /// copy at once, each its own entries. Copiers are made and dropped on the save's thread.
    /// Throws std::filesystem::filesystem_error when the system gives no handle.
    EntryCopier Copier();
    /// Once every entry of EntriesToCopy was copied and the copiers are dropped (after their
    /// threads were joined): puts the new file in the target's place, as Save does. Throws
    /// std::logic_error naming an entry not copied, or while a copier is left, and what Save
    /// throws when it commits.
    void Commit();

private:
    friend class BBBWriter;
    class State;
    explicit PendingSave(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
};

/// Copies the data of added files into their places in a PendingSave's new file, through a
/// handle of its own. One object is used by one thread; it is made and dropped on the save's
/// thread, before the save commits or goes.
class MORVANE_BBB_API BBBWriter::EntryCopier {
public:
    ~EntryCopier();
    EntryCopier(EntryCopier&&) noexcept;
    EntryCopier& operator=(EntryCopier&&) noexcept;
    EntryCopier(const EntryCopier&) = delete;
    EntryCopier& operator=(const EntryCopier&) = delete;

    /// Copies the data of the entries at `indices` (of EntriesToCopy) from their files, which
    /// it opens itself, in the order given. Small files whose data lie back to back in the
    /// archive are read first and written together, in one write of up to 1 MiB: writers of
    /// one file take turns in the system, so fewer writes wait less. Throws
    /// std::filesystem::filesystem_error when a file cannot be read or changed size since it
    /// was added (the first such in `indices`), or the new file cannot be written;
    /// std::logic_error for an index that is not to be copied.
    void Copy(std::span<const std::int32_t> indices);

private:
    friend class PendingSave;
    class State;
    explicit EntryCopier(std::unique_ptr<State> state);
    std::unique_ptr<State> m_State;
};

} // namespace Morvane::BBB
