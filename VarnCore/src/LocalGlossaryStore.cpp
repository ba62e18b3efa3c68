/*
 * Keeps terms and heard-to-fixed aliases in one JSON file and decides which corrections are worth
 * learning. Edits go through lockedChange or replaceCycle, which hold the file lock while they
 * read the object from disk, change it and write it back whole, so keys that an edit leaves alone
 * survive it. load takes no file lock and may answer from a cache tied to the path and the file's
 * stamp, which writeObject clears. Learning runs from learn through learnStrength to applyLearned,
 * where a weak pair gains its alias only after enough sightings; unlearn takes the returned
 * records back.
 */
#include "varn/core/LocalGlossaryStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "LocalGlossaryFileRules.h"
#include "varn/core/StoreFileLock.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Log.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

using glossaryfile::AliasMap;
using glossaryfile::containsTerm;
using glossaryfile::dataOf;
using glossaryfile::kAliasesKey;
using glossaryfile::kTermsKey;
using glossaryfile::PendingCounts;
using glossaryfile::putAlias;
using glossaryfile::readAliases;
using glossaryfile::readPending;
using glossaryfile::readTerms;
using glossaryfile::storeAliases;
using glossaryfile::storePending;
using glossaryfile::storeTerms;
using glossaryfile::TermSet;

std::string trimmed(std::string_view text) {
    return std::string(text::trimWhitespace(text));
}

// applyLearned and unlearn both build their key here, so a record that is taken back finds the
// count it raised.
std::string pairKey(std::string_view heard, std::string_view canonical) {
    std::string key(heard);
    key += '\t';
    key += canonical;
    return key;
}

// A new pair starts at 0, so its first sighting reports 1. At the 64-bit maximum the count stands
// still, because signed overflow would be undefined.
void addSighting(PendingCounts& pending, const std::string& key, std::int64_t& count) {
    auto it = pending.find(key);
    if (it == pending.end()) it = pending.emplace(key, 0).first;
    if (it->second < std::numeric_limits<std::int64_t>::max()) ++it->second;
    count = it->second;
}

// Both the list and the queried word are lowercased or lowercase already and composed, so "Für"
// matches even when its umlaut is written with a combining mark.
bool isStopWord(std::string_view fixed) {
    static const std::set<std::string> stopWords = [] {
        std::set<std::string> words;
        for (const char* word : {"ich", "du", "wir", "der", "die", "das", "und", "oder", "aber",
                                 "bitte", "am", "um", "im", "in", "mit", "für", "auf"}) {
            words.insert(text::nfc(word));
        }
        return words;
    }();
    return stopWords.count(text::nfc(text::lowercased(fixed))) > 0;
}

// Scans the input and not the output, so replaced text is not matched again: "ck" to "k" turns
// "cck" into "ck". An empty search text would never move the position forward and loop forever.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        const std::size_t found = text.find(from, position);
        if (found == std::string_view::npos) break;
        out.append(text.substr(position, found - position));
        out.append(to);
        position = found + from.size();
    }
    out.append(text.substr(position));
    return out;
}

// Composing each character lets soundsAlike compare them with plain ==, whichever normalisation
// form the input had.
std::vector<std::string> composedCharacters(std::string_view text) {
    std::vector<std::string> characters = text::graphemes(text);
    for (std::string& character : characters)
        character = text::nfc(character);
    return characters;
}

bool allStringsValid(const LocalGlossaryData& data) {
    for (const std::string& term : data.terms) {
        if (!text::isValidUTF8(term)) return false;
    }
    for (const auto& [heard, fixed] : data.aliases) {
        if (!text::isValidUTF8(heard) || !text::isValidUTF8(fixed)) return false;
    }
    return true;
}

const char* describeSyncFailure(LocalGlossaryStore::SyncFailure::Code code) {
    switch (code) {
        case LocalGlossaryStore::SyncFailure::Code::readFailed:
            return "Glossar-Datei enthält kein JSON-Objekt";
        case LocalGlossaryStore::SyncFailure::Code::writeFailed:
            return "Glossar konnte nicht geschrieben werden";
    }
    return "";
}

}  // namespace

// --- Records ---

