#pragma once

// What every binding of the module shares: the guard that keeps Python threads from using
// an object while an operation runs on it without the GIL, the progress sink adapters and
// the conversions of byte arrays.

#include <Morvane/CLRCore/ProgressInterface.h>

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Morvane::Python {

namespace py = pybind11;

/// Serialises the use of one C++ object (or of a family of objects that reach each other,
/// such as a names table and the definitions files over it) between Python threads.
///
/// The long operations run without the GIL, so another Python thread could otherwise touch
/// the same object while they run. Every binding that touches a guarded object holds its
/// guard: a second thread waits (with the GIL released, so the first can call its progress
/// sink); a call from the thread that already holds it, such as a progress sink that uses
/// the object being loaded, raises RuntimeError instead of seeing the object half-built.
class Guard {
public:
    Guard() = default;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    /// Takes the guard; the caller holds the GIL. Throws ReentrantCall when this thread
    /// holds it already.
    void Lock();
    /// Takes the guard only when no thread holds it; returns whether it did.
    bool TryLock();
    /// Whether this thread holds the guard.
    bool HeldHere() const { return m_Owner.load() == std::this_thread::get_id(); }
    void Unlock();

private:
    std::mutex m_Mutex;
    std::atomic<std::thread::id> m_Owner{};
};

/// A call made on a guarded object from inside an operation of the same thread on it.
class ReentrantCall : public std::runtime_error {
public:
    ReentrantCall()
        : std::runtime_error("reentrant call: the object is in use by an operation of this "
                             "thread (a progress sink cannot use the object it reports on)") {}
};

/// Holds one or two guards (either may be null) for a scope; two distinct guards are taken
/// in address order so that two threads never wait for each other.
class GuardLock {
public:
    explicit GuardLock(Guard* first, Guard* second = nullptr);
    ~GuardLock();
    GuardLock(const GuardLock&) = delete;
    GuardLock& operator=(const GuardLock&) = delete;

private:
    Guard* m_First = nullptr;
    Guard* m_Second = nullptr;
};

/// Base of the bound file classes: the guard of the object and of everything reached
/// through it. Shared, so that the objects of one family and their entries use one guard
/// and an entry keeps it after its file is gone.
class Guarded {
public:
    Guarded() : m_Guard(std::make_shared<Guard>()) {}
    explicit Guarded(std::shared_ptr<Guard> guard) : m_Guard(std::move(guard)) {}
    const std::shared_ptr<Guard>& SharedGuard() const { return m_Guard; }
    Guard* GuardPointer() const { return m_Guard.get(); }

private:
    std::shared_ptr<Guard> m_Guard;
};

/// The C++ side of morvane.core.ProgressInterface: a Python subclass overrides set_value.
/// Every instance that Python sees is one of these (the base class is abstract).
class PyProgressInterface : public CLRCore::ProgressInterface {
public:
    PyProgressInterface() = default;

    Guard& SinkGuard() { return m_Guard; }
    float Current() const { return m_Current; }
    std::size_t Depth() const { return m_Items.size(); }

protected:
    void SetValue(float value) override;

private:
    Guard m_Guard;
};

/// A progress sink for one call that hands each fraction to a Python callable.
class CallableProgress final : public CLRCore::ProgressInterface {
public:
    /// `callable` must stay alive for the call (the argument of the binding does).
    explicit CallableProgress(py::handle callable) : m_Callable(callable) {}

protected:
    void SetValue(float value) override;

private:
    py::handle m_Callable;
    bool m_Told = false;
    float m_Last = 0;
};

/// A `progress` argument as a binding receives it: any Python object, checked by
/// ProgressArgument. Its own type so that the signatures that pybind11 writes into the
/// docstrings name what it takes (see the type_caster below), rather than `object`.
struct ProgressObject {
    ProgressObject() = default;
    // Implicit, so that a binding that takes a plain py::object still builds (its signature
    // says `object` then, which the tests of the stubs point out).
    ProgressObject(py::object progress) : value(std::move(progress)) {}
    py::object value = py::none();
};

/// The `progress` argument of a long operation: None, a callable taking a float, or a
/// morvane.core.ProgressInterface, whose guard is held while the operation runs. A sink
/// that is in use already raises RuntimeError rather than waiting for it: the operation
/// holds its file's guard by then, and the sink's user might be waiting for that file.
/// Built with the GIL held, before the GIL is released.
class ProgressArgument {
public:
    explicit ProgressArgument(const ProgressObject& progress);
    ~ProgressArgument();
    ProgressArgument(const ProgressArgument&) = delete;
    ProgressArgument& operator=(const ProgressArgument&) = delete;

    CLRCore::ProgressInterface* Sink() { return m_Sink; }

private:
    std::optional<CallableProgress> m_Callable;
    Guard* m_Held = nullptr;
    CLRCore::ProgressInterface* m_Sink = nullptr;
};

/// The bytes of any object with the buffer protocol (bytes, bytearray, memoryview, ...).
std::vector<std::uint8_t> BytesOf(const py::buffer& data);

/// The bytes of a bytes-like argument that an operation reads without the GIL: a `bytes`
/// object, which nothing can change, in place; any other buffer (a bytearray that another
/// thread may write meanwhile) as a copy taken first.
class ReadOnlyBytes {
public:
    explicit ReadOnlyBytes(const py::buffer& data);
    std::span<const std::uint8_t> Get() const { return m_Bytes; }

private:
    std::optional<py::buffer_info> m_View;
    std::vector<std::uint8_t> m_Copy;
    std::span<const std::uint8_t> m_Bytes;
};

/// A Python bytes object holding `bytes`.
inline py::bytes ToBytes(std::span<const std::uint8_t> bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// Maps a Python index (negative counts from the end) to a position in a list of `size`
/// elements; throws py::index_error outside it.
std::int32_t ListIndex(std::int64_t index, std::int64_t size);

/// Registers the translation of the libraries' exceptions into Python's own.
void RegisterExceptions();

/// The bindings of each library, called by the module's initialisation in this order.
void BindCore(py::module_& module);
void BindData(py::module_& module);
void BindArchive(py::module_& module);
void BindStaticLevel(py::module_& module);
void BindWorld(py::module_& module);
void BindDefinitions(py::module_& module);

} // namespace Morvane::Python

namespace pybind11::detail {

/// Takes any object (ProgressArgument says what is wrong with one that serves not) and
/// names the type of a progress argument in the signatures.
template <> struct type_caster<Morvane::Python::ProgressObject> {
    PYBIND11_TYPE_CASTER(Morvane::Python::ProgressObject,
                         const_name("Callable[[float], None] | morvane.core.ProgressInterface "
                                    "| None"));
    bool load(handle source, bool) {
        value.value = reinterpret_borrow<object>(source);
        return true;
    }
    static handle cast(const Morvane::Python::ProgressObject& progress, return_value_policy,
                       handle) {
        return progress.value.inc_ref();
    }
};

} // namespace pybind11::detail
