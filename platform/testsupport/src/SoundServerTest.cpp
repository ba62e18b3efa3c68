/*
 * Runs each parameterised test against a freshly started sound server of the backend given by the
 * test parameter, and supplies the backend list, the printable names and a polling wait.
 */
#include "varn/testing/SoundServerTest.h"

#include <chrono>
#include <thread>

namespace varn::testing {

void SoundServerTest::SetUp() {
    SandboxTest::SetUp();
    auto options = serverOptions();
    options.backend = GetParam();
    server_.emplace(std::move(options));
    const std::string failure = server_->start();
    ASSERT_TRUE(failure.empty()) << failure;
}

void SoundServerTest::TearDown() {
    server_.reset();
    SandboxTest::TearDown();
}

std::vector<SoundServer::Backend> soundServers() {
    return {SoundServer::Backend::pulseAudio, SoundServer::Backend::pipeWire};
}

std::string soundServerName(const ::testing::TestParamInfo<SoundServer::Backend>& info) {
    return SoundServer::name(info.param);
}

// The condition is tested before the deadline, so it runs at least once even with zero seconds,
// and a true result wins over an expired deadline.
bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace varn::testing
