// Test support: the fixture of tests against a real sound server — a sandbox, and a private
// SoundServer started before each test. A server that cannot start fails the test (never skips
// it): these tests run in CI like any other.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "varn/testing/Sandbox.h"
#include "varn/testing/SoundServer.h"

namespace varn::testing {

// Waits on real time (the server's): long enough for any local server to answer.
inline constexpr double kPatienceSeconds = 10;

class SoundServerTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual SoundServer::Options serverOptions() const { return {}; }

    SoundServer& server() { return *server_; }

private:
    std::optional<SoundServer> server_;
};

// Polls `condition` until it holds or `seconds` of real time pass; whether it held.
bool eventually(const std::function<bool()>& condition, double seconds = kPatienceSeconds);

}  // namespace varn::testing
