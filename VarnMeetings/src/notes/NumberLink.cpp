/*
 * Hashes a number link by folding location, length, text and evidence one after another into a
 * single seed.
 */
#include "varn/notes/NumberLink.h"

#include "RecordSupport.h"

namespace varn {

std::size_t NumberLink::hashValue() const {
    std::size_t seed = std::hash<std::size_t>{}(location);
    detail::hashCombine(seed, std::hash<std::size_t>{}(length));
    detail::hashCombine(seed, detail::hashText(text));
    detail::hashCombine(seed, std::hash<Evidence>{}(evidence));
    return seed;
}

}  // namespace varn