bool LocalGlossaryStore::Learned::operator==(const Learned& other) const {
    // Texts are equal by composed form, while the two flags must match exactly.
    return text::nfcEqual(heard, other.heard) && text::nfcEqual(canonical, other.canonical) &&
           aliasSet == other.aliasSet && addedTerm == other.addedTerm;
}

LocalGlossaryStore::SyncFailure::SyncFailure(Code code)
    : Error(describeSyncFailure(code)), code_(code) {}

// --- Store ---

LocalGlossaryStore::LocalGlossaryStore(std::optional<std::filesystem::path> url, Env& env)
    : fixedURL_(std::move(url)), env_(env) {}

LocalGlossaryStore& LocalGlossaryStore::shared() {
    static LocalGlossaryStore store;
    return store;
}

// Without a fixed path the location is worked out anew on each call. That is why methods here take
// it once and reuse it, and why a cache entry carries its own path.
std::filesystem::path LocalGlossaryStore::url() const {
    if (fixedURL_) return *fixedURL_;
    return VarnHome::url() / "data" / "glossary.json";
}

// Blanks at the edges make a term invalid instead of being cut, so callers trim first. Length
// counts visible characters and not bytes: "Müller" is 6 in either normalisation form.
bool LocalGlossaryStore::validTerm(std::string_view term) {
    if (term.empty() || !text::isValidUTF8(term)) return false;
    if (text::trimBlanks(term).size() != term.size()) return false;
    // A line break always begins a character (CR LF is one character that begins with CR),
    // so no character begins with one exactly when the text holds none.
    for (const char32_t scalar : text::toScalars(term)) {
        if (text::isNewline(scalar)) return false;
    }
    return text::graphemeCount(term) <= maxTermLength;
}

// Lowercases and joins the words with single spaces, so "  Neue   Mitte " becomes "neue mitte".
// Text of whitespace alone gives an empty key, which validTerm then refuses.
std::string LocalGlossaryStore::heardKey(std::string_view heard) {
    std::string key;
    for (const std::string& word : text::whitespaceCharacterWords(text::lowercased(heard))) {
        if (!key.empty()) key += ' ';
        key += word;
    }
    return key;
}

LocalGlossaryData LocalGlossaryStore::load() const {
    const auto path = url();
    const auto first = files::stamp(path);
    {
        // The mutex covers the lookup and, later, the store, but not the file read between them.
        // Two threads may therefore both read the file, yet neither waits for the other's disk
        // access.
        std::lock_guard lock(cacheMutex_);
        if (cache_ && cache_->path == path && cache_->stamp == first) return cache_->data;
    }
    LocalGlossaryData result;
    // With no stamp the read is skipped and the result stays empty; that empty glossary is cached
    // like any other, until a stamp appears.
    if (first) {
        try {
            const auto object = json::parse(env_.fileSystem().readRegularFile(path));
            if (object && object->is_object()) result = dataOf(*object);
        } catch (const Error&) {
            // An unreadable file reads as an empty glossary.
        }
    }
    // A file replaced while it was read gives this call one consistent version, but only a
    // version whose stamp held still may answer later calls.
    if (files::stamp(path) == first) {
        std::lock_guard lock(cacheMutex_);
        cache_ = CacheEntry{path, first, result};
    }
    return result;
}

// Makes the next load read the file again even if its stamp looks unchanged.
void LocalGlossaryStore::resetCache() const {
    std::lock_guard lock(cacheMutex_);
    cache_.reset();
}

// A missing file counts as an empty object in both readings, so the first edit can create it.
// Other file errors, text that is not JSON and JSON that is no object give nothing when lenient
// and an exception when strict.
std::optional<Json> LocalGlossaryStore::readObject(const std::filesystem::path& path,
                                                   Reading reading) const {
    std::string content;
    try {
        content = env_.fileSystem().readRegularFile(path);
    } catch (const FileError& error) {
        if (error.isNotFound()) return Json::object();
        if (reading == Reading::strict) throw;
        return std::nullopt;
    }
    auto object = json::parse(content);
    if (!object) {
        if (reading == Reading::strict) {
            throw JsonError("The data couldn’t be read because it isn’t in the correct format.");
        }
        return std::nullopt;
    }
    if (!object->is_object()) {
        if (reading == Reading::strict) throw SyncFailure(SyncFailure::Code::readFailed);
        return std::nullopt;
    }
    return object;
}

