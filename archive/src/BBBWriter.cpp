#include "FileCopy.h"
#include "SourceArchive.h"

#include <Morvane/BBB/BBBWriter.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/CLRCore/detail/AtomicFile.h>
#include <Morvane/CLRCore/detail/ByteWriter.h>
#include <Morvane/CLRCore/detail/FormatError.h>
#include <Morvane/CLRCore/detail/WriteLock.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace Morvane::BBB {

namespace fs = std::filesystem;
namespace core = CLRCore::detail;
using core::LoadLE;
using core::StoreLE;
using namespace internal;

namespace {
constexpr std::uint32_t DefaultBlockSize = 65536;
constexpr std::uint64_t LargestOffset = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void RefuseName(const std::string& name, std::string_view why) {
    throw std::invalid_argument("cannot store the entry name \"" + detail::EscapeControls(name) +
                                "\": " + std::string(why));
}

/// The 8-bit form of an entry name, or std::invalid_argument.
std::string StorableName(const std::string& name) {
    if (name.empty())
        RefuseName(name, "it is empty");
    if (std::any_of(name.begin(), name.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        }))
        RefuseName(name, "it holds a zero or control character");
    // An archive that cannot be extracted helps no one: what extraction refuses is not stored.
    if (const char* why = detail::RefusedName(name))
        RefuseName(name, std::string("extraction refuses it: the name ") + why);
    try {
        return core::Utf8ToAnsi(name);
    } catch (const std::invalid_argument&) {
        RefuseName(name, "it is not valid UTF-8 or holds a character that the archive's 8-bit "
                         "text cannot hold");
    }
}

void RequireEntrySize(std::uint64_t size, const std::string& name) {
    if (size > LargestOffset)
        throw std::length_error("the data of entry \"" + detail::EscapeControls(name) + "\" (" +
                                std::to_string(size) +
                                " bytes) are too long for an archive entry (at most 4 GiB - 1)");
}

[[noreturn]] void Fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

/// Progress over a number of bytes, in thousandths.
class ByteSteps {
public:
    ByteSteps(CLRCore::ProgressInterface* sink, std::uint64_t total)
        : m_Sink(sink), m_Total(total) {
        if (m_Sink != nullptr)
            m_Sink->Begin(Steps);
    }
    void Advance(std::uint64_t bytes) {
        if (m_Sink == nullptr)
            return;
        m_Done = std::min(m_Total, m_Done + bytes);
        const int target = m_Total == 0 ? Steps : static_cast<int>(m_Done * Steps / m_Total);
        for (; m_Reported < target; ++m_Reported)
            m_Sink->Update();
    }
    void Finish() {
        if (m_Sink == nullptr)
            return;
        Advance(m_Total);
        m_Sink->End();
    }
    static void Callback(void* self, std::uint64_t bytes) {
        static_cast<ByteSteps*>(self)->Advance(bytes);
    }

private:
    static constexpr int Steps = 1000;
    CLRCore::ProgressInterface* m_Sink;
    std::uint64_t m_Total;
    std::uint64_t m_Done = 0;
    int m_Reported = 0;
};

/// Starts the disk on `length` bytes just written at `offset`, so that the save's flush at
/// its end waits for less. Its failure is not the save's: what the disk could not take, that
/// flush meets again and reports.
void StartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length) {
    std::error_code ignored;
    CLRCore::detail::Platform::Current().StartFlush(file, offset, length, ignored);
}

/// The error of an added file that changed before the save read it.
#ifdef ESTALE
constexpr int ChangedFileError = ESTALE;
#else
constexpr int ChangedFileError = EIO;
#endif
} // namespace

class BBBWriter::Impl {
public:
    /// One entry of the archive to write.
    struct Entry {
        enum class Kind { Source, Memory, File };
        std::string name; ///< UTF-8, as BBBFile reads it
        /// A source entry's record as read; a new entry's with its 8-bit name and zeros in
        /// every byte that is not interpreted.
        EntryRecord record;
        Kind kind = Kind::Memory;
        std::uint32_t size = 0;
        std::uint64_t sourceOffset = 0; ///< Source: where the data lie in the source
        std::vector<std::uint8_t> data; ///< Memory
        fs::path file;                  ///< File
        std::int32_t index = 0;         ///< its place in the list, kept up to date
    };

    /// The entries that name one file, in directory order: the first, and those after it
    /// that older writers stored (most files have none).
    struct OfFile {
        Entry* first = nullptr;
        std::vector<Entry*> later;

        void Append(Entry* entry) {
            if (first == nullptr)
                first = entry;
            else
                later.push_back(entry);
        }
        std::vector<Entry*> All() const {
            std::vector<Entry*> all{first};
            all.insert(all.end(), later.begin(), later.end());
            return all;
        }
        /// Takes `entry` out; returns whether none is left.
        bool Drop(const Entry* entry) {
            if (entry == first) {
                first = later.empty() ? nullptr : later.front();
                if (!later.empty())
                    later.erase(later.begin());
            } else {
                std::erase(later, entry);
            }
            return first == nullptr;
        }
    };

