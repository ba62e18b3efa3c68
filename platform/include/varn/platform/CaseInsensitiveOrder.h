// The order of a sorted list as a reader of the process's locale expects it, letter case aside:
// accents count, case does not. The POSIX locale's collation puts every capital before every
// small letter, so there the root order (the locale-neutral one) is used. Should the locale's
// collator not be available, texts compare by their case-folded forms.
// One object per sort: it is not shared between threads.
#pragma once

#include <memory>
#include <string_view>

namespace varn {

class CaseInsensitiveOrder {
public:
    CaseInsensitiveOrder();
    ~CaseInsensitiveOrder();
    CaseInsensitiveOrder(const CaseInsensitiveOrder&) = delete;
    CaseInsensitiveOrder& operator=(const CaseInsensitiveOrder&) = delete;

    bool less(std::string_view a, std::string_view b) const;

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

}  // namespace varn
