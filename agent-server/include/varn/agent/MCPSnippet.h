// The user's text snippets (a spoken trigger and the text the app inserts), read from the
// snippets file "data/snippets.json" that the desktop app keeps. A plain value; load() reads
// the file afresh on every call and never fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varn {

struct MCPSnippet {
    std::string id;
    std::string trigger;
    std::string text;

    static constexpr const char* kFormat = "varn-snippets";

    // The snippets file under the data root of this moment.
    static std::filesystem::path defaultURL();

    // Fails closed: a missing or unreadable file, content that does not decode (one bad entry
    // included) or another "format" gives the empty list. Deleted entries are dropped; the
    // rest keep file order, untrimmed and with duplicates.
    static std::vector<MCPSnippet> load(const std::filesystem::path& url);

    bool operator==(const MCPSnippet&) const = default;
};

}  // namespace varn
