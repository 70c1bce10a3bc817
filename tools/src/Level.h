#pragma once

#include "Output.h"

#include <Morvane/WorldJson/Document.h>

#include <Morvane/STB.h>

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Morvane::Tool {

/// Sends what is written to std::cout into a buffer while it lives: the static level
/// library writes its diagnostic lines there, and they must not mix with JSON output.
class CoutCapture {
public:
    CoutCapture();
    ~CoutCapture();
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    /// What was written so far.
    std::string Text() const { return m_Buffer.str(); }

private:
    std::ostringstream m_Buffer;
    std::streambuf* m_Previous;
};

/// A static map archive that can also list its level table.
class LevelArchive : public STB::STBFile {
public:
    /// The table's level names (lower-cased, as the table keys them) with the offsets of
    /// their blocks, in offset order. Throws what building the table throws for a damaged
    /// archive.
    std::vector<std::pair<std::string, std::uint32_t>> LevelTable();
};

/// A level read from an open static map archive, with the diagnostic lines that reading
/// it wrote.
struct LevelLookup {
    std::unique_ptr<STB::Level> level;
    std::string diagnostics;
};

/// Opens the static map archive at `path`; a file of another kind that fails to open is
/// named as what it looks like.
void OpenLevelArchive(LevelArchive& archive, const std::filesystem::path& path);

/// Reads the level `name` (letter case ignored). Throws NotFound, naming the archive and
/// the nearest level's name, when the archive has no such level.
LevelLookup LookUpLevel(LevelArchive& archive, const std::filesystem::path& archivePath,
                        const std::string& name);

/// The level's flora: index, the three graphics ids, X and Y.
void PrintFloraTable(STB::Level& level, std::ostream& out);
Json LevelJson(STB::Level& level, const std::string& name,
               const std::filesystem::path& archivePath);

/// A float as JSON with its shortest decimal form (0.1f as 0.1, not 0.100000001490116).
using WorldJson::FloatJson;

} // namespace Morvane::Tool
