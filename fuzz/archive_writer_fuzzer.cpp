// Applies a random program of operations to a BBBWriter (adds from memory and from files,
// removals, block sizes, saves in each layout, saves onto the source, in-place updates) and
// checks every archive written against a model: the entries BBBFile reads back, in order,
// with their data. A save from a source must keep every byte outside the source's
// directory (Keep), an update every byte of the old file but its header; a refused save
// (kept data past the end of the source, bytes that Compact would drop) must leave the
// target as it was.
//
// Input: one byte choosing the start (a new archive, a fixture archive with bytes outside
// every entry, or the following length-prefixed bytes as the source), then operations of
// one code byte and their argument bytes.

#include "FuzzSupport.h"

#include <Morvane/BBB.h>
#include <Morvane/BBB/detail/ExtractPath.h>
#include <Morvane/CLRCore/FormatError.h>
#include <Morvane/Fixtures/Archive.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace Morvane;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {
/// Each save or update writes and reads back the whole archive: a few per input keep the
/// fuzzer fast.
constexpr int MaxWrites = 6;

using Fuzz::Program;

/// What the archive should hold: names as BBBFile reads them, and data (none for an entry of
/// the source whose data run past its end, which no save may write).
struct ModelEntry {
    std::string name;
    std::optional<Bytes> data;
};
using Model = std::vector<ModelEntry>;

/// Whether two names name one file, as extraction compares them.
bool SameFile(const std::string& a, const std::string& b) {
    return BBB::detail::SameFileKey(a) == BBB::detail::SameFileKey(b);
}

/// The first entry of that file gets the data; later ones of it go.
void ModelAdd(Model& model, const std::string& name, Bytes data) {
    const auto first = std::find_if(model.begin(), model.end(), [&](const ModelEntry& entry) {
        return SameFile(entry.name, name);
    });
    if (first == model.end()) {
        model.push_back({name, std::move(data)});
        return;
    }
    first->data = std::move(data);
    model.erase(std::remove_if(first + 1, model.end(),
                               [&](const ModelEntry& entry) { return SameFile(entry.name, name); }),
                model.end());
}

void ModelRemove(Model& model, const std::string& name) {
    std::erase_if(model, [&](const ModelEntry& entry) { return SameFile(entry.name, name); });
}

bool HasBrokenEntry(const Model& model) {
    return std::any_of(model.begin(), model.end(), [](const ModelEntry& e) { return !e.data; });
}

std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

/// Where the directory of a valid archive lies: [offset, end).
std::pair<std::size_t, std::size_t> DirectoryOf(const Bytes& archive) {
    const std::size_t offset = U32At(archive, 28);
    std::size_t at = offset + 12;
    for (std::uint32_t i = 0; i < U32At(archive, 24); ++i) {
        at += 28 + U32At(archive, at + 24) + 8;
        at += 4 + U32At(archive, at);
        at += 4 + U32At(archive, at);
    }
    return {offset, at};
}

std::optional<Bytes> ReadIfThere(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error))
        return std::nullopt;
    return Fuzz::ReadBytes(path);
}

/// The archive at `path` holds what the model says, and so does the writer.
void CheckArchive(const fs::path& path, const Model& model, const BBB::BBBWriter& writer) {
    BBB::BBBFile file;
    file.Open(path);
    MORVANE_FUZZ_CHECK(file.EntryCount() == static_cast<std::int32_t>(model.size()));
    for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
        const auto& expected = model[static_cast<std::size_t>(i)];
        MORVANE_FUZZ_CHECK(file.Entries(i).FileName() == expected.name);
        MORVANE_FUZZ_CHECK(expected.data && file.ExtractData(file.Entries(i)) == *expected.data);
    }
    MORVANE_FUZZ_CHECK(writer.EntryCount() == file.EntryCount());
}