// Tells whether the new content is in place, which is not the same as every step having succeeded.
// Callers hold the file lock, so the stamps compared below are not disturbed by another holder of
// it.
bool LocalGlossaryStore::writeObject(const std::filesystem::path& path, const Json& object) {
    std::string bytes;
    try {
        // The bytes are complete before the disk is touched, so a failed serialisation leaves the
        // old file as it was.
        bytes = json::dump(object, json::Layout::pretty);
    } catch (const std::exception& error) {
        log::line(std::string("Varn: Glossar nicht geschrieben: ") + error.what());
        return false;
    }
    const auto before = files::stamp(path);
    bool written = true;
    try {
        files::AtomicWriteOptions options;
        options.mode = files::kPrivateFileMode;
        env_.fileSystem().writeAtomically(path, bytes, options);
    } catch (const FileError&) {
        // The folder is synchronised after the rename; when only that failed, the new file is
        // already in place (a rename always brings another inode, since the old file still
        // existed while the temporary one was created).
        const auto after = files::stamp(path);
        // If there was no file before, its presence now is proof enough. Otherwise inode 10 before
        // and 11 after means the rename happened, while 10 and 10 on the same device means the old
        // file is still there.
        written =
            after && (!before || after->inode != before->inode || after->device != before->device);
    }
    // Runs after a failed write too; the worst that costs is one more read.
    resetCache();
    return written;
}

// The callback returns false to say there is nothing to write, and the file then stays untouched.
// A false result thus covers no change, no lock, an unreadable file and a failed write alike. The
// lock lives until this method returns, so no other holder can edit between the read and the
// write.
bool LocalGlossaryStore::lockedChange(const std::function<bool(Json&)>& change) {
    const auto path = url();
    std::optional<files::FileLock> lock;
    try {
        lock.emplace(StoreFileLock::acquire(path));
    } catch (const Error&) {
        return false;
    }
    // A file that exists but does not hold a readable JSON object is left as it is: writing
    // over it would lose whatever the user or another version kept in it.
    auto object = readObject(path, Reading::lenient);
    if (!object) return false;
    if (!change(*object)) return false;
    return writeObject(path, *object);
}

// --- Editing ---

bool LocalGlossaryStore::addTerm(std::string_view term) {
    const std::string candidate = trimmed(term);
    if (!validTerm(candidate)) return false;
    return lockedChange([&](Json& object) {
        auto terms = readTerms(object);
        // A duplicate and a full list both end without a write.
        if (containsTerm(terms, candidate) || terms.size() >= maxTerms) return false;
        terms.push_back(candidate);
        storeTerms(object, terms);
        return true;
    });
}

bool LocalGlossaryStore::removeTerm(std::string_view term) {
    return lockedChange([&](Json& object) {
        auto terms = readTerms(object);
        const auto it = std::find_if(terms.begin(), terms.end(),
                                     [&](const std::string& t) { return text::nfcEqual(t, term); });
        if (it == terms.end()) return false;
        // The copy is needed because erase invalidates the iterator, and the alias filter below
        // still compares against the removed text.
        const std::string removed = *it;
        terms.erase(it);
        storeTerms(object, terms);
        auto aliases = readAliases(object);
        // Aliases that lead to the removed term go with it, so none keeps producing a word the
        // user has taken out.
        std::erase_if(aliases,
                      [&](const auto& entry) { return text::nfcEqual(entry.second, removed); });
        storeAliases(object, aliases);
        return true;
    });
}

bool LocalGlossaryStore::setAlias(std::string_view heard, std::string_view fixed) {
    const std::string key = heardKey(heard);
    const std::string value = trimmed(fixed);
    // The key is lowercase but the value keeps its case, so "berlin" to "Berlin" is accepted and
    // "berlin" to "berlin" is refused.
    if (!validTerm(key) || !validTerm(value) || text::nfcEqual(key, value)) return false;
    return lockedChange([&](Json& object) {
        auto aliases = readAliases(object);
        putAlias(aliases, key, value);
        storeAliases(object, aliases);
        auto terms = readTerms(object);
        // With a full term list the alias is still stored, just without its term.
        if (!containsTerm(terms, value) && terms.size() < maxTerms) {
            terms.push_back(value);
            storeTerms(object, terms);
        }
        return true;
    });
}

