#pragma once

#include <Morvane/BBB/Export.h>

#include <filesystem>
#include <string>
#include <string_view>

/// The rules by which BBBFile::ExtractFile names the files it writes, shared with BBBWriter
/// (which stores no name that extraction refuses) and with tools that check a whole
/// archive's names before they extract any of it.
namespace Morvane::BBB::detail {

/// The relative path that an entry named `name` is extracted to under `folder`: '\' and
/// '/' both separate folders, "." steps are dropped and ".." steps resolved. Throws
/// std::invalid_argument naming the entry (escaped as EscapeControls does) and the folder
/// when the name is empty, holds a control character, is absolute (a leading separator or
/// a drive letter), names a folder rather than a file, or climbs out of the folder; and, on
/// every system alike, when a component is one that Windows misreads: it holds a ':', ends
/// with a dot or a space, or is a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any
/// letter case, with or without an extension). Names that differ only in letter case are
/// one file on Windows: callers that extract several entries compare their SameFileKey.
MORVANE_BBB_API std::filesystem::path SafeRelativePath(const std::string& name,
                                                       const std::filesystem::path& folder);

/// Why SafeRelativePath refuses the entry name `name` ("is empty", "is absolute", ...: the
/// end of a sentence that starts "the name"), or nullptr when it extracts the name.
MORVANE_BBB_API const char* RefusedName(std::string_view name);

/// The key under which entry names name one file: equal keys, equal file. '\' and '/' alike,
/// "." steps dropped and ".." steps resolved as SafeRelativePath does, letter case folded by
/// the code page's rule (CLRCore::detail::Lower). A name that extraction refuses gets its
/// text with '/' for '\', lower-cased.
MORVANE_BBB_API std::string SameFileKey(std::string_view name);

/// `text` with each control character (below U+0020, U+007F, and U+0080 to U+009F) written
/// as "\n", "\t" or "\xNN" per byte (two upper-case hexadecimal digits), and each byte that
/// is not part of valid UTF-8 as "\xNN", so that a name prints on one line, starts no
/// terminal command and shows what it holds. Other characters are kept.
MORVANE_BBB_API std::string EscapeControls(std::string_view text);

} // namespace Morvane::BBB::detail
