// One recording of what outputs play: every playback stream it takes (those on its output, or
// those of some processes wherever they play), each through a monitor of that stream alone, mixed
// on the recording's queue (StreamMix) on the time line of the clock — the monitor of the output,
// whose samples are only counted. So this program's own streams, which it never takes, stay out,
// and the mix runs on in silence while nothing plays. Streams are taken and let go as the server
// reports them (reconcile()); a stream plays into the recording only from when its monitor is
// connected, a few milliseconds after the server lists it.
//
// The clock's end (its output or the server gone) ends the recording; `ended` is posted to the
// connection's events queue then. Made, reconciled, stopped and destroyed with the connection's
// lock held, never on libpulse's thread; the mix and the handler run on the recording's queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PulseConnection.h"
#include "PulseRecordStream.h"
#include "varn/platform/AudioHost.h"

namespace varn {

class StreamMix;

class PulseOutputRecording : public std::enable_shared_from_this<PulseOutputRecording> {
public:
    // Whether a playback stream belongs to the recording (this program's own never do).
    using Takes = std::function<bool(const PulseConnection::StreamInfo&)>;

    struct Setup {
        // The output whose monitor is the clock.
        PulseConnection::Device output;
        AudioHost::Format format;
        Takes takes;
        SerialQueue* queue = nullptr;
        std::shared_ptr<const AudioHost::Handler> handler;
        // Run on the connection's events queue: the clock ended, and a stream's monitor ended.
        std::function<void()> ended;
        std::function<void()> streamEnded;
    };

    // Connects the clock; the streams follow with the first reconcile().
    static Expected<std::shared_ptr<PulseOutputRecording>, AudioError> open(
        PulseConnection& connection, Setup setup);
    ~PulseOutputRecording();
    PulseOutputRecording(const PulseOutputRecording&) = delete;
    PulseOutputRecording& operator=(const PulseOutputRecording&) = delete;

    // Takes the streams it takes that the server has routed, and lets go those it no longer
    // takes, that went, or whose monitor ended (taken again where they play now).
    void reconcile(const std::vector<PulseConnection::StreamInfo>& streams,
                   const std::vector<PulseConnection::Device>& sinks);
    bool isActive() const;
    // Waits (bounded) until what was played up to now has arrived, mixes it on the queue, and
    // disconnects everything; nothing is posted after it.
    void stop();

private:
    struct Token {};

public:
    PulseOutputRecording(Token, PulseConnection& connection, Setup setup);

private:
    struct Member {
        std::uint64_t key = 0;
        std::uint32_t sink = PA_INVALID_INDEX;
        std::unique_ptr<PulseRecordStream> stream;
    };

    // What libpulse's thread and the owner hand the mix, in their order; one task on the queue
    // takes all that waits, so the fragments of one period cost one hop.
    struct Inbox;

    void take(const PulseConnection::StreamInfo& stream, const PulseConnection::Device& sink);
    void letGo(std::uint32_t index);

    PulseConnection& connection_;
    const Setup setup_;
    const std::shared_ptr<Inbox> inbox_;
    std::unique_ptr<PulseRecordStream> clock_;
    std::map<std::uint32_t, Member> members_;
    std::uint64_t nextKey_ = 1;
    bool stopped_ = false;
};

}  // namespace varn
