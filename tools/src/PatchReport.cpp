/*
 * Turns the outcome of a merge of patches into text and JSON. A conflict refers to patches by
 * index, and PatchNames holds the file paths that those indexes select, so its list must be in the
 * same order as the patches of the merge. PrintConflicts builds one table row for each conflict
 * out of the small cell functions, while ConflictJson keeps the same facts as separate values;
 * both show bytes through HexBytes. The counts in ApplyResult feed Summary and ChangesAnything,
 * and RefuseUnsettled turns conflicts that are left over into an exception.
 */
#include "PatchReport.h"

#include <ostream>
#include <stdexcept>

namespace Morvane::Tool {

namespace fs = std::filesystem;

namespace {

/// The entry as a modder names it: its name ("(no name)" for none), and which of several
/// entries of that name and definition it is when not the first.
std::string EntryCell(const BIN::EntryKey& key) {
    std::string cell = key.Name.empty() ? "(no name)" : key.Name;
    // Occurrence counts from 0, so the second entry of a name has Occurrence 1 and reads "name
    // #2".
    if (key.Occurrence > 0)
        cell += " #" + std::to_string(key.Occurrence + 1);
    return cell;
}

/// "4-8" for bytes 4 to 8, "at 10" for an insertion, "" for a whole entry.
std::string RangeCell(const std::optional<BIN::ByteRange>& range) {
    if (!range)
        return "";
    if (range->Length == 0)
        return "at " + std::to_string(range->Offset);
    // The end is inclusive, hence the minus one: offset 4 and length 5 give "4-8". Length 0 has
    // already returned, so the end never falls before the offset. The sum is made in 64 bits, so
    // that a narrower offset and length cannot wrap.
    return std::to_string(range->Offset) + "-" +
           std::to_string(std::uint64_t{range->Offset} + range->Length - 1);
}

// Settlement words these kinds as a choice between the database and the patches, and the remaining
// kinds as a choice among patches. A new kind that involves the database has to be listed here to
// be worded that way.
bool AgainstDatabase(BIN::ConflictKind kind) {
    return kind == BIN::ConflictKind::MissingEntry || kind == BIN::ConflictKind::DataMismatch ||
           kind == BIN::ConflictKind::RemovedEntryChanged;
}

std::string SideName(const BIN::ConflictSide& side, const PatchNames& names) {
    // A side without a patch index is the database's own. The test is on the optional, not on the
    // index, so patch 0 still counts as a patch.
    return side.Patch ? names.Name(*side.Patch) : "database";
}

/// "before 30 31; database 41 42; mod.json 43".
std::string ValuesCell(const BIN::Conflict& conflict, const PatchNames& names) {
    std::string text;
    if (conflict.Before)
        text = "before " + HexBytes(*conflict.Before);
    // The separator depends on the text so far, so without "before" bytes the cell starts directly
    // with the first side.
    for (const auto& side : conflict.Sides)
        text += (text.empty() ? "" : "; ") + SideName(side, names) + " " + HexBytes(side.Bytes);
    return text;
}

Json BytesJson(const std::vector<std::uint8_t>& bytes) {
    // The hex text is shortened for more than 16 bytes, so the length is given separately as the
    // true count.
    return Json{{"hex", HexBytes(bytes)}, {"length", bytes.size()}};
}

} // namespace

std::string Summary(const BIN::ApplyResult& result) {
    return std::to_string(result.Changed) + " changed, " + std::to_string(result.Added) +
           " added, " + std::to_string(result.Removed) + " removed, " +
           std::to_string(result.Moved) + " moved";
}

std::string PatchNames::List(const std::vector<std::size_t>& patches) const {
    std::string text;
    for (const std::size_t patch : patches)
        text += (text.empty() ? "" : ", ") + Name(patch);
    return text;
}

// Gives whole paths where List gives file names only, so patches of the same name in different
// folders can still be told apart in JSON. Each index must be below the number of files; it is not
// checked.
Json PatchNames::Array(const std::vector<std::size_t>& patches) const {
    Json list = Json::array();
    for (const std::size_t patch : patches)
        list.push_back(m_Files[patch].string());
    return list;
}

Json PatchNames::All() const {
    Json list = Json::array();
    for (const auto& file : m_Files)
        list.push_back(file.string());
    return list;
}

std::string PatchNames::Settlement(const BIN::Conflict& conflict) const {
    if (!conflict.Settled)
        return "";
    // Here an empty Kept means that the database won. With only patch a.json involved, the text is
    // "kept the database, dropped a.json" or "applied a.json anyway".
    if (AgainstDatabase(conflict.Kind))
        return conflict.Kept.empty() ? "kept the database, dropped " + List(conflict.Dropped)
                                     : "applied " + List(conflict.Kept) + " anyway";
    if (conflict.Kept.empty())
        return "dropped " + List(conflict.Dropped);
    std::string text = "kept " + List(conflict.Kept);
    if (!conflict.Dropped.empty())
        text += "; dropped " + List(conflict.Dropped);
    return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    // Up to 16 bytes in full; of a longer run the first 8 and the last 4.
    constexpr std::size_t kFull = 16, kHead = 8, kTail = 4;
    if (bytes.empty())
        return "(none)";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Covers the half-open range from `from` up to but not including `to`: the bytes 0A and FF
    // give "0A FF", with no space at either end.
    const auto hex = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from)
                text += ' ';
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 0xF];
        }
        return text;
    };
    if (bytes.size() <= kFull)
        return hex(0, bytes.size());
    // A run of 20 bytes shows bytes 0 to 7, then 16 to 19, then "(20 bytes)". The two parts cannot
    // overlap, because at least 17 bytes get here and only 12 are shown.
    return hex(0, kHead) + " ... " + hex(bytes.size() - kTail, bytes.size()) + " (" +
           std::to_string(bytes.size()) + " bytes)";
}

