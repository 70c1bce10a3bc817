// Builds a small definitions database from the input, makes one to three mods of it (edits
// driven by the input: new bytes in a record, renames, new definitions, additions, removals),
// takes each mod's patch against the database, may spoil a patch's expected bytes, and
// applies the patches together with a preference and maybe as a dry run. Checks: a database
// that is not changed holds exactly what it held; an applied result leaves no conflict
// unsettled; conflicts name only the patches given; one unspoiled patch applied alone gives
// the mod's entries, and given twice gives them too or changes nothing; where no two entries
// share a name and definition, applied again to the result it changes nothing, and its
// reverse then gives the base back.
//
// Input: a count byte and the base's entries (a name and definition byte, a length byte and
// the data each), a patch count byte, each mod's edits (a count byte, then a code byte and
// its arguments each) and a spoiling byte, then the preference byte.

#include "FuzzSupport.h"

#include <Morvane/BIN.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

/// Names and definitions of the entries: a few, so that edits meet, names repeat and the
/// empty name occurs.
constexpr std::array<const char*, 6> Names = {"", "SWORD", "SHIELD", "sword", "HELM", "RING"};
constexpr std::array<const char*, 3> Definitions = {"WEAPON", "ARMOUR", "TRINKET"};

struct Entry {
    std::string name;
    std::string definition;
    std::vector<std::uint8_t> data;
    friend bool operator==(const Entry&, const Entry&) = default;
};
using Entries = std::vector<Entry>;

/// A database over its own names table.
struct Database {
    BIN::NamesBINFile names;
    BIN::BINFile file{names};

    explicit Database(const Entries& entries) {
        for (const auto& entry : entries)
            file.AddEntry(entry.name, entry.definition, entry.data);
    }
    Entries Held() const {
        Entries held;
        for (std::int32_t i = 0; i < file.EntryCount(); ++i) {
            const auto entry = file.Entries(i);
            held.push_back({entry->Name(), entry->Definition(), entry->Data()});
        }
        return held;
    }
};

std::string PickName(Fuzz::Program& program) {
    return Names[program.Byte() % Names.size()];
}
std::string PickDefinition(Fuzz::Program& program) {
    return Definitions[program.Byte() % Definitions.size()];
}

std::shared_ptr<BIN::BINEntry> PickEntry(Fuzz::Program& program, const BIN::BINFile& file) {
    if (file.EntryCount() == 0)
        return nullptr;
    return file.Entries(program.Byte() % file.EntryCount());
}

void Edit(Fuzz::Program& program, BIN::BINFile& file) {
    const std::uint8_t code = program.Byte() % 6;
    if (code == 4) {
        const std::string name = PickName(program);
        const std::string definition = PickDefinition(program);
        file.AddEntry(name, definition, program.Take(program.Byte() % 24));
        return;
    }
    const auto entry = PickEntry(program, file);
    if (entry == nullptr)
        return;
    switch (code) {
    case 0: { // a few bytes of the record replaced, inserted or cut
        std::vector<std::uint8_t> data = entry->Data();
        const std::size_t at = data.empty() ? 0 : program.Byte() % (data.size() + 1);
        const std::size_t cut = std::min<std::size_t>(program.Byte() % 4, data.size() - at);
        const auto inserted = program.Take(program.Byte() % 4);
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + cut));
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(),
                    inserted.end());
        entry->SetData(data);
        break;
    }
    case 1:
        entry->SetName(PickName(program));
        break;
    case 2:
        entry->SetDefinition(PickDefinition(program));
        break;
    case 3:
        entry->SetData(program.Take(program.Byte() % 24));
        break;
    default:
        file.RemoveEntry(entry);
        break;
    }
}

bool KeysUnique(const Entries& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].name == entries[j].name &&
                entries[i].definition == entries[j].definition)
                return false;
    return true;
}

