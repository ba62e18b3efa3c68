#include "varn/notes/OpenItem.h"

#include <unordered_set>

#include "varn/meetings/WordRoutines.h"
#include "varn/notes/HybridSynthesizer.h"

namespace varn {
namespace {

bool fromTranscript(const EvidencedClaim& claim) {
    return claim.origin.kind() == EvidencedClaim::Origin::Kind::transcript;
}

std::optional<std::string> ownerOf(const EvidencedClaim& claim) {
    if (claim.speakerId) return claim.speakerId;
    if (!claim.evidence.empty()) return claim.evidence.front().speakerId;
    return std::nullopt;
}

std::optional<Evidence> firstEvidence(const EvidencedClaim& claim) {
    if (claim.evidence.empty()) return std::nullopt;
    return claim.evidence.front();
}

}  // namespace

std::vector<OpenItem> OpenItem::make(const MeetingSummary& summary) {
    std::vector<const EvidencedClaim*> candidates;
    for (const EnrichedBullet& bullet : summary.bullets) {
        for (const EvidencedClaim& claim : bullet.claims) {
            if (claim.kind == EvidencedClaim::Kind::todo && fromTranscript(claim)) {
                candidates.push_back(&claim);
            }
        }
    }
    for (const EvidencedClaim& claim : summary.todos) {
        if (fromTranscript(claim)) candidates.push_back(&claim);
    }

    std::unordered_set<std::string> used;
    std::vector<OpenItem> items;
    for (const EnrichedBullet& bullet : summary.bullets) {
        if (!HybridSynthesizer::isTodoNote(bullet.original)) continue;
        std::string task = HybridSynthesizer::cleanTodo(bullet.original);
        // Must be computed before the next line moves the task away.
        const std::vector<std::string> taskWords = keywords(task);
        OpenItem item(std::move(task));
        item.noteId = bullet.noteId;
        for (const EvidencedClaim* candidate : candidates) {
            if (used.contains(candidate->text)) continue;
            // One shared keyword is enough, and the first such candidate wins, not the one with
            // the largest overlap.
            if (overlapCount(taskWords, keywords(candidate->text)) == 0) continue;
            used.insert(candidate->text);
            item.ownerId = ownerOf(*candidate);
            item.due = HybridSynthesizer::splitDue(candidate->text).due;
            item.evidence = firstEvidence(*candidate);
            break;
        }
        // A note without a matching claim still becomes an item, with just its task and note id
        // filled in here.
        items.push_back(std::move(item));
    }
    for (const EvidencedClaim& claim : summary.todos) {
        if (!fromTranscript(claim) || used.contains(claim.text)) continue;
        used.insert(claim.text);
        HybridSynthesizer::Due split = HybridSynthesizer::splitDue(claim.text);
        items.emplace_back(std::move(split.task), ownerOf(claim), std::move(split.due),
                           firstEvidence(claim));
    }
    return items;
}

}  // namespace varn