    /// Where each entry's data go, and what else a save or an update writes.
    struct Plan {
        std::uint64_t keptEnd = BBBFile::HeaderSize; ///< source bytes [32, keptEnd) copied
        std::vector<std::uint64_t> offsets;          ///< per entry
        std::vector<bool> written;                   ///< per entry: its data are written
        std::uint64_t directoryOffset = 0;
        std::uint64_t length = 0;
        std::uint64_t bytesWritten = 0; ///< for progress
    };
    enum class Mode { Keep, Compact, CompactDiscarding, Update };

    static Mode ModeOf(Layout layout) {
        switch (layout) {
        case Layout::Keep:
            return Mode::Keep;
        case Layout::Compact:
            return Mode::Compact;
        case Layout::CompactDiscardingUncovered:
            return Mode::CompactDiscarding;
        }
        throw std::invalid_argument("BBBWriter: unknown layout");
    }

    Impl() = default;
    explicit Impl(const fs::path& source) { Load(source); }

    // --- entries -------------------------------------------------------------------

    std::int32_t Count() const { return static_cast<std::int32_t>(m_Entries.size()); }

    const Entry& At(std::int32_t index) const {
        if (index < 0 || index >= Count())
            throw std::out_of_range("BBBWriter: index " + std::to_string(index) + " outside the " +
                                    std::to_string(Count()) + " entries");
        return *m_Entries[static_cast<std::size_t>(index)];
    }

    /// The first entry that names the same file as a name of key `key` (SameFileKey).
    Entry* First(const std::string& key) const {
        const auto found = m_ByName.find(key);
        return found == m_ByName.end() ? nullptr : found->second.first;
    }

    std::int32_t Find(const std::string& name) const {
        const Entry* entry = First(detail::SameFileKey(name));
        return entry == nullptr ? -1 : entry->index;
    }

    /// The entry that Add with `name` fills: the first that names the same file, or a new one.
    /// Later entries of that file (older writers stored them) go: one entry per file.
    Entry& EntryFor(const std::string& name) {
        const std::string stored = StorableName(name);
        return EntryFor(name, {stored.begin(), stored.end()}, detail::SameFileKey(name));
    }

    /// EntryFor with the name's 8-bit form, `storedName`, and its key (SameFileKey) known
    /// already.
    Entry& EntryFor(std::string name, std::vector<std::uint8_t> storedName, std::string key) {
        m_Modified = true;
        const auto [found, fresh] = m_ByName.try_emplace(std::move(key));
        OfFile& ofFile = found->second;
        if (!fresh) {
            if (!ofFile.later.empty())
                Erase(std::exchange(ofFile.later, {}));
            return *ofFile.first;
        }
        auto entry = std::make_unique<Entry>();
        entry->name = std::move(name);
        entry->record.name = std::move(storedName);
        entry->index = Count();
        ofFile.first = entry.get();
        m_Entries.push_back(std::move(entry));
        return *m_Entries.back();
    }

    void AddData(const std::string& name, std::vector<std::uint8_t> data) {
        RequireEntrySize(data.size(), name);
        Entry& entry = EntryFor(name);
        entry.kind = Entry::Kind::Memory;
        entry.size = static_cast<std::uint32_t>(data.size());
        entry.data = std::move(data);
        entry.file.clear();
    }

    void AddFile(BBBWriter::CheckedFile file) {
        Entry& entry =
            EntryFor(std::move(file.m_Name), std::move(file.m_StoredName), std::move(file.m_Key));
        entry.kind = Entry::Kind::File;
        entry.size = file.m_Size;
        entry.file = std::move(file.m_File);
        entry.data = {};
    }

    bool Remove(const std::string& name) {
        const auto found = m_ByName.find(detail::SameFileKey(name));
        if (found == m_ByName.end())
            return false;
        const std::vector<Entry*> removed = found->second.All();
        m_ByName.erase(found);
        Erase(removed);
        return true;
    }

    void RemoveAt(std::int32_t index) {
        At(index); // throws outside the list
        Entry* const entry = m_Entries[static_cast<std::size_t>(index)].get();
        const auto found = m_ByName.find(detail::SameFileKey(entry->name));
        if (found->second.Drop(entry))
            m_ByName.erase(found);
        Erase({entry});
    }

    /// Drops `removed` from the entries (the name index is the caller's).
    void Erase(const std::vector<Entry*>& removed) {
        std::erase_if(m_Entries, [&](const std::unique_ptr<Entry>& entry) {
            return std::find(removed.begin(), removed.end(), entry.get()) != removed.end();
        });
        for (std::size_t i = 0; i < m_Entries.size(); ++i)
            m_Entries[i]->index = static_cast<std::int32_t>(i);
        m_Modified = true;
    }

    std::uint32_t BlockSize() const { return m_BlockSize; }
    void SetBlockSize(std::uint32_t blockSize) {
        if (blockSize == 0)
            throw std::invalid_argument("BBBWriter: a BlockSize of 0 would stall every reader");
        m_Modified = m_Modified || blockSize != m_BlockSize;
        m_BlockSize = blockSize;
    }

    // --- layout --------------------------------------------------------------------

