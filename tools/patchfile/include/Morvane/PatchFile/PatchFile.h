#pragma once

#include <Morvane/BIN/Patch.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

/// The file form of a definitions patch: JSON with "format" BIN::Patch::FormatName and
/// "version" BIN::Patch::FormatVersion, bytes as base64. Shared by the tool and the Python
/// module (the libraries themselves link no JSON library).
namespace Morvane::PatchFile {

/// The JSON form, indented, one line per field, ending with a line break.
std::string ToJson(const BIN::Patch& patch);
/// Writes ToJson's text through `write`, a piece at a time, never holding all of it.
void WriteJson(const BIN::Patch& patch, const std::function<void(std::string_view)>& write);
/// Reads the JSON form; `name` stands for the file in errors. Throws CLRCore::FormatError
/// naming it, the offset of the value at fault and what is wrong, for text that is not JSON,
/// another format, a later version, a missing or mistyped field, bytes that are not base64,
/// a name without an 8-bit form or with a zero character, or byte changes out of order or
/// overlapping. Reads every version up to FormatVersion.
BIN::Patch FromJson(std::string_view text, const std::filesystem::path& name);
/// Reads a patch file (FromJson), parsed as it is read so that its text is never held whole;
/// std::filesystem::filesystem_error when it cannot.
BIN::Patch Load(const std::filesystem::path& path);
/// Writes the JSON form to `path`, replacing it only once all of it was written.
void Save(const BIN::Patch& patch, const std::filesystem::path& path);

} // namespace Morvane::PatchFile