bool LocalGlossaryStore::removeAlias(std::string_view heard) {
    const std::string key = heardKey(heard);
    return lockedChange([&](Json& object) {
        auto aliases = readAliases(object);
        // The text as given is tried only when the normalised key removed nothing; it reaches a
        // stored key that heardKey would not produce.
        if (aliases.erase(key) == 0 && aliases.erase(std::string(heard)) == 0) return false;
        storeAliases(object, aliases);
        return true;
    });
}

// --- Learning ---

std::string LocalGlossaryStore::phonetic(std::string_view input) {
    // Applied from first to last, each rule over the result of those before it, so the order
    // matters. "w" becomes "v" and then "f", which makes "w", "v" and "ph" meet in "f". "h" goes
    // last, since "sch", "ph" and "th" need it. "Schmidt" and "Schmitt" both end as "smit", the
    // second after doubled letters are collapsed below.
    static constexpr std::pair<std::string_view, std::string_view> kRewrites[] = {
        {"sch", "s"}, {"ph", "f"},  {"th", "t"}, {"ck", "k"}, {"qu", "kw"}, {"ai", "ei"},
        {"ey", "ei"}, {"ay", "ei"}, {"ie", "i"}, {"y", "i"},  {"w", "v"},   {"v", "f"},
        {"z", "s"},   {"ß", "s"},   {"x", "ks"}, {"dt", "t"}, {"h", ""},
    };
    std::string key = text::lowercased(input);
    for (const auto& [from, to] : kRewrites)
        key = replaceAll(key, from, to);
    // A "c" before "e", "i" or "j" sounds like "s", every other "c" like "k". The bytes tested
    // are ASCII, which never occur inside a multi-byte UTF-8 sequence.
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] != 'c') continue;
        // The rules above have removed each "h", so a "ch" is judged by the letter that followed
        // it. Walking forward means the next byte has not been rewritten yet.
        const char next = i + 1 < key.size() ? key[i + 1] : '\0';
        key[i] = (next == 'e' || next == 'i' || next == 'j') ? 's' : 'k';
    }
    std::string collapsed;
    std::string previous;
    bool first = true;
    for (const std::string& character : text::graphemes(key)) {
        // Runs of one character shrink to a single one, so "mm" and "m" sound the same. The flag
        // keeps the first character from being compared with the still unset previous one.
        if (!first && text::nfcEqual(character, previous)) continue;
        collapsed += character;
        previous = character;
        first = false;
    }
    return collapsed;
}

// The score is twice the longest common subsequence divided by both lengths together: 1 for equal
// keys, 0 for nothing in common. "Anna" and "Anke" become "ana" and "anke", share "an" and score 4
// / 7, about 0.57.
bool LocalGlossaryStore::soundsAlike(std::string_view a, std::string_view b, double threshold) {
    const auto left = composedCharacters(phonetic(a));
    const auto right = composedCharacters(phonetic(b));
    // A key can be empty although the word is not, as with "h" alone. Two empty keys would
    // otherwise divide zero by zero.
    if (left.empty() || right.empty()) return false;
    // Longest common subsequence, one table row at a time.
    std::vector<std::size_t> above(right.size() + 1, 0);
    std::vector<std::size_t> row(right.size() + 1, 0);
    for (std::size_t i = 1; i <= left.size(); ++i) {
        row[0] = 0;
        for (std::size_t j = 1; j <= right.size(); ++j) {
            row[j] =
                left[i - 1] == right[j - 1] ? above[j - 1] + 1 : std::max(above[j], row[j - 1]);
        }
        // After the swap the finished row is in "above", which is why the result is read from
        // there. The old values left in "row" are overwritten before they are used.
        std::swap(above, row);
    }
    const double common = static_cast<double>(above[right.size()]);
    return threshold <= 2.0 * common / static_cast<double>(left.size() + right.size());
}

