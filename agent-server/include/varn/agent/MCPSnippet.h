// The user's text snippets (a spoken trigger and the text the app inserts), read from the
// snippets file "data/snippets.json" that the desktop app keeps, and the test that keeps
// snippets looking like credentials away from agents. A plain value; load() reads the file
// afresh on every call and never fails. The tables are constants; every function is pure and
// callable from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

struct MCPSnippet {
    std::string id;
    std::string trigger;
    std::string text;

    // The snippets file under the data root of this moment.
    static std::filesystem::path defaultURL();

    // Fails closed: a missing or unreadable file, content that does not decode (one bad entry
    // included) or another "format" gives the empty list. Deleted entries are dropped; the
    // rest keep file order, untrimmed and with duplicates.
    static std::vector<MCPSnippet> load(const std::filesystem::path& url);

    // --- Withholding ---

    // A folded word containing one of these is sensitive.
    static constexpr std::array<std::string_view, 15> sensitiveWordParts{
        "passwort",     "password", "kennwort",    "passcode",   "passphrase",
        "token",        "secret",   "geheim",      "apikey",     "privatekey",
        "zugangsdaten", "login",    "kreditkarte", "creditcard", "credentials"};
    // A folded word equal to one of these, or ending with one and at most 8 characters longer.
    static constexpr std::array<std::string_view, 8> sensitiveShortWords{
        "pin", "tan", "puk", "iban", "cvv", "cvc", "pwd", "pw"};
    // Two consecutive folded words.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> sensitivePhrases{
        {{"api", "key"},
         {"private", "key"},
         {"credit", "card"},
         {"access", "key"},
         {"secret", "key"}}};
    // The published openings of credential formats, lower-cased: OpenAI and Stripe secret keys,
    // GitHub classic, OAuth and fine-grained tokens, Slack bot and user tokens, AWS access key
    // ids, Google API keys, a PEM armour line and a JSON Web Token header.
    static constexpr std::array<std::string_view, 11> tokenPrefixes{
        "sk-",   "sk_live_", "ghp_", "gho_",       "github_pat_", "xoxb-",
        "xoxp-", "akia",     "aiza", "-----begin", "eyj"};
    // A token outside the table: at least this many characters, letters and numbers mixed.
    static constexpr std::size_t kMinTokenCharacters = 20;
    static constexpr std::size_t kShortWordSlack = 8;

    // True when the text looks like a password, key, token, card number or other credential.
    static bool looksSensitive(std::string_view text);

    bool operator==(const MCPSnippet&) const = default;
};

}  // namespace varn
