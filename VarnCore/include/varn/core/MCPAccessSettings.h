// The user's switches for what agents (and webhooks) may see of the dictation history: whether
// it is open at all, which apps' dictations are withheld and which local labels withhold a
// dictation. The desktop app writes "mcp-access.json" in the data root; this program reads it
// afresh on every use. It lives beside the history, below both the agent server and the
// webhooks, so the two read one file through one owner without linking each other.
// A plain value; load() and save() touch only the given file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varn {

struct MCPAccessSettings {
    bool dictations = false;
    std::vector<std::string> protectedApps;
    std::vector<std::string> protectedLabels;

    static constexpr const char* fileName = "mcp-access.json";
    // The file under the data root of this moment.
    static std::filesystem::path defaultURL();
    // Applied before the user's labels wherever the withholding filter is built; never stored.
    static const std::vector<std::string>& builtinLabels();

    // Fails closed: a missing, unreadable or malformed file (any of the three keys missing or
    // of another JSON type) reads as the default value, which keeps the history closed.
    static MCPAccessSettings load(const std::filesystem::path& url);

    // Creates the parent folder, writes atomically with sorted keys (pretty-printed) and sets
    // the mode 0600. Throws the FileError or JsonError of the first step that fails.
    void save(const std::filesystem::path& url) const;

    bool operator==(const MCPAccessSettings&) const = default;
};

}  // namespace varn
