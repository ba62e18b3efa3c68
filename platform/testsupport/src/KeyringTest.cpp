/*
 * Starts a keyring inside the sandbox for tests that ask for one, and destroys it first.
 */
#include "varn/testing/KeyringTest.h"

namespace varn::testing {

void KeyringTest::SetUp() {
    SandboxTest::SetUp();
    if (!withKeyring()) return;
    keyring = std::make_unique<Keyring>();
    ASSERT_EQ(keyring->start(), "");
}

void KeyringTest::TearDown() {
    keyring.reset();
    SandboxTest::TearDown();
}

}  // namespace varn::testing
