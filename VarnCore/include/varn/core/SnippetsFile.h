// The snippets file that the desktop app keeps ("data/snippets.json"): one object with a
// "snippets" array of entries (id, trigger, text, and per reader "updated" or "deleted"), and
// for the agent server a "format" tag. Its two readers want different things of it (the store
// importer needs each entry's time of change, the agent server checks the tag and drops deleted
// entries); both read it through this one decoder with their options. Either way a file is read
// whole or not at all: one entry that does not decode makes the whole file unreadable.
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct SnippetsFile {
    // The value the agent server requires of "format".
    static constexpr std::string_view kFormat = "varn-snippets";

    struct Entry {
        std::string id;
        std::string trigger;
        std::string text;
        // Read only where the options require it.
        double updated = 0;
        bool deleted = false;
        bool operator==(const Entry&) const = default;
    };

    // Whether the top-level "format" must be kFormat, or is not read at all.
    enum class Format { ignored, required };
    // Whether every entry must carry a number "updated", or it is not read at all.
    enum class Updated { ignored, required };
    // Whether entries with "deleted" true (an optional Boolean; null counts as absent) are
    // dropped, or the key is not read at all and every entry is kept.
    enum class Deleted { kept, dropped };

    struct Options {
        Format format = Format::ignored;
        Updated updated = Updated::ignored;
        Deleted deleted = Deleted::kept;

        // The store importer: every entry with its time of change, no tag.
        static Options importer() {
            return {
                .format = Format::ignored, .updated = Updated::required, .deleted = Deleted::kept};
        }
        // The agent server: the tag checked, deleted entries left out.
        static Options agent() {
            return {.format = Format::required,
                    .updated = Updated::ignored,
                    .deleted = Deleted::dropped};
        }
    };

    // The entries in file order (untrimmed, duplicates kept), or no value when the bytes are no
    // object of this shape: "snippets" missing or no array, an entry that is no object or lacks
    // "id", "trigger" or "text" (or a required "updated"), a value of another JSON type, or a
    // missing or other "format" where it is required. Keys not named here are ignored.
    static std::optional<std::vector<Entry>> decode(std::string_view bytes, const Options& options);
};

}  // namespace varn
