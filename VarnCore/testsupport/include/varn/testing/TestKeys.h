// Test support: journal keys held in memory, so sealing and opening need no keychain. Each call
// makes a key of its own; the store it returns is as thread-safe as InMemoryJournalKey.
#pragma once

#include <memory>

#include "varn/core/JournalKeyStore.h"

namespace varn::testing {

// A fresh random journal key (32 bytes) in memory.
std::shared_ptr<InMemoryJournalKey> freshKey();

}  // namespace varn::testing