    /// Throws unless every byte of the source lies in the header, the directory or the data
    /// of one of its entries (removed ones included): other bytes may be data that offsets
    /// elsewhere point at, which a compacted archive would lose.
    void RequireCovered() const {
        if (!m_Source)
            return;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = m_SourceRanges;
        ranges.emplace_back(0, BBBFile::HeaderSize);
        ranges.emplace_back(m_DirectoryOffset, m_DirectoryEnd);
        std::sort(ranges.begin(), ranges.end());
        std::uint64_t covered = 0;
        const auto refuse = [&](std::uint64_t from, std::uint64_t to) {
            throw std::runtime_error(
                m_SourcePath.string() + ": cannot compact: bytes " + std::to_string(from) + " to " +
                std::to_string(to) + " (" + std::to_string(to - from) +
                " bytes) lie outside every entry, the header and the directory: offsets "
                "stored elsewhere may point at them, or earlier updates left them behind (the "
                "Keep layout keeps them, CompactDiscardingUncovered drops them)");
        };
        for (const auto& [start, end] : ranges) {
            if (start > covered)
                refuse(covered, start);
            covered = std::max(covered, end);
        }
        if (covered < m_SourceLength)
            refuse(covered, m_SourceLength);
    }

    Plan MakePlan(Mode mode) const {
        Plan plan;
        const std::size_t count = m_Entries.size();
        plan.offsets.resize(count);
        plan.written.resize(count);
        // Up to keptEnd the source's bytes stay where they are, and so do the data of the
        // entries inside that part.
        std::uint64_t keptEnd = BBBFile::HeaderSize;
        if (mode == Mode::Update) {
            keptEnd = m_SourceLength;
        } else if (mode == Mode::Keep && m_Source) {
            keptEnd = m_DirectoryEnd == m_SourceLength ? m_DirectoryOffset : m_SourceLength;
            for (const auto& entry : m_Entries)
                if (entry->kind == Entry::Kind::Source && entry->size > 0 &&
                    entry->sourceOffset >= BBBFile::HeaderSize &&
                    entry->sourceOffset + entry->size <= m_SourceLength)
                    keptEnd = std::max(keptEnd, entry->sourceOffset + entry->size);
            keptEnd = std::max<std::uint64_t>(keptEnd, BBBFile::HeaderSize);
            plan.keptEnd = keptEnd;
            plan.bytesWritten = keptEnd - BBBFile::HeaderSize;
        }
        if (mode == Mode::Compact)
            RequireCovered();

        std::uint64_t next = std::max<std::uint64_t>(keptEnd, BBBFile::HeaderSize);
        std::uint64_t directorySize = DevHeaderSize;
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& entry = *m_Entries[i];
            directorySize += entry.record.Size();
            if (entry.kind == Entry::Kind::Source) {
                const std::uint64_t end = entry.sourceOffset + entry.size;
                if (end > m_SourceLength)
                    core::ThrowFormatError(m_SourcePath, entry.sourceOffset,
                                           "the data of entry \"" +
                                               detail::EscapeControls(entry.name) +
                                               "\" (FileSize " + std::to_string(entry.size) +
                                               ") run past the end of the archive (length " +
                                               std::to_string(m_SourceLength) + ")");
                const bool stays =
                    mode != Mode::Compact && mode != Mode::CompactDiscarding &&
                    (entry.size == 0 ? entry.sourceOffset <= keptEnd
                                     : entry.sourceOffset >= BBBFile::HeaderSize && end <= keptEnd);
                if (stays) {
                    plan.offsets[i] = entry.sourceOffset;
                    continue;
                }
            }
            plan.offsets[i] = next;
            plan.written[i] = true;
            next += entry.size;
            plan.bytesWritten += entry.size;
        }
        if (next > LargestOffset)
            throw std::length_error("the archive would be " + std::to_string(next) +
                                    " bytes before its directory, more than 32-bit offsets reach");
        plan.directoryOffset = next;
        plan.length = next + directorySize;
        plan.bytesWritten += directorySize + BBBFile::HeaderSize;
        return plan;
    }

    /// The data offsets of `mode`'s plan, which fit 32 bits (MakePlan refuses others).
    std::vector<std::uint32_t> Offsets(Mode mode) const {
        if (mode == Mode::Update && !m_Source)
            throw std::logic_error("BBBWriter::PlannedUpdateOffsets: a new archive has no "
                                   "source to update");
        const Plan plan = MakePlan(mode);
        std::vector<std::uint32_t> offsets;
        offsets.reserve(plan.offsets.size());
        for (const std::uint64_t offset : plan.offsets)
            offsets.push_back(static_cast<std::uint32_t>(offset));
        return offsets;
    }

    std::vector<std::uint8_t> Header(const Plan& plan) const {
        ArchiveHeader header = m_Header;
        StoreLE(std::span(header), BlockSizeAt, m_BlockSize);
        // A source's value stays, also while an update has the source's handle closed.
        if (m_SourcePath.empty())
            StoreLE(std::span(header), ProgressStepsAt, static_cast<std::int32_t>(Count()));
        StoreLE(std::span(header), FileCountAt, static_cast<std::uint32_t>(Count()));
        StoreLE(std::span(header), DirectoryOffsetAt,
                static_cast<std::uint32_t>(plan.directoryOffset));
        return {header.begin(), header.end()};
    }

    /// The directory: the BBBDevHeader, then each entry's record with its FileSize and
    /// FileOffset.
    std::vector<std::uint8_t> Directory(const Plan& plan) const {
        core::ByteWriter out;
        out.Reserve(static_cast<std::size_t>(plan.length - plan.directoryOffset));
        out.Bytes(m_DevHeader);
        for (std::size_t i = 0; i < m_Entries.size(); ++i) {
            const Entry& entry = *m_Entries[i];
            const std::size_t at = out.Size();
            entry.record.Write(out);
            out.PatchU32(at + FileSizeAt, entry.size)
                .PatchU32(at + FileOffsetAt, static_cast<std::uint32_t>(plan.offsets[i]));
        }
        return out.Take();
    }

    // --- writing -------------------------------------------------------------------

    /// Writes the data and the directory that `plan` places (the header is the caller's),
    /// reading the source's bytes through `source` (none for a new archive); the data of
    /// files added only with `withFiles` (else the caller's EntryCopiers copy them).
    void WriteContent(const Plan& plan, NativeHandle source, NativeHandle out,
                      const fs::path& outPath, ByteSteps& progress, bool withFiles = true) {
        if (plan.keptEnd > BBBFile::HeaderSize)
            CopyRange({source, BBBFile::HeaderSize, m_SourcePath},
                      {out, BBBFile::HeaderSize, outPath}, plan.keptEnd - BBBFile::HeaderSize,
                      &ByteSteps::Callback, &progress);
        for (std::size_t i = 0; i < m_Entries.size(); ++i) {
            if (!plan.written[i])
                continue;
            const Entry& entry = *m_Entries[i];
            const FileEnd to{out, plan.offsets[i], outPath};
            switch (entry.kind) {
            case Entry::Kind::Source:
                CopyRange({source, entry.sourceOffset, m_SourcePath}, to, entry.size,
                          &ByteSteps::Callback, &progress);
                break;
            case Entry::Kind::Memory:
                WriteAt(out, to.offset, entry.data, outPath);
                progress.Advance(entry.size);
                break;
            case Entry::Kind::File:
                if (withFiles)
                    CopyAddedFile(entry, to, progress);
                break;
            }
        }
        WriteAt(out, plan.directoryOffset, Directory(plan), outPath);
    }

    [[noreturn]] static void FailChanged(const Entry& entry) {
        Fail("the file changed since it was added to the archive", entry.file, ChangedFileError);
    }

    /// The file added as `entry`, open for reading its data: refused when it no longer holds
    /// as many bytes as when it was added (a folder, or a file of another size, put in its
    /// place), from the one look that comes with the open.
    class AddedFile {
    public:
        explicit AddedFile(const Entry& entry) {
            std::error_code error;
            core::FileIdentity identity;
            m_Handle = core::Platform::Current().OpenToRead(entry.file, identity, error);
            if (!m_Handle)
                core::ThrowFileError(core::Platform::DescribeOpenFailure(error), entry.file, error);
            if (static_cast<std::uint64_t>(identity.m_Size) != entry.size) {
                Close();
                FailChanged(entry);
            }
        }
        ~AddedFile() { Close(); }
        AddedFile(const AddedFile&) = delete;
        AddedFile& operator=(const AddedFile&) = delete;

        NativeHandle Get() const { return m_Handle; }

    private:
        /// Only read from: a failed close loses nothing.
        void Close() noexcept {
            std::error_code ignored;
            if (m_Handle)
                core::Platform::Current().Close(m_Handle, ignored);
            m_Handle = NativeHandle{};
        }
        NativeHandle m_Handle;
    };

    static void CopyAddedFile(const Entry& entry, const FileEnd& to, ByteSteps& progress) {
        const AddedFile file(entry);
        const FileEnd from{file.Get(), 0, entry.file};
        if (entry.size <= LargestSystemCopy)
            CopyRange(from, to, entry.size, &ByteSteps::Callback, &progress);
        else
            CopyThroughBuffer(from, to, entry.size, &ByteSteps::Callback, &progress);
    }

    /// Reads all the data of the file added as `entry` into `into`.
    static void ReadAddedFile(const Entry& entry, std::span<std::uint8_t> into) {
        const AddedFile file(entry);
        for (std::size_t done = 0; done < into.size();) {
            const std::size_t got = ReadAt(file.Get(), done, into.subspan(done), entry.file);
            if (got == 0)
                FailChanged(entry); // shorter than it was a moment ago
            done += got;
        }
    }

    /// Throws FileChangedError when another program wrote the source since it was read.
    void RequireSourceUnchanged() {
        if (!m_Source)
            return;
        if (core::IdentityOf(*m_Source) != m_Identity)
            throw CLRCore::FileChangedError(
                m_SourcePath, "the archive changed on disk since it was read (another program "
                              "wrote it); read it again before saving");
    }

    /// Whether `target` is the source's file.
    bool IsSource(const fs::path& target) const {
        if (!m_Source)
            return false;
        const auto identity = core::IdentityOf(target);
        return identity && identity->m_Device == m_Identity.m_Device &&
               identity->m_Inode == m_Identity.m_Inode;
    }

    /// A save under way: held from the checks to the commit, so that no other writer
    /// changes the source or saves the target in between.
    struct Saving {
        Saving(Impl& writer, const fs::path& path, Layout layout)
            : lock(writer.m_Source ? std::vector{path, writer.m_SourcePath} : std::vector{path}),
              plan(writer.CheckedPlan(path, layout)), ontoSource(writer.IsSource(path)), out(path),
              target(path) {}
        NativeHandle Descriptor() { return core::HandleOf(out.Stream()); }

        const core::WriteLock lock;
        const Plan plan;
        const bool ontoSource;
        core::AtomicFile out;
        const fs::path target;
    };

    /// The plan of a save to `target`, once the source and the target are known unchanged.
    Plan CheckedPlan(const fs::path& target, Layout layout) {
        RequireSourceUnchanged();
        m_Loaded.RequireUnchanged(target);
        return MakePlan(ModeOf(layout));
    }

    void Save(const fs::path& target, CLRCore::ProgressInterface* progress, Layout layout) {
        Saving saving(*this, target, layout);
        ByteSteps steps(progress, saving.plan.bytesWritten);
        WriteContent(saving.plan, m_Source ? core::HandleOf(*m_Source) : NativeHandle{},
                     saving.Descriptor(), target, steps);
        Finish(saving, steps);
    }

    /// The first step of a save whose added files the caller copies (EntryCopier).
    std::unique_ptr<Saving> BeginSave(const fs::path& target, Layout layout) {
        auto saving = std::make_unique<Saving>(*this, target, layout);
        ByteSteps none(nullptr, 0);
        WriteContent(saving->plan, m_Source ? core::HandleOf(*m_Source) : NativeHandle{},
                     saving->Descriptor(), target, none, false);
        return saving;
    }

    /// Entry `index` of `plan`, checked to be one whose data the caller copies.
    const Entry& EntryToCopy(const Plan& plan, std::int32_t index) const {
        const Entry& entry = At(index);
        if (entry.kind != Entry::Kind::File || !plan.written[static_cast<std::size_t>(index)])
            throw std::logic_error("BBBWriter: entry " + std::to_string(index) + " \"" +
                                   detail::EscapeControls(entry.name) +
                                   "\" was not added from a file: the save writes it itself");
        return entry;
    }

    /// Writes the header and puts the new file of `saving` in the target's place.
    void Finish(Saving& saving, ByteSteps& steps) {
        const std::vector<std::uint8_t> header = Header(saving.plan);
        WriteAt(saving.Descriptor(), 0, header, saving.target);
        // A file that is open cannot be replaced on Windows: the source gives way to the new
        // file, and comes back when the save fails.
        const bool ontoSource = saving.ontoSource;
        if (ontoSource)
            m_Source.reset();
        core::FileIdentity written;
        try {
            written = saving.out.Commit();
        } catch (...) {
            if (ontoSource)
                ReopenSource();
            throw;
        }
        steps.Finish();
        if (!ontoSource)
            return;
        // The writer goes on from the new file, which it knows without reading it again.
        const fs::path& target = saving.target;
        auto source = std::make_unique<CLRCore::FileStream>(target, CLRCore::FileStream::Mode::Open,
                                                            CLRCore::FileStream::Access::Read);
        const core::FileIdentity identity = core::IdentityOf(*source);
        if (identity != written)
            return Load(target); // replaced again meanwhile: take it as it is
        m_Source = std::move(source);
        m_SourcePath = target;
        m_Identity = identity;
        m_Loaded.Remember(target, identity);
        Rebase(saving.plan, header);
    }

    void Update(CLRCore::ProgressInterface* progress) {
        if (!m_Source)
            throw std::logic_error("BBBWriter::Update: a new archive has no source to update; "
                                   "use Save");
        if (!m_Modified)
            return;
        // Held from the check to the commit, so that no other writer changes the file between.
        const core::WriteLock lock({m_SourcePath});
        RequireSourceUnchanged();
        const Plan plan = MakePlan(Mode::Update);
        // Read sharing admits no writer beside a reader (on Windows not even in the same
        // program): the source's own handle gives way to the writing one while it works,
        // once the path is known to lead to it still (the handle is all that is left of a
        // source that another file replaced).
        RequirePathIsSource();
        m_Source.reset();
        const SourceReopened reopened(*this);
        CLRCore::FileStream file(m_SourcePath, CLRCore::FileStream::Mode::Open,
                                 CLRCore::FileStream::Access::ReadWrite);
        if (core::IdentityOf(file) != m_Identity)
            ThrowReplaced();
        ByteSteps steps(progress, plan.bytesWritten);
        const NativeHandle descriptor = core::HandleOf(file);
        const std::vector<std::uint8_t> header = Header(plan);
        try {
            AppendGuard guard(descriptor, m_SourceLength, m_Header, m_SourcePath);
            // The source's own handle gave way: its bytes are read through the writing one.
            WriteContent(plan, descriptor, descriptor, m_SourcePath, steps);
            Flush(descriptor, m_SourcePath); // the new tail is on the disk before the header
            guard.RewriteStart(header);
            Flush(descriptor, m_SourcePath);
            guard.Commit();
        } catch (...) {
            // The file holds the old archive again, with a new modification time that is the
            // writer's own doing, not another program's.
            m_Identity = core::IdentityOf(file);
            m_Loaded.Remember(m_SourcePath, m_Identity);
            throw;
        }
        m_Identity = core::IdentityOf(file);
        m_Loaded.Remember(m_SourcePath, m_Identity);
        file.Close();
        steps.Finish();
        Rebase(plan, header);
    }

