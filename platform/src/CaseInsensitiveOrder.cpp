/*
 * Orders texts by the default locale's ICU collation with case ignored, so "Abc" and "abc" are
 * each not less than the other. Without a working collator it compares case-folded texts instead.
 */
#include "varn/platform/CaseInsensitiveOrder.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <cstdint>

#include "varn/platform/Text.h"

namespace varn {

struct CaseInsensitiveOrder::Collator {
    std::unique_ptr<icu::Collator> icu;
};

CaseInsensitiveOrder::CaseInsensitiveOrder() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::getDefault();
    // The POSIX locale collates by code point, upper case before lower, so the root locale's order
    // replaces it.
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Leaves collator_ empty, which sends every less() call to the fallback.
    if (U_FAILURE(status) || !collator) return;
    collator->setStrength(icu::Collator::SECONDARY);  // accents count, case does not
    collator_ = std::make_unique<Collator>(Collator{std::move(collator)});
}

// Defaulted here, where Collator is a complete type that its owning pointer can delete.
CaseInsensitiveOrder::~CaseInsensitiveOrder() = default;

bool CaseInsensitiveOrder::less(std::string_view a, std::string_view b) const {
    if (collator_) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator_->icu->compareUTF8(
            icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
            icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS;
    }
    // Reached without a collator or when a comparison fails; this order follows no language's
    // rules.
    return text::caseFolded(a) < text::caseFolded(b);
}

}  // namespace varn
