// A record stream of interleaved 32-bit float frames from one source of the sound server,
// optionally restricted to what one playback stream plays (a monitor of one sink input). What
// the server sends is gathered into fragments of at least the requested size (a source sends
// as often as its device renders, every few milliseconds) and each is handed to `onData` on the
// main loop's thread with the host time (HostClock nanoseconds) of its first frame; `onEnded`
// is called there once when the server ends the stream (killed, its source or its playback
// stream gone, the connection lost). Both handlers must only copy or post and must not throw;
// neither may call back into libpulse.
//
// Opened and destroyed with the connection's lock held, never on the main loop's thread; after
// destruction no handler runs any more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "PulseConnection.h"

namespace varn {

class PulseRecordStream {
public:
    struct Request {
        std::string source;
        // Only what this sink input plays (the source must be its sink's monitor).
        std::optional<std::uint32_t> monitorStream;
        double rate = 0;
        std::uint32_t channels = 0;
        // The size of the fragments the server sends.
        std::uint32_t fragmentFrames = 0;
        std::string name;
        // Only the frames are counted: the samples are not copied.
        bool countOnly = false;
        // Properties of the stream beyond its name.
        std::vector<std::pair<std::string, std::string>> properties;
    };
    // What the server sent: interleaved samples (none when counting only), their frames, the
    // host time of the first, whether they follow the stream's previous fragment without a hole
    // (time stamps may say otherwise: they follow the server's account of the latency), and
    // when they were read here.
    struct Fragment {
        std::vector<float> samples;
        std::size_t frames = 0;
        std::uint64_t hostTime = 0;
        bool follows = false;
        std::uint64_t arrivedAt = 0;
    };
    using DataHandler = std::function<void(Fragment&&)>;
    using EndHandler = std::function<void()>;

    // Connects the stream and waits until it records; or the server's refusal. Under the lock.
    static Expected<std::unique_ptr<PulseRecordStream>, AudioError> open(
        PulseConnection& connection, const Request& request, DataHandler onData,
        EndHandler onEnded);
    // Under the lock.
    ~PulseRecordStream() = default;
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Still recording. Under the lock.
    bool alive() const;
    // Before the stream stops: asks the server for small fragments, waits (at most
    // kDrainSeconds) until what was recorded up to now has arrived, and hands it on, whole
    // fragment or not, so the end of a recording is not lost. Under the lock.
    void drain();
    // The same for several streams of one connection at once (one wait for all).
    static void drain(std::span<PulseRecordStream* const> streams);

    static constexpr double kDrainSeconds = 0.25;
    static constexpr double kDrainFragmentSeconds = 0.005;
    // A stream that sent something this recently counts as flowing: its drain awaits a
    // fragment sent after the small fragments were set.
    static constexpr double kFlowingSeconds = 0.1;
    const Request& request() const { return request_; }
    // The connection it was opened on.
    std::uint64_t generation() const { return generation_; }

private:
    PulseRecordStream(PulseConnection& connection, Request request, DataHandler onData,
                      EndHandler onEnded);
    // Hands on fragments while at least `least` bytes wait.
    void read(std::size_t least);
    // The host time of the next frame to read, with `readableBytes` waiting.
    std::uint64_t nextTime(std::size_t readableBytes);
    // The source's own latency as last reported, in nanoseconds.
    std::uint64_t sourceLatency() const;

    static void onState(pa_stream* stream, void* userdata);
    static void onRead(pa_stream* stream, std::size_t bytes, void* userdata);

    PulseConnection& connection_;
    const Request request_;
    const DataHandler onData_;
    const EndHandler onEnded_;
    const std::uint64_t generation_;
    const std::size_t bytesPerFrame_;
    const std::size_t fragmentBytes_;
    pulse::Stream stream_;
    bool ready_ = false;
    bool ended_ = false;
    // While draining every arrival is handed on at once.
    bool draining_ = false;
    // The host time of the frame counted from, and the frames since it.
    std::optional<std::uint64_t> anchor_;
    std::uint64_t framesSinceAnchor_ = 0;
    // The anchor is the server's account, not a guess from what was waiting.
    bool anchorAccounted_ = false;
    // The next fragment follows the last one handed on.
    bool follows_ = false;
    // When the last fragment was handed on (HostClock).
    std::uint64_t lastArrival_ = 0;
};

}  // namespace varn