void CheckModelNames(const Model& model, const BBB::BBBWriter& writer) {
    MORVANE_FUZZ_CHECK(writer.EntryCount() == static_cast<std::int32_t>(model.size()));
    for (std::int32_t i = 0; i < writer.EntryCount(); ++i)
        MORVANE_FUZZ_CHECK(writer.EntryName(i) == model[static_cast<std::size_t>(i)].name);
}

/// Every byte of `source` outside its directory (and past the header) is at its offset in
/// `written`. A damaged source may put its directory inside the header: those bytes are
/// the header's, which every save rewrites.
void CheckKept(const Bytes& source, const Bytes& written) {
    constexpr std::size_t header = 32;
    const auto [directory, directoryEnd] = DirectoryOf(source);
    const std::size_t offset = std::max(directory, header);
    const std::size_t end = std::max(directoryEnd, header);
    MORVANE_FUZZ_CHECK(written.size() >= offset);
    MORVANE_FUZZ_CHECK(
        std::equal(source.begin() + header, source.begin() + offset, written.begin() + header));
    if (end < source.size()) {
        MORVANE_FUZZ_CHECK(written.size() >= source.size());
        MORVANE_FUZZ_CHECK(std::equal(source.begin() + end, source.end(), written.begin() + end));
    }
}

/// An archive with bytes that no entry covers and records full of skipped bytes, built once.
const Bytes& FixtureSource() {
    static const Bytes bytes = [] {
        Fixtures::Archive archive;
        archive.BlockSize = 16;
        archive.Entries = {
            {.Name = "dir\\b.txt", .Data = {1, 2, 3, 4, 5, 6}, .DevName = "dev", .FileSize = 3},
            {.Name = "A", .Data = {7, 7}, .Extra = {9, 9, 9}},
            {.Name = "empty"},
        };
        archive.Trailer = {0xEE, 0xEE};
        return Fixtures::WriteArchive(archive);
    }();
    return bytes;
}