std::optional<LocalGlossaryStore::Strength> LocalGlossaryStore::learnStrength(
    std::string_view heard, std::string_view fixed) {
    // No value means the pair is not learned; strong sets the alias at once, weak only after
    // repeated sightings. The checks run from case, through stop words and the shape of the words,
    // to sound, and the first one that decides ends the search.
    const std::vector<std::string> words = text::whitespaceCharacterWords(fixed);
    if (words.empty() || words.size() > 4) return std::nullopt;

    if (text::nfcEqual(text::lowercased(heard), text::lowercased(fixed))) {
        // A pure case change is learned only when it puts a capital inside a word.
        for (const std::string& word : words) {
            const auto characters = text::graphemes(word);
            // Skipping the first character needs a word that has one. "github" to "GitHub" is
            // learned because of the inner capital, "berlin" to "Berlin" is not.
            if (std::any_of(characters.begin() + 1, characters.end(),
                            [](const std::string& c) { return text::isUppercaseCharacter(c); })) {
                return Strength::strong;
            }
        }
        return std::nullopt;
    }

    // Has to come before the shape checks: "mid" to "MIT" would otherwise pass as an all-capitals
    // word, though it is "mit" in lowercase. Phrases are exempt, so a stop word inside one does no
    // harm.
    if (words.size() == 1 && isStopWord(fixed)) return std::nullopt;

    // One word of a telling shape makes the whole phrase strong: a number, a hyphen, all capitals
    // as in "PDF", or a capital right after a small letter as in "GmbH".
    for (const std::string& word : words) {
        const auto characters = text::graphemes(word);
        const auto has = [&](auto predicate) {
            return std::any_of(characters.begin(), characters.end(), predicate);
        };
        if (has([](const std::string& c) { return text::isNumberCharacter(c); }))
            return Strength::strong;
        if (has([](const std::string& c) { return c == "-"; })) return Strength::strong;
        // Characters that are no letters are ignored, so "R&D" counts as all capitals. The letter
        // test keeps pure punctuation out, and the size test a lone capital.
        if (characters.size() > 1 &&
            has([](const std::string& c) { return text::isLetterCharacter(c); }) &&
            std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
                return !text::isLetterCharacter(c) || text::isUppercaseCharacter(c);
            })) {
            return Strength::strong;
        }
        for (std::size_t i = 1; i < characters.size(); ++i) {
            if (text::isLowercaseCharacter(characters[i - 1]) &&
                text::isUppercaseCharacter(characters[i])) {
                return Strength::strong;
            }
        }
    }

    // A plain word has to begin with a capital and sound like what was heard, and is even then
    // only weak. "maier" to "Meier" qualifies by sound with a score of 1, as both become "meir".
    if (words.size() == 1) {
        const auto characters = text::graphemes(fixed);
        if (!characters.empty() && text::isUppercaseCharacter(characters.front()) &&
            soundsAlike(heard, fixed, kWeakPairThreshold)) {
            return Strength::weak;
        }
        return std::nullopt;
    }
    // For two to four words the sound is not compared; capitals at the start of each one decide.
    // "Neue Mitte" is strong, "neue Mitte" is not learned.
    for (const std::string& word : words) {
        if (!text::isUppercaseCharacter(text::graphemes(word).front())) return std::nullopt;
    }
    return Strength::strong;
}

// The corrected text is trimmed before it is judged, while the heard text is normalised later, in
// applyLearned.
std::vector<LocalGlossaryStore::Learned> LocalGlossaryStore::learn(const std::vector<Pair>& pairs) {
    std::vector<CorrectionMapping> candidates;
    for (const Pair& pair : pairs) {
        std::string fixed = trimmed(pair.fixed);
        if (const auto strength = learnStrength(pair.heard, fixed)) {
            candidates.push_back(
                CorrectionMapping{pair.heard, std::move(fixed), *strength == Strength::strong});
        }
    }
    return applyLearned(candidates);
}

std::size_t LocalGlossaryStore::learnPairs(const std::vector<Pair>& pairs) {
    return learn(pairs).size();
}

