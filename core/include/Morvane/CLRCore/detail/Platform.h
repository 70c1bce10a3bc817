#pragma once

// The one layer through which the libraries make every call on files and folders: one
// implementation per system (PlatformPosix.cpp, PlatformWindows.cpp), and in its place, for
// one thread, any other layer that a test installs (a layer that fails chosen calls).

#include <Morvane/CLRCore/Export.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace Morvane::CLRCore::detail {

/// The system's own handle of an open file or folder: a POSIX descriptor, a Windows HANDLE.
class NativeHandle {
public:
#ifdef _WIN32
    using Value = void*;
    static constexpr Value None = nullptr; ///< INVALID_HANDLE_VALUE becomes None
#else
    using Value = int;
    static constexpr Value None = -1;
#endif
    constexpr NativeHandle() = default;
    constexpr explicit NativeHandle(Value value) : m_Value(value) {}
    constexpr Value Get() const {
        return m_Value;
    }
    constexpr explicit operator bool() const {
        return m_Value != None;
    }
    friend constexpr bool operator==(NativeHandle, NativeHandle) = default;

private:
    Value m_Value = None;
};

/// What a load saw of a file: which file it was (device and inode), its size and its
/// modification time. A save that finds another identity knows that someone else wrote it.
struct FileIdentity {
    std::uint64_t m_Device = 0;
    std::uint64_t m_Inode = 0;
    std::int64_t m_Size = 0;
    std::int64_t m_ModifiedNs = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// What a name in a folder is, as a save that replaces it needs to know.
struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::File;
    bool writable = true;   ///< the process may write the file (or replace it)
    std::uint32_t mode = 0; ///< POSIX permission bits (0 on Windows)
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::optional<FileIdentity> identity; ///< where the system tells it without opening
};

/// Every kind of call of the layer, for a layer that counts or fails them.
enum class PlatformCall {
    Open,
    Read,
    Write,
    ReadAt,
    WriteAt,
    CopyRange,
    Seek,
    Size,
    Flush,
    Truncate,
    Close,
    Identity,
    Lock,
    OpenFolder,
    MakeFolder,
    Inspect,
    CreateIn,
    Remove,
    Replace,
    Link,
    KeepAttributes,
    FlushFolder,
    List,
    Duplicate,
    RenameNew,
    RemoveFolder,
    StartFlush,
};
inline constexpr int PlatformCallKinds = static_cast<int>(PlatformCall::StartFlush) + 1;
MORVANE_CLRCORE_API const char* Name(PlatformCall call);

/// The calls on files and folders. Each returns its result, or a failure (NativeHandle{},
/// -1, false or none) with `error` set to the system's error. The public calls retry a call
/// that a signal interrupted; each system, and a test layer, overrides the Do* calls.
class MORVANE_CLRCORE_API Platform {
public:
    enum class Access { Read, ReadWrite, Write };
    enum class Opening { Existing, Create }; ///< Create truncates an existing file
    enum class Creation { New, Unnamed };    ///< a new name (never a link) / no name yet
    enum class Locking { Wait, Try };
    enum class LockOutcome { Locked, Busy, Failed };

    virtual ~Platform() = default;

    /// The layer that this thread's calls go through: the system's, or a test's in its
    /// place (PlatformOverride).
    static Platform& Current();
    /// The system's own layer.
    static Platform& System();

