#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Morvane::WLD {

/// One thing that WLDFile::Load had to guess about a script: a line that the reader took in
/// a way its writer may not have meant, a line whose content the model does not keep (and so
/// a save drops), or something missing at the end of the file. The load goes on as before;
/// the problem only records it (WLDFile::Problems).
///
/// A plain value: the members are public and named as the library's members are.
struct Problem {
    enum class Kind : std::int32_t {
        NestedBlock = 0,         ///< a line that opens a block inside an open block
        UnclosedBlock = 1,       ///< a block that the file never closes
        UnknownLine = 2,         ///< a line that no rule of its block (or of the header part) takes
        RepeatedKey = 3,         ///< a key read a second time in one block (or in the header part)
        NoBlock = 4,             ///< a file that opens no block at all
        InvalidText = 5,         ///< bytes that are not valid in the file's encoding
        TooMany = 6,             ///< the last entry when more problems were found than are kept
        MissingTerminator = 7,   ///< a statement whose last character, dropped, is not ";"
        UnresolvedReference = 8, ///< a map reference that names no map read before it
        ControlCharacter = 9,    ///< a key, value or command holding a control character
    };

    /// The line, counting from 1 as an editor does; 0 for the file as a whole (NoBlock, or a
    /// block left open by an earlier load).
    std::int32_t m_Line = 0;
    Kind m_Kind = Kind::UnknownLine;
    /// What the reader found and what it did about it: one line of text, without the file's
    /// name or the line number.
    std::string m_What;

    /// The kind's name as tools print it: "nested-block", "unclosed-block", "unknown-line",
    /// "repeated-key", "no-block", "invalid-text", "too-many", "missing-terminator",
    /// "unresolved-reference" or "control-character".
    static constexpr std::string_view KindName(Kind kind) noexcept {
        switch (kind) {
        case Kind::NestedBlock:
            return "nested-block";
        case Kind::UnclosedBlock:
            return "unclosed-block";
        case Kind::UnknownLine:
            return "unknown-line";
        case Kind::RepeatedKey:
            return "repeated-key";
        case Kind::NoBlock:
            return "no-block";
        case Kind::InvalidText:
            return "invalid-text";
        case Kind::TooMany:
            return "too-many";
        case Kind::MissingTerminator:
            return "missing-terminator";
        case Kind::UnresolvedReference:
            return "unresolved-reference";
        case Kind::ControlCharacter:
            return "control-character";
        }
        return "unknown";
    }
};

} // namespace Morvane::WLD
