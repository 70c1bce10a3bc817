#pragma once

#include <string_view>

namespace Morvane::Tool {

/// Shell-style match of a whole name: '*' any run of characters (folder separators
/// included), '?' one character, "[abc]", "[a-z]" and "[!abc]" one character of (or not
/// of) a set. Backslashes in both count as '/', so "textures/*" matches "textures\a.dds".
/// With `ignoreCase`, letters match in either case (over the game's 8-bit code page).
/// Texts are UTF-8; a pattern with an unclosed '[' treats it as a plain character.
bool GlobMatch(std::string_view pattern, std::string_view name, bool ignoreCase);

/// Whether `pattern` selects the archive member `name` as tar selects members: it matches
/// the name itself, or it names a folder that holds the member ("textures" and "textures/"
/// select "textures\\a.dds"). Letter case and '/' versus '\\' are ignored.
bool SelectsMember(std::string_view pattern, std::string_view name);

} // namespace Morvane::Tool
