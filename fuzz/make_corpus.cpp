// Writes the seed corpus of every fuzz target with the fixture writers:
//   make_fuzz_corpus <folder>   writes <folder>/<target>/<seed> for each target.
// The seeds are small (kilobytes) and cover each reader's main paths, so that the fuzzer
// starts from valid files and mutates them into damaged ones.

#include <Morvane/Fixtures/Archive.h>
#include <Morvane/Fixtures/ByteWriter.h>
#include <Morvane/Fixtures/DefinitionsFile.h>
#include <Morvane/Fixtures/Files.h>
#include <Morvane/Fixtures/NamesTable.h>
#include <Morvane/Fixtures/StaticMap.h>
#include <Morvane/Fixtures/WorldScript.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

using namespace Morvane::Fixtures;

namespace {

class Corpus {
public:
    explicit Corpus(std::filesystem::path folder) : m_Folder(std::move(folder)) {}

    void Add(const std::string& target, const std::string& seed,
             const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories(m_Folder / target);
        WriteFile(m_Folder / target / seed, bytes);
    }

private:
    std::filesystem::path m_Folder;
};

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

/// A database of a few entries (one without a name, one definition shared), data cut short.
Database SmallDatabase(bool xbox) {
    std::vector<DatabaseEntry> entries = SampleEntries(10, xbox ? 3 : 2);
    for (auto& entry : entries)
        entry.Data.resize(std::min<std::size_t>(entry.Data.size(), 24));
    entries.push_back({"", entries[0].Definition, {1, 2, 3}});
    entries.push_back({"OBJECT_SWORD_IRON", "WEAPON", {}});
    return BuildDatabase(entries, xbox);
}

/// Edits of the definitions target, one of each: 0 add (name, definition, length, data),
/// 1 remove (entry), 2 new data (entry, length, data), 3 rename (entry, name), 4 redefine
/// (entry, definition), 5 remove several (count, entries). A name byte picks one of eight
/// fixed names, or of 0x80 and more an entry's name (0xC0 and more its definition).
std::vector<std::uint8_t> DefinitionsEdits() {
    ByteWriter edits;
    edits.U8(0).U8(1).U8(3).U8(3).Text("abc"); // add OBJECT_NEW of CREATURE
    edits.U8(3).U8(0).U8(4);                   // rename entry 0 to an accented name
    edits.U8(4).U8(1).U8(0xC2);                // entry 1 takes entry 2's definition
    edits.U8(2).U8(2).U8(2).U8(9).U8(9);       // new data for entry 2
    edits.U8(3).U8(3).U8(5);                   // a name without an 8-bit form: refused
    edits.U8(1).U8(4);                         // remove entry 4
    edits.U8(5).U8(3).U8(0).U8(1).U8(0);       // remove entries 0 and 1 (0 twice)
    edits.U8(0).U8(0x82).U8(7).U8(0);          // add a second entry of entry 2's name
    return edits.Get();
}

void DefinitionsSeeds(Corpus& corpus) {
    for (const bool xbox : {false, true}) {
        const Database database = SmallDatabase(xbox);
        const auto names = WriteNamesTable(database.Names);
        const std::string platform = xbox ? "xbox" : "pc";
        corpus.Add("names_table", platform, names);
        const auto definitions = WriteDefinitionsFile(database.Definitions);
        // The definitions target's input: names size, names, definitions size, definitions,
        // then edits.
        ByteWriter pair;
        pair.U32(static_cast<std::uint32_t>(names.size())).Bytes(names);
        pair.U32(static_cast<std::uint32_t>(definitions.size())).Bytes(definitions);
        corpus.Add("definitions", platform, pair.Get());
        pair.Bytes(DefinitionsEdits());
        corpus.Add("definitions", platform + "_edits", pair.Get());
    }
    corpus.Add("names_table", "empty", WriteNamesTable(NamesTable{}));
}

void ArchiveSeeds(Corpus& corpus) {
    corpus.Add("archive", "empty", WriteArchive(Archive{}));
    Archive nested;
    nested.BlockSize = 16;
    nested.Entries = {
        {.Name = "textures\\trees\\oak.tex",
         .Data = Bytes("bark and leaves"),
         .DevName = "c:\\dev\\oak"},
        {.Name = "sounds/ambient/wind.wav",
         .Data = Bytes("whoosh"),
         .Extra = {1, 2, 3, 4, 5, 6, 7, 8}},
        {.Name = "readme.txt", .Data = {}},
        {.Name = "TEXTURES\\TREES\\OAK.TEX", .Data = Bytes("same name, other case")},
    };
    corpus.Add("archive", "nested", WriteArchive(nested));
    Archive sample = SampleArchive(12, 7);
    for (auto& entry : sample.Entries)
        entry.Data.resize(std::min<std::size_t>(entry.Data.size(), 48));
    corpus.Add("archive", "sample", WriteArchive(sample));
}

void StaticLevelSeeds(Corpus& corpus) {
    corpus.Add("static_level", "sample", WriteArchive(StaticMapArchive(SampleStaticMap(3, 2))));
    StaticMap map;
    map.Levels.push_back({"Greywater_Harbour",
                          {.Third = 7,
                           .ThirdSize = 64,
                           .ThirdOffset = 174,
                           .Flora = {FloraRecord{.Graphics = {1, 2, 3}}}}});
    map.Levels.push_back({"GREYWATER_harbour", {}}); // a later pair of the same name wins
    map.Levels.push_back({"Caf\xe9", {}});
    map.Others.push_back({.Name = "levels\\other.dat", .Data = Bytes("not a level")});
    corpus.Add("static_level", "named", WriteArchive(StaticMapArchive(map)));
    // The level writer starts from the same archives, its changes driven by the last byte.
    corpus.Add("level_writer", "sample", WriteArchive(StaticMapArchive(SampleStaticMap(3, 2))));
    corpus.Add("level_writer", "named", WriteArchive(StaticMapArchive(map)));
}

void WorldSeeds(Corpus& corpus) {
    const WorldScript sample = SampleWorld(4, 2);
    corpus.Add("world", "sample", WriteWorldScript(sample));
    corpus.Add("world", "sample_utf16le",
               WriteWorldScript(SampleWorld(2, 1), ScriptEncoding::Utf16LE));
    corpus.Add("world", "sample_utf32be",
               WriteWorldScript(SampleWorld(1, 1), ScriptEncoding::Utf32BE, LineBreak::CR));
    WorldScript odd;
    odd.quests = {"Q_ONE", ""};
    odd.maps.push_back({.id = -1,
                        .x = 2147483647,
                        .y = -2147483647 - 1,
                        .levelName = "\"quoted\"",
                        .levelScriptName = "\"script\"",
                        .uid = 4294967295u,
                        .isSea = true});
    odd.maps.push_back({.id = 2, .levelName = "caf\xc3\xa9"});
    odd.regions.push_back({.id = 5,
                           .regionName = "R",
                           .miniMapScale = -0.0f,
                           .miniMapOffsetX = 1e-38f,
                           .worldMapOffsetY = 3.4e38f,
                           .containsMaps = {"\"quoted\"", "missing"},
                           .seesMaps = {"caf\xc3\xa9"}});
    corpus.Add("world", "odd", WriteWorldScript(odd, ScriptEncoding::Utf8Bom, LineBreak::LF));
    corpus.Add("world", "values",
               EncodeScript({"NewRegion 1;", "MiniMapScale  1,000.5e-3 ;", "AppearOnWorldMap tRuE;",
                             "MiniMapOffsetX -1e39;", "EndRegion;", "NewMap +3;", "MapUID -0;",
                             "MapX 99999999999;", "EndMap"},
                            ScriptEncoding::Utf8, LineBreak::CRLF, false));
}

/// Operation codes of the buffer stream target, as FuzzedDataProvider reads them: the
/// origin and the memory's length first, the operations after the memory (the provider
/// takes integers from the end of the input).
void BufferStreamSeeds(Corpus& corpus) {
    ByteWriter memory;
    memory.U32(5).Text("hello").ZText("zero-terminated").U32(0xFFFFFFFF).Text("tail");
    for (std::uint8_t origin = 0; origin < 3; ++origin) {
        ByteWriter seed;
        seed.Bytes(memory.Get());
        // Operations, read back to front: each selector byte picks one of 13 operations
        // and the byte before it is its argument.
        for (std::uint8_t op = 0; op < 13; ++op)
            seed.U8(0x10).U8(static_cast<std::uint8_t>(12 - op));
        seed.U8(static_cast<std::uint8_t>(memory.Size())).U8(0).U8(origin);
        corpus.Add("buffer_stream", "origin_" + std::to_string(origin), seed.Get());
    }
}

/// Programs of the archive writer target: a start byte (0 new, 1 the target's own fixture
/// archive, 2 the length-prefixed archive that follows), then operations: 0 and 1 add from
/// memory and from a file (name, length, data), 2 remove (name), 3 save, 4 save compacted
/// (odd: refused over uncovered bytes), 5 save onto the source, 6 update, 7 block size.
/// A name byte of 0x80 or more picks an entry of the archive.
void ArchiveWriterSeeds(Corpus& corpus) {
    ByteWriter fresh;
    fresh.U8(0).U8(0).U8(0).U8(5).Text("hello").U8(1).U8(2).U8(3).Text("abc");
    fresh.U8(3).U8(0).U8(0).U8(1).U8(4).Text("more").U8(2).U8(0).U8(4).U8(0).U8(7).U8(4).U8(6);
    corpus.Add("archive_writer", "new", fresh.Get());

    ByteWriter fixture;
    fixture.U8(1).U8(0).U8(0x81).U8(4).Text("wxyz").U8(6).U8(0).U8(4).U8(1).U8(4).U8(0);
    fixture.U8(1).U8(5).U8(2).Text("hi").U8(5).U8(0).U8(2).U8(0x80).U8(6).U8(0);
    corpus.Add("archive_writer", "fixture", fixture.Get());

    Archive sample = SampleArchive(6, 3);
    for (auto& entry : sample.Entries)
        entry.Data.resize(std::min<std::size_t>(entry.Data.size(), 40));
    sample.Entries[2].FileSize = 100000; // data past the end: no save may keep it
    const auto bytes = WriteArchive(sample);
    ByteWriter raw;
    raw.U8(2).U16(static_cast<std::uint16_t>(bytes.size())).Bytes(bytes);
    raw.U8(3).U8(0).U8(2).U8(0x82).U8(3).U8(0).U8(0).U8(0x83).U8(1).U8(9).U8(6).U8(0);
    raw.U8(4).U8(1).U8(4).U8(0);
    corpus.Add("archive_writer", "raw", raw.Get());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    try {
        Corpus corpus(argv[1]);
        ArchiveSeeds(corpus);
        ArchiveWriterSeeds(corpus);
        StaticLevelSeeds(corpus);
        WorldSeeds(corpus);
        BufferStreamSeeds(corpus);
        DefinitionsSeeds(corpus);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_corpus: %s\n", error.what());
        return 1;
    }
    return 0;
}
