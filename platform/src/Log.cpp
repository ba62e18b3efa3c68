/*
 * Passes each line to the installed sink, or to stderr while there is none. A ScopedSink keeps the
 * sink it displaces and puts it back when destroyed, so nested ones have to end in reverse order.
 */
#include "varn/platform/Log.h"

#include <unistd.h>

#include <mutex>

#include "varn/platform/Files.h"

namespace varn::log {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

void writeToStderr(std::string_view text) {
    std::string lineText(text);
    lineText.push_back('\n');
    files::writeAll(STDERR_FILENO, lineText.data(), lineText.size());
}

}  // namespace

void line(std::string_view text) {
    // Held while the sink runs, which keeps lines from overlapping; a sink must therefore not call
    // line() or create a ScopedSink itself, as the mutex is not recursive.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(text);
    } else {
        writeToStderr(text);
    }
}

ScopedSink::ScopedSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    previous_ = std::move(currentSink());
    currentSink() = std::move(sink);
}

ScopedSink::~ScopedSink() {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(previous_);
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// The lambda holds its own reference to the state, not to this Capture.
Capture::Capture()
    : state_(std::make_shared<State>()), sink_([state = state_](std::string_view text) {
          std::lock_guard lock(state->mutex);
          state->lines.emplace_back(text);
      }) {}

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(state_->mutex);
    return state_->lines;
}

}  // namespace varn::log
