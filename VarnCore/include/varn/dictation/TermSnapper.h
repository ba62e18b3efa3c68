// Snapping of dictated words to the exact written form of glossary terms and of terms read from
// the screen, and the vocabulary it stands on: term records, the index over a term list,
// phonetic keys, the two stop-word sets and three process-wide caches.
//
// TermSnapper is a namespace of static operations. Positions are Unicode scalar indexes. Terms
// are immutable once built and shared through `TermRef` by the caches and every index holding
// them; an index is shared read-only. Everything may run on any thread at once: each cache owns
// one lock, taken in the order index cache before term cache, and the phonetic cache's lock is
// never taken while either of the others is held. Nothing here fails: input that cannot be used
// (terms that cannot be indexed, ill-formed UTF-8, read with U+FFFD) is passed over.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace varn {

class TermSnapper {
public:
    TermSnapper() = delete;

    using Scalars = std::u32string;

    // Where a term was found; a screen term in capitals is a label and never fuzzy.
    enum class Origin { glossary, screen };

    // One analysed term.
    struct Term {
        Term(std::string_view text, Origin origin);

        std::string term;                     // the term text, unchanged
        Scalars termScalars;                  // its scalars
        Scalars key;                          // the alphanumeric scalars of its case fold
        std::vector<Scalars> parts;           // case-folded sub-words ("HTMLParser": html, parser)
        std::vector<std::string> digits;      // the runs of decimal digits
        std::set<std::string> ownWords;       // case-folded words (composed) when two or more
        bool distinctive = false;             // mixed case, capitals, a proper name, digits or "-"
        bool casing = false;                  // worth writing with its own capitals
        bool label = false;                   // an on-screen label in capitals: never rewritten to
        bool fuzzy = false;                   // may be found through a near miss
        std::pair<Scalars, Scalars> phonKey;  // phonetic keys of key and of its vocalic ending
    };
    using TermRef = std::shared_ptr<const Term>;

    // The terms of one list, ready for lookups.
    struct Index {
        // `screen` holds the term texts that were read from the screen.
        Index(const std::vector<std::string>& terms, const std::vector<std::string>& screen);

        std::unordered_map<Scalars, TermRef> exact;  // key -> the earliest term owning it
        std::set<std::size_t> keyLengths;
        // First scalar of phonKey.first (none when empty) -> fuzzy terms in list order.
        std::map<std::optional<char32_t>, std::vector<TermRef>> fuzzy;
        std::size_t window = 0;  // most words joined into one group: 0, 3, 4 or 5
    };

    // One word of the dictated text.
    struct Atom {
        std::size_t lower = 0;  // scalar range [lower, upper) of the token
        std::size_t upper = 0;
        std::string low;  // case fold of the token
        Scalars lowScalars;
        Scalars key;  // alphanumeric scalars of `low`
        std::vector<std::string> digits;
        bool upperStart = false;
    };

    struct Result {
        std::string text;
        std::vector<std::string> snapped;  // distinct terms written, by first place in the text
    };

    // Index cache: the most recently used indexes, keyed by (terms, screen set). Its lock is
    // held while an index is built.
    class IndexCache {
    public:
        static constexpr std::size_t kCapacity = 16;

        std::shared_ptr<const Index> index(const std::vector<std::string>& terms,
                                           const std::vector<std::string>& screen);
        // The term lists of the entries, least recently used first.
        std::vector<std::vector<std::string>> termLists() const;

        static IndexCache& shared();

    private:
        struct Entry {
            std::vector<std::string> terms;
            std::vector<std::string> screen;  // composed forms, sorted, unique
            std::shared_ptr<const Index> index;
        };
        mutable std::mutex lock_;
        std::list<Entry> entries_;
    };

    // Term cache: analysed terms by origin and text, emptied whole when it grows past its limit.
    // The limit holds the largest glossaries in use with their screen terms: the app keeps 500
    // terms, but a synchronised or hand-written glossary has no bound, and a list longer than
    // the cache would empty it during every index build and analyse every term again.
    class TermCache {
    public:
        static constexpr std::size_t kLimit = 16384;

        TermRef term(std::string_view text, Origin origin);
        std::size_t size() const;

        static TermCache& shared();

    private:
        mutable std::mutex lock_;
        std::unordered_map<std::string, TermRef> map_;
    };

    // Phonetic cache: both phonetic keys of a scalar array, emptied whole past its limit.
    // Keys are handed out shared, so a hit copies no scalars.
    class PhonCache {
    public:
        static constexpr std::size_t kLimit = 16384;
        using Keys = std::pair<Scalars, Scalars>;
        using KeysRef = std::shared_ptr<const Keys>;

        KeysRef keys(std::u32string_view k);
        std::size_t size() const;

        static PhonCache& shared();

    private:
        struct Hash {
            using is_transparent = void;
            std::size_t operator()(std::u32string_view k) const {
                return std::hash<std::u32string_view>{}(k);
            }
        };
        mutable std::mutex lock_;
        std::unordered_map<Scalars, KeysRef, Hash, std::equal_to<>> map_;
    };

    // Rewrites words and short word groups into the exact form of `terms` (priority order);
    // `screen` lists the terms that were read from the screen. Never fails.
    static Result snap(std::string_view text, const std::vector<std::string>& terms,
                       const std::vector<std::string>& screen);

    // --- Phonetic keys ---
    // The phonetic key of the case fold of `text`.
    static std::string phon(std::string_view text);
    // The phonetic key of lower-case scalars: seventeen spelling rules, then "c", then runs of
    // one scalar collapsed (line feeds excepted).
    static Scalars phonScalars(std::u32string_view scalars);
    // An "er" after three word scalars and before no vowel becomes "a" ("computer" ->
    // "computa"); keys under five scalars stay as they are.
    static Scalars vocalicEnding(std::u32string_view k);
    // The case fold of `k` when it holds an ASCII capital or any non-ASCII scalar, else `k`.
    static Scalars foldIfNeeded(std::u32string_view k);

    // --- Term tests ---
    // Not empty, alphanumeric at both ends, and every other scalar a single " ", "-" or "."
    // between two alphanumerics.
    static bool isIndexable(std::u32string_view term);
    static bool isMixedCase(std::u32string_view term);

    // --- Stop words (entries as listed; members are compared with case-folded words) ---
    static const std::unordered_set<std::string>& stopWords();
    static const std::unordered_set<std::string>& extendedStopWords();
    static bool isStopWord(std::string_view folded);
    static bool isExtendedStopWord(std::string_view folded);
};

}  // namespace varn
