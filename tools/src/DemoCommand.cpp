/*
 * Registers the demo subcommand, which plays a fixed script on sample files that it writes first.
 * RunDemo picks the folder, has the workspace written, then hands one Narrator and the workspace's
 * paths to each scene in turn, so the step numbers run on from scene to scene. The scenes pass
 * nothing else to one another. A scene that does not find what it expects throws, and no handler
 * here catches it, so the demo stops at that step.
 */
#include "Archive.h"
#include "Commands.h"
#include "Database.h"
#include "Level.h"
#include "World.h"

#include <Morvane/Fixtures/FileWriting.h>
#include <Morvane/Fixtures/SampleWorkspace.h>

#include "Cli.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

// Tells what the demo does next, as a numbered sentence.
class Narrator {
public:
    // Flushes so that the sentence is on the terminal before the work it announces starts: when
    // that work throws, the last step shown is the one that failed.
    void Step(const std::string& sentence) {
        std::cout << '\n' << ++m_Step << ". " << sentence << '\n' << std::flush;
    }
    void Say(const std::string& sentence) { std::cout << "   " << sentence << '\n'; }

private:
    // Raised before it is printed, so the first step is number 1.
    int m_Step = 0;
};

// Shows at most eight bytes as two-digit hex, and the dots only when more follow: {0x0A, 0xFF}
// gives "0A FF", nine bytes give eight pairs and " ...". Empty data gives an empty string.
std::string FirstBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char cell[4];
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        text += (i ? " " : "") + std::string(cell);
    }
    return bytes.size() > 8 ? text + " ..." : text;
}

// Indents a listing under the narration.
void Indented(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            std::cout << "   " << line << '\n';
            line.clear();
        } else {
            line += c;
        }
    }
    // A last line without a line break still gets printed, while text that ends in one leaves
    // nothing here and so adds no blank line.
    if (!line.empty())
        std::cout << "   " << line << '\n';
}

void EditDefinitions(Narrator& narrator, const Fixtures::SampleWorkspace& workspace) {
    const std::string entryName(Fixtures::Sample::kEntryName);
    const auto namesFile = workspace.names.filename().string();
    const auto defsFile = workspace.defs.filename().string();

    narrator.Step("Loading the names table " + namesFile + " and the definitions file " + defsFile +
                  " over it.");
    // Declared outside the block so that the bytes set there can be compared with what the second
    // load reads.
    std::vector<std::uint8_t> changed;
    {
        // This database ends with the block, before the files are loaded again, so the later check
        // rests on what is on disk and not on the objects edited here.
        LoadedDatabase database(workspace.names, workspace.defs);
        narrator.Say(namesFile + " holds " + std::to_string(database.Names().EntryCount()) +
                     " names; " + defsFile + " is a " + (database.Defs().IsXBox() ? "Xbox" : "PC") +
                     " file with " + std::to_string(database.Defs().EntryCount()) + " entries.");

        narrator.Step("Finding the entry " + entryName + " by its name.");
        const auto entry = database.Defs().GetEntryByName(entryName);
        if (!entry)
            throw std::runtime_error(workspace.defs.string() + ": the sample entry " + entryName +
                                     " is missing");
        // A copy of the bytes: edits to it reach the entry only through SetData.
        auto data = entry->Data();
        narrator.Say("It is entry " + std::to_string(entry->ID()) + ", of definition " +
                     entry->Definition() + ", with " + std::to_string(entry->Length()) +
                     " bytes of data: " + FirstBytes(data));
        // The inversion needs a first byte, so an entry without data gets a zero one and grows to
        // one byte, which ends up as FF.
        if (data.empty())
            data.push_back(0);

        narrator.Step("Changing its data: inverting the bits of its first byte.");
        // The operator works on int, so the cast cuts the result back to eight bits: 3C becomes
        // C3. Flipping all the bits never gives the old value, so the comparison after the reload
        // cannot pass on unchanged data.
        data[0] = static_cast<std::uint8_t>(~data[0]);
        entry->SetData(data);
        changed = data;
        narrator.Say(std::string("Its data now begin ") + FirstBytes(data) +
                     "; the file reports itself modified: " +
                     (database.Defs().Modified() ? "yes" : "no") + ".");

        narrator.Step("Saving " + defsFile + " and then " + namesFile +
                      " (which the save may have grown).");
        database.Save();
        // The sizes are read from disk, so they must be asked for after Save.
        narrator.Say("Saved: " + std::to_string(fs::file_size(workspace.defs)) + " and " +
                     std::to_string(fs::file_size(workspace.names)) + " bytes.");
    }

    narrator.Step("Loading both files again to see that the change is there.");
    LoadedDatabase reloaded(workspace.names, workspace.defs);
    const auto entry = reloaded.Defs().GetEntryByName(entryName);
    // Catches both ways of losing the change: the entry is gone, or its bytes differ from those
    // set. The null test comes first because the second one dereferences the entry.
    if (!entry || entry->Data() != changed)
        throw std::runtime_error(workspace.defs.string() + ": the change to " + entryName +
                                 " did not survive the save");
    narrator.Say(entryName + " begins " + FirstBytes(entry->Data()) + ", as saved.");
}

