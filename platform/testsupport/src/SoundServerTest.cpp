#include "varn/testing/SoundServerTest.h"

#include <gtest/gtest-spi.h>

#include <chrono>
#include <cstdio>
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

bool eventually(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void untilOneRunPasses(int runs, const std::function<void()>& body) {
    for (int run = 1; run < runs; ++run) {
        ::testing::TestPartResultArray results;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercepted(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            body();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
            const auto& result = results.GetTestPartResult(i);
            if (!result.failed()) continue;
            failed = true;
            std::fprintf(stderr, "run %d of %d failed, tried again: %s:%d: %s\n", run, runs,
                         result.file_name() ? result.file_name() : "?", result.line_number(),
                         result.message());
        }
        if (!failed) return;
    }
    body();
}

}  // namespace varn::testing