    // --- files ----------------------------------------------------------------------------
    /// Opens `path` (never a folder) with read sharing.
    NativeHandle Open(const std::filesystem::path& path, Opening opening, Access access,
                      std::error_code& error);
    /// Opens the file at `path` for reading, as Open(path, Opening::Existing, Access::Read)
    /// does, and sets `identity` to that of the open file, its size with it: one look at the
    /// file where Open and Identity take two.
    NativeHandle OpenToRead(const std::filesystem::path& path, FileIdentity& identity,
                            std::error_code& error);
    /// One transfer at the file's position; the count moved (0 at the end), or -1.
    std::int64_t Read(NativeHandle file, void* buffer, std::size_t count, std::error_code& error);
    std::int64_t Write(NativeHandle file, const void* buffer, std::size_t count,
                       std::error_code& error);
    /// One transfer at `offset`; the file's position stays.
    std::int64_t ReadAt(NativeHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                        std::error_code& error);
    std::int64_t WriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                         std::size_t count, std::error_code& error);
    /// Copies up to `count` bytes in the system, positions staying: the count copied (0 at
    /// the source's end), or -1. `error` is std::errc::not_supported where the system cannot
    /// copy between these two files (the caller copies through a buffer).
    std::int64_t CopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                           std::uint64_t toOffset, std::size_t count, std::error_code& error);
    /// Moves the position to `offset` from the start, or from the position with
    /// `fromCurrent`; the new position, or -1.
    std::int64_t Seek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                      std::error_code& error);
    std::int64_t Size(NativeHandle file, std::error_code& error);
    /// The file's data and size on the disk.
    bool Flush(NativeHandle file, std::error_code& error);
    /// Starts writing the data of [offset, offset + length) to the disk and returns without
    /// waiting for them (where the system has no such call, it does nothing): a later Flush
    /// then waits for less. It makes nothing durable; only Flush does.
    bool StartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                    std::error_code& error);
    bool Truncate(NativeHandle file, std::uint64_t length, std::error_code& error);
    /// Closes the handle, which is gone even when this reports an error.
    bool Close(NativeHandle file, std::error_code& error);
    /// A second handle of the open file, closed on its own: what lets another thread read
    /// or write the same file through an object of its own.
    NativeHandle Duplicate(NativeHandle file, std::error_code& error);
    std::optional<FileIdentity> Identity(NativeHandle file, std::error_code& error);
    /// The identity of the file at `path` (links followed); none, without an error, when
    /// there is no file there.
    std::optional<FileIdentity> Identity(const std::filesystem::path& path, std::error_code& error);
    /// Takes the exclusive lock of an open file or of a folder's lock handle (OpenLock).
    LockOutcome Lock(NativeHandle file, Locking locking, std::error_code& error);

    // --- folders --------------------------------------------------------------------------
    /// Opens `name` of the open folder `parent` without following a link there (on Windows
    /// any reparse point); with no parent, the folder at the path `name`, links followed.
    NativeHandle OpenFolder(NativeHandle parent, const std::filesystem::path& name,
                            std::error_code& error);
    /// Makes the folder `name` in `parent`; std::errc::file_exists when there is one.
    bool MakeFolder(NativeHandle parent, const std::filesystem::path& name, std::error_code& error);
    /// What `name` in `folder` is (links not followed); none, without an error, when
    /// nothing has that name.
    std::optional<FolderEntry> Inspect(NativeHandle folder, const std::filesystem::path& name,
                                       std::error_code& error);
    /// Creates a file for writing in `folder`: under the new name `name` (never replacing
    /// anything, never following a link), or unnamed (std::errc::not_supported where the
    /// file system cannot; Link names it later).
    NativeHandle CreateIn(NativeHandle folder, const std::filesystem::path& name, Creation creation,
                          std::error_code& error);
    /// Removes the file `name` of `folder`.
    bool Remove(NativeHandle folder, const std::filesystem::path& name, std::error_code& error);
    /// Removes the file `name` of `folder` when no open handle holds its lock (the file of
    /// a writer that died); false without an error when a live one holds it.
    bool RemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                         std::error_code& error);
    /// Renames `from` over `to` in `folder`, as one step; `durable` writes it through.
    bool Replace(NativeHandle folder, const std::filesystem::path& from,
                 const std::filesystem::path& to, bool durable, std::error_code& error);
    /// Renames `from` of `folder` to `to`, a name that nothing has: std::errc::file_exists when
    /// something has it (where the system cannot refuse outright, only an empty folder is
    /// replaced).
    bool RenameNew(NativeHandle folder, const std::filesystem::path& from,
                   const std::filesystem::path& to, std::error_code& error);
    /// Removes the empty folder `name` of `folder`.
    bool RemoveFolder(NativeHandle folder, const std::filesystem::path& name,
                      std::error_code& error);
    /// Gives the open unnamed `file` the new name `name` in `folder`.
    bool Link(NativeHandle file, NativeHandle folder, const std::filesystem::path& name,
              std::error_code& error);
    /// Gives `file` the owner (where the process may) and permissions of `existing`.
    bool KeepAttributes(NativeHandle file, const FolderEntry& existing, std::error_code& error);
    /// Writes the folder's names to the disk (nothing to do on Windows).
    bool FlushFolder(NativeHandle folder, std::error_code& error);
    /// The names in `folder` (. and .. left out), in no order.
    std::optional<std::vector<std::filesystem::path>> List(NativeHandle folder,
                                                           std::error_code& error);

    /// Opens what the write lock of `folder` is taken on (POSIX: the folder; Windows: a
    /// named mutex of the folder's volume and file number) and sets `key` to one text for
    /// every handle of that folder's lock, in this program and others. Release lets go of
    /// a lock taken on it and closes it.
    NativeHandle OpenLock(const std::filesystem::path& folder, std::string& key,
                          std::error_code& error);
    void Release(NativeHandle lock);

    /// Whether `error` is the system refusing write access (a read-only file or volume, no
    /// permission).
    static bool IsWriteRefused(const std::error_code& error);
    /// Whether `error` says that the disk, the user's quota or a size limit has no room.
    static bool IsOutOfRoom(const std::error_code& error);
    /// Whether a folder can still be renamed or removed while a handle holds it open (POSIX);
    /// on Windows the handle keeps it and every folder above it in place.
    static bool OpenFoldersStayMovable();
    /// Whether `name` is one plain name in a folder: not empty, not . or .., without a
    /// separator (nor, on Windows, a drive or stream colon).
    static bool IsPlainName(const std::filesystem::path& name);
    /// What an Open that failed with `error` could not do, for its message.
    static const char* DescribeOpenFailure(const std::error_code& error);
    /// The same for a Replace.
    static const char* DescribeReplaceFailure(const std::error_code& error);
    /// The integer that FileStream::Handle() gives for `file`.
    static int ToInt(NativeHandle file);

