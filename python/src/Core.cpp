// morvane.core: progress sinks and the in-memory byte stream.

#include "Common.h"

#include <Morvane/CLRCore/BufferStream.h>
#include <Morvane/CLRCore/FileChangedError.h>
#include <Morvane/CLRCore/FileStream.h>
#include <Morvane/CLRCore/FormatError.h>

#include <pybind11/stl/filesystem.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace Morvane::Python {

namespace {

using CLRCore::BufferStream;
using CLRCore::ProgressInterface;

/// The memory a stream made over a Python buffer works in: the exporter's own memory when it
/// is writable (held exported, so that it can be neither resized nor freed meanwhile), a
/// copy of it otherwise. A base class, so that it is there before the stream is made.
class HeldMemory {
protected:
    HeldMemory() = default;
    // The size is noted before the view can be dropped, since Memory and MemorySize are asked only
    // after this constructor has finished.
    explicit HeldMemory(const py::buffer& data) : m_View(data.request()) {
        m_Size = m_View->size * m_View->itemsize;
        if (m_View->readonly) {
            const auto* first = static_cast<const std::uint8_t*>(m_View->ptr);
            m_Copy.assign(first, first + m_Size);
            // Dropping the view ends the export, so the owner may resize or free its buffer at
            // once. An empty m_View is also what tells Memory() to use the copy.
            m_View.reset();
        }
    }
    std::uint8_t* Memory() {
        return m_View ? static_cast<std::uint8_t*>(m_View->ptr) : m_Copy.data();
    }
    std::int32_t MemorySize() const {
        // The stream takes a signed 32-bit size: 2147483647 bytes pass, one more raises
        // ValueError. By then HeldMemory is complete, so the unwinding frees the copy or releases
        // the view.
        if (m_Size > INT32_MAX)
            throw py::value_error("a BufferStream holds at most 2 GiB");
        return static_cast<std::int32_t>(m_Size);
    }

private:
    std::optional<py::buffer_info> m_View;
    std::vector<std::uint8_t> m_Copy;
    py::ssize_t m_Size = 0;
};

/// The stream as Python holds it, with the memory it was made over.
class PyBufferStream : private HeldMemory, public BufferStream {
public:
    PyBufferStream() = default;
    // The order of the bases matters twice: HeldMemory is built first, so Memory() has something
    // to return, and destroyed last, so the buffer outlasts the stream that works in it.
    explicit PyBufferStream(const py::buffer& data)
        : HeldMemory(data), BufferStream(Memory(), MemorySize()) {}
    explicit PyBufferStream(CLRCore::FileStream& file) : BufferStream(file) {}
};

// The downcast holds because ProgressInterface is abstract: py::init<>() then builds the alias
// class PyProgressInterface, for plain instances and Python subclasses alike.
PyProgressInterface& Sink(ProgressInterface& sink) {
    return static_cast<PyProgressInterface&>(sink);
}

void BindProgress(py::module_& m) {
    py::class_<ProgressInterface, PyProgressInterface>(m, "ProgressInterface", R"doc(
A progress sink: derive from it and override set_value(value), which receives the overall
fraction from 0 to 1 of the operation that reports. Any callable taking a float serves as a
sink too. One sink serves one operation at a time; while an operation reports to it, the
sink cannot be used from its own set_value.
)doc")
        .def(py::init<>())
        .def(
            "set_value",
            [](ProgressInterface&, float) {
                // Reached when Python calls the base method itself, through super() for instance.
                // Reports from C++ come through PyProgressInterface::SetValue, which looks for an
                // override.
                throw py::type_error("a ProgressInterface must override set_value(value)");
            },
            py::arg("value"), "The hook that receives each fraction: override it.")
        .def(
            "initialize",
            [](ProgressInterface& self) {
                // The guard stays held while Initialize reports. If set_value then calls begin,
                // update, end or initialize on the same sink, Guard::Lock finds its own thread as
                // the owner and raises RuntimeError, so the ranges cannot change in the middle of
                // a report.
                GuardLock lock(&Sink(self).SinkGuard());
                self.Initialize();
            },
            "Drops every open range, sets the fraction to 0 and reports 0.")
        .def(
            "begin",
            [](ProgressInterface& self, int steps) {
                // Guarded even though nothing is reported: an operation on another thread may be
                // using the same ranges without the GIL.
                GuardLock lock(&Sink(self).SinkGuard());
                self.Begin(steps);
            },
            py::arg("steps"),
            "Opens a range of `steps` equal steps inside the innermost one. Reports nothing.")
        .def(
            "update",
            [](ProgressInterface& self) {
                GuardLock lock(&Sink(self).SinkGuard());
                self.Update();
            },
            "Advances one step of the innermost range and reports. IndexError when no range "
            "is open.")
        .def(
            "end",
            [](ProgressInterface& self) {
                GuardLock lock(&Sink(self).SinkGuard());
                self.End();
            },
            "Closes the innermost range, moves to its end (1 when none is open) and reports.")
        .def_property_readonly(
            "current",
            [](ProgressInterface& self) {
                // Readable from set_value too: the operation that reports waits meanwhile.
                Guard& guard = Sink(self).SinkGuard();
                // Lock would refuse the thread that already holds the guard, so that case passes
                // null and GuardLock does nothing. Other threads wait until the holder lets go,
                // then read.
                GuardLock lock(guard.HeldHere() ? nullptr : &guard);
                return Sink(self).Current();
            },
            "The fraction last reported (readable from set_value as well).");
}

void BindBufferStream(py::module_& m) {
    // These methods take no guard. Apart from from_file, they keep the GIL for the whole call, and
    // that is what keeps two threads from moving the cursor at once; one that released the GIL
    // would need a guard of its own.
    py::class_<PyBufferStream>(m, "BufferStream", R"doc(
A byte buffer in memory with one cursor. Made empty (it grows while it is written), over a
Python buffer (a writable one such as a bytearray is read and written in place and cannot
be resized while the stream lives; a read-only one is copied) or from a whole file.
)doc")
        .def_readonly_static("BUFFER_GROW", &BufferStream::BUFFER_GROW)
        .def(py::init<>())
        .def(py::init<const py::buffer&>(), py::arg("data"))
        .def_static(
            "from_file",
            [](const std::filesystem::path& path) {
                // No Python object is touched until the lambda returns. The destructor of release
                // takes the GIL back first, on an exception too, so building the Python object and
                // translating errors both run with it held.
                py::gil_scoped_release release;
                CLRCore::FileStream file(path, CLRCore::FileStream::Mode::Open,
                                         CLRCore::FileStream::Access::Read);
                return std::make_unique<PyBufferStream>(file);
            },
            py::arg("path"), "A stream holding the whole file at `path`.")
        .def("close", &BufferStream::Close)
        .def(
            "read",
            [](PyBufferStream& self, std::int32_t count) {
                // max keeps a negative count from becoming an enormous size_t.
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(count, 0)));
                bytes.resize(static_cast<std::size_t>(self.Read(bytes.data(), count)));
                return ToBytes(bytes);
            },
            py::arg("count"), "Up to `count` bytes from the cursor (fewer at the end).")
        .def("read_char", &BufferStream::ReadChar)
        .def("read_uint32", &BufferStream::ReadUInt32)
        .def(
            "read_zstring",
            [](PyBufferStream& self) {
                const auto text = self.ReadZString();
                return py::bytes(text.get(), std::strlen(text.get()));
            },
            "The zero-terminated 8-bit string at the cursor, without its zero byte.")
        .def(
            "read_string",
            [](PyBufferStream& self) {
                const auto start = self.Tell();
                const auto text = self.ReadString();
                // Measured by the cursor, because the string may contain zero bytes that strlen
                // would stop at. From position 10 with n = 5 the cursor ends at 19, and 19 - 10 -
                // 4 = 5.
                const auto length = static_cast<std::size_t>(self.Tell() - start - 4);
                return py::bytes(text.get(), length);
            },
            "A uint32 length n and n bytes.")
        .def("mread_zstring", &BufferStream::MReadZString)
        .def("mread_string", &BufferStream::MReadString)
        .def(
            "write",
            [](PyBufferStream& self, const py::buffer& data) {
                // Copied first, so the source and the target stay apart even when data is the
                // bytearray this stream works in.
                const auto bytes = BytesOf(data);
                if (bytes.size() > INT32_MAX)
                    throw py::value_error("a write holds at most 2 GiB");
                return self.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
            },
            py::arg("data"))
        .def(
            "write_zstring",
            [](PyBufferStream& self, const py::bytes& text) {
                const std::string bytes = text;
                // A C string ends at its first zero, so ab, a zero byte and cd would be written as
                // ab alone.
                if (bytes.find('\0') != std::string::npos)
                    throw py::value_error("embedded null byte");
                return self.WriteZString(bytes.c_str());
            },
            py::arg("text"), "Writes the 8-bit string and a zero byte.")
        .def("write_uint32", &BufferStream::WriteUInt32, py::arg("value"))
        .def("write_float", &BufferStream::WriteFloat, py::arg("value"))
        .def("seek", &BufferStream::Seek, py::arg("offset"))
        .def("ignore", &BufferStream::Ignore, py::arg("count"))
        .def("tell", &BufferStream::Tell)
        .def("get_written", &BufferStream::GetWritten)
        .def("get_size", &BufferStream::GetSize)
        .def(
            "get_data",
            [](const PyBufferStream& self) -> py::object {
                // None tells a closed stream from an open but empty one, which gives b''.
                if (!self.IsOpen())
                    return py::none();
                return ToBytes({self.GetData(), static_cast<std::size_t>(self.GetSize())});
            },
            "A copy of the whole buffer (get_size() bytes); None once closed.")
        .def("is_open", &BufferStream::IsOpen);
}

} // namespace

