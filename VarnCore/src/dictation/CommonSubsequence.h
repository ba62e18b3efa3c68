// Which elements of one sequence belong to a longest common subsequence with another: the one
// that a walk from the start over the table of suffix lengths picks (take a match; otherwise
// step in the first sequence while that keeps the length, else in the second). The dropped-
// sentence test of the chunked polish counts kept words with it. Pure; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace varn {

struct CommonSubsequence {
    CommonSubsequence() = delete;

    // One flag per element of `a`; elements compare by their integer identity.
    static std::vector<bool> mark(const std::vector<std::uint32_t>& a,
                                  const std::vector<std::uint32_t>& b);
};

}  // namespace varn
