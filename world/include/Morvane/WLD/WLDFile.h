#pragma once

#include <Morvane/Script/Parser.h>
#include <Morvane/WLD/Export.h>
#include <Morvane/WLD/Map.h>
#include <Morvane/WLD/Problem.h>
#include <Morvane/WLD/Region.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Morvane::CLRCore::detail {
class LoadedFile;
}

namespace Morvane::Script::detail {
struct CutLine;
}

namespace Morvane::WLD {

namespace detail {
class LevelIndex;
}

/// A world definition script in memory: its maps, regions, initial quests and the two
/// header counters, owned by this object.
///
/// The script, as read (names and commands compared exactly, letter case included;
/// lines that no rule accepts are ignored):
///
///     MapUIDCount <int32>;                header part, outside any block
///     ThingManagerUIDCount <int32>;
///     START_INITIAL_QUESTS;               quest block: every other command is a quest
///     <quest>;
///     END_INITIAL_QUESTS;
///     NewMap <int32>;                     map block: MapX, MapY, LevelName,
///     <key> <value>;                      LevelScriptName, MapUID, IsSea,
///     EndMap;                             LoadedOnPlayerProximity
///     NewRegion <int32>;                  region block: RegionName, NewDisplayName,
///     <key> <value>;                      RegionDef, MiniMapGraphic, MiniMapScale,
///     EndRegion;                          AppearOnWorldMap, the six offsets, and
///                                         ContainsMap / SeesMap <level name>
///
/// Blocks do not nest: inside a block only its own keys and its closing command count,
/// and a block left open stays open into the next Load. A value in double quotes loses
/// one pair of them before anything else. Value forms: integers are an optional sign
/// and decimal digits with ASCII white space around; floats also take "." as the decimal
/// point, "," ignored after the first digit up to the point, and an exponent; truth
/// values are True or False in any letter case. ContainsMap and SeesMap name a map by
/// its level name: the first such map read so far, or a null entry when there is none.
///
/// A value without its form throws std::invalid_argument, a number beyond its range
/// std::out_of_range, whose message names the script, the line, the key and the value;
/// either ends the load at that line, keeping what was read before (a bad NewMap or
/// NewRegion value adds nothing). Loads accumulate.
///
/// Everything else is read leniently, as above, and what the reader had to guess is listed
/// in Problems(): a block opened inside an open block, a block never closed, a line outside
/// any block that is no header key or block opening, a key read twice in one block, a file
/// with no block at all, and text that is not valid in its encoding; and every line whose
/// content the model does not keep, so that Save would drop it: a key or command that its
/// block does not take (an unknown key, a header key, another block's key or closing command,
/// a key without a value, an argument line in the quest block), a statement that does not end
/// with ";", a ContainsMap or SeesMap that names no map read before it; and a text value or
/// quest that holds a control character (C0 but the tab, DEL, C1). A script without
/// problems reads back from Save into an equal model with every statement it had.
class MORVANE_WLD_API WLDFile : public Script::Parser {
public:
    /// An empty world: no maps, regions or quests, both counters 0, outside any block.
    WLDFile();
    ~WLDFile() override;

    /// Reads the script on top of what earlier loads read (see Parser::Load for file
    /// errors and the class comment for value errors). Clears Problems() first and lists
    /// the problems of this script in it.
    void Load(const std::filesystem::path& fileName) override;
    /// The same for a script held in memory (an archive's stored file, say), `name` standing
    /// for its file in errors. No file on disk is read, so none is remembered for Save's
    /// check: a save onto the file that an earlier Load read is still checked against that
    /// load, and any other save goes ahead.
    void Load(std::span<const std::uint8_t> text, const std::filesystem::path& name) override;

    /// What the last Load had to guess, in the order found: line by line, then what the end
    /// of the file showed (a block still open, no block at all). Each entry names its line
    /// and says what happened (Problem). At most 1000 are kept; past that one last entry of
    /// kind TooMany says that more were found. A load that ends with a value error keeps
    /// those found before the bad line and checks nothing at the end. Empty before the
    /// first Load; cleared at the start of each.
    const std::vector<Problem>& Problems() const;

    /// The line break that Save ends lines with: "\n" on construction; each Load sets it to
    /// the first line break of its script ("\r\n", "\n" or "\r"), so that a script saved
    /// again keeps its line ends. A script without a line break, or one that holds nothing
    /// but key lines of a block that an earlier load left open, leaves it as it was.
    std::string_view LineEnd() const;
    /// Sets the line break that Save writes. Throws std::invalid_argument for anything but
    /// "\r\n", "\n" and "\r".
    void SetLineEnd(std::string_view lineEnd);

    /// The number of regions read.
    std::int32_t RegionCount() const;
    /// The region at `index` in file order. Throws std::out_of_range outside
    /// 0 to RegionCount() - 1.
    Region& Regions(std::int32_t index);
    /// The first region whose RegionName equals `name` exactly (an absent name finds the
    /// first region without one); nullptr when none does.
    Region* Regions(const std::optional<std::string>& name);

