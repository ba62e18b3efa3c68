// The signed form of a share link, the content of `link.json`: the schema label, the link and
// an HMAC-SHA256 tag that binds the link to the package's clip id under a key derived from the
// journal key, so a copied, edited or foreign link file is never trusted. Keys are derived anew
// on each use and never kept. Stateless apart from the record; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varn/clips/ClipShareLink.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Json.h"

namespace varn {

struct ClipStoredLink {
    // The schema value, the first element of the MAC message and the HKDF info of the link key.
    static constexpr std::string_view kSchema = "varn.clip-link.v1";
    static constexpr std::size_t kKeyBytes = 32;

    std::string schema{kSchema};
    ClipShareLink link;
    std::string tag;  // standard Base64 of the 32-byte tag

    // HKDF-SHA256 of the journal key, no salt, the schema label as info; no value without a
    // journal key.
    static std::optional<SecretBytes> linkKey(const JournalKeyStore& keys);
    // "label|<clip id lower case>|host|remoteID|state|url or -|createdAt[|trim=<ms>-<ms>]".
    // Throws JsonError when createdAt or a trim bound in milliseconds does not fit 64 bits.
    static std::string message(const ClipShareLink& link, std::string_view clipID);

    // Keys "link", "schema", "tag", all required on reading; throws JsonError.
    Json toJson() const;
    static ClipStoredLink fromJson(const Json& value);
};

}  // namespace varn
