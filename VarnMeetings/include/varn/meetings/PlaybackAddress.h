// A varn:// playback address: the host names what it points into ("meeting", "clip"), the path
// pieces name the place (a meeting id and a segment id, a clip id), the query carries extras
// ("rev=3", "t=12.5"). The agent share store writes meeting addresses and reads them back
// leniently; the agent server reads the addresses agents pass in tool arguments strictly. Both
// go through this one pair of format and parse. Plain value and pure functions; callable from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct PlaybackAddress {
    // How forgiving parse() is.
    //   lenient: empty pieces are dropped, a piece that does not decode to text is kept as
    //            written, and so is a query name or value; a fragment is ignored.
    //   strict:  no fragment, no empty piece, every piece and the query item read must
    //            percent-decode, and no decoded piece may be empty or hold a "/".
    enum class Reading { lenient, strict };

    static constexpr std::string_view scheme = "varn";

    std::string host;
    // Percent-decoded, in order.
    std::vector<std::string> pieces;
    // As written (without the "?").
    std::optional<std::string> query;
    Reading reading = Reading::strict;

    // "varn://" + host, then "/" + each piece percent-encoded (the URL path characters but "/",
    // "?" and "#" stay as they are), then "?" + query when one is given.
    static std::string format(std::string_view host, const std::vector<std::string_view>& pieces,
                              std::optional<std::string_view> query = std::nullopt);

    // No value unless the text is a URL with the scheme exactly "varn", a host and a path that
    // the reading accepts (at least one piece).
    static std::optional<PlaybackAddress> parse(std::string_view text, Reading reading);

    // The value of the first query item whose name reads as `name` (decoded as the address was
    // read); no value when there is none, when that item has no "=", or when its value does not
    // decode in the strict reading.
    std::optional<std::string> queryValue(std::string_view name) const;

    bool operator==(const PlaybackAddress&) const = default;
};

}  // namespace varn