void ReadXbox(Narrator& narrator, const Fixtures::SampleWorkspace& workspace) {
    const std::string entryName(Fixtures::Sample::kEntryName);
    narrator.Step("Loading the Xbox pair " + workspace.namesXbox.filename().string() + " and " +
                  workspace.defsXbox.filename().string() +
                  ", whose entry names live in the data blocks.");
    LoadedDatabase database(workspace.namesXbox, workspace.defsXbox);
    const auto entry = database.Defs().GetEntryByName(entryName);
    if (!entry)
        throw std::runtime_error(workspace.defsXbox.string() + ": the sample entry " + entryName +
                                 " is missing");
    // Goes from name to entry to enumeration value and back to an entry, to show that both keys
    // lead to the same one. A different result is not an error; the sentence then just ends
    // without the remark.
    const auto byEnum = database.Defs().GetEntryByEnum(entry->NameEnum());
    narrator.Say(std::string(database.Defs().IsXBox() ? "An Xbox" : "A PC") + " file with " +
                 std::to_string(database.Defs().EntryCount()) + " entries; " + entryName +
                 " has the name enumeration value " + Hex32(entry->NameEnum()) +
                 (byEnum == entry ? ", which finds it too." : "."));
}

void UseArchive(Narrator& narrator, const Fixtures::SampleWorkspace& workspace) {
    const auto archiveFile = workspace.archive.filename().string();
    narrator.Step("Listing the archive " + archiveFile + ".");
    BBB::BBBFile archive;
    archive.Open(workspace.archive, nullptr);
    // The print function writes to a stream, so its output is collected in a string that Indented
    // can shift under the narration. The level and world scenes do the same.
    std::ostringstream listing;
    PrintArchiveListing(archive, listing);
    Indented(listing.str());

    // Lies inside the workspace, so it goes or stays together with it.
    const fs::path folder = workspace.folder / "extracted";
    narrator.Step("Extracting every stored file into " + folder.string() + ".");
    const auto result = ExtractEntries(archive, workspace.archive, {}, folder);
    narrator.Say("Extracted " + std::to_string(result.names.size()) + " files, " +
                 std::to_string(result.bytes) + " bytes; folder names became sub-folders:");
    // The list is read back from disk, where the sub-folders can be seen. A directory iterator
    // promises no order, hence the sort, and generic_string puts forward slashes on every
    // platform.
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files.push_back(item.path().lexically_relative(folder).generic_string());
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        narrator.Say("  " + file);
}

void LookUpSampleLevel(Narrator& narrator, const Fixtures::SampleWorkspace& workspace) {
    const std::string levelName(Fixtures::Sample::kLevelName);
    narrator.Step("Looking the level " + levelName + " up in the static map archive " +
                  workspace.levels.filename().string() + ".");
    LevelArchive levels;
    levels.Open(workspace.levels, nullptr);
    const auto lookup = LookUpLevel(levels, workspace.levels, levelName);
    narrator.Say("It has " + std::to_string(lookup.level->FloraCount()) +
                 " flora records, each naming three graphics:");
    std::ostringstream table;
    PrintFloraTable(*lookup.level, table);
    Indented(table.str());
}

void ReadWorld(Narrator& narrator, const Fixtures::SampleWorkspace& workspace) {
    narrator.Step("Reading the world script " + workspace.world.filename().string() +
                  " and showing its regions and their maps.");
    WorldScript world;
    // Fills the object passed in, which the counts and the listing below then read.
    LoadWorld(world, workspace.world);
    narrator.Say(std::to_string(world.RegionCount()) + " regions over " +
                 std::to_string(world.Maps().size()) + " maps:");
    std::ostringstream regions;
    PrintRegions(world, regions);
    Indented(regions.str());
}

// Filled by the command-line parser; an empty path means that --keep was not given.
struct DemoOptions {
    fs::path keep;
};

void RunDemo(const DemoOptions& options) {
    std::cout << "This demo writes a sample workspace and walks a typical modding job on it.\n";
    Narrator narrator;
    // Owns the temporary folder, so it has to live as long as the scenes use it; as a local it is
    // also destroyed when an exception unwinds this function. It stays empty with --keep, which
    // the closing message uses to tell the two cases apart.
    std::optional<Fixtures::TempDir> temporary;
    fs::path folder = options.keep;
    if (folder.empty()) {
        temporary.emplace();
        folder = temporary->Path();
    }
    narrator.Step("Writing a sample workspace into " + folder.string() + ".");
    const auto workspace = Fixtures::WriteSampleWorkspace(folder);
    // file_size throws for a file that does not exist, so an incomplete workspace stops the demo
    // before the first scene.
    for (const auto& path :
         {workspace.names, workspace.defs, workspace.namesXbox, workspace.defsXbox,
          workspace.archive, workspace.levels, workspace.world})
        narrator.Say(path.filename().string() + " (" + std::to_string(fs::file_size(path)) +
                     " bytes)");

    // This scene saves over its workspace files and UseArchive adds a folder; the other three only
    // read.
    EditDefinitions(narrator, workspace);
    ReadXbox(narrator, workspace);
    UseArchive(narrator, workspace);
    LookUpSampleLevel(narrator, workspace);
    ReadWorld(narrator, workspace);

    std::cout << "\nDone. "
              << (temporary ? "The temporary workspace is removed again; 'morvane sample DIR' "
                              "writes one to keep."
                            : "The workspace stays in " + folder.string() + ".")
              << '\n';
}

} // namespace

void AddDemoCommand(CLI::App& app) {
    // The parser stores --keep through a reference and the callback reads it, both after this
    // function has returned. The options therefore live on the heap, kept alive by the callback's
    // copy of the pointer; a local object would leave both dangling.
    auto options = std::make_shared<DemoOptions>();
    auto* command = app.add_subcommand(
        "demo", "Walk a typical job on a sample workspace that it writes: edit a definitions "
                "entry and save, list and extract an archive, look a level up, read the world");
    command->add_option("--keep", options->keep,
                        "Write the workspace into this folder and keep it (default: a "
                        "temporary folder, removed at the end)");
    command->callback([options] { RunDemo(*options); });
}

} // namespace Morvane::Tool
