// Opens the input in memory as a static map archive, builds its level table and reads every level
// with GetLevel (and one name that no table holds). A damaged file may only raise
// std::runtime_error; the diagnostic lines are thrown away.

#include "FuzzSupport.h"

#include <Morvane/STB.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Morvane;

namespace {
/// Every level may point at the same block of many flora, so the work grows with the
/// square of the input; this many levels cover every path.
constexpr std::size_t ReadLevels = 64;

/// Reaches the level table, which only a derived class sees.
class LevelArchive : public STB::STBFile {
public:
    std::vector<std::string> LevelNames() {
        CheckOffsets();
        std::vector<std::string> names;
        for (const auto& [name, offset] : *m_Offsets)
            names.push_back(name);
        return names;
    }
};

void CheckLevel(STB::Level& level) {
    for (std::int32_t i = 0; i < level.FloraCount(); ++i) {
        STB::Flora& flora = level.Flora(i);
        for (std::int32_t k = 0; k < 3; ++k)
            (void)flora.GraphicsID(k);
        (void)flora.X();
        (void)flora.Y();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::QuietStdout quiet;
    LevelArchive archive;
    try {
        archive.Open(std::span(data, size), "input.stb");
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::vector<std::string> names;
    try {
        names = archive.LevelNames();
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (std::size_t i = 0; i < std::min(names.size(), ReadLevels); ++i) {
        const std::string& name = names[i];
        try {
            const auto level = archive.GetLevel(name);
            MORVANE_FUZZ_CHECK(level != nullptr);
            CheckLevel(*level);
        } catch (const std::runtime_error&) {
        }
    }
    const std::string missing = "\x01no such level";
    if (std::find(names.begin(), names.end(), missing) != names.end())
        return 0;
    try {
        MORVANE_FUZZ_CHECK(archive.GetLevel(missing) == nullptr);
    } catch (const std::runtime_error&) {
        MORVANE_FUZZ_CHECK(false); // the table was built: a missing level is no error
    }
    return 0;
}