protected:
    virtual NativeHandle DoOpen(const std::filesystem::path& path, Opening opening, Access access,
                                std::error_code& error) = 0;
    virtual NativeHandle DoOpenToRead(const std::filesystem::path& path, FileIdentity& identity,
                                      std::error_code& error) = 0;
    virtual std::int64_t DoRead(NativeHandle file, void* buffer, std::size_t count,
                                std::error_code& error) = 0;
    virtual std::int64_t DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                                 std::error_code& error) = 0;
    virtual std::int64_t DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer,
                                  std::size_t count, std::error_code& error) = 0;
    virtual std::int64_t DoWriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                                   std::size_t count, std::error_code& error) = 0;
    virtual std::int64_t DoCopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                                     std::uint64_t toOffset, std::size_t count,
                                     std::error_code& error) = 0;
    virtual std::int64_t DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                                std::error_code& error) = 0;
    virtual std::int64_t DoSize(NativeHandle file, std::error_code& error) = 0;
    virtual bool DoFlush(NativeHandle file, std::error_code& error) = 0;
    virtual bool DoStartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                              std::error_code& error) = 0;
    virtual bool DoTruncate(NativeHandle file, std::uint64_t length, std::error_code& error) = 0;
    virtual bool DoClose(NativeHandle file, std::error_code& error) = 0;
    virtual NativeHandle DoDuplicate(NativeHandle file, std::error_code& error) = 0;
    virtual std::optional<FileIdentity> DoIdentity(NativeHandle file, std::error_code& error) = 0;
    virtual std::optional<FileIdentity> DoIdentityAt(const std::filesystem::path& path,
                                                     std::error_code& error) = 0;
    virtual LockOutcome DoLock(NativeHandle file, Locking locking, std::error_code& error) = 0;
    virtual NativeHandle DoOpenFolder(NativeHandle parent, const std::filesystem::path& name,
                                      std::error_code& error) = 0;
    virtual bool DoMakeFolder(NativeHandle parent, const std::filesystem::path& name,
                              std::error_code& error) = 0;
    virtual std::optional<FolderEntry>
    DoInspect(NativeHandle folder, const std::filesystem::path& name, std::error_code& error) = 0;
    virtual NativeHandle DoCreateIn(NativeHandle folder, const std::filesystem::path& name,
                                    Creation creation, std::error_code& error) = 0;
    virtual bool DoRemove(NativeHandle folder, const std::filesystem::path& name,
                          std::error_code& error) = 0;
    virtual bool DoRemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                                   std::error_code& error) = 0;
    virtual bool DoReplace(NativeHandle folder, const std::filesystem::path& from,
                           const std::filesystem::path& to, bool durable,
                           std::error_code& error) = 0;
    virtual bool DoRenameNew(NativeHandle folder, const std::filesystem::path& from,
                             const std::filesystem::path& to, std::error_code& error) = 0;
    virtual bool DoRemoveFolder(NativeHandle folder, const std::filesystem::path& name,
                                std::error_code& error) = 0;
    virtual bool DoLink(NativeHandle file, NativeHandle folder, const std::filesystem::path& name,
                        std::error_code& error) = 0;
    virtual bool DoKeepAttributes(NativeHandle file, const FolderEntry& existing,
                                  std::error_code& error) = 0;
    virtual bool DoFlushFolder(NativeHandle folder, std::error_code& error) = 0;
    virtual std::optional<std::vector<std::filesystem::path>> DoList(NativeHandle folder,
                                                                     std::error_code& error) = 0;
    virtual NativeHandle DoOpenLock(const std::filesystem::path& folder, std::string& key,
                                    std::error_code& error) = 0;
    virtual void DoRelease(NativeHandle lock) = 0;
};

/// A layer that passes every call to another one: the base of test layers.
class MORVANE_CLRCORE_API ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& next) : m_Next(next) {}

