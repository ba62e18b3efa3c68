// The seeding helper of the meeting benchmarks: a library of sealed, shared meetings of 30
// minutes each, as the agent server finds it in a user's meeting folder. Each meeting holds one
// spoken line every six seconds, alternating between the microphone and the other party (every
// tenth microphone line repeats the other party's line before it, so echo marking has work),
// six notes and two highlights. Every meeting mentions "Kursgebühr" once in its transcript and
// once in a note, the common word the search benchmarks look for. The texts come from the
// shared meeting talk with a made-up word per line, so no two lines are equal.
// Not thread-safe; benchmarks seed before they measure.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MeetingTalk.h"
#include "Syllables.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn::bench {

class MeetingLibrary {
public:
    static constexpr double kMeetingSeconds = 1800;
    static constexpr double kLineSeconds = 8;
    static constexpr int kNotes = 6;
    // The transcript line that mentions the common word.
    static constexpr int kSearchedLine = 37;
    static constexpr double kFirstStart = 1796774400.0;  // 2026-12-09
    static constexpr const char* kCommonWord = "Kursgebühr";

    // Meeting `index` (id "m<index>"), one hour after meeting index - 1.
    static Meeting meeting(int index) {
        const double start = kFirstStart + 3600.0 * index;
        Meeting meeting =
            testing::bareMeeting("m" + std::to_string(index), start, MeetingPrivacyProfile::privat,
                                 "Planungsrunde " + std::to_string(index));
        meeting.endedAt = start + kMeetingSeconds;
        Syllables words(static_cast<std::uint32_t>(index) * 7919u + 1u);
        constexpr std::size_t talkLines = std::size(kMeetingTalk);
        const int lines = static_cast<int>(kMeetingSeconds / kLineSeconds);
        std::string lastSystemText;
        for (int s = 0; s < lines; ++s) {
            const bool microphone = s % 2 == 0;
            std::string text = kMeetingTalk[static_cast<std::size_t>(s) % talkLines] + " " +
                               capitalised(words.word(3)) + " " + std::to_string(s) + ".";
            if (s == kSearchedLine) {
                text = "Die Kursgebühr liegt bei 50 Euro pro Stunde, sagt " +
                       capitalised(words.word(2)) + ".";
            } else if (microphone && s % 20 == 10 && !lastSystemText.empty()) {
                text = lastSystemText;  // the microphone picked up the other party
            }
            if (!microphone) lastSystemText = text;
            const double t0 = s * kLineSeconds;
            meeting.segments.push_back(
                testing::spoken("s" + std::to_string(s),
                                microphone ? AudioSource::microphone() : AudioSource::system(),
                                testing::unnamedSpeaker(microphone ? "owner" : "system-1"), t0,
                                t0 + kLineSeconds - 0.5, std::move(text)));
        }
        for (int n = 0; n < kNotes; ++n) {
            std::string text = n == 1 ? std::string("Kursgebühr 50 Euro klären")
                                      : "Angebot " + capitalised(words.word(2)) + " prüfen";
            meeting.notes.emplace_back("n" + std::to_string(n), std::move(text), 60.0 + 280 * n);
        }
        meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 300, "Budget steht");
        meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 1200, "Halle gebucht");
        return meeting;
    }

    // Saves meetings 0..count-1 sealed under `keys` into `folder` and shares each of them in
    // `folder`/agent-shares.json. Throws when a meeting cannot be saved or shared.
    static void seed(const std::filesystem::path& folder, int count,
                     const std::shared_ptr<const JournalKeyStore>& keys) {
        std::vector<Meeting> meetings;
        for (int i = 0; i < count; ++i)
            meetings.push_back(meeting(i));
        testing::saveShared(folder, keys, meetings, kFirstStart);
    }
};

}  // namespace varn::bench
