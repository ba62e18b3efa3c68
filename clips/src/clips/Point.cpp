#include "varn/clips/Point.h"

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

Json Point::toJson() const {
    // Built element by element: an initializer list copies every value once more, which shows
    // on manifests with a hundred thousand cursor samples.
    Json out(Json::value_t::array);
    auto& array = out.get_ref<Json::array_t&>();
    array.reserve(2);
    array.emplace_back(x);
    array.emplace_back(y);
    return out;
}

Point Point::fromJson(const Json& value) {
    const auto [x, y] = ClipJSONCoder::numberPair(value, "point");
    return {x, y};
}

}  // namespace varn
