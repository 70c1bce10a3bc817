/*
 * Loads names tables and definitions files through one template, which chooses between a file on
 * disk and standard input and tells the FileKind helper around the load which kind was expected.
 */
#include "DatabaseFiles.h"
#include "FileKind.h"
#include "StandardStreams.h"

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {
template <class File>
void LoadFile(File& file, FileKind kind, const fs::path& path,
              CLRCore::ProgressInterface* progress) {
    if (!IsStandardStream(path)) {
        LoadAs(kind, path, [&] { file.Load(path, progress); });
        return;
    }
    const std::vector<std::uint8_t> bytes = ReadWholeInput(path);
    // Bytes from standard input come without a usable path, so this name goes to the loader
    // instead.
    const fs::path shown = InputName(path);
    LoadBytesAs(kind, shown, bytes, [&] { file.Load(bytes, shown, progress); });
}
} // namespace

void LoadNamesTable(BIN::NamesBINFile& table, const fs::path& path,
                    CLRCore::ProgressInterface* progress) {
    LoadFile(table, FileKind::NamesTable, path, progress);
}

void LoadDefinitions(BIN::BINFile& defs, const fs::path& path,
                     CLRCore::ProgressInterface* progress) {
    LoadFile(defs, FileKind::Definitions, path, progress);
}

} // namespace Morvane::Tool