private:
    [[noreturn]] void ThrowReplaced() const {
        throw CLRCore::FileChangedError(
            m_SourcePath, "the archive was replaced on disk since it was read (another "
                          "program wrote it); read it again before updating");
    }

    /// Throws FileChangedError unless the source's path leads to the file that was read.
    void RequirePathIsSource() const {
        if (core::IdentityOf(m_SourcePath) != std::optional<core::FileIdentity>(m_Identity))
            ThrowReplaced();
    }

    /// Opens the source again for reading, after it gave way to a writer.
    void ReopenSource() {
        m_Source = std::make_unique<CLRCore::FileStream>(
            m_SourcePath, CLRCore::FileStream::Mode::Open, CLRCore::FileStream::Access::Read);
    }

    /// Reopens the source when it goes out of scope, unless the source is open already.
    class SourceReopened {
    public:
        explicit SourceReopened(Impl& writer) : m_Writer(writer) {}
        ~SourceReopened() {
            if (m_Writer.m_Source)
                return;
            try {
                m_Writer.ReopenSource();
            } catch (...) {
                // Gone meanwhile: the next operation refuses the missing source.
            }
        }
        SourceReopened(const SourceReopened&) = delete;
        SourceReopened& operator=(const SourceReopened&) = delete;

    private:
        Impl& m_Writer;
    };

    /// After `plan` was written as the source (with `header`): every entry
    /// becomes a kept one at its new offset with its record as written, as if the file had
    /// been read again.
    void Rebase(const Plan& plan, const std::vector<std::uint8_t>& header) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        for (std::size_t i = 0; i < m_Entries.size(); ++i) {
            Entry& entry = *m_Entries[i];
            entry.record.SetFileSize(entry.size);
            entry.record.SetFileOffset(static_cast<std::uint32_t>(plan.offsets[i]));
            entry.kind = Entry::Kind::Source;
            entry.sourceOffset = plan.offsets[i];
            std::vector<std::uint8_t>().swap(entry.data);
            entry.file.clear();
            if (entry.size > 0)
                ranges.emplace_back(entry.sourceOffset, entry.sourceOffset + entry.size);
        }
        std::copy(header.begin(), header.end(), m_Header.begin());
        m_SourceLength = plan.length;
        m_DirectoryOffset = plan.directoryOffset;
        m_DirectoryEnd = plan.length;
        m_SourceRanges = std::move(ranges);
        m_Modified = false;
    }

    /// Reads the archive at `path` as the source: every entry a kept one.
    void Load(const fs::path& path) {
        auto source = std::make_unique<CLRCore::FileStream>(path, CLRCore::FileStream::Mode::Open,
                                                            CLRCore::FileStream::Access::Read);
        const CLRCore::detail::FileIdentity identity = core::IdentityOf(*source);
        SourceArchive archive = ReadSourceArchive(*source);

        std::vector<std::unique_ptr<Entry>> entries;
        std::unordered_map<std::string, OfFile> byName;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        entries.reserve(archive.records.size());
        for (EntryRecord& record : archive.records) {
            auto entry = std::make_unique<Entry>();
            entry->name = record.Name();
            entry->kind = Entry::Kind::Source;
            entry->size = record.FileSize();
            entry->sourceOffset = record.FileOffset();
            entry->record = std::move(record);
            if (entry->size > 0)
                ranges.emplace_back(entry->sourceOffset,
                                    std::min(archive.length, entry->sourceOffset + entry->size));
            entry->index = static_cast<std::int32_t>(entries.size());
            byName[detail::SameFileKey(entry->name)].Append(entry.get());
            entries.push_back(std::move(entry));
        }

        m_Source = std::move(source);
        m_SourcePath = path;
        m_Identity = identity;
        m_Loaded.Remember(path, identity);
        m_Header = archive.header;
        m_DevHeader = archive.devHeader;
        m_BlockSize = LoadLE<std::uint32_t>(archive.header, BlockSizeAt);
        m_SourceLength = archive.length;
        m_DirectoryOffset = archive.directoryOffset;
        m_DirectoryEnd = archive.directoryEnd;
        m_SourceRanges = std::move(ranges);
        m_Entries = std::move(entries);
        m_ByName = std::move(byName);
        m_Modified = false;
    }

    std::vector<std::unique_ptr<Entry>> m_Entries;
    std::unordered_map<std::string, OfFile> m_ByName; ///< by SameFileKey
    ArchiveHeader m_Header{};
    DevHeader m_DevHeader{};
    std::uint32_t m_BlockSize = DefaultBlockSize;
    bool m_Modified = true; ///< a new archive always has something to write

    // The source, when there is one.
    std::unique_ptr<CLRCore::FileStream> m_Source;
    fs::path m_SourcePath;
    core::FileIdentity m_Identity;
    core::LoadedFile m_Loaded;
    std::uint64_t m_SourceLength = 0;
    std::uint64_t m_DirectoryOffset = 0;
    std::uint64_t m_DirectoryEnd = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_SourceRanges; ///< every entry's data
};

