/*
 * Decides which Python thread may use a C++ object while work on it runs without the GIL, and
 * adapts arguments and errors between the two languages. GuardLock takes guards for a scope,
 * ProgressArgument turns a progress argument into a sink that the operation reports to through
 * SetValue, and the byte helpers fetch buffer contents. Guards and arguments are set up with the
 * GIL held, before the caller releases it. C++ exceptions that leave a binding become Python ones
 * in the translator that RegisterExceptions installs.
 */
#include "Common.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>

namespace Morvane::Python {

void Guard::Lock() {
    const auto self = std::this_thread::get_id();
    // Tested before try_lock, which is undefined on a std::mutex that the calling thread already
    // owns.
    if (m_Owner.load() == self)
        throw ReentrantCall();
    if (!m_Mutex.try_lock()) {
        // The holder may need the GIL to call its progress sink before it lets go.
        py::gil_scoped_release release;
        m_Mutex.lock();
    }
    m_Owner.store(self);
}

bool Guard::TryLock() {
    const auto self = std::this_thread::get_id();
    if (m_Owner.load() == self || !m_Mutex.try_lock())
        return false;
    m_Owner.store(self);
    return true;
}

void Guard::Unlock() {
    // Cleared before the mutex opens; the other way round, this store could wipe out the owner
    // that the next holder has just written.
    m_Owner.store(std::thread::id{});
    m_Mutex.unlock();
}

GuardLock::GuardLock(Guard* first, Guard* second) {
    if (first == second)
        second = nullptr;
    if (first && second && std::less<Guard*>{}(second, first))
        std::swap(first, second);
    // From here on a second guard implies a first one, which the error path and the destructor
    // count on.
    if (!first)
        std::swap(first, second);
    if (first)
        first->Lock();
    m_First = first;
    if (second) {
        // A constructor that throws gets no destructor call, so the first guard is released by
        // hand.
        try {
            second->Lock();
        } catch (...) {
            first->Unlock();
            throw;
        }
    }
    m_Second = second;
}

GuardLock::~GuardLock() {
    if (m_Second)
        m_Second->Unlock();
    if (m_First)
        m_First->Unlock();
}

void PyProgressInterface::SetValue(float value) {
    // Acquires the GIL: the operation that reports runs without it.
    PYBIND11_OVERRIDE_PURE_NAME(void, CLRCore::ProgressInterface, "set_value", SetValue, value);
}

void CallableProgress::SetValue(float value) {
    // The protocol reports the end of a range again when the range closes; a callable is
    // told each value once.
    if (m_Told && value == m_Last)
        return;
    // m_Last starts at 0, so without this flag a first report of 0 would be dropped. Reports of 0,
    // 0.5, 0.5 and 1 reach the callable as 0, 0.5 and 1.
    m_Told = true;
    m_Last = value;
    py::gil_scoped_acquire gil;
    m_Callable(value);
}

ProgressArgument::ProgressArgument(const ProgressObject& argument) {
    const py::object& progress = argument.value;
    if (progress.is_none())
        return;
    // Tested before callability, so a sink subclass that also defines __call__ still serves as a
    // sink, under its guard.
    if (py::isinstance<CLRCore::ProgressInterface>(progress)) {
        auto& sink =
            static_cast<PyProgressInterface&>(progress.cast<CLRCore::ProgressInterface&>());
        if (!sink.SinkGuard().TryLock())
            throw std::runtime_error("the progress sink is in use by another operation");
        m_Held = &sink.SinkGuard();
        m_Sink = &sink;
    } else if (PyCallable_Check(progress.ptr())) {
        m_Callable.emplace(progress);
        m_Sink = &*m_Callable;
    } else {
        throw py::type_error("progress must be None, a callable taking a float or a "
                             "morvane.core.ProgressInterface");
    }
}

ProgressArgument::~ProgressArgument() {
    if (m_Held)
        m_Held->Unlock();
}

std::vector<std::uint8_t> BytesOf(const py::buffer& data) {
    const py::buffer_info info = data.request();
    const auto* first = static_cast<const std::uint8_t*>(info.ptr);
    // size counts elements: 3 items of 4 bytes give 12 bytes.
    const auto size = static_cast<std::size_t>(info.size * info.itemsize);
    return std::vector<std::uint8_t>(first, first + size);
}

ReadOnlyBytes::ReadOnlyBytes(const py::buffer& data) {
    if (!py::isinstance<py::bytes>(data)) {
        m_Copy = BytesOf(data);
        m_Bytes = m_Copy;
        return;
    }
    // Kept as a member because the span points into the memory of this view.
    const py::buffer_info& view = m_View.emplace(data.request());
    m_Bytes = std::span(static_cast<const std::uint8_t*>(view.ptr),
                        static_cast<std::size_t>(view.size * view.itemsize));
}

std::int32_t ListIndex(std::int64_t index, std::int64_t size) {
    const std::int64_t given = index;
    // With size 5, -1 becomes 4, while -6 becomes -1 and is refused. Size 0 refuses every index.
    if (index < 0)
        index += size;
    if (index < 0 || index >= size)
        throw py::index_error("index " + std::to_string(given) + " out of range: there are " +
                              std::to_string(size) + " (0 to " + std::to_string(size - 1) +
                              ", or -1 to -" + std::to_string(size) + " from the end)");
    return static_cast<std::int32_t>(index);
}

namespace {

/// The errno of `code` when it carries one, 0 otherwise.
int ErrnoOf(const std::error_code& code) {
    const auto& category = code.category();
    if (category == std::generic_category() || category == std::system_category())
        return code.value();
    // Other categories, such as the iostream one, number their errors in their own way.
    return 0;
}

/// Raises OSError(errno, strerror[, filename[, None, filename2]]): Python picks the
/// subclass from the errno (FileNotFoundError for ENOENT, PermissionError for EACCES, ...).
void RaiseOSError(const std::error_code& code, const std::string& message,
                  const std::filesystem::path* path1, const std::filesystem::path* path2) {
    const int error = ErrnoOf(code);
    py::tuple args;
    if (error == 0) {
        args = py::make_tuple(message);
    } else if (path1 && path2) {
        // None fills the winerror slot that comes before filename2.
        args = py::make_tuple(error, message, py::str(path1->string()), py::none(),
                              py::str(path2->string()));
    } else if (path1) {
        args = py::make_tuple(error, message, py::str(path1->string()));
    } else {
        args = py::make_tuple(error, message);
    }
    PyErr_SetObject(PyExc_OSError, args.ptr());
}

} // namespace

void RegisterExceptions() {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const std::filesystem::filesystem_error& e) {
            // Caught ahead of std::system_error, its base class, whose handler would lose the
            // paths.
            const bool has1 = !e.path1().empty();
            const bool has2 = has1 && !e.path2().empty();
            // The bare message is passed because OSError shows the paths itself; e.what() can
            // already contain them.
            RaiseOSError(e.code(), e.code().message(), has1 ? &e.path1() : nullptr,
                         has2 ? &e.path2() : nullptr);
        } catch (const std::system_error& e) {
            RaiseOSError(e.code(), e.what(), nullptr, nullptr);
        }
        // Everything else goes on to pybind11's own translation: std::out_of_range becomes
        // IndexError, std::invalid_argument and std::length_error ValueError, and every
        // other std::exception (a damaged file's std::runtime_error) RuntimeError.
    });
}

} // namespace Morvane::Python
