// One open item of a meeting: a to-do with, where known, who took it on, its due-date phrase,
// the transcript quote it rests on and the typed note it comes from. `make` derives the items
// from a meeting's summary alone. A plain value; the operation is pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/Evidence.h"
#include "varn/meetings/MeetingSummary.h"

namespace varn {

struct OpenItem {
    std::string text;
    std::optional<std::string> ownerId;  // speaker id of whoever took the task on
    std::optional<std::string> due;      // the due-date phrase as written ("bis Freitag")
    std::optional<Evidence> evidence;
    std::optional<std::string> noteId;  // absent for an item found only in the transcript

    explicit OpenItem(std::string text, std::optional<std::string> ownerId = std::nullopt,
                      std::optional<std::string> due = std::nullopt,
                      std::optional<Evidence> evidence = std::nullopt,
                      std::optional<std::string> noteId = std::nullopt)
        : text(std::move(text)),
          ownerId(std::move(ownerId)),
          due(std::move(due)),
          evidence(std::move(evidence)),
          noteId(std::move(noteId)) {}

    // One item per typed to-do note, in note order, paired with the first unused transcript
    // to-do that shares a keyword with it; then every transcript to-do no note took, each text
    // once. Never fails.
    static std::vector<OpenItem> make(const MeetingSummary& summary);

    bool operator==(const OpenItem&) const = default;
};

}  // namespace varn
