// What the agent server's list and search need of one meeting, far smaller than the meeting:
// the header fields of a list entry, the share fingerprint, and the texts a search scans (title,
// notes, highlights and the echo-filtered transcript in search order), each kept as stored and
// as folded, in two pooled strings. Made once per decoded file, so listing and searching an
// unchanged library neither decrypts nor decodes. An immutable value after construction; safe
// to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSearch.h"
#include "varn/meetings/RecordingMode.h"
#include "varn/platform/Time.h"

namespace varn {

class SearchFolder;

class MeetingDigest {
public:
    // The fields of a list entry.
    struct Header {
        std::string id;
        std::string title;
        Timestamp startedAt = 0;
        std::optional<Timestamp> endedAt;
        MeetingPrivacyProfile profile = MeetingPrivacyProfile::plenth;
        RecordingMode consentMode = RecordingMode::memoryOnlyTranscript;
        std::size_t notesCount = 0;
        std::size_t segmentsCount = 0;
        bool recovered = false;

        static Header of(const Meeting& meeting);
    };

    // One searchable text in the order a search visits it.
    struct Text {
        MeetingSearch::Field field = MeetingSearch::Field::title;
        std::string_view stored;
        std::string_view folded;
        bool foldedIsAscii = true;
        std::optional<std::string_view> refId;
        std::optional<double> t;
        std::optional<std::string_view> speaker;
    };

    explicit MeetingDigest(const Meeting& meeting);
    MeetingDigest(const MeetingDigest&) = delete;
    MeetingDigest& operator=(const MeetingDigest&) = delete;

    const Header& header() const { return header_; }
    // AgentShareStore::fingerprint of the meeting.
    const std::string& fingerprint() const { return fingerprint_; }

    std::size_t textCount() const { return texts_.size(); }
    Text text(std::size_t index) const;
    // Every folded text, each followed by a line feed (which no query term holds).
    std::string_view allFolded() const { return folded_; }

private:
    struct Slot {
        std::uint32_t storedBegin = 0;
        std::uint32_t storedLength = 0;
        std::uint32_t foldedBegin = 0;
        std::uint32_t foldedLength = 0;
        std::uint32_t refBegin = 0;
        std::uint32_t refLength = 0;
        double t = 0;
        MeetingSearch::Field field = MeetingSearch::Field::title;
        std::uint8_t speaker = 0;  // index into the speaker words; 0 for none
        bool hasRef = false;
        bool hasTime = false;
        bool foldedIsAscii = true;
    };

    void add(SearchFolder& folder, MeetingSearch::Field field, std::string_view stored,
             std::optional<std::string_view> refId, std::optional<double> t, std::uint8_t speaker);

    Header header_;
    std::string fingerprint_;
    std::vector<Slot> texts_;
    std::string stored_;  // the stored texts and reference ids
    std::string folded_;
};

}  // namespace varn
