#pragma once

// The archive bindings that morvane.stb shares with morvane.bbb.

#include "Common.h"

#include <Morvane/BBB/BBBFile.h>

#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Morvane::Python {

/// What the module keeps for each archive object beside the archive itself: its guard; a
/// count of the Open and Close calls made on it, which tells the entries handed out before
/// that the directory they came from is gone; the path of the open archive; and the index
/// of its entries by the key under which extraction takes names as one file.
class ArchiveState : public Guarded {
public:
    std::uint64_t Generation() const { return m_Generation; }
    /// Called, with the guard held, before every Open and Close.
    void DropEntries() {
        ++m_Generation;
        m_FileName.reset();
        m_ByKey.reset();
    }
    /// Called, with the guard held, after an Open that succeeded.
    void Opened(std::filesystem::path fileName) { m_FileName = std::move(fileName); }
    /// The path of the open archive; nullptr while closed.
    const std::filesystem::path* FileName() const { return m_FileName ? &*m_FileName : nullptr; }
    /// The first entry of `archive` (the object this state belongs to) that names the same
    /// file as `name` ('\' and '/' alike, letter case ignored: detail::SameFileKey), or
    /// nullptr. The index is built on the first lookup after an Open.
    const BBB::BBBEntry* Find(const BBB::BBBFile& archive, std::string_view name);

private:
    std::uint64_t m_Generation = 0;
    std::optional<std::filesystem::path> m_FileName;
    std::optional<std::unordered_map<std::string, std::int32_t>> m_ByKey;
};

/// The state of an archive made from Python (every one is).
ArchiveState& StateOf(BBB::BBBFile& archive);

/// Opens `fileName` on `archive` (made from Python) as load(), open() and the constructor
/// with a path do: the entries handed out before are dropped, the GIL released meanwhile.
void OpenArchive(BBB::BBBFile& archive, const std::filesystem::path& fileName,
                 const ProgressObject& progress);

/// Gives `cls`, the binding of an archive class, its two constructors: a closed archive,
/// and one opened on a path as load() opens it. `Made` is the class as Python makes it.
template <class Made, class Class> Class WithArchiveConstructors(Class cls) {
    using Bound = typename Class::type;
    cls.def(py::init([] { return std::unique_ptr<Bound>(new Made()); }),
            "A closed archive: open it with load().");
    cls.def(py::init([](const std::filesystem::path& fileName, const ProgressObject& progress) {
                auto archive = std::unique_ptr<Bound>(new Made());
                OpenArchive(*archive, fileName, progress);
                return archive;
            }),
            py::arg("file_name"), py::arg("progress") = py::none(),
            "The archive at `file_name`, opened as load() opens it.");
    return cls;
}

/// A BBBFile as Python makes it.
class PyBBBFile final : public BBB::BBBFile, public ArchiveState {};

} // namespace Morvane::Python