BBBWriter::BBBWriter() : m_Impl(std::make_unique<Impl>()) {}
BBBWriter::BBBWriter(const fs::path& source) : m_Impl(std::make_unique<Impl>(source)) {}
BBBWriter::~BBBWriter() = default;
BBBWriter::BBBWriter(BBBWriter&&) noexcept = default;
BBBWriter& BBBWriter::operator=(BBBWriter&&) noexcept = default;

std::int32_t BBBWriter::EntryCount() const {
    return m_Impl->Count();
}
const std::string& BBBWriter::EntryName(std::int32_t index) const {
    return m_Impl->At(index).name;
}
std::uint32_t BBBWriter::EntrySize(std::int32_t index) const {
    return m_Impl->At(index).size;
}
std::int32_t BBBWriter::Find(const std::string& name) const {
    return m_Impl->Find(name);
}
std::uint32_t BBBWriter::BlockSize() const {
    return m_Impl->BlockSize();
}
void BBBWriter::SetBlockSize(std::uint32_t blockSize) {
    m_Impl->SetBlockSize(blockSize);
}
// The name is refused (made 8-bit first) before the file is looked at.
BBBWriter::CheckedFile::CheckedFile(const std::string& name, const fs::path& file)
    : m_Name(name), m_File(file) {
    const std::string stored = StorableName(name);
    m_StoredName.assign(stored.begin(), stored.end());
    std::error_code error;
    // One look at a regular file; what else is there is told apart only when it fails.
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) {
        std::error_code statusError;
        const fs::file_status status = fs::status(file, statusError);
        if (statusError)
            throw fs::filesystem_error("cannot read", file, statusError);
        if (fs::is_directory(status))
            Fail("cannot store a folder as an entry", file, EISDIR);
        if (!fs::is_regular_file(status))
            Fail("cannot store what is not a regular file", file, EINVAL);
        throw fs::filesystem_error("cannot read", file, error);
    }
    RequireEntrySize(size, name);
    m_Size = static_cast<std::uint32_t>(size);
    m_Key = detail::SameFileKey(name);
}
const std::string& BBBWriter::CheckedFile::Name() const {
    return m_Name;
}
const fs::path& BBBWriter::CheckedFile::File() const {
    return m_File;
}
std::uint32_t BBBWriter::CheckedFile::Size() const {
    return m_Size;
}

