#pragma once

#include <Morvane/STB/STBWriter.h>

#include <filesystem>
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

/// What an import changed, by level name.
struct ImportResult {
    std::vector<std::string> m_Changed;
    std::vector<std::string> m_Added;
    std::vector<std::string> m_Removed;
    bool Any() const { return !m_Changed.empty() || !m_Added.empty() || !m_Removed.empty(); }
};

/// Applies the document `text` (as Export writes it, edited) to `archive` without writing
/// it: each level set (STBWriter::SetLevel, which takes a level equal to the one there as no
/// change), and with "complete" the levels that it lacks removed. A level without "fields"
/// keeps its own, or has zeros when new. `name` stands for the document in errors. Throws
/// ImportError, with nothing applied, for text that is not JSON or any problem: a missing,
/// mistyped or unknown field, a value out of range, a level name that the 8-bit text cannot
/// hold or longer than 255 bytes, two levels of one name (letter case ignored).
ImportResult Import(STB::STBWriter& archive, std::string_view text,
                    const std::filesystem::path& name);

} // namespace Morvane::LevelFile
