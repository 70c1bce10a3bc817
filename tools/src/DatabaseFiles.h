#pragma once

#include <Morvane/BIN.h>

#include <filesystem>

namespace Morvane::Tool {

/// Loads the names table at `path`, or from standard input for "-". A file that fails to
/// load and looks like another of the game's files is named as what it looks like.
void LoadNamesTable(BIN::NamesBINFile& table, const std::filesystem::path& path,
                    CLRCore::ProgressInterface* progress);

/// Loads the definitions file at `path` over its names table, as LoadNamesTable does.
void LoadDefinitions(BIN::BINFile& defs, const std::filesystem::path& path,
                     CLRCore::ProgressInterface* progress);

} // namespace Morvane::Tool