/// FormatError and FileChangedError, RuntimeErrors that carry the file (and the offset of
/// the damage) as attributes, so that a tool can tell them from its own errors.
void BindErrors(py::module_& m) {
    // Static, because the translator below uses both long after this function has returned, and a
    // lambda without captures can reach only such variables.
    static py::exception<CLRCore::FormatError> formatError(m, "FormatError", PyExc_RuntimeError);
    static py::exception<CLRCore::FileChangedError> fileChanged(m, "FileChangedError",
                                                                PyExc_RuntimeError);
    formatError.doc() = "A damaged file: the message names the file, the offset and the fault; "
                        "`file` and `offset` give the first two.";
    fileChanged.doc() = "A save refused because the file changed on disk since it was loaded "
                        "(another program saved it); `file` names it.";
    // Defaults on the classes, so that an instance made in Python has them too.
    formatError.attr("file") = "";
    formatError.attr("offset") = 0;
    fileChanged.attr("file") = "";
    // pybind11 asks the translator registered last first, so this one comes before the built-in
    // translation to RuntimeError. Any other exception leaves the lambda through the rethrow and
    // goes to the next translator.
    py::register_exception_translator([](std::exception_ptr error) {
        const auto raise = [](const py::object& type, const char* message,
                              const std::filesystem::path& file,
                              std::optional<std::uint64_t> offset) {
            py::object instance = type(message);
            instance.attr("file") = py::str(file.string());
            // FileChangedError passes no offset, and its class is given no such attribute.
            if (offset)
                instance.attr("offset") = *offset;
            // Raising the finished instance, rather than a message, keeps the attributes set
            // above.
            PyErr_SetObject(type.ptr(), instance.ptr());
        };
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CLRCore::FormatError& e) {
            raise(formatError, e.what(), e.File(), e.Offset());
        } catch (const CLRCore::FileChangedError& e) {
            raise(fileChanged, e.what(), e.File(), std::nullopt);
        }
    });
}

void BindCore(py::module_& m) {
    m.doc() = "Progress sinks, the in-memory byte stream and the errors of damaged and "
              "changed files. A `progress` argument of a long operation takes None, a "
              "callable that receives the fraction done (a float from 0 to 1) as the "
              "operation goes on, or a ProgressInterface: the type morvane.core.Progress.";
    // The translator registered here is global to pybind11, so a load or save bound in another
    // submodule raises these types too.
    BindErrors(m);
    BindProgress(m);
    BindBufferStream(m);
}

} // namespace Morvane::Python
