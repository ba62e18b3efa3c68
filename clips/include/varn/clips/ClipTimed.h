// Time-stamped clip records (markers, clicks, cursor samples) and the one operation that cuts a
// list of them to a trim window. Pure functions; any thread.
#pragma once

#include <concepts>
#include <vector>

#include "varn/clips/ClipTrim.h"

namespace varn {

// A record with a read-write `time` in seconds.
template <typename T>
concept ClipTimed = requires(T record) {
    { record.time } -> std::convertible_to<double>;
    record.time = 0.0;
};

// The records with trim.start <= time < trim.end, in their order, each with its time lowered
// by trim.start; every other field stays.
template <ClipTimed T>
std::vector<T> trimmed(const std::vector<T>& records, const ClipTrim& trim) {
    std::vector<T> out;
    for (const T& record : records) {
        if (trim.start <= record.time && record.time < trim.end) {
            T copy = record;
            copy.time = record.time - trim.start;
            out.push_back(std::move(copy));
        }
    }
    return out;
}

}  // namespace varn