protected:
    /// Called before each call of kind `call`; a failure it returns (an error code) is
    /// the call's result instead of the call. `count` may be cut short for a transfer.
    virtual std::error_code Before(PlatformCall call, std::size_t& count) = 0;

    NativeHandle DoOpen(const std::filesystem::path& path, Opening opening, Access access,
                        std::error_code& error) override;
    NativeHandle DoOpenToRead(const std::filesystem::path& path, FileIdentity& identity,
                              std::error_code& error) override;
    std::int64_t DoRead(NativeHandle file, void* buffer, std::size_t count,
                        std::error_code& error) override;
    std::int64_t DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                         std::error_code& error) override;
    std::int64_t DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                          std::error_code& error) override;
    std::int64_t DoWriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                           std::size_t count, std::error_code& error) override;
    std::int64_t DoCopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                             std::uint64_t toOffset, std::size_t count,
                             std::error_code& error) override;
    std::int64_t DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                        std::error_code& error) override;
    std::int64_t DoSize(NativeHandle file, std::error_code& error) override;
    bool DoFlush(NativeHandle file, std::error_code& error) override;
    bool DoStartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                      std::error_code& error) override;
    bool DoTruncate(NativeHandle file, std::uint64_t length, std::error_code& error) override;
    bool DoClose(NativeHandle file, std::error_code& error) override;
    NativeHandle DoDuplicate(NativeHandle file, std::error_code& error) override;
    std::optional<FileIdentity> DoIdentity(NativeHandle file, std::error_code& error) override;
    std::optional<FileIdentity> DoIdentityAt(const std::filesystem::path& path,
                                             std::error_code& error) override;
    LockOutcome DoLock(NativeHandle file, Locking locking, std::error_code& error) override;
    NativeHandle DoOpenFolder(NativeHandle parent, const std::filesystem::path& name,
                              std::error_code& error) override;
    bool DoMakeFolder(NativeHandle parent, const std::filesystem::path& name,
                      std::error_code& error) override;
    std::optional<FolderEntry> DoInspect(NativeHandle folder, const std::filesystem::path& name,
                                         std::error_code& error) override;
    NativeHandle DoCreateIn(NativeHandle folder, const std::filesystem::path& name,
                            Creation creation, std::error_code& error) override;
    bool DoRemove(NativeHandle folder, const std::filesystem::path& name,
                  std::error_code& error) override;
    bool DoRemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                           std::error_code& error) override;
    bool DoReplace(NativeHandle folder, const std::filesystem::path& from,
                   const std::filesystem::path& to, bool durable, std::error_code& error) override;
    bool DoRenameNew(NativeHandle folder, const std::filesystem::path& from,
                     const std::filesystem::path& to, std::error_code& error) override;
    bool DoRemoveFolder(NativeHandle folder, const std::filesystem::path& name,
                        std::error_code& error) override;
    bool DoLink(NativeHandle file, NativeHandle folder, const std::filesystem::path& name,
                std::error_code& error) override;
    bool DoKeepAttributes(NativeHandle file, const FolderEntry& existing,
                          std::error_code& error) override;
    bool DoFlushFolder(NativeHandle folder, std::error_code& error) override;
    std::optional<std::vector<std::filesystem::path>> DoList(NativeHandle folder,
                                                             std::error_code& error) override;
    NativeHandle DoOpenLock(const std::filesystem::path& folder, std::string& key,
                            std::error_code& error) override;
    void DoRelease(NativeHandle lock) override;

private:
    /// The failure that Before returns for a call of kind `kind`, as `failed` and `error`;
    /// otherwise `call` on the next layer (with `count` as Before left it).
    template <typename Failed, typename Call>
    auto Pass(PlatformCall kind, std::size_t& count, const Failed& failed, std::error_code& error,
              const Call& call) -> decltype(call()) {
        if (const std::error_code failure = Before(kind, count)) {
            error = failure;
            return failed;
        }
        return call();
    }

    Platform& m_Next;
};

/// Puts `layer` in the system's place for the calls of the thread that makes it, until it
/// is destroyed (on that thread): how a test fails chosen calls of the code above.
class MORVANE_CLRCORE_API PlatformOverride {
public:
    explicit PlatformOverride(Platform& layer);
    ~PlatformOverride();
    PlatformOverride(const PlatformOverride&) = delete;
    PlatformOverride& operator=(const PlatformOverride&) = delete;

private:
    Platform* m_Previous;
};

/// Throws std::filesystem::filesystem_error(`what`, `path`, `error`).
[[noreturn]] MORVANE_CLRCORE_API void
ThrowFileError(const char* what, const std::filesystem::path& path, const std::error_code& error);

} // namespace Morvane::CLRCore::detail
