/*
 * Locks the folders in which a set of files really lies, against other threads of this program and
 * against other programs. The WriteLock constructor opens a handle for each file's folder, sorts
 * the handles by key and takes them one by one through a table shared by the whole process; the
 * destructor gives the holds back in reverse. The table settles rivalry between threads first, so
 * that at most one thread at a time asks the system for a given key. A thread may hold a key
 * several times, and the system's lock goes with its last hold.
 */
#include "FollowLinks.h"

#include <Morvane/CLRCore/detail/Platform.h>
#include <Morvane/CLRCore/detail/WriteLock.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace Morvane::CLRCore::detail {

namespace fs = std::filesystem;

WriteLockBusy::WriteLockBusy(fs::path file)
    : std::runtime_error(file.string() + ": busy: another program is changing it"),
      m_File(std::move(file)) {}

namespace {

[[noreturn]] void Fail(const char* what, const fs::path& file, const std::error_code& error) {
    throw fs::filesystem_error(what, file, error);
}

/// The folder where `file` really lies: links to it and in its path followed.
fs::path RealFolder(const fs::path& file) {
    // Links are followed before the parent is taken, since the parent of a link is the folder of
    // the link and not that of its target.
    const fs::path final = FollowLinks(file);
    // A bare name such as "names.bin" has an empty parent, which canonical would refuse, so it
    // becomes ".".
    const fs::path parent = final.parent_path().empty() ? fs::path(".") : final.parent_path();
    std::error_code error;
    // Only the folder must exist here, as canonical fails on a missing path; the file itself may
    // still be created later.
    fs::path folder = fs::canonical(parent, error);
    if (error)
        Fail("cannot open the folder of", file, error);
    return folder;
}

/// One open folder lock, closed unless handed on.
class LockHandle {
public:
    LockHandle(NativeHandle handle, std::string key, fs::path file)
        : m_Handle(handle), m_Key(std::move(key)), m_File(std::move(file)) {}
    ~LockHandle() {
        std::error_code ignored;
        if (m_Handle)
            Platform::Current().Close(m_Handle, ignored);
    }
    LockHandle(LockHandle&& other) noexcept
        : m_Handle(std::exchange(other.m_Handle, NativeHandle{})), m_Key(std::move(other.m_Key)),
          m_File(std::move(other.m_File)) {}
    // Swapping hands the old handle to `other`, whose destructor closes it, so no handle is lost
    // or closed twice while the vector is sorted.
    LockHandle& operator=(LockHandle&& other) noexcept {
        std::swap(m_Handle, other.m_Handle);
        std::swap(m_Key, other.m_Key);
        std::swap(m_File, other.m_File);
        return *this;
    }

    static LockHandle OpenFor(const fs::path& file) {
        std::string key;
        std::error_code error;
        // OpenLock also fills in the key, by which two paths to the same folder are later
        // recognised as one lock.
        const NativeHandle handle = Platform::Current().OpenLock(RealFolder(file), key, error);
        if (!handle)
            Fail("cannot open the folder of", file, error);
        return LockHandle(handle, std::move(key), file);
    }

    NativeHandle Get() const { return m_Handle; }
    NativeHandle Release() { return std::exchange(m_Handle, NativeHandle{}); }
    const std::string& Key() const { return m_Key; }
    const fs::path& File() const { return m_File; }

private:
    NativeHandle m_Handle;
    std::string m_Key;
    fs::path m_File;
};

/// Tells `waiting` about `file` once per WriteLock.
class WaitNotice {
public:
    explicit WaitNotice(const WriteLock::Waiting& waiting) : m_Waiting(waiting) {}
    void Tell(const fs::path& file) {
        if (m_Told || !m_Waiting)
            return;
        // Set before the call, so that a callback that throws is not called a second time.
        m_Told = true;
        m_Waiting(file);
    }

private:
    const WriteLock::Waiting& m_Waiting;
    bool m_Told = false;
};

/// The folder locks that this program holds, by LockKey: a thread that holds one takes it
/// again at once, other threads wait for it here rather than on the system, which would
/// have them wait on a lock that the program itself holds.
class LockTable {
public:
    static LockTable& OfThisProgram() {
        static LockTable table;
        return table;
    }

