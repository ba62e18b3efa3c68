/*
 * Converts a topic with its time span, segment ids, keywords and excerpt to and from JSON, and
 * compares and hashes it. The excerpt is an Evidence and uses that type's conversion, equality and
 * hash. Both string lists share one reader and one comparison, so they follow the same rules.
 */
#include "varn/meetings/GapTopic.h"

#include "RecordSupport.h"

namespace varn {

namespace {
std::vector<std::string> readStrings(const Json& object, std::string_view key) {
    // Each item passes through json::asString on its own, so the list is built from checked
    // strings and not copied as raw JSON.
    return detail::readArray<std::string>(object, key,
                                          [](const Json& item) { return json::asString(item); });
}
}  // namespace

Json GapTopic::toJson() const {
    Json out{{"t0", t0},
             {"t1", t1},
             {"segmentIds", segmentIds},
             {"keywords", keywords},
             {"excerpt", excerpt.toJson()}};
    // The key is written only when a line is set; an absent one comes back as an absent one.
    if (line) out["line"] = *line;
    return out;
}

GapTopic GapTopic::fromJson(const Json& value) {
    detail::readObject(value);
    const double t0 = detail::readDouble(value, "t0");
    const double t1 = detail::readDouble(value, "t1");
    auto segmentIds = readStrings(value, "segmentIds");
    auto keywords = readStrings(value, "keywords");
    Evidence excerpt = detail::atKey(
        "excerpt", [&] { return Evidence::fromJson(json::require(value, "excerpt")); });
    auto line = detail::readOptionalString(value, "line");
    return GapTopic(t0, t1, std::move(segmentIds), std::move(keywords), std::move(excerpt),
                    std::move(line));
}

bool GapTopic::operator==(const GapTopic& other) const {
    const auto textsEqual = [](const std::vector<std::string>& a,
                               const std::vector<std::string>& b) {
        // The form with both end iterators returns false for lists of unequal length, where the
        // shorter form would read past the end of `b`. Order counts: {"a", "b"} and {"b", "a"}
        // differ.
        return std::equal(
            a.begin(), a.end(), b.begin(), b.end(),
            [](const std::string& x, const std::string& y) { return text::nfcEqual(x, y); });
    };
    return t0 == other.t0 && t1 == other.t1 && textsEqual(segmentIds, other.segmentIds) &&
           textsEqual(keywords, other.keywords) && excerpt == other.excerpt &&
           detail::textEqual(line, other.line);
}

std::size_t GapTopic::hashValue() const {
    std::size_t seed = detail::hashNumber(t0);
    detail::hashCombine(seed, detail::hashNumber(t1));
    for (const std::string& id : segmentIds)
        detail::hashCombine(seed, detail::hashText(id));
    // The count marks where the ids end. Without it, ids {"a", "b"} with no keywords and ids {"a"}
    // with keyword {"b"} would feed the same sequence into the hash; with it they give a, b, 2 and
    // a, 1, b.
    detail::hashCombine(seed, segmentIds.size());
    for (const std::string& keyword : keywords)
        detail::hashCombine(seed, detail::hashText(keyword));
    detail::hashCombine(seed, excerpt.hashValue());
    detail::hashCombine(seed, detail::hashOptionalText(line));
    return seed;
}

}  // namespace varn