Json ConflictJson(const BIN::Conflict& conflict, const PatchNames& names) {
    Json sides = Json::array();
    for (const auto& side : conflict.Sides) {
        Json json = BytesJson(side.Bytes);
        // Going through Array with a single index gives the same path text as in "patches", so a
        // reader can match the two. Null stands for the database.
        json["patch"] = side.Patch ? Json(names.Array({*side.Patch})[0]) : Json(nullptr);
        sides.push_back(std::move(json));
    }
    return Json{{"kind", BIN::ConflictKindName(conflict.Kind)},
                {"entry", Json{{"name", conflict.Entry.Name},
                               {"definition", conflict.Entry.Definition},
                               {"occurrence", conflict.Entry.Occurrence}}},
                {"range", conflict.Range ? Json{{"offset", conflict.Range->Offset},
                                                {"length", conflict.Range->Length}}
                                         : Json(nullptr)},
                {"patches", names.Array(conflict.Patches)},
                {"what", conflict.What},
                {"before", conflict.Before ? BytesJson(*conflict.Before) : Json(nullptr)},
                {"sides", std::move(sides)},
                {"isSettled", conflict.Settled},
                {"kept", names.Array(conflict.Kept)},
                {"dropped", names.Array(conflict.Dropped)}};
}

void PrintConflicts(std::ostream& out, const std::vector<BIN::Conflict>& conflicts,
                    const PatchNames& names, bool settled) {
    std::vector<Table::Column> columns{{"entry"},   {"definition"}, {"bytes", Table::Align::Right},
                                       {"patches"}, {"conflict"},   {"values"}};
    // This column and the last cell of each row below depend on the same flag, which keeps the
    // rows as wide as the header.
    if (settled)
        columns.push_back({"settled"});
    Table table(columns);
    for (const auto& conflict : conflicts) {
        std::vector<std::string> row{EntryCell(conflict.Entry),
                                     conflict.Entry.Definition,
                                     RangeCell(conflict.Range),
                                     names.List(conflict.Patches),
                                     conflict.What,
                                     ValuesCell(conflict, names)};
        if (settled)
            row.push_back(names.Settlement(conflict));
        table.Add(std::move(row));
    }
    table.Print(out);
}

bool ChangesAnything(const BIN::ApplyResult& result) {
    return result.Changed + result.Added + result.Removed + result.Moved > 0;
}

void RefuseUnsettled(const BIN::ApplyResult& result, const fs::path& file,
                     const std::string& settle) {
    std::size_t left = 0;
    // Settled conflicts stay in the list, so its size alone does not tell whether anything is
    // left.
    for (const auto& conflict : result.Conflicts)
        left += conflict.Settled ? 0 : 1;
    if (left > 0)
        throw std::runtime_error(file.string() + ": " + Count(left, "conflict") +
                                 " left, nothing was changed (settle them with " + settle + ")");
}

// "first" and "last" are the words that AddPreferOption lets through. Other text, including the
// empty string of an option that was not given, means no preference and raises no error here.
BIN::Preference ParsePreference(const std::string& text) {
    if (text == "first")
        return BIN::Preference::First;
    if (text == "last")
        return BIN::Preference::Last;
    return BIN::Preference::None;
}

} // namespace Morvane::Tool