    /// Writes the whole world as a script that Load reads back into an equal model: the
    /// two counters, the quest block, every map block, then every region block (as
    /// Region::Save writes it), lines ended by LineEnd(), UTF-8 without a byte-order mark.
    /// Map blocks are those of Map::Save, except that an absent string writes no line (so
    /// that it reads back absent) and a level script name that begins and ends with a
    /// double quote is put between one more pair (so that it keeps them).
    ///
    /// The file is replaced only when the whole script is written: a new file beside it is
    /// renamed over it. Throws std::invalid_argument naming the field, before touching the
    /// file, for what cannot be written so that it reads back (see Map::Save and
    /// Region::Save; a quest that holds a space or a line break, begins with white space or
    /// is "END_INITIAL_QUESTS"), and std::filesystem::filesystem_error naming the path when
    /// the file cannot be written; the old file is left as it was in either case. A save
    /// onto the file last loaded from disk throws CLRCore::FileChangedError naming it, writing
    /// nothing, when that file changed on disk since the load (another program saved it);
    /// this object's own saves do not count as changes.
    void Save(const std::filesystem::path& fileName) const;

protected:
    enum class ParserState : std::int32_t { Basic = 0, Quests = 1, Map = 2, Region = 3 };

    /// The first map in file order whose LevelName equals `levelName` exactly (absent
    /// matches absent only); nullptr when none does.
    Map* FindMap(const std::optional<std::string>& levelName);

    void ParseArgument(std::string_view argument, std::string_view value) override;
    void ParseCommand(std::string_view command) override;
    /// Lists a statement that does not end with ";" (Problems), then classifies it as
    /// Parser::ParseLine does.
    void ParseLine(std::string_view line) override;
    /// Lists the line as a problem (Problems); the line itself is read as usual.
    void InvalidText(std::string_view line) override;
    /// Applies one key line to the current (last) map; `value` has lost its quotes.
    void ParseMapArgument(std::string_view argument, std::string_view value);
    /// Applies one key line to the current (last) region; `value` has lost its quotes.
    void ParseRegionArgument(std::string_view argument, std::string_view value);

    std::vector<std::unique_ptr<Map>> m_Maps;
    std::vector<std::unique_ptr<Region>> m_Regions;
    std::vector<std::string> m_Quests;
    std::int32_t m_MapUIDCount = 0, m_ThingManagerUIDCount = 0;
    ParserState m_ParserState = ParserState::Basic;

private:
    // The position in m_Maps of the first map of each level name, kept while Load runs
    // so that a reference costs no walk over every map. Made anew for each load (maps may
    // have been renamed since the last one).
    std::unique_ptr<detail::LevelIndex> m_LevelIndex;
    // The file last loaded, as the load saw it, so that a save does not overwrite another
    // program's save of it. Not part of the world's value: Save, a const, updates it.
    std::unique_ptr<CLRCore::detail::LoadedFile> m_LoadedFile;

    // What both loads do around `read`, which feeds the hooks the script called `name`.
    void LoadScript(const std::filesystem::path& name, const std::function<void()>& read);
    // At least the size of the script that Save writes, with "\r\n" line ends: Save makes room
    // for it at once, since a text grown by doubling holds its old and new copies together.
    std::size_t ScriptSizeBound() const;
    // The table of virtual functions of this class, taken while the object was constructed as a
    // WLDFile: a class derived from it that overrides none of the hooks that a load calls is
    // loaded by ReadScript (HooksAreOwn).
    const void* m_OwnTable;
    // Whether the hooks that a load calls are this class's own (none overridden): as far as
    // the compiler's ABI tells; false where it does not.
    bool HooksAreOwn() const;
    // Reads the lines of `source` in one loop of its own: each line cut, sorted and applied
    // to the model as the hooks below would, calling none of them (so a load through
    // Parser::Load and the hooks, which a class that overrides one gets, reads the same).
    void ReadScript(std::unique_ptr<Script::detail::LineReader> source);
    // Takes the lines at `begin` (up to `end`, the reader's Window) that are ASCII and have
    // nothing to trim, each cut as it is found, until another line or the last 16 bytes;
    // whether it took any.
    bool ReadPlainLines(Script::detail::LineReader& reader, const char* begin, const char* end);
    // Applies one trimmed line that is not empty, cut as `cut`.
    void ReadLine(std::string_view line, const Script::detail::CutLine& cut);
    // ParseArgument once the value has lost its quotes.
    void ParseUnquotedArgument(std::string_view argument, std::string_view text);
    // The number of the line that the load in progress took last (Parser::LineNumber).
    std::int32_t CurrentLine() const;
    // ParseCommand, ParseMapArgument and ParseRegionArgument, inline for the load's loop.
    void Command(std::string_view command);
    void MapKey(std::string_view argument, std::string_view value);
    void RegionKey(std::string_view argument, std::string_view value);

    // FindMap for a reference line, without copying the name when the index is there.
    Map* FindMapDuringLoad(std::string_view levelName);

    // What the load in progress has seen of the script's blocks and keys, which tells its
    // problems; present while Load runs.
    class LoadCheck;
    std::unique_ptr<LoadCheck> m_Check;
    std::vector<Problem> m_Problems;
    std::string_view m_LineEnd = "\n"; // views a literal
    // One bit per key that the open block has set; kept here, beside the state, since every key
    // line tests it.
    std::uint32_t m_BlockKeys = 0;
    // Lists a command or key line of the open block that the block does not take.
    void IgnoredCommand(std::string_view command);
    void UnknownKey(std::string_view argument);
    // Lists a line that does not end with the terminator, then parses it.
    void ParseUnterminatedLine(std::string_view line);
    // Lists a text value that the model keeps (of `key`; a quest when empty) when it holds a
    // control character.
    void CheckText(std::string_view key, std::string_view text);
    // Lists a reference line whose map was not found.
    void Unresolved(std::string_view key, std::string_view name);
    // Notes that the key in `slot` of the open block was read; a problem when it was before.
    void NoteKey(std::size_t slot, std::string_view key);
};

} // namespace Morvane::WLD