/// Changes one expected byte of the patch's first data change, so that it no longer holds
/// what the database does.
bool Spoil(BIN::Patch& patch) {
    for (auto& item : patch.Items)
        if (auto* change = std::get_if<BIN::EntryChange>(&item))
            for (auto& bytes : change->Data)
                if (!bytes.Before.empty()) {
                    bytes.Before[0] ^= 0x5A;
                    return true;
                }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::Program program(data, size);
    Entries base;
    for (std::uint8_t count = program.Byte() % 9; count > 0; --count) {
        const std::uint8_t pick = program.Byte();
        base.push_back({Names[pick % Names.size()], Definitions[(pick >> 4) % Definitions.size()],
                        program.Take(program.Byte() % 24)});
    }

    const std::size_t patchCount = 1 + program.Byte() % 3;
    std::vector<BIN::Patch> patches;
    std::vector<Entries> mods;
    bool spoiled = false;
    for (std::size_t i = 0; i < patchCount; ++i) {
        Database baseDatabase(base), mod(base);
        for (std::uint8_t edits = program.Byte() % 8; edits > 0; --edits)
            Edit(program, mod.file);
        BIN::Patch patch = BIN::Patch::Diff(baseDatabase.file, mod.file);
        if (program.Byte() % 4 == 0)
            spoiled = Spoil(patch) || spoiled;
        patches.push_back(std::move(patch));
        mods.push_back(mod.Held());
    }

    const std::uint8_t choice = program.Byte();
    BIN::ApplyOptions options;
    options.Prefer = static_cast<BIN::Preference>(choice % 3);
    options.DryRun = (choice & 4) != 0;

    Database target(base);
    const BIN::ApplyResult result = BIN::ApplyPatches(target.file, patches, options);
    MORVANE_FUZZ_CHECK(!(result.Applied && result.HasUnsettled()));
    MORVANE_FUZZ_CHECK(!(options.DryRun && result.Applied));
    if (!result.Applied)
        MORVANE_FUZZ_CHECK(target.Held() == base);
    for (const auto& conflict : result.Conflicts)
        for (const std::size_t index : conflict.Patches)
            MORVANE_FUZZ_CHECK(index < patches.size());

    // One patch that holds what the database does applies without a conflict and gives
    // the mod it was taken from.
    if (patchCount == 1 && !spoiled && !options.DryRun) {
        MORVANE_FUZZ_CHECK(result.Conflicts.empty());
        MORVANE_FUZZ_CHECK(result.Applied);
        MORVANE_FUZZ_CHECK(target.Held() == mods[0]);
    }
    // Where no two entries share a name and definition (so that the patch's keys name the
    // same entries before and after it), the patch applied again to the result finds every
    // change made already, and its reverse then gives the base back.
    if (patchCount == 1 && !spoiled && !options.DryRun && KeysUnique(base) && KeysUnique(mods[0])) {
        const BIN::ApplyResult again = BIN::ApplyPatches(target.file, patches, options);
        MORVANE_FUZZ_CHECK(again.Conflicts.empty());
        MORVANE_FUZZ_CHECK(again.Changed + again.Added + again.Removed + again.Moved == 0);
        MORVANE_FUZZ_CHECK(target.Held() == mods[0]);
        // Taken back, it gives the base again, unless it moved entries (a move stays).
        const bool moves = std::any_of(
            patches[0].Items.begin(), patches[0].Items.end(), [](const BIN::PatchItem& item) {
                const auto* change = std::get_if<BIN::EntryChange>(&item);
                return change && change->Move;
            });
        const std::array<BIN::Patch, 1> back = {patches[0].Reversed()};
        const BIN::ApplyResult reverted = BIN::ApplyPatches(target.file, back, options);
        MORVANE_FUZZ_CHECK(reverted.Conflicts.empty());
        if (!moves)
            MORVANE_FUZZ_CHECK(target.Held() == base);
    }
    // The same patch given twice: identical changes count once, so where it applies it
    // gives the mod; where it does not (a new name or definition clashes with every other
    // change of another patch to that entry, even an identical one) nothing changed.
    if (patchCount == 1 && !spoiled) {
        Database twice(base);
        const std::array<BIN::Patch, 2> same = {patches[0], patches[0]};
        const BIN::ApplyResult again = BIN::ApplyPatches(twice.file, same);
        MORVANE_FUZZ_CHECK(again.Applied == again.Conflicts.empty());
        MORVANE_FUZZ_CHECK(twice.Held() == (again.Applied ? mods[0] : base));
    }
    return 0;
}
