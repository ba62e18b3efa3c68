// Fixed rules that repair words a speech recogniser confuses with similar-sounding ones, decided
// by the words around them: "Cloud" heard for the assistant "Claude", "Sport" and "Bord" for
// "Board", "Cadillac" for "Kettlebell" in fitness talk and "Gifts" for "GIFs" in chat talk.
// A namespace of static operations over copies of their input; the compiled rule patterns are
// built once per process and shared read-only, so every operation may run on any thread at
// once. Nothing here fails: a text that the pattern engine gives up on is returned unchanged.
// Positions are UTF-16 offsets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Regex.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

class ContextDisambiguator {
public:
    ContextDisambiguator() = delete;

    struct Result {
        std::string text;
        // The words the rules wrote, each once, in the order they were first written.
        std::vector<std::string> changed;
        bool operator==(const Result&) const = default;
    };

    // `screenTerms`: the terms read from the screen around the cursor; one that names "claude"
    // lets a lone "Cloud" become "Claude".
    static Result apply(std::string_view text, const std::vector<std::string>& screenTerms);
    static std::string apply(std::string_view text);

    // True when the match [start, end) sits inside a path, file name, identifier or option
    // ("~/Cloud", "Cloud.md", "--Cloud"), where no word is rewritten.
    static bool isTechnicalContext(const UTF16Text& text, std::size_t start, std::size_t end);

    // Every match of `pattern` outside a technical context replaced by `replacement` ("$1"
    // templates); `word` joins `changed` (once) when a replacement changed the text.
    static std::string replaceAll(const Regex& pattern, std::string_view replacement,
                                  std::string_view text, std::vector<std::string>& changed,
                                  std::string_view word);

private:
    // apply, throwing Regex::Failure when the engine gives up on the text.
    static Result applyRules(std::string_view text, const std::vector<std::string>& screenTerms);
};

}  // namespace varn
