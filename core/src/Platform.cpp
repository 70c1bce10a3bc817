#include <Morvane/CLRCore/detail/Platform.h>

namespace Morvane::CLRCore::detail {

namespace {
/// The layer that a test put in the system's place on this thread, if any.
thread_local Platform* g_Override = nullptr;

bool Interrupted(const std::error_code& error) {
    return error == std::errc::interrupted;
}
} // namespace

const char* Name(PlatformCall call) {
    static constexpr const char* Names[PlatformCallKinds] = {
        "open",    "read",        "write",           "read at",     "write at",  "copy range",
        "seek",    "size",        "flush",           "truncate",    "close",     "identity",
        "lock",    "open folder", "make folder",     "inspect",     "create in", "remove",
        "replace", "link",        "keep attributes", "flush folder"};
    const auto index = static_cast<int>(call);
    return index >= 0 && index < PlatformCallKinds ? Names[index] : "?";
}

Platform& Platform::Current() {
    return g_Override != nullptr ? *g_Override : System();
}

PlatformOverride::PlatformOverride(Platform& layer) : m_Previous(g_Override) {
    g_Override = &layer;
}

PlatformOverride::~PlatformOverride() {
    g_Override = m_Previous;
}

void ThrowFileError(const char* what, const std::filesystem::path& path,
                    const std::error_code& error) {
    throw std::filesystem::filesystem_error(what, path, error);
}

// Every call but Close and Release is made again when a signal interrupted it: a close
// that was interrupted has released the handle all the same.

NativeHandle Platform::Open(const std::filesystem::path& path, Opening opening, Access access,
                            std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoOpen(path, opening, access, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::Read(NativeHandle file, void* buffer, std::size_t count,
                            std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoRead(file, buffer, count, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::Write(NativeHandle file, const void* buffer, std::size_t count,
                             std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoWrite(file, buffer, count, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::ReadAt(NativeHandle file, std::uint64_t offset, void* buffer,
                              std::size_t count, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoReadAt(file, offset, buffer, count, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::WriteAt(NativeHandle file, std::uint64_t offset, const void* buffer,
                               std::size_t count, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoWriteAt(file, offset, buffer, count, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::CopyRange(NativeHandle from, std::uint64_t fromOffset, NativeHandle to,
                                 std::uint64_t toOffset, std::size_t count,
                                 std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoCopyRange(from, fromOffset, to, toOffset, count, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::Seek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                            std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoSeek(file, offset, fromCurrent, error);
        if (!Interrupted(error))
            return result;
    }
}

std::int64_t Platform::Size(NativeHandle file, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoSize(file, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Flush(NativeHandle file, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoFlush(file, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Truncate(NativeHandle file, std::uint64_t length, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoTruncate(file, length, error);
        if (!Interrupted(error))
            return result;
    }
}

std::optional<FileIdentity> Platform::Identity(NativeHandle file, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoIdentity(file, error);
        if (!Interrupted(error))
            return result;
    }
}

std::optional<FileIdentity> Platform::Identity(const std::filesystem::path& path,
                                               std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoIdentityAt(path, error);
        if (!Interrupted(error))
            return result;
    }
}

Platform::LockOutcome Platform::Lock(NativeHandle file, Locking locking, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoLock(file, locking, error);
        if (!Interrupted(error))
            return result;
    }
}

NativeHandle Platform::OpenFolder(NativeHandle parent, const std::filesystem::path& name,
                                  std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoOpenFolder(parent, name, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::MakeFolder(NativeHandle parent, const std::filesystem::path& name,
                          std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoMakeFolder(parent, name, error);
        if (!Interrupted(error))
            return result;
    }
}

std::optional<FolderEntry> Platform::Inspect(NativeHandle folder, const std::filesystem::path& name,
                                             std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoInspect(folder, name, error);
        if (!Interrupted(error))
            return result;
    }
}

NativeHandle Platform::CreateIn(NativeHandle folder, const std::filesystem::path& name,
                                Creation creation, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoCreateIn(folder, name, creation, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Remove(NativeHandle folder, const std::filesystem::path& name,
                      std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoRemove(folder, name, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::RemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                               std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoRemoveAbandoned(folder, name, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Replace(NativeHandle folder, const std::filesystem::path& from,
                       const std::filesystem::path& to, bool durable, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoReplace(folder, from, to, durable, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Link(NativeHandle file, NativeHandle folder, const std::filesystem::path& name,
                    std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoLink(file, folder, name, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::KeepAttributes(NativeHandle file, const FolderEntry& existing,
                              std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoKeepAttributes(file, existing, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::FlushFolder(NativeHandle folder, std::error_code& error) {
    while (true) {
        error.clear();
        auto result = DoFlushFolder(folder, error);
        if (!Interrupted(error))
            return result;
    }
}

bool Platform::Close(NativeHandle file, std::error_code& error) {
    error.clear();
    return DoClose(file, error);
}

NativeHandle Platform::OpenLock(const std::filesystem::path& folder, std::string& key,
                                std::error_code& error) {
    while (true) {
        error.clear();
        const NativeHandle lock = DoOpenLock(folder, key, error);
        if (!Interrupted(error))
            return lock;
    }
}

void Platform::Release(NativeHandle lock) {
    DoRelease(lock);
}

NativeHandle ForwardingPlatform::DoOpen(const std::filesystem::path& path, Opening opening,
                                        Access access, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Open, none)) {
        error = failure;
        return NativeHandle{};
    }
    return m_Next.Open(path, opening, access, error);
}

std::int64_t ForwardingPlatform::DoRead(NativeHandle file, void* buffer, std::size_t count,
                                        std::error_code& error) {
    std::size_t countAllowed = count;
    if (const std::error_code failure = Before(PlatformCall::Read, countAllowed)) {
        error = failure;
        return -1;
    }
    return m_Next.Read(file, buffer, countAllowed, error);
}

std::int64_t ForwardingPlatform::DoWrite(NativeHandle file, const void* buffer, std::size_t count,
                                         std::error_code& error) {
    std::size_t countAllowed = count;
    if (const std::error_code failure = Before(PlatformCall::Write, countAllowed)) {
        error = failure;
        return -1;
    }
    return m_Next.Write(file, buffer, countAllowed, error);
}

std::int64_t ForwardingPlatform::DoReadAt(NativeHandle file, std::uint64_t offset, void* buffer,
                                          std::size_t count, std::error_code& error) {
    std::size_t countAllowed = count;
    if (const std::error_code failure = Before(PlatformCall::ReadAt, countAllowed)) {
        error = failure;
        return -1;
    }
    return m_Next.ReadAt(file, offset, buffer, countAllowed, error);
}

std::int64_t ForwardingPlatform::DoWriteAt(NativeHandle file, std::uint64_t offset,
                                           const void* buffer, std::size_t count,
                                           std::error_code& error) {
    std::size_t countAllowed = count;
    if (const std::error_code failure = Before(PlatformCall::WriteAt, countAllowed)) {
        error = failure;
        return -1;
    }
    return m_Next.WriteAt(file, offset, buffer, countAllowed, error);
}

std::int64_t ForwardingPlatform::DoCopyRange(NativeHandle from, std::uint64_t fromOffset,
                                             NativeHandle to, std::uint64_t toOffset,
                                             std::size_t count, std::error_code& error) {
    std::size_t countAllowed = count;
    if (const std::error_code failure = Before(PlatformCall::CopyRange, countAllowed)) {
        error = failure;
        return -1;
    }
    return m_Next.CopyRange(from, fromOffset, to, toOffset, countAllowed, error);
}

std::int64_t ForwardingPlatform::DoSeek(NativeHandle file, std::int64_t offset, bool fromCurrent,
                                        std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Seek, none)) {
        error = failure;
        return -1;
    }
    return m_Next.Seek(file, offset, fromCurrent, error);
}

std::int64_t ForwardingPlatform::DoSize(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Size, none)) {
        error = failure;
        return -1;
    }
    return m_Next.Size(file, error);
}

bool ForwardingPlatform::DoFlush(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Flush, none)) {
        error = failure;
        return false;
    }
    return m_Next.Flush(file, error);
}

bool ForwardingPlatform::DoTruncate(NativeHandle file, std::uint64_t length,
                                    std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Truncate, none)) {
        error = failure;
        return false;
    }
    return m_Next.Truncate(file, length, error);
}

std::optional<FileIdentity> ForwardingPlatform::DoIdentity(NativeHandle file,
                                                           std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Identity, none)) {
        error = failure;
        return std::nullopt;
    }
    return m_Next.Identity(file, error);
}

std::optional<FileIdentity> ForwardingPlatform::DoIdentityAt(const std::filesystem::path& path,
                                                             std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Identity, none)) {
        error = failure;
        return std::nullopt;
    }
    return m_Next.Identity(path, error);
}

Platform::LockOutcome ForwardingPlatform::DoLock(NativeHandle file, Locking locking,
                                                 std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Lock, none)) {
        error = failure;
        return LockOutcome::Failed;
    }
    return m_Next.Lock(file, locking, error);
}

NativeHandle ForwardingPlatform::DoOpenFolder(NativeHandle parent,
                                              const std::filesystem::path& name,
                                              std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::OpenFolder, none)) {
        error = failure;
        return NativeHandle{};
    }
    return m_Next.OpenFolder(parent, name, error);
}

bool ForwardingPlatform::DoMakeFolder(NativeHandle parent, const std::filesystem::path& name,
                                      std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::MakeFolder, none)) {
        error = failure;
        return false;
    }
    return m_Next.MakeFolder(parent, name, error);
}

std::optional<FolderEntry> ForwardingPlatform::DoInspect(NativeHandle folder,
                                                         const std::filesystem::path& name,
                                                         std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Inspect, none)) {
        error = failure;
        return std::nullopt;
    }
    return m_Next.Inspect(folder, name, error);
}

