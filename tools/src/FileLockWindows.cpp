/*
 * Makes runs that change the same folders take turns by locking one byte of a file in each folder.
 * The constructor opens or creates that file, keeps its handle in m_Folders and tries the lock
 * without waiting; only when another holder has it does the constructor throw Busy or make a
 * second, blocking call. The destructor closes the handles, which gives up the locks but leaves
 * the files in place.
 */
#include "FileLock.h"

#include <windows.h>

#include <iostream>
#include <system_error>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void Fail(const char* what, const fs::path& path, DWORD error) {
    throw fs::filesystem_error(what, path,
                               std::error_code(static_cast<int>(error), std::system_category()));
}

HANDLE Win(int handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

/// Windows locks byte ranges of files, not folders: each folder's lock is on the first byte
/// of a hidden file in it, which stays there for the next run.
constexpr wchar_t LockFileName[] = L".morvane.lock";

bool Lock(HANDLE file, bool wait) {
    // The zeroed structure starts the range at offset 0, and the arguments 1 and 0 make it one
    // byte long. A range may lie past the end of a file, so the file can stay empty.
    OVERLAPPED start{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(file, flags, 0, 1, 0, &start) != 0;
}
} // namespace

FileLock::FileLock(const std::vector<fs::path>& files, bool wait) {
    const std::map<fs::path, fs::path> folders = FoldersOf(files);
    try {
        for (const auto& [folder, file] : folders) {
            const fs::path lock = folder / LockFileName;
            // Sharing is granted in full so that a second run can open the file too and meet the
            // lock, rather than fail here.
            const HANDLE handle =
                ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                Fail("cannot lock the folder of", file, ::GetLastError());
            m_Folders.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(handle)));
            if (Lock(handle, false))
                continue;
            if (::GetLastError() != ERROR_LOCK_VIOLATION)
                Fail("cannot lock the folder of", file, ::GetLastError());
            if (!wait)
                throw Busy(file.string() + ": busy: another morvane run is changing it");
            std::cerr << "Waiting for another morvane run to finish with " << file.string()
                      << "...\n";
            if (!Lock(handle, true))
                Fail("cannot lock the folder of", file, ::GetLastError());
        }
    } catch (...) {
        for (const int handle : m_Folders)
            ::CloseHandle(Win(handle));
        throw;
    }
}

FileLock::~FileLock() {
    for (const int handle : m_Folders)
        ::CloseHandle(Win(handle)); // closing the handle releases its lock
}

} // namespace Morvane::Tool
