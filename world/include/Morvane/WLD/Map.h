#pragma once

#include <Morvane/WLD/Export.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace Morvane::WLD {

/// One map of the world: plain data with a getter and a setter per field. Accessors check
/// and convert nothing. A string field starts absent, which is not the same as empty.
class MORVANE_WLD_API Map {
public:
    /// A map with every number 0, both flags false and both strings absent.
    Map() = default;

    std::int32_t ID() const { return m_ID; }
    void SetID(std::int32_t id) { m_ID = id; }
    std::uint32_t UID() const { return m_UID; }
    void SetUID(std::uint32_t uid) { m_UID = uid; }
    std::int32_t X() const { return m_X; }
    void SetX(std::int32_t x) { m_X = x; }
    std::int32_t Y() const { return m_Y; }
    void SetY(std::int32_t y) { m_Y = y; }
    const std::optional<std::string>& LevelName() const { return m_LevelName; }
    void SetLevelName(std::optional<std::string> levelName) { m_LevelName = std::move(levelName); }
    const std::optional<std::string>& LevelScriptName() const { return m_LevelScriptName; }
    void SetLevelScriptName(std::optional<std::string> levelScriptName) {
        m_LevelScriptName = std::move(levelScriptName);
    }
    bool IsSea() const { return m_IsSea; }
    void SetIsSea(bool isSea) { m_IsSea = isSea; }
    bool LoadedOnProximity() const { return m_LoadedOnProximity; }
    void SetLoadedOnProximity(bool loadedOnProximity) { m_LoadedOnProximity = loadedOnProximity; }

    /// Writes the map's block, ten lines each ended by '\n', with no indentation:
    ///
    ///     NewMap <ID>;
    ///     MapX <X>;
    ///     MapY <Y>;
    ///     LevelName "<LevelName>";
    ///     LevelScriptName <LevelScriptName>;
    ///     MapUID <UID>;
    ///     IsSea TRUE|FALSE;
    ///     LoadedOnPlayerProximity TRUE|FALSE;
    ///     EndMap;
    ///     (an empty line)
    ///
    /// Integers are plain decimal (a "-" for negative values only), whatever the writer's
    /// locale; strings are written as held, an absent one as empty text. WLDFile reads the
    /// block back, except that absent strings come back empty and a level script name that
    /// begins and ends with a double quote loses those two characters.
    ///
    /// Throws std::invalid_argument naming the field, before writing anything, when
    /// LevelName or LevelScriptName holds a line break (CR or LF), which would split its
    /// line. Errors of the writer reach the caller. Neither flushes nor closes the writer
    /// and changes nothing in the map.
    void Save(std::ostream& writer) const;

protected:
    std::int32_t m_ID = 0;
    std::uint32_t m_UID = 0;
    std::int32_t m_X = 0;
    std::int32_t m_Y = 0;
    std::optional<std::string> m_LevelName;
    std::optional<std::string> m_LevelScriptName;
    bool m_IsSea = false;
    bool m_LoadedOnProximity = false;
};

} // namespace Morvane::WLD
