/*
 * Routes file system calls through one replaceable layer. The public Platform methods clear the
 * error, call their Do method and repeat it while it reports an interruption; Close and Release go
 * through once. Platform::Current() picks the layer for the running thread: the one that a
 * PlatformOverride installed, or else System(). ForwardingPlatform is a layer that wraps another:
 * apart from closing and releasing, its Do methods hand Pass the call kind, a byte count, a
 * failure value and the call to make on m_Next.
 */
#include <Morvane/CLRCore/detail/Platform.h>

namespace Morvane::CLRCore::detail {

namespace {
/// The layer that a test put in the system's place on this thread, if any.
thread_local Platform* g_Override = nullptr;

// The comparison is with the portable condition, so it holds for an error of the generic category
// such as EINTR and for a system error that maps to it.
bool Interrupted(const std::error_code& error) {
    return error == std::errc::interrupted;
}

/// Makes `call` (which sets `error`) again while a signal interrupts it.
template <typename Call> auto Retried(std::error_code& error, const Call& call) {
    while (true) {
        // Cleared before each try: the call need not clear it on success, and a leftover
        // interruption would make the loop run for ever. If the first try is interrupted and the
        // second moves 512 bytes, the caller gets 512 and an empty error.
        error.clear();
        auto result = call();
        if (!Interrupted(error))
            return result;
    }
}
} // namespace

const char* Name(PlatformCall call) {
    // The position in this table is the numeric value of the PlatformCall, so a new kind needs its
    // name at the matching place: value 0 gives "open" and value 8 gives "flush".
    static constexpr const char* Names[PlatformCallKinds] = {
        "open",       "read",          "write",           "read at",      "write at",  "copy range",
        "seek",       "size",          "flush",           "truncate",     "close",     "identity",
        "lock",       "open folder",   "make folder",     "inspect",      "create in", "remove",
        "replace",    "link",          "keep attributes", "flush folder", "list",      "duplicate",
        "rename new", "remove folder", "start flush"};
    const auto index = static_cast<int>(call);
    return index >= 0 && index < PlatformCallKinds ? Names[index] : "?";
}

Platform& Platform::Current() {
    // g_Override belongs to the calling thread, so a layer installed on one thread is not seen by
    // another, which gets System() unless it installed its own.
    return g_Override != nullptr ? *g_Override : System();
}

// Keeps the address of the layer, not a copy, so the layer must outlive this object. The earlier
// override is remembered, which lets overrides nest: with a second one inside a first, Current()
// gives the second, then the first again, and System() after both are gone.
PlatformOverride::PlatformOverride(Platform& layer) : m_Previous(g_Override) {
    g_Override = &layer;
}

// Overrides must end in the reverse of the order they began, on the thread that made them;
// otherwise this puts back a pointer that is out of date or changes another thread's layer.
PlatformOverride::~PlatformOverride() {
    g_Override = m_Previous;
}

void ThrowFileError(const char* what, const std::filesystem::path& path,
                    const std::error_code& error) {
    // filesystem_error derives from std::system_error, so a handler for either type catches it and
    // can read the code; FileStream::Close relies on that when its flush fails.
    throw std::filesystem::filesystem_error(what, path, error);
}

// Every call but Close and Release is made again when a signal interrupted it: a close
// that was interrupted has released the handle all the same.

NativeHandle Platform::Open(const std::filesystem::path& path, Opening opening, Access access,
                            std::error_code& error) {
    return Retried(error, [&] { return DoOpen(path, opening, access, error); });
}

NativeHandle Platform::OpenToRead(const std::filesystem::path& path, FileIdentity& identity,
                                  std::error_code& error) {
    return Retried(error, [&] { return DoOpenToRead(path, identity, error); });
}

std::int64_t Platform::Read(NativeHandle file, void* buffer, std::size_t count,
                            std::error_code& error) {
    // Only an interruption is retried. A count below the one asked for goes back as it is, and
    // callers such as FileStream::Read loop until they have enough, get 0 or meet an error.
    return Retried(error, [&] { return DoRead(file, buffer, count, error); });
}

std::int64_t Platform::Write(NativeHandle file, const void* buffer, std::size_t count,
                             std::error_code& error) {
    // A repeat starts again from the first byte of buffer, so a layer must report an interruption
    // only when nothing was written; after part of the data it has to return the count instead.
    return Retried(error, [&] { return DoWrite(file, buffer, count, error); });
}

std::int64_t Platform::ReadAt(NativeHandle file, std::uint64_t offset, void* buffer,
                              std::size_t count, std::error_code& error) {
    return Retried(error, [&] { return DoReadAt(file, offset, buffer, count, error); });
}

std::int64_t Platform::WriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                               std::size_t count, std::error_code& error) {
    return Retried(error, [&] { return DoWriteAt(file, offset, buffer, count, error); });
}