NativeHandle ForwardingPlatform::DoCreateIn(NativeHandle folder, const std::filesystem::path& name,
                                            Creation creation, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::CreateIn, none)) {
        error = failure;
        return NativeHandle{};
    }
    return m_Next.CreateIn(folder, name, creation, error);
}

bool ForwardingPlatform::DoRemove(NativeHandle folder, const std::filesystem::path& name,
                                  std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Remove, none)) {
        error = failure;
        return false;
    }
    return m_Next.Remove(folder, name, error);
}

bool ForwardingPlatform::DoRemoveAbandoned(NativeHandle folder, const std::filesystem::path& name,
                                           std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Remove, none)) {
        error = failure;
        return false;
    }
    return m_Next.RemoveAbandoned(folder, name, error);
}

bool ForwardingPlatform::DoReplace(NativeHandle folder, const std::filesystem::path& from,
                                   const std::filesystem::path& to, bool durable,
                                   std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Replace, none)) {
        error = failure;
        return false;
    }
    return m_Next.Replace(folder, from, to, durable, error);
}

bool ForwardingPlatform::DoLink(NativeHandle file, NativeHandle folder,
                                const std::filesystem::path& name, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Link, none)) {
        error = failure;
        return false;
    }
    return m_Next.Link(file, folder, name, error);
}

