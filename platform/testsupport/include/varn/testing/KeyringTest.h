// Test support: a fixture for tests of the keychain against the desktop keyring.
#pragma once

#include <memory>

#include "varn/testing/PrivateBus.h"
#include "varn/testing/Sandbox.h"

namespace varn::testing {

// Base fixture: the sandbox, with a private keyring running while `withKeyring()` says so (the
// process-wide keychain is then that keyring, else the file store in keychainDir()).
class KeyringTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual bool withKeyring() const { return true; }

    std::unique_ptr<Keyring> keyring;
};

}  // namespace varn::testing
