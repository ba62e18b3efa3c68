// One pair a correction of a dictated text teaches the glossary: what the recogniser heard and
// how the user wrote it, judged strong or weak. The dictation side finds the pairs
// (CorrectionLearning); the glossary store applies them. A plain value.
#pragma once

#include <string>

namespace varn {

struct CorrectionMapping {
    std::string heard;      // the raw words of one diff block, casefolded, one blank apart
    std::string canonical;  // the corrected words as written, trailing "." and "," removed
    bool strong = false;    // passed the term test: an alias at once, else at the 2nd sighting
    bool operator==(const CorrectionMapping&) const = default;
};

}  // namespace varn