bool ForwardingPlatform::DoKeepAttributes(NativeHandle file, const FolderEntry& existing,
                                          std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::KeepAttributes, none)) {
        error = failure;
        return false;
    }
    return m_Next.KeepAttributes(file, existing, error);
}

bool ForwardingPlatform::DoFlushFolder(NativeHandle folder, std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::FlushFolder, none)) {
        error = failure;
        return false;
    }
    return m_Next.FlushFolder(folder, error);
}

NativeHandle ForwardingPlatform::DoOpenLock(const std::filesystem::path& folder, std::string& key,
                                            std::error_code& error) {
    std::size_t none = 0;
    if (const std::error_code failure = Before(PlatformCall::Lock, none)) {
        error = failure;
        return NativeHandle{};
    }
    return m_Next.OpenLock(folder, key, error);
}

bool ForwardingPlatform::DoClose(NativeHandle file, std::error_code& error) {
    std::size_t none = 0;
    const std::error_code failure = Before(PlatformCall::Close, none);
    const bool closed = m_Next.Close(file, error); // the handle goes either way
    if (failure) {
        error = failure;
        return false;
    }
    return closed;
}

void ForwardingPlatform::DoRelease(NativeHandle lock) {
    m_Next.Release(lock);
}

} // namespace Morvane::CLRCore::detail
