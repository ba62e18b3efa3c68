// The clip JSON writer and reader, shared by manifests, transcripts, seals, share links and the
// recorder's own manifest writes: pretty-printed output (two-space indent) with sorted keys and
// "/" escaped as "\/", dates as ISO 8601 text in UTC with whole seconds and "Z", strict reading.
// Stateless; callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

class ClipJSONCoder {
public:
    static constexpr std::string_view kInvalidJSON = "The given data was not valid JSON.";
    static constexpr std::string_view kInvalidDate =
        "Expected date string to be ISO8601-formatted.";

    // Throws JsonError when the value holds a non-finite number; nothing is produced then.
    static std::string encode(const Json& value);
    // One JSON text; throws JsonError (kInvalidJSON) when the text is none.
    static Json parse(std::string_view text);

    // "2025-03-01T09:30:00Z"; the fraction of a second is dropped.
    static Json encodeDate(Timestamp time);
    // An internet date-time without a fraction of a second ("Z" or a zone offset); throws
    // JsonError (kInvalidDate) for anything else.
    static Timestamp decodeDate(const Json& value);

    // Throws JsonError unless the value is an array.
    static const Json& requireArray(const Json& value, std::string_view context);
    // Every element decoded with `decode`; the first failure is thrown, nothing partly built.
    template <typename T, typename Decode>
    static std::vector<T> decodeArray(const Json& value, std::string_view context,
                                      Decode&& decode) {
        const Json& array = requireArray(value, context);
        std::vector<T> out;
        out.reserve(array.size());
        for (const Json& element : array)
            out.push_back(decode(element));
        return out;
    }
    template <typename T>
    static Json encodeArray(const std::vector<T>& values) {
        Json out = Json::array();
        out.get_ref<Json::array_t&>().reserve(values.size());
        for (const T& value : values)
            out.push_back(value.toJson());
        return out;
    }
    // The two numbers of a JSON pair [a, b]; throws JsonError for anything else.
    static std::pair<double, double> numberPair(const Json& value, std::string_view what);
};

}  // namespace varn
