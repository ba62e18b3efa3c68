/*
 * Decides whether a text looks as if it holds a credential, and loads snippets from a JSON file.
 * The check folds the text into words for three word tests and scans the raw text for token-like
 * strings; the first hit settles it. Loading reads the whole file, has SnippetsFile decode the
 * bytes and copies the entries. It does not run the check, so a caller that passes snippets on has
 * to filter them itself.
 */
#include "varn/agent/MCPSnippet.h"

#include <algorithm>

#include "varn/core/SnippetsFile.h"
#include "varn/core/VarnHome.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

bool hasLetterAndNumber(std::string_view token) {
    bool letter = false;
    bool number = false;
    for (const std::string& character : text::graphemes(token)) {
        letter = letter || text::isAlphabeticCharacter(character);
        number = number || text::isNumberCharacter(character);
    }
    return letter && number;
}

bool containsWordPart(const std::vector<std::string>& words) {
    // A part counts anywhere inside a word, so compounds and inflected forms match as well.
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
                               // The entry must end the word, with at most kShortWordSlack
                               // characters before it, which keeps longer words with the same
                               // ending from matching. The entry is measured in bytes and the word
                               // in graphemes, so entries have to be ASCII for the two lengths to
                               // compare.
                               return text::endsWith(word, entry) &&
                                      text::graphemeCount(word) <=
                                          entry.size() + MCPSnippet::kShortWordSlack;
                           });
    });
}

bool containsPhrase(const std::vector<std::string>& words) {
    // Starting at 1 gives each word a predecessor and skips lists of fewer than two words.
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
    for (const std::string_view token : text::splitAtScalars(text, separates)) {
        const std::string lower = text::lowercased(token);
        for (std::string_view prefix : MCPSnippet::tokenPrefixes) {
            if (text::startsWith(lower, prefix)) return true;
        }
        // A slash or an at sign exempts a token from the length test, as in paths and mail
        // addresses; the prefix test above still applies to it.
        if (token.find('/') == std::string_view::npos &&
            token.find('@') == std::string_view::npos &&
            text::graphemeCount(token) >= MCPSnippet::kMinTokenCharacters &&
            hasLetterAndNumber(token)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool MCPSnippet::looksSensitive(std::string_view text) {
    const std::vector<std::string> words = text::foldedWords(text);
    return containsWordPart(words) || containsShortWord(words) || containsPhrase(words) ||
           containsCredentialToken(text);
}

std::filesystem::path MCPSnippet::defaultURL() {
    return VarnHome::url() / "data" / "snippets.json";
}

std::vector<MCPSnippet> MCPSnippet::load(const std::filesystem::path& url) {
    std::string bytes;
    try {
        bytes = files::readFile(url);
    } catch (const std::exception&) {
        // A file that cannot be read counts as having no snippets, just like one that does not
        // decode.
        return {};
    }
    const auto entries = SnippetsFile::decode(bytes, SnippetsFile::Options::agent());
    if (!entries) return {};
    std::vector<MCPSnippet> snippets;
    snippets.reserve(entries->size());
    for (const SnippetsFile::Entry& entry : *entries)
        snippets.push_back({entry.id, entry.trigger, entry.text});
    return snippets;
}

}  // namespace varn