void BBBWriter::Add(const std::string& name, const fs::path& file) {
    m_Impl->AddFile(CheckedFile(name, file));
}
void BBBWriter::Add(CheckedFile file) {
    m_Impl->AddFile(std::move(file));
}
void BBBWriter::Add(const std::string& name, std::vector<std::uint8_t> data) {
    m_Impl->AddData(name, std::move(data));
}
bool BBBWriter::Remove(const std::string& name) {
    return m_Impl->Remove(name);
}
void BBBWriter::RemoveAt(std::int32_t index) {
    m_Impl->RemoveAt(index);
}
std::uint64_t BBBWriter::PlannedSize(Layout layout) const {
    return m_Impl->MakePlan(Impl::ModeOf(layout)).length;
}
std::vector<std::uint32_t> BBBWriter::PlannedOffsets(Layout layout) const {
    return m_Impl->Offsets(Impl::ModeOf(layout));
}
std::vector<std::uint32_t> BBBWriter::PlannedUpdateOffsets() const {
    return m_Impl->Offsets(Impl::Mode::Update);
}
void BBBWriter::Save(const fs::path& target, CLRCore::ProgressInterface* progress, Layout layout) {
    m_Impl->Save(target, progress, layout);
}
void BBBWriter::Update(CLRCore::ProgressInterface* progress) {
    m_Impl->Update(progress);
}

