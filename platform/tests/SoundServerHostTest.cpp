// The system audio host, input engine and output against a private sound server.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <cmath>

#include "varn/platform/AudioHost.h"
#include "varn/platform/AudioOutput.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"

namespace varn {
namespace {

using testing::eventually;
using testing::SoundServerTest;
using ObjectID = AudioHost::ObjectID;
using Property = AudioHost::SystemProperty;

std::string uidOf(const AudioHost& host, ObjectID device) {
    std::optional<std::string> uid;
    if (host.deviceUID(device, uid) != 0 || !uid) return "";
    return *uid;
}

std::string nameOf(const AudioHost& host, ObjectID device) {
    std::string name;
    if (host.deviceName(device, name) != 0) return "";
    return name;
}

ObjectID defaultOf(const AudioHost& host, bool input) {
    ObjectID device = 0;
    EXPECT_EQ(host.defaultDevice(input, device), 0);
    return device;
}

class SoundServerHostTest : public SoundServerTest {};

TEST(SoundServerAbsentTest, AnswersAsTheHostWithoutDevices) {
    testing::TempDir folder;
    const testing::ScopedEnv server("PULSE_SERVER", "unix:" + (folder.path() / "none").string());
    const testing::ScopedEnv config("PULSE_CLIENTCONFIG", "/dev/null");
    const auto host = AudioHost::system();
    ObjectID object = 7;
    EXPECT_EQ(host->defaultDevice(false, object), 0);
    EXPECT_EQ(object, 0u);
    std::vector<ObjectID> processes{1};
    EXPECT_EQ(host->processObjects(processes), 0);
    EXPECT_TRUE(processes.empty());
    EXPECT_EQ(host->translatePID(::getpid(), object), AudioHost::kUnsupportedOperation);
    EXPECT_EQ(host->createProcessTap({}, object), AudioHost::kUnsupportedOperation);
    const auto engine = host->makeInputEngine();
    EXPECT_EQ(engine->inputFormat().sampleRate, 0);
    EXPECT_EQ(engine->start(), AudioHost::kUnsupportedOperation);
    const auto output = AudioOutput::makeDefault();
    EXPECT_EQ(output->outputFormat(), AudioOutput::Format{});
    EXPECT_THROW(output->start(), AudioOutput::Failure);
}

TEST_F(SoundServerHostTest, DevicesDefaultsAndTheirChanges) {
    const auto host = AudioHost::system();
    const ObjectID output = defaultOf(*host, false);
    ASSERT_NE(output, 0u);
    EXPECT_EQ(uidOf(*host, output), "call");
    EXPECT_EQ(nameOf(*host, output), "Anruf");
    const ObjectID input = defaultOf(*host, true);
    ASSERT_NE(input, 0u);
    EXPECT_EQ(uidOf(*host, input), "mic");
    EXPECT_EQ(nameOf(*host, input), "Mikrofon");
    EXPECT_EQ(defaultOf(*host, false), output) << "a device keeps its object";

    std::map<Property, std::atomic<int>> heard;
    std::vector<AudioHost::ListenerID> listeners;
    for (const auto property :
         {Property::defaultOutputDevice, Property::defaultInputDevice, Property::devices}) {
        heard[property] = 0;
        AudioHost::ListenerID listener = 0;
        ASSERT_EQ(host->addListener(property, [&heard, property] { ++heard[property]; }, listener),
                  0);
        listeners.push_back(listener);
    }

    ASSERT_EQ(server().pactl({"set-default-sink", "speakers"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::defaultOutputDevice] > 0; }));
    EXPECT_EQ(uidOf(*host, defaultOf(*host, false)), "speakers");
    EXPECT_EQ(heard[Property::defaultInputDevice], 0);

    ASSERT_EQ(server().pactl({"load-module", "module-null-sink", "sink_name=extra"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::devices] > 0; }));

    // A monitor records an output: it is no input.
    ASSERT_EQ(server().pactl({"set-default-source", "call.monitor"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::defaultInputDevice] > 0; }));
    EXPECT_EQ(defaultOf(*host, true), 0u);
    EXPECT_EQ(host->makeInputEngine()->inputFormat().sampleRate, 0);

    for (const auto listener : listeners)
        EXPECT_EQ(host->removeListener(listener), 0);
    EXPECT_NE(host->removeListener(listeners.front()), 0);
}

}  // namespace
}  // namespace varn