std::int64_t Platform::CopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                                 std::uint64_t toOffset, std::size_t count,
                                 std::error_code& error) {
    // Both offsets stay the same over repeats, so a partial copy has to come back as a count and
    // not as an interruption.
    return Retried(error,
                   [&] { return DoCopyRange(from, fromOffset, to, toOffset, count, error); });
}

std::int64_t Platform::Seek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                            std::error_code& error) {
    // With fromCurrent the offset is relative, so a try that moved the position and then reported
    // an interruption would be applied twice. A relative call with offset 0 only asks where the
    // file stands, as FileStream::Position does.
    return Retried(error, [&] { return DoSeek(file, offset, fromCurrent, error); });
}

std::int64_t Platform::Size(NativeHandle file, std::error_code& error) {
    return Retried(error, [&] { return DoSize(file, error); });
}

bool Platform::Flush(NativeHandle file, std::error_code& error) {
    // This asks the layer to flush the file itself; FileStream::Flush is a different step that
    // hands the stream's own buffer to Write.
    return Retried(error, [&] { return DoFlush(file, error); });
}

bool Platform::StartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                          std::error_code& error) {
    return Retried(error, [&] { return DoStartFlush(file, offset, length, error); });
}

bool Platform::Truncate(NativeHandle file, std::uint64_t length, std::error_code& error) {
    return Retried(error, [&] { return DoTruncate(file, length, error); });
}

NativeHandle Platform::Duplicate(NativeHandle file, std::error_code& error) {
    return Retried(error, [&] { return DoDuplicate(file, error); });
}

std::optional<FileIdentity> Platform::Identity(NativeHandle file, std::error_code& error) {
    return Retried(error, [&] { return DoIdentity(file, error); });
}

std::optional<FileIdentity> Platform::Identity(const std::filesystem::path& path,
                                               std::error_code& error) {
    // The overload for a path has its own hook, DoIdentityAt, while the one for an open handle
    // uses DoIdentity, so a layer that changes one has to consider the other.
    return Retried(error, [&] { return DoIdentityAt(path, error); });
}

Platform::LockOutcome Platform::Lock(NativeHandle file, Locking locking, std::error_code& error) {
    // A lock that cannot be had is not tried again here; only an interrupted attempt is, so
    // whether to wait is up to locking and DoLock.
    return Retried(error, [&] { return DoLock(file, locking, error); });
}

NativeHandle Platform::OpenFolder(NativeHandle parent, const std::filesystem::path& name,
                                  std::error_code& error) {
    return Retried(error, [&] { return DoOpenFolder(parent, name, error); });
}

bool Platform::MakeFolder(NativeHandle parent, const std::filesystem::path& name,
                          std::error_code& error) {
    // A try that made the folder and then reported an interruption would meet its own folder on
    // the repeat, so a layer must not report one after the change was made.
    return Retried(error, [&] { return DoMakeFolder(parent, name, error); });
}

std::optional<FolderEntry> Platform::Inspect(NativeHandle folder, const std::filesystem::path& name,
                                             std::error_code& error) {
    return Retried(error, [&] { return DoInspect(folder, name, error); });
}

