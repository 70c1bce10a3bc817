// The definitions view: the entries of a database a page at a time, search, one entry's
// bytes, and saving an edit or applying patches through the patch merge under the save lock.

#include "Commands.h"
#include "Database.h"
#include "FileLock.h"
#include "ImportMerge.h"
#include "PatchReport.h"
#include "Routes.h"

#include <Morvane/BIN/Patch.h>
#include <Morvane/PatchFile/PatchFile.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace Morvane::Tool::Serve {

namespace fs = std::filesystem;

/// A loaded database with each entry's name and definition in lower case, for the search.
struct DatabaseIndex {
    std::unique_ptr<LoadedDatabase> database;
    // Both lists run parallel to the database's entries: position i in each belongs to Entries(i),
    // and the routes rely on that when they turn a match back into an entry.
    std::vector<std::string> names;
    std::vector<std::string> definitions;
};

namespace {

// The bound given to CountParam for the "limit" of one page of entries.
constexpr std::size_t kMostPerPage = 5000;
// The shortest run of printable bytes shown as text beside the hexadecimal.
constexpr std::size_t kShortestRun = 4;

// Works byte by byte and keeps the length. The cast matters because tolower is undefined for
// negative values, which a plain char may hold.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The two files that make up one database. They are loaded, locked and saved together.
struct Pair {
    fs::path names;
    fs::path defs;
};

// Both names are resolved before anything is loaded, so a request with one bad name fails early.
Pair PairOf(const ServeContext& context, const std::string& names, const std::string& defs) {
    return {context.workspace.Existing(names), context.workspace.Existing(defs)};
}

// Cached under both paths, as the index depends on the two files. The lower-case copies are made
// once here, so a search need not convert every entry again.
FileCache<DatabaseIndex>::Held Indexed(ServeContext& context, const Pair& pair) {
    return context.databases.Get({pair.names, pair.defs}, [&pair] {
        auto index = std::make_unique<DatabaseIndex>();
        // Held by pointer, next to copies of the texts. The save and patch routes load with the
        // same last two arguments but do so afresh, without this cache.
        index->database = std::make_unique<LoadedDatabase>(pair.names, pair.defs, 0, true);
        const auto& defs = index->database->Defs();
        index->names.reserve(static_cast<std::size_t>(defs.EntryCount()));
        for (std::int32_t i = 0; i < defs.EntryCount(); ++i) {
            index->names.push_back(Lower(defs.Entries(i)->Name()));
            index->definitions.push_back(Lower(defs.Entries(i)->Definition()));
        }
        return index;
    });
}

// Whether entry `i` matches the search `needle` in `field`: a part of its name or
// definition (letter case ignored) or its name's enumeration value (decimal or 0x hex).
class EntryFilter {
public:
    // Does all checking up front, so that a bad field or number is refused even when the database
    // has no entries, and Matches has no failure of its own to report.
    EntryFilter(const std::string& field, const std::string& search) : m_Field(field) {
        if (field != "name" && field != "definition" && field != "enum")
            throw BadRequest("'field' must be name, definition or enum");
        m_Needle = Lower(search);
        if (field == "enum" && !search.empty()) {
            // Needs more than two characters, so a bare "0x" is read as decimal, stops at the 'x'
            // and is refused. Setting bit 0x20 lets "0X" count as well.
            const bool hex = search.size() > 2 && search[0] == '0' && (search[1] | 0x20) == 'x';
            const char* start = search.data() + (hex ? 2 : 0);
            const char* end = search.data() + search.size();
            std::uint32_t value = 0;
            // from_chars takes neither prefix, blanks nor sign here: "0x1F" is parsed from the '1'
            // and gives 31. Comparing the end pointer catches trailing text such as "12ab", and a
            // value above 4294967295 comes back as an error.
            const auto parsed = std::from_chars(start, end, value, hex ? 16 : 10);
            if (parsed.ec != std::errc() || parsed.ptr != end)
                throw BadRequest("an enumeration value is a number, decimal or 0x hexadecimal");
            m_Enum = value;
        }
    }