// Takes each mapping's strength as given, since learnCorrection comes here without learnStrength.
// The records say what was changed for each pair, which unlearn relies on.
std::vector<LocalGlossaryStore::Learned> LocalGlossaryStore::applyLearned(
    const std::vector<CorrectionMapping>& mappings) {
    std::vector<CorrectionMapping> surviving;
    for (const CorrectionMapping& candidate : mappings) {
        // Normalising comes before validation because validTerm refuses edge blanks that trimming
        // would have removed.
        CorrectionMapping normal{heardKey(candidate.heard), trimmed(candidate.canonical),
                                 candidate.strong};
        if (validTerm(normal.heard) && validTerm(normal.canonical) &&
            !text::nfcEqual(normal.heard, normal.canonical)) {
            surviving.push_back(std::move(normal));
        }
    }
    // Returning here avoids taking the lock and writing a file for nothing.
    if (surviving.empty()) return {};

    std::vector<Learned> records;
    const bool written = lockedChange([&](Json& object) {
        auto terms = readTerms(object);
        auto aliases = readAliases(object);
        auto pending = readPending(object);
        for (const CorrectionMapping& candidate : surviving) {
            Learned record{candidate.heard, candidate.canonical, false, false};
            // The term is added at the first sighting even for a weak pair; only the alias has to
            // wait.
            if (!containsTerm(terms, candidate.canonical) && terms.size() < maxTerms) {
                terms.push_back(candidate.canonical);
                record.addedTerm = true;
            }
            std::int64_t sightings = 0;
            addSighting(pending, pairKey(candidate.heard, candidate.canonical), sightings);
            // The count was raised just above, so the current sighting is included, and a pair
            // given twice in one call counts twice.
            if (candidate.strong || sightings >= kWeakPairSightings) {
                putAlias(aliases, candidate.heard, candidate.canonical);
                record.aliasSet = true;
            }
            records.push_back(std::move(record));
        }
        storeTerms(object, terms);
        storeAliases(object, aliases);
        storePending(object, pending);
        return true;
    });
    // Without a successful write nothing was learned, so records filled inside the callback are
    // dropped.
    if (!written) return {};
    return records;
}

void LocalGlossaryStore::unlearn(const std::vector<Learned>& records) {
    if (records.empty()) return;
    lockedChange([&](Json& object) {
        auto terms = readTerms(object);
        auto aliases = readAliases(object);
        auto pending = readPending(object);
        for (const Learned& record : records) {
            const auto alias = aliases.find(record.heard);
            // An alias that has since been pointed at another word is left alone.
            if (alias != aliases.end() && text::nfcEqual(alias->second, record.canonical)) {
                aliases.erase(alias);
            }
            // The whole count goes, so a weak pair starts again from zero.
            pending.erase(pairKey(record.heard, record.canonical));
            // A term that was there before the learning stays, because its record does not claim
            // it.
            if (record.addedTerm) {
                std::erase_if(terms, [&](const std::string& term) {
                    return text::nfcEqual(term, record.canonical);
                });
            }
        }
        storeTerms(object, terms);
        storeAliases(object, aliases);
        storePending(object, pending);
        return true;
    });
}

// --- Moving whole glossaries ---