NativeHandle Platform::CreateIn(NativeHandle folder, const std::filesystem::path& name,
                                Creation creation, std::error_code& error) {
    return Retried(error, [&] { return DoCreateIn(folder, name, creation, error); });
}

bool Platform::Remove(NativeHandle folder, const std::filesystem::path& name,
                      std::error_code& error) {
    return Retried(error, [&] { return DoRemove(folder, name, error); });
}

bool Platform::RemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                               std::error_code& error) {
    return Retried(error, [&] { return DoRemoveAbandoned(folder, name, error); });
}

bool Platform::Replace(NativeHandle folder, const std::filesystem::path& from,
                       const std::filesystem::path& to, bool durable, std::error_code& error) {
    return Retried(error, [&] { return DoReplace(folder, from, to, durable, error); });
}

bool Platform::RenameNew(NativeHandle folder, const std::filesystem::path& from,
                         const std::filesystem::path& to, std::error_code& error) {
    return Retried(error, [&] { return DoRenameNew(folder, from, to, error); });
}

bool Platform::RemoveFolder(NativeHandle folder, const std::filesystem::path& name,
                            std::error_code& error) {
    return Retried(error, [&] { return DoRemoveFolder(folder, name, error); });
}

bool Platform::Link(NativeHandle file, NativeHandle folder, const std::filesystem::path& name,
                    std::error_code& error) {
    return Retried(error, [&] { return DoLink(file, folder, name, error); });
}

bool Platform::KeepAttributes(NativeHandle file, const FolderEntry& existing,
                              std::error_code& error) {
    return Retried(error, [&] { return DoKeepAttributes(file, existing, error); });
}

bool Platform::FlushFolder(NativeHandle folder, std::error_code& error) {
    return Retried(error, [&] { return DoFlushFolder(folder, error); });
}

std::optional<std::vector<std::filesystem::path>> Platform::List(NativeHandle folder,
                                                                 std::error_code& error) {
    return Retried(error, [&] { return DoList(folder, error); });
}

bool Platform::Close(NativeHandle file, std::error_code& error) {
    // Cleared here by hand because Retried is not used; a repeated close could hit a handle number
    // that has been given out again in the meantime.
    error.clear();
    return DoClose(file, error);
}

NativeHandle Platform::OpenLock(const std::filesystem::path& folder, std::string& key,
                                std::error_code& error) {
    return Retried(error, [&] { return DoOpenLock(folder, key, error); });
}

void Platform::Release(NativeHandle lock) {
    // Nothing comes back from a release, so a layer has no way to report a failure to the caller.
    DoRelease(lock);
}

NativeHandle ForwardingPlatform::DoOpen(const std::filesystem::path& path, Opening opening,
                                        Access access, std::error_code& error) {
    // Pass takes a count, and calls that move no bytes hand it this zero. NativeHandle{} is the
    // failure value, the same empty handle that the FileStream constructor tests for.
    std::size_t none = 0;
    // The call goes to the public Open of m_Next, so interruptions below are already repeated
    // there, and one that arises in this layer is repeated by the public method that called this
    // one.
    return Pass(PlatformCall::Open, none, NativeHandle{}, error,
                [&] { return m_Next.Open(path, opening, access, error); });
}

std::int64_t ForwardingPlatform::DoRead(NativeHandle file, void* buffer, std::size_t count,
                                        std::error_code& error) {
    // count is given to Pass and also captured by reference in the lambda, so a value changed in
    // between is what m_Next reads with.
    return Pass(PlatformCall::Read, count, -1, error,
                [&] { return m_Next.Read(file, buffer, count, error); });
}

std::int64_t ForwardingPlatform::DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                                         std::error_code& error) {
    // -1 matches what FileStream::Flush and FileStream::Write treat as a failure with an error; 0
    // would be taken there as a full device.
    return Pass(PlatformCall::Write, count, -1, error,
                [&] { return m_Next.Write(file, buffer, count, error); });
}