// --- a save in steps ---------------------------------------------------------------------

class BBBWriter::PendingSave::State {
public:
    State(Impl& writer, const fs::path& target, Layout layout)
        : m_Writer(writer), m_Saving(writer.BeginSave(target, layout)),
          m_Copied(m_Saving->plan.offsets.size(), 0) {
        for (std::int32_t i = 0; i < writer.Count(); ++i)
            if (writer.At(i).kind == Impl::Entry::Kind::File &&
                m_Saving->plan.written[static_cast<std::size_t>(i)])
                m_ToCopy.push_back(i);
    }

    Impl& m_Writer;
    std::unique_ptr<Impl::Saving> m_Saving; ///< none once committed
    std::vector<std::int32_t> m_ToCopy;
    /// Per entry, whether a copier copied it: each element written by the one thread that
    /// copied that entry, read by Commit once the copiers' threads are joined.
    std::vector<std::uint8_t> m_Copied;
    /// The copiers not yet dropped (made and dropped on this save's thread), whose handles
    /// of the new file would keep it open where a rename needs it closed (Windows).
    int m_Copiers = 0;
};

class BBBWriter::EntryCopier::State {
public:
    explicit State(PendingSave::State& save)
        : m_Writer(save.m_Writer), m_Plan(save.m_Saving->plan), m_Target(save.m_Saving->target),
          m_Handle(save.m_Saving->Descriptor(), m_Target), m_Copied(save.m_Copied),
          m_Copiers(save.m_Copiers) {
        ++m_Copiers;
    }
    ~State() { --m_Copiers; }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    /// Files up to this size are read and gathered for one write of up to GatherLimit bytes;
    /// larger ones are copied alone, in the kernel where it can.
    static constexpr std::uint32_t SmallFile = 64 * 1024;
    static constexpr std::size_t GatherLimit = 1024 * 1024;

