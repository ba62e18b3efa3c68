/*
 * Draws 32 random bytes per call and wraps them in a store.
 */
#include "varn/testing/TestKeys.h"

#include "varn/platform/Crypto.h"

namespace varn::testing {

std::shared_ptr<InMemoryJournalKey> freshKey() {
    return std::make_shared<InMemoryJournalKey>(crypto::randomKey(32));
}

}  // namespace varn::testing
