/*
 * Stands in for an audio output by recording what each voice was asked to play and when, without
 * producing sound. Voices write into lists held by the output, under its one mutex, and tests read
 * copies through playbacks() and soundingAt(). Times come from the clock function given to the
 * constructor, so a test can decide how far playback has got.
 */
#include "varn/testing/RecordingAudioOutput.h"

#include <utility>

namespace varn::testing {

// A voice is an index into the output's voiceFormats_ and voicePlaying_ lists. It holds a plain
// reference, so the output must outlive every voice it handed out.
class RecordingAudioOutput::RecordingVoice final : public Voice {
public:
    RecordingVoice(RecordingAudioOutput& output, std::size_t index)
        : output_(output), index_(index) {}

    void play(Buffer buffer) override {
        // The clock is read before locking, here and in the other methods that need the time, so
        // the caller's function doesn't run while mutex_ is held.
        const double now = output_.now_();
        std::lock_guard lock(output_.mutex_);
        // A new buffer cuts off whatever this voice was still playing, so its recorded playbacks
        // don't overlap.
        output_.endPlaybacks(index_, now);
        output_.playbacks_.push_back(Playback{
            .voice = index_,
            .buffer = std::move(buffer),
            .startedAt = now,
            .stoppedAt = std::nullopt,
            .sampleRate = output_.voiceFormats_[index_].sampleRate,
        });
    }
    void start() override {
        std::lock_guard lock(output_.mutex_);
        if (output_.startFails_) throw Failure(Failure::Code::startFailed);
        output_.voicePlaying_[index_] = true;
    }
    void stop() override {
        const double now = output_.now_();
        std::lock_guard lock(output_.mutex_);
        output_.voicePlaying_[index_] = false;
        output_.endPlaybacks(index_, now);
    }
    // Reports the last start() or stop(), not whether a buffer is still sounding.
    bool isPlaying() const override {
        std::lock_guard lock(output_.mutex_);
        return output_.voicePlaying_[index_];
    }

private:
    RecordingAudioOutput& output_;
    std::size_t index_;
};

// The natural end is the start plus samples divided by rate: 24000 samples at 48000 from second 2
// end at 2.5. A stop at 2.2 brings that forward to 2.2. A missing buffer or a rate of zero gives
// no length at all.
double RecordingAudioOutput::Playback::endsAt() const {
    const double natural =
        startedAt +
        (buffer && sampleRate > 0 ? static_cast<double>(buffer->size()) / sampleRate : 0.0);
    return stoppedAt && *stoppedAt < natural ? *stoppedAt : natural;
}

RecordingAudioOutput::RecordingAudioOutput(std::function<double()> now, Format output)
    : now_(std::move(now)), output_(output) {}

AudioOutput::Format RecordingAudioOutput::outputFormat() const {
    return output_;
}

std::shared_ptr<AudioOutput::Voice> RecordingAudioOutput::attachVoice(Format format) {
    std::lock_guard lock(mutex_);
    voiceFormats_.push_back(format);
    voicePlaying_.push_back(false);
    // The two lists only grow, so an index stays valid once given out.
    return std::make_shared<RecordingVoice>(*this, voiceFormats_.size() - 1);
}

void RecordingAudioOutput::prepare() {
    std::lock_guard lock(mutex_);
    prepared_ = true;
}

void RecordingAudioOutput::start() {
    std::lock_guard lock(mutex_);
    if (startFails_) throw Failure(Failure::Code::startFailed);
    running_ = true;
    // Counts each successful start, including one made while already running.
    ++engineStarts_;
}

bool RecordingAudioOutput::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

float RecordingAudioOutput::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void RecordingAudioOutput::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

void RecordingAudioOutput::setStartFails(bool fails) {
    std::lock_guard lock(mutex_);
    startFails_ = fails;
}

void RecordingAudioOutput::stop() {
    dropEngine();
}

// Stops every voice and cuts off what is sounding, but keeps the voices, the recorded playbacks
// and the start count, so a test can look at them afterwards.
void RecordingAudioOutput::dropEngine() {
    const double now = now_();
    std::lock_guard lock(mutex_);
    running_ = false;
    for (std::size_t i = 0; i < voicePlaying_.size(); ++i)
        voicePlaying_[i] = false;
    endPlaybacks(std::nullopt, now);
}

std::vector<RecordingAudioOutput::Playback> RecordingAudioOutput::playbacks() const {
    std::lock_guard lock(mutex_);
    return playbacks_;
}

std::vector<RecordingAudioOutput::Playback> RecordingAudioOutput::soundingAt(double time) const {
    std::lock_guard lock(mutex_);
    std::vector<Playback> out;
    for (const Playback& playback : playbacks_) {
        // The end is exclusive, so when one playback ends at 2.5 and the next starts there, only
        // the second sounds at 2.5.
        if (playback.startedAt <= time && time < playback.endsAt()) out.push_back(playback);
    }
    return out;
}

std::vector<AudioOutput::Format> RecordingAudioOutput::voiceFormats() const {
    std::lock_guard lock(mutex_);
    return voiceFormats_;
}

std::size_t RecordingAudioOutput::engineStarts() const {
    std::lock_guard lock(mutex_);
    return engineStarts_;
}

bool RecordingAudioOutput::isPrepared() const {
    std::lock_guard lock(mutex_);
    return prepared_;
}

// The caller must hold mutex_. Without a voice it applies to all of them. Playbacks that have
// already run out keep stoppedAt empty, which sets a natural end apart from a cut.
void RecordingAudioOutput::endPlaybacks(std::optional<std::size_t> voice, double time) {
    for (Playback& playback : playbacks_) {
        if (voice && playback.voice != *voice) continue;
        if (!playback.stoppedAt && time < playback.endsAt()) playback.stoppedAt = time;
    }
}

}  // namespace varn::testing
