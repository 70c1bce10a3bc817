#pragma once

#include <Morvane/STB/STBWriter.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// The JSON form of a static map's levels ("$schema" SchemaId): every byte of each level's
/// block, the fields ahead of its flora as hexadecimal text and each flora record field by
/// field, floats by their shortest decimal form, which reads back to the same bits (a NaN or
/// an infinity, which JSON cannot write, as the text "0x" and the bits' eight hexadecimal
/// digits). Shared by the tool and the Python module (the libraries link no JSON library).
namespace Morvane::LevelFile {

inline constexpr const char* SchemaId = "urn:morvane:schema:level-export";

/// The levels `names` (letter case ignored; every level in table order when empty) of
/// `archive`, with the changes made so far, as JSON text with one flora record a line.
/// `shown` is what the document's "file" says. A document of every level says so
/// ("complete": true), and importing it removes the levels that it no longer holds. Throws
/// std::out_of_range naming the first name that the archive lacks.
std::string Export(const STB::STBWriter& archive, const std::vector<std::string>& names,
                   const std::string& shown);

/// Export, the text handed to `write` a piece at a time as it is made, so that no whole
/// document is held (a level's records take about six times their size as text). Every
/// level is read, and every name checked, before the first piece.
void Export(const STB::STBWriter& archive, const std::vector<std::string>& names,
            const std::string& shown, const std::function<void(std::string_view)>& write);

class ImportError;

/// The document `text` written again with what it holds of each level recorded under
/// "exported" (a level without "fields" has zeros), so that importing an edited copy of it
/// applies only what was changed since: for a program that holds a level as the user saw
/// it and as edited. `name` stands for the document in errors. Throws ImportError for a
/// document that Import refuses.
std::string WithFingerprints(std::string_view text, const std::filesystem::path& name);

/// A document refused: one line per problem, each naming the level (by its place in the
/// document and its name) and the record, and what() summing them up.
class ImportError : public std::runtime_error {
public:
    ImportError(const std::string& summary, std::vector<std::string> problems)
        : std::runtime_error(summary), m_Problems(std::move(problems)) {}
    const std::vector<std::string>& Problems() const { return m_Problems; }

private:
    std::vector<std::string> m_Problems;
};

/// Which side settles a level changed both on disk since the export and in the document.
enum class Preference {
    None,     ///< neither: a conflict changes nothing
    Archive,  ///< the archive as it is now ('--prefer first')
    Document, ///< the document ('--prefer last')
};

/// A level changed both in the archive since the export and in the document.
struct LevelConflict {
    std::string m_Level;
    /// What clashes: the flora records changed on both sides to different values, by
    /// position, and whether the fields ahead of them do; neither when the whole level
    /// clashes (a count of records changed, a level removed on one side).
    std::vector<std::int32_t> m_Records;
    bool m_Fields = false;
    std::string m_What;
    bool m_Settled = false;
};

/// What an import changed, by level name.
struct ImportResult {
    std::vector<std::string> m_Changed;
    std::vector<std::string> m_Added;
    std::vector<std::string> m_Removed;
    std::vector<LevelConflict> m_Conflicts;
    /// Whether the document records what it exported ("exported"), so that it was merged;
    /// without, it was applied as it stands.
    bool m_Merged = false;
    /// Levels whose changes the archive holds already.
    std::size_t m_AlreadyApplied = 0;
    bool Any() const { return !m_Changed.empty() || !m_Added.empty() || !m_Removed.empty(); }
    /// Whether a conflict is left unsettled, so that nothing was applied.
    bool Unsettled() const {
        for (const LevelConflict& conflict : m_Conflicts)
            if (!conflict.m_Settled)
                return true;
        return false;
    }
};

/// Applies the document `text` (as Export writes it, edited) to `archive` without writing
/// it. A document that records what it exported ("exported": each level's name and the
/// fingerprints of its block, its fields and each flora record) applies only what was
/// changed in it since the export, to the archive as it is now: a level left alone in the
/// document keeps what the archive has; a level changed in the document and not in the
/// archive takes the document's; one changed on both sides is merged record by record when
/// both kept the count of records (the fields and each record taken from the side that
/// changed it), and is otherwise a conflict, settled by `prefer`; a level that a complete
/// document lacks is removed when the archive still has it as exported; levels added to the
/// archive since the export are kept. While a conflict is unsettled nothing is applied. A
/// document without "exported" (an earlier version) is applied as it stands: each level set
/// (STBWriter::SetLevel, which takes a level equal to the one there as no change), and with
/// "complete" the levels that it lacks removed. A level without "fields" keeps its own, or
/// has zeros when new. `name` stands for the document in errors. Throws ImportError, with
/// nothing applied, for text that is not JSON or any problem: a missing, mistyped or unknown
/// field, a value out of range, a level name that the 8-bit text cannot hold or longer than
/// 255 bytes, two levels of one name (letter case ignored).
ImportResult Import(STB::STBWriter& archive, std::string_view text,
                    const std::filesystem::path& name, Preference prefer = Preference::None);

} // namespace Morvane::LevelFile
