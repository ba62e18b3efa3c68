// SQL text that can only come from a constant expression (a string literal or a constexpr
// string), so no value from outside can ever change what a statement does: values and search
// terms travel as bound parameters. Trivially copyable; a view of static storage.
#pragma once

#include <string_view>

namespace varn {

class SQLText {
public:
    consteval SQLText(const char* text) : text_(text) {}
    consteval SQLText(std::string_view text) : text_(text) {}

    constexpr std::string_view view() const { return text_; }

private:
    std::string_view text_;
};

}  // namespace varn
