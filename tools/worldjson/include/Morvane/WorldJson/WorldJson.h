#pragma once

#include <Morvane/WorldJson/WorldScript.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

/// The JSON form of a whole world script ("world export"), its import, and the rules by which
/// a changed script is saved: shared by the tool and the Python module (the libraries
/// themselves link no JSON library). Document.h gives the same as JSON values.
namespace Morvane::WorldJson {

/// Everything the script holds as JSON text, indented, invalid UTF-8 replaced, a line break
/// last: counters, quests, every map and region with every field, the regions' map lists as
/// indices into the maps. `script` is the file named in it.
std::string ToJson(WorldScript& world, const std::filesystem::path& script);

/// How an item changed both in the script since the export and in the document is settled.
enum class Preference {
    None,     ///< not at all: the import changes nothing
    Script,   ///< the script's item is kept
    Document, ///< the document's is taken
};

/// An item changed both in the script since the export and in the document.
struct Conflict {
    std::string item; ///< such as "map 3 (uid 12)"
    std::string what; ///< what happened on either side
    bool settled = false;
};

struct ImportResult {
    bool changed = false; ///< whether `world` changed
    bool merged = false;  ///< false for a document that records nothing under "exported"
    std::vector<Conflict> conflicts;
};

/// Import (Document.h) of the text that ToJson wrote, edited; `name` stands for the file in
/// errors. Throws std::runtime_error naming `name`, leaving `world` unchanged, for text that
/// is not JSON and for what the import refuses.
ImportResult ImportJson(WorldScript& world, std::string_view text,
                        const std::filesystem::path& name, Preference prefer);

/// "FILE:LINE: what", as compilers write it, or "FILE: what" for the file as a whole.
std::string ProblemText(const std::filesystem::path& script, const WLD::Problem& problem);

/// "1 problem", "3 problems", or "more than 1000 problems" when the list was cut short.
std::string ProblemCount(const std::vector<WLD::Problem>& problems);

/// How the caller's user lists a script's problems, and what saves it all the same.
struct SaveHints {
    std::string list;  ///< such as "'morvane world check' lists it all"
    std::string force; ///< such as "--force"
};

/// Refuses (std::runtime_error) to save a script that the reader had to guess at, unless
/// `force`; and, forced or not, one whose list of problems was cut short, since a forced save
/// names every line that it drops.
void RequireSavable(const WLD::WLDFile& world, const std::filesystem::path& script, bool force,
                    const SaveHints& hints);

/// Saves an imported world to `script`, replacing it only once all of it was written. A value
/// that no line of the script reads back (a line break in a name) is raised as
/// std::runtime_error naming `json`, the file it came from.
void SaveImported(const WorldScript& world, const std::filesystem::path& script,
                  const std::filesystem::path& json);

} // namespace Morvane::WorldJson