    // The order matters: an empty search matches everything whatever the field, and past the
    // number test the field can only be name or definition.
    bool Matches(const DatabaseIndex& index, std::size_t i) const {
        if (m_Needle.empty())
            return true;
        // Tests whether a number was given, not its value, so a search for 0 works.
        if (m_Enum)
            return index.database->Defs().Entries(static_cast<std::int32_t>(i))->NameEnum() ==
                   *m_Enum;
        const auto& text = m_Field == "name" ? index.names[i] : index.definitions[i];
        return text.find(m_Needle) != std::string::npos;
    }

private:
    std::string m_Field;
    std::string m_Needle;
    std::optional<std::uint32_t> m_Enum;
};

std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        // The high half goes first: 0xAF becomes "af". FromHex reads the digits back in the same
        // order.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a byte until the second arrives; -1 means none is waiting.
    int high = -1;
    for (const char c : text) {
        // White space may stand anywhere, even between the two digits of a byte: "4 1" still gives
        // 0x41.
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        // Letters of either case map to 10 to 15: 'F' is folded to 'f', 5 past 'a', which makes
        // 15. Anything else becomes -1 and is refused.
        const int digit = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c)) ? (c | 0x20) - 'a' + 10
                                                                         : -1;
        if (digit < 0)
            throw BadRequest(std::string("'data' holds '") + c +
                             "', which is no hexadecimal digit");
        if (high < 0) {
            high = digit;
        } else {
            // For "2f" this is 2 * 16 + 15 = 47.
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // An odd number of digits is refused instead of padded. Empty text passes and gives no bytes.
    if (high >= 0)
        throw BadRequest("'data' ends in half a byte");
    return bytes;
}

// The runs of printable characters in `data`, as the text beside the hexadecimal shows them.
Json TextRuns(std::span<const std::uint8_t> data) {
    Json runs = Json::array();
    std::size_t start = 0;
    // Goes one step past the last byte, so that a run reaching the end of the data is closed like
    // any other.
    for (std::size_t i = 0; i <= data.size(); ++i) {
        // Printable means ASCII from the space to '~'. The texts are thus valid UTF-8, which the
        // JSON output requires.
        if (i < data.size() && data[i] >= 0x20 && data[i] < 0x7F)
            continue;
        // For the bytes 00 41 42 43 44 00 the run starts at 1 and is closed at 5; its length 4 is
        // just enough, giving offset 1 and "ABCD". The start is never past i, so the unsigned
        // difference cannot wrap.
        if (i - start >= kShortestRun)
            runs.push_back(
                Json{{"offset", start},
                     {"text", std::string(data.begin() + static_cast<std::ptrdiff_t>(start),
                                          data.begin() + static_cast<std::ptrdiff_t>(i))}});
        start = i + 1;
    }
    return runs;
}

// A missing or null field means no preference. A value of another type is turned into empty text
// and refused with the unknown words, so ParsePreference sees only the three accepted ones.
BIN::Preference Prefer(const Json& body) {
    const auto found = body.find("prefer");
    if (found == body.end() || found->is_null())
        return BIN::Preference::None;
    const std::string text = found->is_string() ? found->get<std::string>() : "";
    if (text != "none" && text != "first" && text != "last")
        throw BadRequest("'prefer' must be none, first or last");
    return ParsePreference(text);
}

// The outcome of a merge as the page shows it: the counts, the conflicts and the files
// written (none for a dry run, an unsettled conflict or a merge that changes nothing).
Json Outcome(const BIN::ApplyResult& result, const PatchNames& names, bool dryRun, bool saved,
             const std::vector<std::string>& files) {
    Json conflicts = Json::array();
    for (const auto& conflict : result.Conflicts)
        conflicts.push_back(ConflictJson(conflict, names));
    // "written" follows `saved`, not the merge result: the files are named only if the caller
    // decided to save them.
    return Json{{"isDryRun", dryRun},
                {"isUnsettled", result.HasUnsettled()},
                {"changesAnything", ChangesAnything(result)},
                {"summary", Summary(result)},
                {"alreadyApplied", result.AlreadyApplied},
                {"conflicts", std::move(conflicts)},
                {"written", saved ? Json(files) : Json::array()}};
}

// Runs the merge and puts the file's name in front of the two kinds of error it translates. They
// are caught one by one because their shared base, logic_error, would take in others that should
// pass unchanged.
template <class Apply> BIN::ApplyResult Applying(const fs::path& defs, Apply apply) {
    try {
        return apply();
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(defs.filename().string() + ": cannot apply: " + error.what());
    } catch (const std::length_error& error) {
        throw std::runtime_error(defs.filename().string() + ": cannot apply: " + error.what());
    }
}

} // namespace

// Makes the lookup of the routes ahead of a request and drops the result. The paths are used as
// given, without the resolving that PairOf does.
void PreloadDatabase(ServeContext& context, const fs::path& names, const fs::path& defs) {
    Indexed(context, Pair{names, defs});
}

