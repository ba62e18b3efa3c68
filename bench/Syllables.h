// Made-up German-sounding words from a fixed pseudo-random sequence, so that every run of a
// text benchmark sees the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varn::bench {

class Syllables {
public:
    explicit Syllables(std::uint32_t seed) : state_(seed) {}
    std::string word(std::size_t syllables) {
        static const char* const kOnsets[] = {"b", "d", "f", "g", "k", "l", "m", "n",
                                              "p", "r", "s", "t", "v", "w", "z", "st"};
        static const char* const kVowels[] = {"a", "e", "i", "o", "u", "ei", "au"};
        std::string out;
        for (std::size_t i = 0; i < syllables; ++i) {
            out += kOnsets[next() % 16];
            out += kVowels[next() % 7];
        }
        return out;
    }
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }

private:
    std::uint32_t state_;
};

// The word with its first (ASCII) letter in upper case.
inline std::string capitalised(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

}  // namespace varn::bench
