#include "varn/agent/MCPSnippet.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "varn/core/VarnHome.h"
#include "varn/meetings/MeetingSearch.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

char32_t firstScalar(std::string_view text) {
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
            static_cast<std::int32_t>(text.size()), c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// A character (grapheme cluster) is a letter or a number when its first scalar is.
bool isLetterOrNumber(char32_t c) {
    return text::isAlphabetic(c) || text::hasNumericType(c);
}

bool isAsciiLetterOrNumber(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls visit(cluster, first scalar) for every character of the text, in order.
template <typename Visit>
void eachCharacter(std::string_view text, Visit&& visit) {
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(text);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const std::string_view cluster = text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]);
        visit(cluster, firstScalar(cluster));
    }
}

// The pieces between the scalars for which `separates` holds; empty pieces dropped.
template <typename Separates>
std::vector<std::string_view> splitAt(std::string_view text, Separates&& separates) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(text.size());) {
        const std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
                static_cast<std::int32_t>(text.size()), c);
        if (c < 0 || !separates(static_cast<char32_t>(c))) continue;
        if (static_cast<std::size_t>(begin) > start) {
            pieces.push_back(text.substr(start, static_cast<std::size_t>(begin) - start));
        }
        start = static_cast<std::size_t>(at);
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

bool hasLetterAndNumber(std::string_view token) {
    bool letter = false;
    bool number = false;
    eachCharacter(token, [&](std::string_view, char32_t c) {
        letter = letter || text::isAlphabetic(c);
        number = number || text::hasNumericType(c);
    });
    return letter && number;
}

bool containsWordPart(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return std::any_of(
            MCPSnippet::sensitiveWordParts.begin(), MCPSnippet::sensitiveWordParts.end(),
            [&](std::string_view part) { return word.find(part) != std::string::npos; });
    });
}

bool containsShortWord(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return std::any_of(MCPSnippet::sensitiveShortWords.begin(),
                           MCPSnippet::sensitiveShortWords.end(), [&](std::string_view entry) {
                               return text::endsWith(word, entry) &&
                                      text::graphemeCount(word) <=
                                          entry.size() + MCPSnippet::kShortWordSlack;
                           });
    });
}

bool containsPhrase(const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        for (const auto& [first, second] : MCPSnippet::sensitivePhrases) {
            if (words[i - 1] == first && words[i] == second) return true;
        }
    }
    return false;
}

// Tokens keep every punctuation mark but the four plain separators.
bool containsCredentialToken(std::string_view text) {
    const auto separates = [](char32_t c) {
        return text::isWhiteSpace(c) || c == U':' || c == U'=' || c == U'"' || c == U'\'';
    };
    for (const std::string_view token : splitAt(text, separates)) {
        const std::string lower = text::lowercased(token);
        for (std::string_view prefix : MCPSnippet::tokenPrefixes) {
            if (text::startsWith(lower, prefix)) return true;
        }
        if (token.find('/') == std::string_view::npos &&
            token.find('@') == std::string_view::npos &&
            text::graphemeCount(token) >= MCPSnippet::kMinTokenCharacters &&
            hasLetterAndNumber(token)) {
            return true;
        }
    }
    return false;
}

// One entry of the file; throws JsonError when a required key is missing or mistyped.
struct Entry {
    MCPSnippet snippet;
    bool deleted = false;

    static Entry decode(const Json& object) {
        json::requireObject(object);
        Entry entry;
        entry.snippet.id = json::asString(json::require(object, "id"), "id");
        entry.snippet.trigger = json::asString(json::require(object, "trigger"), "trigger");
        entry.snippet.text = json::asString(json::require(object, "text"), "text");
        // "deleted" is optional; null counts as absent, any other non-Boolean fails.
        if (const Json* deleted = json::optional(object, "deleted")) {
            entry.deleted = json::asBool(*deleted, "deleted");
        }
        return entry;
    }
};

}  // namespace

std::vector<std::string> foldedWords(std::string_view text) {
    const std::string folded = MeetingSearch::fold(text);
    std::vector<std::string> words;
    std::string word;
    const auto add = [&](bool inWord, std::string_view piece) {
        if (inWord) {
            word.append(piece);
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    };
    if (text::isAscii(folded)) {
        // Folded texts are mostly ASCII, where every byte but "\r\n" is a character of its own
        // and neither of those two is part of a word.
        for (std::size_t i = 0; i < folded.size(); ++i)
            add(isAsciiLetterOrNumber(folded[i]), std::string_view(folded).substr(i, 1));
    } else {
        eachCharacter(folded, [&](std::string_view cluster, char32_t first) {
            add(isLetterOrNumber(first), cluster);
        });
    }
    add(false, {});
    return words;
}

bool MCPSnippet::looksSensitive(std::string_view text) {
    const std::vector<std::string> words = foldedWords(text);
    return containsWordPart(words) || containsShortWord(words) || containsPhrase(words) ||
           containsCredentialToken(text);
}

std::filesystem::path MCPSnippet::defaultURL() {
    return VarnHome::url() / "data" / "snippets.json";
}

std::vector<MCPSnippet> MCPSnippet::load(const std::filesystem::path& url) {
    try {
        const std::optional<Json> document = json::parse(files::readFile(url));
        if (!document || !document->is_object()) return {};
        const std::string format = json::asString(json::require(*document, "format"), "format");
        const Json& list = json::require(*document, "snippets");
        if (!list.is_array()) return {};
        std::vector<Entry> entries;
        entries.reserve(list.size());
        for (const Json& item : list)
            entries.push_back(Entry::decode(item));
        if (format != kFormat) return {};
        std::vector<MCPSnippet> snippets;
        for (Entry& entry : entries) {
            if (!entry.deleted) snippets.push_back(std::move(entry.snippet));
        }
        return snippets;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace varn