// The handlers keep a reference to `context`, which must therefore outlive the server.
void AddDefsRoutes(httplib::Server& server, ServeContext& context) {
    GetJson(server, "/api/defs", context, [&context](const httplib::Request& request) {
        const Pair pair = PairOf(context, Param(request, "names"), Param(request, "defs"));
        const auto index = Indexed(context, pair);
        // Built before the scan, with the name as the default field. Without "q" the search is
        // empty and lists every entry.
        const EntryFilter filter(request.has_param("field") ? request.get_param_value("field")
                                                            : "name",
                                 request.has_param("q") ? request.get_param_value("q") : "");
        const std::size_t offset = CountParam(request, "offset", 0, SIZE_MAX);
        const std::size_t limit = CountParam(request, "limit", 100, kMostPerPage);
        const auto& defs = index->database->Defs();
        Json entries = Json::array();
        std::size_t matches = 0;
        for (std::size_t i = 0; i < index->names.size(); ++i) {
            if (!filter.Matches(*index, i))
                continue;
            // With offset 100 and limit 100 this keeps matches 100 to 199, counted from 0.
            // Counting goes on after the page is full, since "matchCount" is the total.
            if (matches >= offset && entries.size() < limit)
                entries.push_back(EntrySummaryJson(*defs.Entries(static_cast<std::int32_t>(i))));
            ++matches;
        }
        return Json{{"platform", PlatformName(defs)},
                    {"entryCount", defs.EntryCount()},
                    {"matchCount", matches},
                    {"offset", offset},
                    {"entries", std::move(entries)}};
    });

    GetJson(server, "/api/defs/entry", context, [&context](const httplib::Request& request) {
        const Pair pair = PairOf(context, Param(request, "names"), Param(request, "defs"));
        const auto index = Indexed(context, pair);
        const auto& defs = index->database->Defs();
        // The bound keeps the later cast to a signed 32-bit index exact; the database's own count
        // is checked next.
        const std::size_t at = CountParam(request, "index", 0, static_cast<std::size_t>(INT32_MAX));
        if (at >= static_cast<std::size_t>(defs.EntryCount()))
            throw NotFound("no entry " + std::to_string(at) + " in the database");
        const auto entry = defs.Entries(static_cast<std::int32_t>(at));
        // Which of the entries with its name and definition it is, in list order: what a
        // save names it by, as an export does.
        std::uint32_t occurrence = 0;
        // Compares the lower-case names first as a cheap sieve, then the exact texts, since
        // entries differing only in letter case are different keys. With entries A, B, A the one
        // at index 2 gets occurrence 1.
        for (std::size_t i = 0; i < at; ++i)
            if (index->names[i] == index->names[at] &&
                defs.Entries(static_cast<std::int32_t>(i))->Name() == entry->Name() &&
                defs.Entries(static_cast<std::int32_t>(i))->Definition() == entry->Definition())
                ++occurrence;
        Json json = EntrySummaryJson(*entry);
        json["occurrence"] = occurrence;
        // The page sends this back when it saves, which is how the import tells whether the entry
        // is still the one that was shown.
        json["fingerprint"] = EntryFingerprint(entry->Name(), entry->Definition(), DataOf(*entry));
        json["data"] = Hex(DataOf(*entry));
        json["textRuns"] = TextRuns(DataOf(*entry));
        return json;
    });

    // An edit of one entry, merged as an import of it: the page sends the entry as it
    // showed it (its key and fingerprint) with the new bytes, name and definition; a change
    // made on disk meanwhile to other bytes merges, one to the same entry is a conflict.
    PostJson(server, "/api/defs/save", context,
             [&context](const httplib::Request&, const Json& body) {
                 const Pair pair = PairOf(context, Text(body, "names"), Text(body, "defs"));
                 const bool dryRun = Flag(body, "dryRun");
                 const BIN::Preference prefer = Prefer(body);
                 // Must be held before the database is loaded and until it is saved; otherwise
                 // another save could slip in between and be overwritten by this one.
                 const auto lock = LockUnlessDryRun({pair.names, pair.defs}, dryRun, false);
                 // Loaded fresh under the lock, so the edit is merged into what is on disk now and
                 // not into a cached copy.
                 LoadedDatabase database(pair.names, pair.defs, 0, true);
                 const auto found = body.find("occurrence");
                 // Negative numbers, fractions and text all fail the type test. The range test
                 // then makes the narrowing to 32 bits exact.
                 if (found == body.end() || !found->is_number_unsigned() ||
                     found->get<std::uint64_t>() > UINT32_MAX)
                     throw BadRequest("'occurrence' must be a count from 0");
                 const auto occurrence = found->get<std::uint32_t>();
                 // The entry as the page saw it: its key of name, definition and occurrence, with
                 // the fingerprint it was sent.
                 const std::vector<ExportedEntry> shown{
                     {BIN::EntryKey{Text(body, "name"), Text(body, "definition"), occurrence},
                      Text(body, "fingerprint")}};
                 // The new bytes are decoded here, so bad hexadecimal is refused before any
                 // merging. Empty data is accepted as an entry without bytes.
                 const std::vector<ImportedEntry> edited{{0, Text(body, "newName"),
                                                          Text(body, "newDefinition"),
                                                          FromHex(Text(body, "data"))}};
                 ImportPlan plan = PlanImport(database.Defs(), shown, edited, prefer);
                 // Conflicts can arise twice, in planning the import and in applying it. One left
                 // open by the planning makes the next step run as a dry run, even if the page
                 // asked for a save.
                 const bool unsettledBefore =
                     std::any_of(plan.Conflicts.begin(), plan.Conflicts.end(),
                                 [](const BIN::Conflict& conflict) { return !conflict.Settled; });
                 BIN::ApplyResult result = Applying(pair.defs, [&] {
                     return BIN::ApplyPatches(database.Defs(), std::vector{plan.Changes},
                                              BIN::ApplyOptions{prefer, dryRun || unsettledBefore});
                 });
                 // Planning conflicts are put in front of those of the merge. This has to happen
                 // before the decision to save and the outcome, which both read the combined
                 // result.
                 result.Conflicts.insert(result.Conflicts.begin(), plan.Conflicts.begin(),
                                         plan.Conflicts.end());
                 result.AlreadyApplied += plan.AlreadyApplied;
                 // Saves only a real run that was applied, has nothing left to settle and changes
                 // something, so an edit equal to what is on disk leaves the files alone.
                 const bool save =
                     !dryRun && result.Applied && !result.HasUnsettled() && ChangesAnything(result);
                 if (save)
                     database.Save();
                 return Outcome(result, PatchNames({"the workbench's edit"}), dryRun, save,
                                {context.workspace.Relative(pair.defs),
                                 context.workspace.Relative(pair.names)});
             });

    // Patch files of the workspace applied (or reverted) together, as defs patch does.
    PostJson(
        server, "/api/defs/patch", context, [&context](const httplib::Request&, const Json& body) {
            const Pair pair = PairOf(context, Text(body, "names"), Text(body, "defs"));
            const bool dryRun = Flag(body, "dryRun");
            const auto found = body.find("patches");
            if (found == body.end() || !found->is_array() || found->empty())
                throw BadRequest("'patches' must name at least one patch file");
            // The first two lists are filled in step: `files` holds the resolved paths to load
            // from, `shown` the names as the page sent them, for the report.
            std::vector<fs::path> files;
            std::vector<fs::path> shown; // as the page names them
            std::vector<BIN::Patch> patches;
            for (const auto& item : *found) {
                if (!item.is_string())
                    throw BadRequest("'patches' must be an array of strings");
                files.push_back(context.workspace.Existing(item.get<std::string>()));
                shown.push_back(item.get<std::string>());
            }
            const auto lock = LockUnlessDryRun({pair.names, pair.defs}, dryRun, false);
            LoadedDatabase database(pair.names, pair.defs, 0, true);
            // All patches are loaded, and reversed if asked, before the first is applied, so one
            // bad file stops the request with the database unchanged.
            for (const auto& file : files) {
                patches.push_back(PatchFile::Load(file));
                if (Flag(body, "revert")) {
                    try {
                        // A patch that cannot be reversed is reported under its own file name,
                        // since several may be given at once.
                        patches.back() = patches.back().Reversed();
                    } catch (const std::invalid_argument& error) {
                        throw std::runtime_error(file.filename().string() + ": " + error.what());
                    }
                }
            }
            // The patches go into a single merge and not one after another, so they are weighed
            // against each other as well as against the database.
            const BIN::ApplyResult result = Applying(pair.defs, [&] {
                return BIN::ApplyPatches(database.Defs(), patches,
                                         BIN::ApplyOptions{Prefer(body), dryRun});
            });
            // No conflicts are added after the merge here, unlike in the save route, so the result
            // is judged as ApplyPatches left it.
            const bool save = !dryRun && result.Applied && ChangesAnything(result);
            if (save)
                database.Save();
            return Outcome(
                result, PatchNames(shown), dryRun, save,
                {context.workspace.Relative(pair.defs), context.workspace.Relative(pair.names)});
        });
}

} // namespace Morvane::Tool::Serve
