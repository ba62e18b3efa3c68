/*
 * Refuses to start, as an output and in each voice it hands out: both throw startFailed, while a
 * voice drops the buffers it is given and ignores stop().
 */
#include "NoAudioOutput.h"

namespace varn {

namespace {

class SilentVoice final : public AudioOutput::Voice {
public:
    void play(AudioOutput::Buffer) override {}
    void start() override { throw AudioOutput::Failure(AudioOutput::Failure::Code::startFailed); }
    void stop() override {}
    bool isPlaying() const override { return false; }
};

}  // namespace

std::shared_ptr<AudioOutput::Voice> NoAudioOutput::attachVoice(Format) {
    return std::make_shared<SilentVoice>();
}

void NoAudioOutput::start() {
    throw Failure(Failure::Code::startFailed);
}

}  // namespace varn
