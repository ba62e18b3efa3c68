// The search folding that every search and withholding filter compares texts in: width forms
// folded, case folded, diacritics removed, and "ß" written "ss" ("Straße" -> "strasse",
// "Müller" -> "muller", "ＢＵＤＧＥＴ" -> "budget"). Latin text (U+0000..U+024F) is folded from a
// table made once with ICU, without calling ICU per text; any other text goes through ICU.
// A folder keeps one buffer that it reuses: one object per thread. folded() is pure and
// callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace varn {

class SearchFolder {
public:
    // The folded text; valid until the next call on this object.
    std::string_view fold(std::string_view text);
    // Whether the last folded text was ASCII.
    bool ascii() const { return ascii_; }

    static std::string folded(std::string_view text);

private:
    std::string storage_;
    bool ascii_ = true;
};

}  // namespace varn