std::int64_t ForwardingPlatform::DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer,
                                          std::size_t count, std::error_code& error) {
    return Pass(PlatformCall::ReadAt, count, -1, error,
                [&] { return m_Next.ReadAt(file, offset, buffer, count, error); });
}

std::int64_t ForwardingPlatform::DoWriteAt(NativeHandle file, std::uint64_t offset,
                                           const void* buffer, std::size_t count,
                                           std::error_code& error) {
    return Pass(PlatformCall::WriteAt, count, -1, error,
                [&] { return m_Next.WriteAt(file, offset, buffer, count, error); });
}

std::int64_t ForwardingPlatform::DoCopyRange(NativeHandle from, std::uint64_t fromOffset,
                                             NativeHandle to, std::uint64_t toOffset,
                                             std::size_t count, std::error_code& error) {
    return Pass(PlatformCall::CopyRange, count, -1, error,
                [&] { return m_Next.CopyRange(from, fromOffset, to, toOffset, count, error); });
}

std::int64_t ForwardingPlatform::DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                                        std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Seek, none, -1, error,
                [&] { return m_Next.Seek(file, offset, fromCurrent, error); });
}

std::int64_t ForwardingPlatform::DoSize(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Size, none, -1, error, [&] { return m_Next.Size(file, error); });
}

bool ForwardingPlatform::DoFlush(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Flush, none, false, error, [&] { return m_Next.Flush(file, error); });
}

// One call of the kind Open: the look at the open file comes with it.
NativeHandle ForwardingPlatform::DoOpenToRead(const std::filesystem::path& path,
                                              FileIdentity& identity, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Open, none, NativeHandle{}, error,
                [&] { return m_Next.OpenToRead(path, identity, error); });
}

bool ForwardingPlatform::DoStartFlush(NativeHandle file, std::uint64_t offset, std::uint64_t length,
                                      std::error_code& error) {
    // offset and length describe the range to flush and not bytes moved, so the count stays 0;
    // DoSeek and DoTruncate treat their arguments the same way.
    std::size_t none = 0;
    return Pass(PlatformCall::StartFlush, none, false, error,
                [&] { return m_Next.StartFlush(file, offset, length, error); });
}

bool ForwardingPlatform::DoTruncate(NativeHandle file, std::uint64_t length,
                                    std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Truncate, none, false, error,
                [&] { return m_Next.Truncate(file, length, error); });
}

NativeHandle ForwardingPlatform::DoDuplicate(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Duplicate, none, NativeHandle{}, error,
                [&] { return m_Next.Duplicate(file, error); });
}

std::optional<FileIdentity> ForwardingPlatform::DoIdentity(NativeHandle file,
                                                           std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Identity, none, std::nullopt, error,
                [&] { return m_Next.Identity(file, error); });
}

std::optional<FileIdentity> ForwardingPlatform::DoIdentityAt(const std::filesystem::path& path,
                                                             std::error_code& error) {
    std::size_t none = 0;
    // Runs under the same kind as DoIdentity, so code that goes by the PlatformCall cannot tell a
    // look by path from one by handle.
    return Pass(PlatformCall::Identity, none, std::nullopt, error,
                [&] { return m_Next.Identity(path, error); });
}

Platform::LockOutcome ForwardingPlatform::DoLock(NativeHandle file, Locking locking,
                                                 std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Lock, none, LockOutcome::Failed, error,
                [&] { return m_Next.Lock(file, locking, error); });
}

NativeHandle ForwardingPlatform::DoOpenFolder(NativeHandle parent,
                                              const std::filesystem::path& name,
                                              std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::OpenFolder, none, NativeHandle{}, error,
                [&] { return m_Next.OpenFolder(parent, name, error); });
}

bool ForwardingPlatform::DoMakeFolder(NativeHandle parent, const std::filesystem::path& name,
                                      std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::MakeFolder, none, false, error,
                [&] { return m_Next.MakeFolder(parent, name, error); });
}

std::optional<FolderEntry> ForwardingPlatform::DoInspect(NativeHandle folder,
                                                         const std::filesystem::path& name,
                                                         std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Inspect, none, std::nullopt, error,
                [&] { return m_Next.Inspect(folder, name, error); });
}