std::optional<Bytes> LocalGlossaryStore::exportData(const LocalGlossaryData& data) {
    if (!allStringsValid(data)) return std::nullopt;
    // Built from an empty object, so only aliases and terms are exported and the sighting counts
    // stay behind.
    Json document = Json::object();
    storeAliases(document, data.aliases);
    storeTerms(document, data.terms);
    try {
        return toBytes(json::dump(document, json::Layout::pretty));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LocalGlossaryData> LocalGlossaryStore::parse(std::string_view document) {
    const auto object = json::parse(document);
    if (!object || !object->is_object()) return std::nullopt;
    const auto terms = object->find(kTermsKey);
    const auto aliases = object->find(kAliasesKey);
    const bool hasTerms = terms != object->end() && terms->is_array();
    const bool hasAliases = aliases != object->end() && aliases->is_object();
    // One of the two keys with the right type is enough to accept the document: {"terms": []}
    // gives an empty glossary, {} gives none.
    if (!hasTerms && !hasAliases) return std::nullopt;
    return dataOf(*object);
}

std::optional<LocalGlossaryData> LocalGlossaryStore::parse(const Bytes& document) {
    return parse(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

LocalGlossaryStore::MergeResult LocalGlossaryStore::merge(const LocalGlossaryData& incoming) {
    MergeResult result;
    const bool written = lockedChange([&](Json& object) {
        auto terms = readTerms(object);
        auto aliases = readAliases(object);
        MergeResult counts;
        for (const std::string& term : incoming.terms) {
            // A term that is no text would be written repaired, as another term.
            if (!text::isValidUTF8(term)) continue;
            if (!containsTerm(terms, term) && terms.size() < maxTerms) {
                terms.push_back(term);
                ++counts.terms;
            }
        }
        for (const auto& [heard, fixed] : incoming.aliases) {
            const std::string key = heardKey(heard);
            if (!validTerm(key) || !validTerm(fixed) || text::nfcEqual(key, fixed)) continue;
            const auto existing = aliases.find(key);
            // An identical alias is neither rewritten nor counted, whereas a different one for the
            // same key is replaced by the incoming one.
            if (existing != aliases.end() && text::nfcEqual(existing->second, fixed)) continue;
            putAlias(aliases, key, fixed);
            ++counts.aliases;
            if (!containsTerm(terms, fixed) && terms.size() < maxTerms) terms.push_back(fixed);
        }
        // With nothing new the file is not written.
        if (counts.isEmpty()) return false;
        storeTerms(object, terms);
        storeAliases(object, aliases);
        result = counts;
        return true;
    });
    return written ? result : MergeResult{};
}

// When lenient, false may mean no change or a failure. When strict, failures to lock, read or
// write throw, so false means that the cleaned result equals what is stored.
bool LocalGlossaryStore::replaceCycle(const Transform& transform, Reading reading) {
    const auto path = url();
    std::optional<files::FileLock> lock;
    try {
        lock.emplace(StoreFileLock::acquire(path));
    } catch (const Error&) {
        if (reading == Reading::strict) throw;
        return false;
    }
    auto object = readObject(path, reading);
    if (!object) return false;

    const LocalGlossaryData current = dataOf(*object);
    // The transform runs under the file lock on the content just read, so it can build on it
    // without losing another holder's edit.
    const LocalGlossaryData wanted = transform(current);

    // The strict reading keeps terms beyond maxTerms, so a synchronised list is not cut short.
    const std::size_t limit =
        reading == Reading::lenient ? maxTerms : std::numeric_limits<std::size_t>::max();
    LocalGlossaryData cleaned;
    TermSet taken;
    for (const std::string& term : wanted.terms) {
        if (cleaned.terms.size() >= limit) break;
        // Of several terms with the same composed form the first one stays, in its own spelling.
        // Invalid ones never reach the set.
        if (validTerm(term) && taken.insert(term).second) cleaned.terms.push_back(term);
    }
    // The map is walked in its order, so of several entries with one heard form the one whose
    // incoming key sorts last stays.
    for (const auto& [heard, fixed] : wanted.aliases) {
        const std::string key = heardKey(heard);
        if (validTerm(key) && validTerm(fixed) && !text::nfcEqual(key, fixed)) {
            putAlias(cleaned.aliases, key, fixed);
        }
    }
    if (cleaned == current) return false;

    // Stored into the object as it was read, which leaves the sighting counts in place.
    storeTerms(*object, cleaned.terms);
    storeAliases(*object, cleaned.aliases);
    if (!writeObject(path, *object)) {
        if (reading == Reading::strict) throw SyncFailure(SyncFailure::Code::writeFailed);
        return false;
    }
    return true;
}

bool LocalGlossaryStore::replace(const Transform& transform) {
    return replaceCycle(transform, Reading::lenient);
}

bool LocalGlossaryStore::replace(const LocalGlossaryData& data) {
    // Capturing by reference is fine because the transform is run before replace returns.
    return replace([&](const LocalGlossaryData&) { return data; });
}

LocalGlossaryData LocalGlossaryStore::loadForSync() const {
    const auto path = url();
    const files::FileLock lock = StoreFileLock::acquire(path);
    // Dereferenced without a check because the strict reading either returns an object or throws.
    // The cache is bypassed, so the answer is what the file holds under the lock.
    return dataOf(*readObject(path, Reading::strict));
}

bool LocalGlossaryStore::replaceForSync(const Transform& transform) {
    return replaceCycle(transform, Reading::strict);
}

}  // namespace varn
