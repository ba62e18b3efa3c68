// Test support: the fixture of tests against a real sound server — a sandbox, and a private
// SoundServer of the test's back-end started before each test. Every such test runs against both
// back-ends:
//
//   class MyTest : public testing::SoundServerTest {};
//   TEST_P(MyTest, Records) { ... server() ... }
//   INSTANTIATE_TEST_SUITE_P(Servers, MyTest, ::testing::ValuesIn(testing::soundServers()),
//                            testing::soundServerName);
//
// A server that cannot start fails the test (never skips it): these tests run in CI like any
// other.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "varn/testing/Sandbox.h"
#include "varn/testing/SoundServer.h"

namespace varn::testing {

// Waits on real time (the server's): long enough for any local server to answer.
inline constexpr double kPatienceSeconds = 10;

class SoundServerTest : public SandboxTest,
                        public ::testing::WithParamInterface<SoundServer::Backend> {
protected:
    void SetUp() override;
    void TearDown() override;
    // The options of the test's server; their back-end is the test's.
    virtual SoundServer::Options serverOptions() const { return {}; }

    SoundServer& server() { return *server_; }
    SoundServer::Backend backend() const { return GetParam(); }

private:
    std::optional<SoundServer> server_;
};

// Both back-ends, and their names as the tests' suffixes.
std::vector<SoundServer::Backend> soundServers();
std::string soundServerName(const ::testing::TestParamInfo<SoundServer::Backend>& info);

// Polls `condition` until it holds or `seconds` of real time pass; whether it held.
bool eventually(const std::function<bool()>& condition, double seconds = kPatienceSeconds);

}  // namespace varn::testing
