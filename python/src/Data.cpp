// morvane.data: CRC-32 and the zlib stream format of the definitions file's blocks.

#include "Common.h"

#include <Morvane/Data/ZLib.h>

#include <climits>

namespace Morvane::Python {

namespace {

using Data::ZLib;

// Narrows a size to the 32-bit lengths that ZLib takes: 2147483647 passes and one more raises
// ValueError, where a bare cast would turn negative.
std::int32_t Length(std::size_t size) {
    if (size > INT32_MAX)
        throw py::value_error("the data hold at most 2 GiB");
    return static_cast<std::int32_t>(size);
}

} // namespace

void BindData(py::module_& m) {
    m.doc() = "CRC-32 and the zlib stream format.";
    // The methods that take a buffer work on a copy of it and keep the GIL throughout. They share
    // no state between calls, so they need no guard.
    py::class_<ZLib>(m, "ZLib", "CRC-32 and zlib streams over Python buffers.")
        .def_static(
            "crc32",
            [](std::uint32_t seed, const py::buffer& data) {
                const auto bytes = BytesOf(data);
                return ZLib::CRC32(seed, bytes.data(), Length(bytes.size()));
            },
            py::arg("seed"), py::arg("data"),
            "The CRC-32 of `data` continuing from `seed` (zlib's crc32(seed, data)).")
        .def_static(
            "compress",
            [](const py::buffer& data, std::int32_t level) {
                const auto bytes = BytesOf(data);
                const auto length = Length(bytes.size());
                // The output is sized for the worst case, so one call writes the whole stream; the
                // vector is then cut to the count that Compress returns.
                std::vector<std::uint8_t> out(
                    static_cast<std::size_t>(ZLib::CompressBound(length)));
                out.resize(static_cast<std::size_t>(
                    ZLib::Compress(out.data(), static_cast<std::int32_t>(out.size()), bytes.data(),
                                   length, level)));
                return ToBytes(out);
            },
            py::arg("data"), py::arg("level") = 1,
            "`data` as one zlib stream at `level` (1 fastest, 9 and above smallest).")
        .def_static(
            "uncompress",
            [](const py::buffer& data, std::int32_t capacity) {
                // Tested before the cast to std::size_t, where -1 would become the largest value
                // there is and the allocation would fail. A capacity of 0 is let through and gives
                // an empty output buffer.
                if (capacity < 0)
                    throw py::value_error("capacity must not be negative");
                const auto bytes = BytesOf(data);
                // The full capacity is allocated and zeroed up front, however little the stream
                // holds; the resize cuts off the unused part.
                std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity));
                out.resize(static_cast<std::size_t>(
                    ZLib::Uncompress(out.data(), capacity, bytes.data(), Length(bytes.size()))));
                return ToBytes(out);
            },
            py::arg("data"), py::arg("capacity"),
            "The bytes of one zlib stream, at most `capacity` of them. RuntimeError for "
            "damaged data or a stream that expands past `capacity`.")
        .def_static("compress_bound", &ZLib::CompressBound, py::arg("length"),
                    "A capacity that compress never passes for `length` bytes.");
}

} // namespace Morvane::Python
