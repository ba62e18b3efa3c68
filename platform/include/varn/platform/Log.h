// Platform log lines ("Varn: …") go to standard error; tests capture them with a scoped sink.
// Never pass secrets or key bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varn::log {

// Writes one line (a line feed is appended) to the current sink.
void line(std::string_view text);

using Sink = std::function<void(std::string_view)>;

// Replaces the process-wide sink for its lifetime (tests only); restores the previous one.
class ScopedSink {
public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink previous_;
};

// Collects the lines written while it lives.
class Capture {
public:
    Capture();
    std::vector<std::string> lines() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    ScopedSink sink_;
};

}  // namespace varn::log
