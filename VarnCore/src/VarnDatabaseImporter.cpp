#include "varn/core/VarnDatabaseImporter.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/DictationStore.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/core/SnippetsFile.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/LineReader.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::uint64_t kFNVOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFNVPrime = 1099511628211ULL;

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = kFNVOffsetBasis;
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFNVPrime;
    }
    return hash;
}

// The ts as the shortest decimal that reads back as the same double, with no exponent from
// 0.0001 up to beyond 10^15 and always a digit after the point ("1700000000.0", "0.5").
std::string timestampText(Timestamp ts) {
    return text::shortestDecimal(ts);
}

// Two entries with the same ts and raw are one dictation, whatever else they carry.
std::string contentKey(const DictationStore::Entry& entry) {
    const std::uint64_t hash = fnv1a64(timestampText(entry.ts) + "|" + entry.raw);
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(digits, 16);
}

// Compact, keys sorted, slashes escaped.
std::string metaJSON(const DictationStore::Entry& entry) {
    Json meta = Json::object();
    meta["raw"] = entry.raw;
    meta["status"] = entry.status;
    if (entry.app) meta["app"] = *entry.app;
    if (entry.mode) meta["mode"] = *entry.mode;
    if (entry.stt) meta["stt"] = *entry.stt;
    if (entry.recording) meta["recording"] = *entry.recording;
    return json::dump(meta, json::Layout::compact, json::Slashes::escaped);
}

VarnDatabase::Item dictationItem(const DictationStore::Entry& entry) {
    VarnDatabase::Item item;
    item.id = "dictation-" + contentKey(entry);
    item.kind = "dictation";
    item.created = entry.ts;
    item.updated = entry.ts;
    item.body = entry.text;
    item.meta = metaJSON(entry);
    return item;
}

}  // namespace

VarnDatabaseImporter::Result VarnDatabaseImporter::importDictations(
    const std::filesystem::path& file, VarnDatabase& store) {
    // Read first, in bounded pieces: only the items are kept, so neither a long log nor a
    // hostile file (one endless line, a sparse giant) can hold the memory of the whole file.
    std::vector<VarnDatabase::Item> items;
    std::int64_t unreadable = 0;
    try {
        files::LineReader lines(file);
        // Only the line feed cuts: a carriage return before it stays in the piece, where the
        // JSON reader takes it as white space.
        while (const std::optional<files::LineReader::Line> line = lines.next()) {
            if (line->text.empty() && !line->overlong) continue;
            const std::optional<DictationStore::Entry> entry =
                line->overlong ? std::nullopt : DictationStore::Entry::decode(line->text);
            if (!entry) {
                ++unreadable;
                continue;
            }
            items.push_back(dictationItem(*entry));
        }
    } catch (const std::exception&) {
        return {};
    }
    return store.transaction([&] {
        Result result{.unreadable = unreadable};
        for (const VarnDatabase::Item& item : items) {
            if (store.insertIfMissing(item)) {
                ++result.imported;
            } else {
                ++result.skipped;
            }
        }
        return result;
    });
}

VarnDatabaseImporter::Result VarnDatabaseImporter::importGlossary(const std::filesystem::path& file,
                                                                  VarnDatabase& store,
                                                                  Timestamp now) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    const LocalGlossaryData loaded = LocalGlossaryStore(file).load();
    const LocalGlossaryData stored = store.glossary();

    std::set<std::string> storedTerms;  // composed forms: equal as text means equal here
    for (const std::string& term : stored.terms)
        storedTerms.insert(text::nfc(term));

    return store.transaction([&] {
        Result result;
        for (const std::string& term : loaded.terms) {
            if (storedTerms.count(text::nfc(term)) != 0) {
                ++result.skipped;
                continue;
            }
            store.upsertGlossaryTerm(term, now);
            ++result.imported;
        }
        for (const LocalGlossaryData::Alias& alias : loaded.aliasList()) {
            const auto found = stored.aliases.find(alias.heard);
            if (found != stored.aliases.end() && text::nfcEqual(found->second, alias.fixed)) {
                ++result.skipped;
                continue;
            }
            store.upsertGlossaryAlias(alias.heard, alias.fixed, now);
            ++result.imported;
        }
        return result;
    });
}

VarnDatabaseImporter::Result VarnDatabaseImporter::importSnippets(const std::filesystem::path& file,
                                                                  VarnDatabase& store) {
    // A list file: read only when it is a regular file of bounded size.
    std::string bytes;
    try {
        bytes = files::readRegularFile(file);
    } catch (const std::exception&) {
        return {};
    }
    const std::optional<std::vector<SnippetsFile::Entry>> snippets =
        SnippetsFile::decode(bytes, SnippetsFile::Options::importer());
    if (!snippets) return {.unreadable = 1};

    std::map<std::string, double> storedUpdated;
    for (const VarnDatabase::Snippet& snippet : store.snippets())
        storedUpdated[snippet.id] = snippet.updated;

    return store.transaction([&] {
        Result result;
        for (const SnippetsFile::Entry& snippet : *snippets) {
            const auto found = storedUpdated.find(snippet.id);
            if (found != storedUpdated.end() && snippet.updated <= found->second) {
                ++result.skipped;  // the store wins a tie
                continue;
            }
            store.upsertSnippet(snippet.id, snippet.trigger, snippet.text, snippet.updated);
            ++result.imported;
        }
        return result;
    });
}

}  // namespace varn
