// Local clean-up of a raw speech-recognition transcript, without any language model: heard forms
// replaced from the user's aliases, hesitation sounds removed, blanks before punctuation tidied,
// stray leading punctuation dropped, repetition loops collapsed, the context rules for
// confusable words applied, words snapped to glossary and on-screen terms, and dotted terms
// written back as the glossary lists them.
// A namespace of stateless operations; the fixed patterns are compiled once per process and the
// alias patterns are kept in one process-wide cache under its own lock, so every operation may
// run on any thread at once. No operation fails: a stage that cannot act returns its input, also
// when the pattern engine gives up on the text.
// Positions are UTF-16 offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/core/LocalGlossaryData.h"
#include "varn/platform/Regex.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

class LocalPostprocess {
public:
    LocalPostprocess() = delete;

    using AliasMap = LocalGlossaryData::AliasMap;

    struct Result {
        std::string text;
        // The words the context rules wrote, then the terms snapping wrote, each once.
        std::vector<std::string> snapped;
        std::int64_t loops = 0;  // repetition loops collapsed
        bool operator==(const Result&) const = default;
    };

    // One compiled alias pass: the alternation of every key and the replacement of each key.
    struct Pattern {
        // Throws Regex::Failure when `source` does not compile.
        Pattern(std::string_view source, std::map<std::string, std::string> keys)
            : regex(source, Regex::Case::insensitive), table(std::move(keys)) {}

        Regex regex;
        std::map<std::string, std::string> table;  // normalised key -> replacement
    };
    using PatternRef = std::shared_ptr<const Pattern>;

    // The most recent alias patterns by exact term list and alias map, first in first out.
    class PatternCache {
    public:
        static constexpr std::size_t kCapacity = 8;

        // Looks up or builds; none for an empty table or a pattern that does not compile.
        PatternRef pattern(const std::vector<std::string>& terms, const AliasMap& aliases);
        std::size_t size() const;
        std::size_t compiled() const;  // patterns compiled so far

        static PatternCache& shared();

    private:
        struct Entry {
            std::vector<std::string> terms;
            AliasMap aliases;
            PatternRef pattern;
        };
        mutable std::mutex lock_;
        std::list<Entry> entries_;
        std::size_t compiled_ = 0;
    };

    // --- The whole pipeline ---
    static Result run(std::string_view text, const std::vector<std::string>& terms,
                      const AliasMap& aliases, const std::vector<std::string>& screenTerms);
    static std::string process(std::string_view text, const std::vector<std::string>& terms,
                               const AliasMap& aliases,
                               const std::vector<std::string>& screenTerms);

    // --- Stages ---
    // removeHesitations, tidySpaces, dropLeadingPunctuation.
    static std::string stripFillers(std::string_view text);
    static std::string applyAliases(std::string_view text, const AliasMap& aliases);
    // Every term and heard form, in any letter case and with any blanks or tabs between its
    // words, written as the term or the alias's fixed form.
    static std::string snapTerms(std::string_view text, const std::vector<std::string>& terms,
                                 const AliasMap& aliases);
    // One word four or more times in a row becomes one; the count of loops collapsed.
    static std::pair<std::string, std::int64_t> collapseLoops(std::string_view text);
    // (every known term, the accepted screen terms): the glossary terms followed by at most 12
    // valid screen terms the glossary lacks.
    static std::pair<std::vector<std::string>, std::vector<std::string>> knownTerms(
        const std::vector<std::string>& glossary, const std::vector<std::string>& screen);
    // The terms and aliases of a glossary file; empty when it cannot be read or parsed.
    static std::pair<std::vector<std::string>, AliasMap> loadGlossary(
        const std::filesystem::path& file);
    static std::string removeHesitations(std::string_view text);
    static std::string tidySpaces(std::string_view text);
    static std::string dropLeadingPunctuation(std::string_view text);

    // --- Helpers ---
    // Lower-cased, cut at white space, joined with single blanks.
    static std::string normalizedKey(std::string_view text);
    static PatternRef cachedPattern(const std::vector<std::string>& terms, const AliasMap& aliases);
    // True when the match `range` lies inside a path, address, file name or version (or the
    // pattern engine cannot tell), so an alias must not rewrite it.
    static bool isTechnicalToken(const UTF16Text& text, UTF16Text::Range range);
};

}  // namespace varn