std::string Name(Program& program, const Model& model) {
    static const char* const names[] = {"a",
                                        "A",
                                        "dir\\b.txt",
                                        "DIR\\B.TXT",
                                        "dir/b.txt",
                                        "\u00C9t\u00E9",
                                        "\u00E9T\u00C9",
                                        "x",
                                        "dir/./b.txt",
                                        "x/../A",
                                        "CON",
                                        "a."};
    const std::uint8_t pick = program.Byte();
    if (pick >= 0x80 && !model.empty())
        return model[pick % model.size()].name;
    return names[pick % std::size(names)];
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Program program(data, size);
    const fs::path source = Fuzz::Folder() / "source.bbb";
    const fs::path out = Fuzz::Folder() / "out.bbb";
    std::error_code ignored;
    fs::remove(out, ignored);

    // The start.
    std::optional<BBB::BBBWriter> writer;
    Model model;
    Bytes sourceBytes;
    const std::uint8_t start = program.Byte() % 3;
    if (start == 0) {
        writer.emplace();
    } else {
        if (start == 1) {
            sourceBytes = FixtureSource();
        } else {
            const std::size_t length = program.Byte() | std::size_t{program.Byte()} << 8;
            sourceBytes = program.Take(length);
        }
        Fixtures::WriteFile(source, sourceBytes);
        try {
            writer.emplace(source);
        } catch (const std::runtime_error&) {
            return 0; // a damaged source, refused as BBBFile refuses it
        }
        BBB::BBBFile file;
        file.Open(source);
        for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
            std::optional<Bytes> entryData;
            try {
                entryData = file.ExtractData(file.Entries(i));
            } catch (const std::runtime_error&) {
            }
            model.push_back({file.Entries(i).FileName(), std::move(entryData)});
        }
    }
    const bool hasSource = start != 0;
    CheckModelNames(model, *writer);

    int writes = 0;
    int files = 0;
    bool changed = !hasSource; // since the source was read: an update without one writes nothing
    while (!program.Done()) {
        const std::uint8_t op = program.Byte() % 8;
        if (op <= 1) { // add from memory or from a file
            const std::string name = Name(program, model);
            Bytes bytes = program.Take(program.Byte());
            try {
                if (op == 0) {
                    writer->Add(name, bytes);
                } else {
                    const auto file = Fixtures::WriteFile(
                        Fuzz::Folder() / ("added_" + std::to_string(files++)), bytes);
                    writer->Add(name, file);
                }
            } catch (const std::invalid_argument&) {
                // a name that cannot be stored (again, for a source's): empty, a control
                // character, or one that extraction refuses
                MORVANE_FUZZ_CHECK(name.empty() ||
                                   std::any_of(name.begin(), name.end(),
                                               [](char c) {
                                                   return static_cast<unsigned char>(c) < 0x20 ||
                                                          c == 0x7F;
                                               }) ||
                                   BBB::detail::RefusedName(name) != nullptr);
                CheckModelNames(model, *writer);
                continue;
            }
            ModelAdd(model, name, std::move(bytes));
            changed = true;
        } else if (op == 2) {
            const std::string name = Name(program, model);
            const bool found = std::any_of(model.begin(), model.end(), [&](const ModelEntry& e) {
                return SameFile(e.name, name);
            });
            MORVANE_FUZZ_CHECK(writer->Remove(name) == found);
            ModelRemove(model, name);
            changed = changed || found;
        } else if (op == 7) {
            const std::uint32_t blockSize = std::uint32_t{program.Byte()} * 16;
            try {
                const std::uint32_t previous = writer->BlockSize();
                writer->SetBlockSize(blockSize);
                changed = changed || blockSize != previous;
                MORVANE_FUZZ_CHECK(writer->BlockSize() == blockSize);
            } catch (const std::invalid_argument&) {
                MORVANE_FUZZ_CHECK(blockSize == 0);
            }
        } else if (writes < MaxWrites) {
            ++writes;
            const std::uint8_t argument = program.Byte();
            const auto layout =
                op == 4 ? (argument & 1 ? BBB::BBBWriter::Layout::Compact
                                        : BBB::BBBWriter::Layout::CompactDiscardingUncovered)
                        : BBB::BBBWriter::Layout::Keep;
            const bool update = op == 6;
            const bool ontoSource = op == 5 && hasSource;
            const fs::path target = update || ontoSource ? source : out;
            const std::optional<Bytes> before = ReadIfThere(target);
            try {
                if (update)
                    writer->Update();
                else
                    writer->Save(target, nullptr, layout);
            } catch (const std::logic_error&) {
                MORVANE_FUZZ_CHECK(update && !hasSource);
                continue;
            } catch (const CLRCore::FormatError&) {
                MORVANE_FUZZ_CHECK(HasBrokenEntry(model));
                MORVANE_FUZZ_CHECK(ReadIfThere(target) == before);
                continue;
            } catch (const std::runtime_error&) {
                MORVANE_FUZZ_CHECK(layout == BBB::BBBWriter::Layout::Compact);
                MORVANE_FUZZ_CHECK(ReadIfThere(target) == before);
                continue;
            }
            if (update && !changed) {
                MORVANE_FUZZ_CHECK(ReadIfThere(target) == before);
                continue;
            }
            MORVANE_FUZZ_CHECK(!HasBrokenEntry(model));
            CheckArchive(target, model, *writer);
            const Bytes written = Fuzz::ReadBytes(target);
            if (hasSource && update) {
                MORVANE_FUZZ_CHECK(written.size() >= sourceBytes.size());
                MORVANE_FUZZ_CHECK(
                    std::equal(sourceBytes.begin() + 32, sourceBytes.end(), written.begin() + 32));
            } else if (hasSource && layout == BBB::BBBWriter::Layout::Keep) {
                CheckKept(sourceBytes, written);
            }
            if (hasSource && target == source) {
                sourceBytes = written; // the writer goes on from the new file
                changed = false;
            }
        }
        CheckModelNames(model, *writer);
    }
    return 0;
}
