/*
 * Helpers for tests of names tables and definitions files: they turn text into raw bytes, read
 * integers back out of a buffer, record progress values and load a fixture database from disk.
 */
#pragma once

#include <Morvane/BIN.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Morvane::BIN::Testing {

// Copies just the characters in the view and adds no terminator, so "ab" gives two bytes.
inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Needs at + 4 <= bytes.size(), as nothing checks it. The copy allows unaligned offsets and uses
// the host's byte order: 01 02 00 00 reads as 513 on a little-endian machine.
inline std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

/// Records every value that the progress protocol reports.
class RecordingSink : public CLRCore::ProgressInterface {
public:
    std::vector<float> m_Values;

protected:
    void SetValue(float value) override { m_Values.push_back(value); }
};

/// A names table and the definitions file over it, written to a temporary folder and
/// loaded.
struct LoadedDatabase {
    Fixtures::TempDir m_Dir;
    NamesBINFile m_Names;
    // A pointer, so that construction can wait for the constructor body, after m_Names is loaded.
    std::unique_ptr<BINFile> m_Defs;

    explicit LoadedDatabase(const Fixtures::Database& database) {
        m_Names.Load(Fixtures::WriteNamesTable(m_Dir / "names.bin", database.Names));
        m_Defs = std::make_unique<BINFile>(m_Names);
        m_Defs->Load(Fixtures::WriteDefinitionsFile(m_Dir / "defs.bin", database.Definitions));
    }
    LoadedDatabase(const std::vector<Fixtures::DatabaseEntry>& entries, bool xbox)
        : LoadedDatabase(Fixtures::BuildDatabase(entries, xbox)) {}

    BINFile& Defs() { return *m_Defs; }
};

} // namespace Morvane::BIN::Testing
