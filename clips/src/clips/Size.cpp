/*
 * Stores a size as the pair [width, height], built in place with room for both numbers, and reads
 * it back in that order.
 */
#include "varn/clips/Size.h"

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

Json Size::toJson() const {
    Json out(Json::value_t::array);
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(2);
    array.emplace_back(width);
    array.emplace_back(height);
    return out;
}

Size Size::fromJson(const Json& value) {
    const auto [width, height] = ClipJSONCoder::numberPair(value, "size");
    return {width, height};
}

}  // namespace varn