    const Impl& m_Writer;
    const Impl::Plan& m_Plan;
    const fs::path& m_Target;
    const OwnHandle m_Handle;
    std::vector<std::uint8_t>& m_Copied;
    int& m_Copiers;
    std::vector<std::uint8_t> m_Gathered; ///< kept between calls, for its memory
};

BBBWriter::PendingSave BBBWriter::BeginSave(const fs::path& target, Layout layout) {
    return PendingSave(std::make_unique<PendingSave::State>(*m_Impl, target, layout));
}

BBBWriter::PendingSave::PendingSave(std::unique_ptr<State> state) : m_State(std::move(state)) {}
BBBWriter::PendingSave::~PendingSave() = default;
BBBWriter::PendingSave::PendingSave(PendingSave&&) noexcept = default;
BBBWriter::PendingSave& BBBWriter::PendingSave::operator=(PendingSave&&) noexcept = default;

const std::vector<std::int32_t>& BBBWriter::PendingSave::EntriesToCopy() const {
    return m_State->m_ToCopy;
}

BBBWriter::EntryCopier BBBWriter::PendingSave::Copier() {
    if (!m_State->m_Saving)
        throw std::logic_error("BBBWriter::PendingSave: the save is committed already");
    return EntryCopier(std::make_unique<EntryCopier::State>(*m_State));
}

void BBBWriter::PendingSave::Commit() {
    if (!m_State->m_Saving)
        throw std::logic_error("BBBWriter::PendingSave: the save is committed already");
    if (m_State->m_Copiers != 0)
        throw std::logic_error("BBBWriter::PendingSave: " + std::to_string(m_State->m_Copiers) +
                               " copiers still hold the new file open");
    for (const std::int32_t index : m_State->m_ToCopy)
        if (m_State->m_Copied[static_cast<std::size_t>(index)] == 0)
            throw std::logic_error(
                "BBBWriter::PendingSave: the data of entry " + std::to_string(index) + " \"" +
                detail::EscapeControls(m_State->m_Writer.At(index).name) + "\" were not copied");
    ByteSteps none(nullptr, 0);
    m_State->m_Writer.Finish(*m_State->m_Saving, none);
    m_State->m_Saving.reset();
}

BBBWriter::EntryCopier::EntryCopier(std::unique_ptr<State> state) : m_State(std::move(state)) {}
BBBWriter::EntryCopier::~EntryCopier() = default;
BBBWriter::EntryCopier::EntryCopier(EntryCopier&&) noexcept = default;
BBBWriter::EntryCopier& BBBWriter::EntryCopier::operator=(EntryCopier&&) noexcept = default;

void BBBWriter::EntryCopier::Copy(std::span<const std::int32_t> indices) {
    State& state = *m_State;
    const NativeHandle out = state.m_Handle.Get();
    // Small files gathered for one write at `gatheredAt`.
    std::vector<std::uint8_t>& gathered = state.m_Gathered;
    std::uint64_t gatheredAt = 0;
    gathered.clear();
    const auto writeGathered = [&] {
        WriteAt(out, gatheredAt, gathered, state.m_Target);
        StartFlush(out, gatheredAt, gathered.size());
        gathered.clear();
    };
    ByteSteps none(nullptr, 0);
    for (const std::int32_t index : indices) {
        const Impl::Entry& entry = state.m_Writer.EntryToCopy(state.m_Plan, index);
        const std::uint64_t offset = state.m_Plan.offsets[static_cast<std::size_t>(index)];
        if (!gathered.empty() && (gatheredAt + gathered.size() != offset ||
                                  gathered.size() + entry.size > State::GatherLimit))
            writeGathered();
        if (entry.size > State::SmallFile) {
            Impl::CopyAddedFile(entry, {out, offset, state.m_Target}, none);
            StartFlush(out, offset, entry.size);
            continue;
        }
        if (gathered.empty())
            gatheredAt = offset;
        const std::size_t at = gathered.size();
        gathered.resize(at + entry.size);
        Impl::ReadAddedFile(entry, std::span(gathered).subspan(at));
    }
    if (!gathered.empty())
        writeGathered();
    for (const std::int32_t index : indices)
        state.m_Copied[static_cast<std::size_t>(index)] = 1;
}

} // namespace Morvane::BBB