NativeHandle ForwardingPlatform::DoCreateIn(NativeHandle folder, const std::filesystem::path& name,
                                            Creation creation, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::CreateIn, none, NativeHandle{}, error,
                [&] { return m_Next.CreateIn(folder, name, creation, error); });
}

bool ForwardingPlatform::DoRemove(NativeHandle folder, const std::filesystem::path& name,
                                  std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Remove, none, false, error,
                [&] { return m_Next.Remove(folder, name, error); });
}

bool ForwardingPlatform::DoRemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                                           std::error_code& error) {
    std::size_t none = 0;
    // Shares the kind Remove with DoRemove, so both go by the name "remove"; only the call on
    // m_Next differs.
    return Pass(PlatformCall::Remove, none, false, error,
                [&] { return m_Next.RemoveAbandoned(folder, name, error); });
}

bool ForwardingPlatform::DoReplace(NativeHandle folder, const std::filesystem::path& from,
                                   const std::filesystem::path& to, bool durable,
                                   std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Replace, none, false, error,
                [&] { return m_Next.Replace(folder, from, to, durable, error); });
}

bool ForwardingPlatform::DoRenameNew(NativeHandle folder, const std::filesystem::path& from,
                                     const std::filesystem::path& to, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::RenameNew, none, false, error,
                [&] { return m_Next.RenameNew(folder, from, to, error); });
}

bool ForwardingPlatform::DoRemoveFolder(NativeHandle folder, const std::filesystem::path& name,
                                        std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::RemoveFolder, none, false, error,
                [&] { return m_Next.RemoveFolder(folder, name, error); });
}

bool ForwardingPlatform::DoLink(NativeHandle file, NativeHandle folder,
                                const std::filesystem::path& name, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::Link, none, false, error,
                [&] { return m_Next.Link(file, folder, name, error); });
}

bool ForwardingPlatform::DoKeepAttributes(NativeHandle file, const FolderEntry& existing,
                                          std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::KeepAttributes, none, false, error,
                [&] { return m_Next.KeepAttributes(file, existing, error); });
}

bool ForwardingPlatform::DoFlushFolder(NativeHandle folder, std::error_code& error) {
    std::size_t none = 0;
    return Pass(PlatformCall::FlushFolder, none, false, error,
                [&] { return m_Next.FlushFolder(folder, error); });
}

NativeHandle ForwardingPlatform::DoOpenLock(const std::filesystem::path& folder, std::string& key,
                                            std::error_code& error) {
    std::size_t none = 0;
    // Opening a lock runs under the kind Lock, the same as DoLock, so a caller that opens a lock
    // and then takes it makes two calls of this kind.
    return Pass(PlatformCall::Lock, none, NativeHandle{}, error,
                [&] { return m_Next.OpenLock(folder, key, error); });
}

std::optional<std::vector<std::filesystem::path>>
ForwardingPlatform::DoList(NativeHandle folder, std::error_code& error) {
    std::size_t none = 0;
    // nullopt keeps a failed listing apart from an empty folder, which is a vector with no names.
    return Pass(PlatformCall::List, none, std::nullopt, error,
                [&] { return m_Next.List(folder, error); });
}

bool ForwardingPlatform::DoClose(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    // Before is asked directly, without Pass, because the close must reach m_Next even when this
    // layer reports a failure; a handle skipped here would stay open.
    const std::error_code failure = Before(PlatformCall::Close, none);
    const bool closed = m_Next.Close(file, error); // the handle goes either way
    // Stored only now because closing through m_Next may write to error itself. This layer's
    // failure wins over the outcome below, even when that close succeeded.
    if (failure) {
        error = failure;
        return false;
    }
    return closed;
}

void ForwardingPlatform::DoRelease(NativeHandle lock) {
    // Goes down without Pass or Before, so a release has no call kind and cannot be made to fail
    // here.
    m_Next.Release(lock);
}

} // namespace Morvane::CLRCore::detail
