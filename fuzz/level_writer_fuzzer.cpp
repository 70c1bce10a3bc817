// Takes the input as a static map archive, opens it with STBWriter and, driven by the input's
// last bytes, changes its levels (records reversed, one dropped, one added, a level removed,
// one added) and updates it in place. Checks: every level reads back through STBFile as it was
// set, the levels that were not changed read as they did before, and a second update writes
// nothing; and, by another bit, that they read the same from a compacted copy. A damaged file
// may only raise std::runtime_error.

#include "FuzzSupport.h"

#include <Morvane/CLRCore/detail/AnsiText.h>
#include <Morvane/STB.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {
/// Levels changed and checked: each may hold the whole input as flora.
constexpr std::size_t CheckedLevels = 16;

std::unique_ptr<STB::Level> ReadBack(const std::filesystem::path& path, const std::string& name) {
    STB::STBFile file;
    file.Open(path);
    return file.GetLevel(name);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::QuietStdout quiet;
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    const auto path = Fuzz::WriteInput("levels.stb", data, size);
    std::map<std::string, std::vector<std::uint8_t>> expected; // lower-cased name -> block
    try {
        STB::STBWriter writer(path);
        std::vector<std::string> names = writer.LevelNames();
        names.resize(std::min(names.size(), CheckedLevels));
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto level = writer.GetLevel(names[i]);
            MORVANE_FUZZ_CHECK(level != nullptr);
            if ((choice >> (i % 8) & 1) != 0) {
                STB::Level changed(*level);
                changed.ClearFlora();
                for (std::int32_t k = level->FloraCount(); k-- > 0;)
                    changed.AddFlora(level->Flora(k));
                if (changed.FloraCount() > 0 && (choice & 0x80) != 0)
                    changed.RemoveFlora(0);
                changed.AddFlora(STB::Flora());
                writer.SetLevel(names[i], changed);
                level = std::make_unique<STB::Level>(changed);
            }
            expected[CLRCore::detail::Lower(names[i])] = level->Block();
        }
        if (!names.empty() && (choice & 0x40) != 0) {
            writer.RemoveLevel(names.back());
            expected.erase(CLRCore::detail::Lower(names.back()));
        }
        STB::Level added;
        added.AddFlora(STB::Flora());
        writer.SetLevel("fuzz_added", added);
        expected["fuzz_added"] = added.Block();
        writer.Update();
        MORVANE_FUZZ_CHECK(!writer.Modified());
    } catch (const std::runtime_error&) {
        return 0; // damaged, or the archive would pass 4 GiB
    }
    for (const auto& [name, block] : expected) {
        const auto level = ReadBack(path, name);
        MORVANE_FUZZ_CHECK(level != nullptr && level->Block() == block);
    }
    const auto written = Fuzz::ReadBytes(path);
    STB::STBWriter again(path);
    again.Update();
    MORVANE_FUZZ_CHECK(Fuzz::ReadBytes(path) == written);
    // Compacted, the levels read the same: the table follows the blocks that move.
    if ((choice & 0x20) == 0)
        return 0;
    const auto compacted = Fuzz::Folder() / "compacted.stb";
    try {
        again.Save(compacted, nullptr, BBB::BBBWriter::Layout::CompactDiscardingUncovered);
    } catch (const std::runtime_error&) {
        return 0; // a level's block or an entry's data past the end
    }
    for (const auto& [name, block] : expected) {
        const auto level = ReadBack(compacted, name);
        MORVANE_FUZZ_CHECK(level != nullptr && level->Block() == block);
    }
    return 0;
}