    /// Holds the lock that `opened` leads to for this thread.
    void Take(LockHandle& opened, WriteLock::Wait wait, WaitNotice& notice) {
        const std::string& key = opened.Key();
        std::unique_lock guard(m_Mutex);
        const std::thread::id self = std::this_thread::get_id();
        // The search is repeated after each wait, because another waiting thread may have taken
        // the key first.
        for (auto held = m_Held.find(key); held != m_Held.end(); held = m_Held.find(key)) {
            if (held->second.owner == self) {
                ++held->second.depth;
                return; // the handle just opened closes: the lock stays with the first one
            }
            if (wait == WriteLock::Wait::No)
                throw WriteLockBusy(opened.File());
            // The callback runs without the mutex, so other threads can take and release locks
            // meanwhile. A release during the callback is not missed: the wait below tests its
            // condition before it sleeps.
            guard.unlock();
            notice.Tell(opened.File());
            guard.lock();
            m_Released.wait(guard, [&] { return !m_Held.contains(key); });
        }
        // The entry claims the key before the mutex is dropped, so other threads of this program
        // queue on m_Released while this one deals with the system.
        m_Held.emplace(key, Held{NativeHandle{}, self, 1});
        guard.unlock();
        try {
            Platform& calls = Platform::Current();
            std::error_code error;
            // Trying first shows whether there will be a wait, so the notice is given before the
            // blocking call and only when it is needed.
            Platform::LockOutcome outcome = calls.Lock(opened.Get(), Platform::Locking::Try, error);
            if (outcome == Platform::LockOutcome::Busy) {
                if (wait == WriteLock::Wait::No)
                    throw WriteLockBusy(opened.File());
                notice.Tell(opened.File());
                outcome = calls.Lock(opened.Get(), Platform::Locking::Wait, error);
            }
            if (outcome == Platform::LockOutcome::Failed)
                Fail("cannot lock the folder of", opened.File(), error);
        } catch (...) {
            // Removes the claim and wakes the waiting threads; otherwise they would wait for a key
            // that nobody holds.
            Forget(key);
            throw;
        }
        guard.lock();
        // From here the table owns the handle, and the destructor of `opened` leaves it open.
        m_Held.at(key).handle = opened.Release();
    }

    /// Lets go of one hold of `key`; the last one closes the handle, releasing the lock.
    void Release(const std::string& key) {
        const std::lock_guard guard(m_Mutex);
        const auto held = m_Held.find(key);
        // With depth 2 the count drops to 1 and the lock stays; with depth 1 it drops to 0 and the
        // lock is released.
        if (held == m_Held.end() || --held->second.depth > 0)
            return;
        Platform::Current().Release(held->second.handle);
        m_Held.erase(held);
        m_Released.notify_all();
    }

private:
    struct Held {
        NativeHandle handle; ///< NoHandle while its thread waits for the system's lock
        std::thread::id owner;
        int depth;
    };

    void Forget(const std::string& key) {
        const std::lock_guard guard(m_Mutex);
        m_Held.erase(key);
        m_Released.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Released;
    std::map<std::string, Held> m_Held;
};

} // namespace

WriteLock::WriteLock(const std::vector<fs::path>& files, Wait wait, const Waiting& waiting) {
    std::vector<LockHandle> opened;
    opened.reserve(files.size());
    // Every folder is opened before the first lock is taken, so a missing folder fails with
    // nothing to undo.
    for (const auto& file : files)
        opened.push_back(LockHandle::OpenFor(file));
    // One common order keeps two writers given {a, b} and {b, a} from each holding one folder and
    // waiting for the other. The sort is stable, so among files of one folder the first one given
    // is named in notices and errors.
    std::stable_sort(opened.begin(), opened.end(),
                     [](const LockHandle& a, const LockHandle& b) { return a.Key() < b.Key(); });
    WaitNotice notice(waiting);
    LockTable& table = LockTable::OfThisProgram();
    try {
        for (std::size_t i = 0; i < opened.size(); ++i) {
            // Equal keys are neighbours after the sort. A folder is thus taken once per WriteLock,
            // and m_Keys holds one entry for each hold to release.
            if (i > 0 && opened[i].Key() == opened[i - 1].Key())
                continue;
            table.Take(opened[i], wait, notice);
            m_Keys.push_back(opened[i].Key());
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the holds taken so far are
        // given back here.
        for (auto key = m_Keys.rbegin(); key != m_Keys.rend(); ++key)
            table.Release(*key);
        throw;
    }
}

WriteLock::~WriteLock() {
    LockTable& table = LockTable::OfThisProgram();
    for (auto key = m_Keys.rbegin(); key != m_Keys.rend(); ++key)
        table.Release(*key);
}

} // namespace Morvane::CLRCore::detail
