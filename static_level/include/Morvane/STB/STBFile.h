#pragma once

#include <Morvane/BBB/BBBFile.h>
#include <Morvane/STB/Export.h>
#include <Morvane/STB/Level.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Morvane::STB {

/// An archive of static map data: the entry "__STATIC_MAP_COMMON_HEADER__" holds the table
/// of level names and block offsets, and GetLevel reads one level's flora records.
class MORVANE_STB_API STBFile : public BBB::BBBFile {
public:
    /// A closed archive with no level table yet.
    STBFile();
    ~STBFile() override;

    /// Reads the level named `name` (letter case ignored) into a new Level that belongs to
    /// the caller, writing the diagnostic lines and each flora record's dump to std::cout.
    /// Returns nullptr, after the line "STB: Level <name> not found", when the table has
    /// no such level. Moves the archive's file position.
    /// Throws std::logic_error when the archive is not open, and std::runtime_error naming
    /// the archive, the offset and the field when the level table or the level's block is
    /// damaged: no "__STATIC_MAP_COMMON_HEADER__" entry, a name without its zero byte within
    /// 256 bytes, a table or block running past the end, more flora than bytes left.
    std::unique_ptr<Level> GetLevel(const std::string& name);

protected:
    /// Builds the level table unless it was built for the archive now open. A table that
    /// fails to build is not kept, so the next call tries again and reports again.
    void CheckOffsets();

    /// Lower-cased level name -> absolute offset of the level's block.
    std::optional<std::unordered_map<std::string, std::uint32_t>> m_Offsets;

private:
    std::uint64_t m_OffsetsOpen = 0; ///< OpenCount() when m_Offsets was built
};

} // namespace Morvane::STB
