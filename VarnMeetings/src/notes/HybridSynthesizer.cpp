/*
 * Builds a meeting summary from typed notes and the transcript. synthesize first checks the
 * network permit, then merges the segments, anchors each note to segments and lets the enricher
 * draw claims from them. Every such claim passes through Vetting, which keeps it, drops it as
 * redundant or rejects it; rejected claims end up in the unsure list. Segments that no anchor and
 * no accepted or redundant claim touched become gap topics. Segment ids are compared in their
 * composed form throughout. The helpers at the end recognise and tidy to-do texts and tie numbers
 * to the evidence that states them.
 */
#include "varn/notes/HybridSynthesizer.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "GraphemeText.h"
#include "NoteCondenser.h"
#include "QuantityUnits.h"
#include "StyleIndex.h"
#include "varn/meetings/TurnMerger.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/NoteStyle.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Split at white space, joined with one blank, final sentence marks removed, a short leading
// label dropped: the text the condenser turns into lines.
std::string normalizedSentence(std::string_view sentence) {
    std::string out = text::collapseWhitespace(sentence);
    while (true) {
        if (text::endsWith(out, "\u2026")) {
            // The ellipsis takes three bytes in UTF-8, so all three must go at once. The loop goes
            // on because marks can pile up: "Wirklich?!…" loses the ellipsis, then "!" and then
            // "?".
            out.resize(out.size() - 3);
        } else if (!out.empty() && (out.back() == '.' || out.back() == '!' || out.back() == '?')) {
            out.pop_back();
        } else {
            break;
        }
    }
    return NoteCondenser::dropLabel(out);
}

std::vector<std::string> topKeywords(const std::vector<TranscriptSegment>& run) {
    std::map<std::string, std::size_t> counts;
    for (const auto& segment : run) {
        for (auto& word : keywords(segment.text)) {
            // The length is counted in visible characters and not in bytes: "Büro" counts as four,
            // although its UTF-8 form has five bytes.
            if (text::graphemeCount(word) >= HybridSynthesizer::kGapKeywordMinCharacters)
                ++counts[std::move(word)];
        }
    }
    std::vector<std::pair<std::string, std::size_t>> ranked(counts.begin(), counts.end());
    // The map is in ascending string order, so a stable sort by count keeps ties alphabetical.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ranked.size() && i < HybridSynthesizer::kGapKeywords; ++i)
        out.push_back(ranked[i].first);
    return out;
}

// The reference segments of the checks, indexed once per call: the style rules by word, the
// number guard's segment lookup by id. A line's checks then give the same results as
// NumberGuard::verify and NoteStyle::issues over the whole list.
class GapChecks {
public:
    // The index holds positions and not segments, so lookup must be given the same list, in the
    // same order, as the constructor. For a repeated id emplace keeps the first position, which is
    // the segment the guard would use.
    explicit GapChecks(const std::vector<TranscriptSegment>& reference) : style_(reference) {
        for (std::size_t i = 0; i < reference.size(); ++i)
            firstById_.emplace(text::nfc(reference[i].id), i);
    }

    // The one reference segment that the guard would find for an evidence entry of `id`
    // (none when no segment has it).
    std::vector<TranscriptSegment> lookup(const std::vector<TranscriptSegment>& reference,
                                          std::string_view id) const {
        const auto found = firstById_.find(text::nfc(id));
        if (found == firstById_.end()) return {};
        return {reference[found->second]};
    }

    bool passes(const EvidencedClaim& claim, const std::vector<TranscriptSegment>& found) const {
        static const std::vector<MeetingNote> noNotes;
        // The guard gets an empty note list, so a line about a gap cannot lean on a number that
        // the user typed.
        return NumberGuard::verify(claim, found, noNotes).empty() &&
               style_.issues(claim.text, claim.kind).empty();
    }

private:
    StyleIndex style_;
    std::unordered_map<std::string, std::size_t> firstById_;
};

// Starts with a fallback topic that quotes the first sentence of the run, then goes through
// segments and sentences in order and stops at the first condensed line that passes the checks.
// That line and its sentence replace the fallback. When no line passes, the topic keeps the
// fallback quote and the line it was constructed with.
GapTopic topicOf(const std::vector<TranscriptSegment>& run,
                 const std::vector<TranscriptSegment>& reference, const GapChecks& checks) {
    // An empty run has no first segment to read below. gapTopics does not pass one, but a caller
    // of gapTopic may.
    if (run.empty()) return GapTopic(0, 0, {}, {}, Evidence("", "", 0, 0, ""));
    std::vector<std::string> ids;
    for (const auto& segment : run)
        ids.push_back(segment.id);
    const TranscriptSegment& first = run.front();
    const auto firstSentences = sentences(first.text);
    GapTopic topic(first.t0, run.back().t1, std::move(ids), topKeywords(run),
                   Evidence(first, firstSentences.empty() ? first.text : firstSentences.front()));

    for (const auto& segment : run) {
        // Looked up once per segment, as all lines drawn from it cite the same segment id.
        const auto found = checks.lookup(reference, segment.id);
        for (const auto& sentence : sentences(segment.text)) {
            const auto lines = NoteCondenser::facts(normalizedSentence(sentence), "",
                                                    NoteCondenser::FactStyle::fact);
            if (!lines) continue;
            for (const auto& line : *lines) {
                // The evidence quotes the sentence as it was spoken; only the line is made from
                // the normalized form.
                Evidence excerpt(segment, sentence);
                const EvidencedClaim claim(line, EvidencedClaim::Kind::fact,
                                           EvidencedClaim::Origin::transcript(), {excerpt});
                if (!checks.passes(claim, found)) continue;
                // The claim was built with its own copy of the excerpt, so the original can be
                // moved into the topic.
                topic.excerpt = std::move(excerpt);
                topic.line = line;
                return topic;
            }
        }
    }
    return topic;
}

}  // namespace

// Drops segments with too few keywords, sorts the rest by start time and cuts them into runs
// wherever the pause is longer than kGapMaxPause; each run becomes one topic. The time of a
// dropped segment counts as part of the pause, so a long stretch of small talk can separate two
// topics.
std::vector<GapTopic> HybridSynthesizer::gapTopics(const std::vector<TranscriptSegment>& uncovered,
                                                   const std::vector<TranscriptSegment>& segments,
                                                   std::size_t minKeywords) {
    std::vector<TranscriptSegment> qualifying;
    for (const auto& segment : uncovered) {
        if (keywords(segment.text).size() >= minKeywords) qualifying.push_back(segment);
    }
    std::stable_sort(
        qualifying.begin(), qualifying.end(),
        [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.t0 < b.t0; });
    if (qualifying.empty()) return {};
    // Without a segment list the uncovered segments serve as their own reference. They are still
    // whole at that point, because the loop below moves segments only out of the filtered copies.
    const std::vector<TranscriptSegment>& reference = segments.empty() ? uncovered : segments;
    const GapChecks checks(reference);
    std::vector<GapTopic> out;
    std::vector<TranscriptSegment> run;
    // The pause is measured from the end of the last segment in the run, not from its start, so a
    // topic can last far longer than the permitted pause as long as its segments follow closely.
    for (auto& segment : qualifying) {
        // Written so that a time that is not a number breaks the run.
        if (!run.empty() && !(segment.t0 - run.back().t1 <= kGapMaxPause)) {
            out.push_back(topicOf(run, reference, checks));
            run.clear();
        }
        run.push_back(std::move(segment));
    }
    // A run is closed by the segment after it; the last one has none and must be added here.
    if (!run.empty()) out.push_back(topicOf(run, reference, checks));
    return out;
}

GapTopic HybridSynthesizer::gapTopic(const std::vector<TranscriptSegment>& run,
                                     const std::vector<TranscriptSegment>& segments,
                                     const std::vector<TranscriptSegment>& uncovered) {
    const std::vector<TranscriptSegment>& reference = segments.empty() ? uncovered : segments;
    // The index is built anew for each call, while gapTopics shares one among all its runs.
    return topicOf(run, reference, GapChecks(reference));
}

namespace {

// Ids compare by their composed forms, as in every meeting record.
std::string idKey(std::string_view id) {
    return text::nfc(id);
}

std::vector<std::string> descriptionsOf(const std::vector<NumberGuard::Violation>& violations) {
    std::vector<std::string> out;
    for (const auto& violation : violations)
        out.push_back(violation.description());
    return out;
}

// The merged segments indexed once per synthesis: the style rules by word, the guard's segment
// lookup by id. Checks made through it give the results of NumberGuard::verify and
// NoteStyle::issues over the whole list.
class Vetting {
public:
    // Keeps references to both lists, so they must outlive the object; synthesize holds them for
    // its whole run. For a repeated segment id the first position stays in the index, as the guard
    // expects.
    Vetting(const std::vector<TranscriptSegment>& merged, const std::vector<MeetingNote>& notes)
        : merged_(merged), notes_(notes), style_(merged) {
        for (std::size_t i = 0; i < merged.size(); ++i)
            firstById_.emplace(idKey(merged[i].id), i);
    }

    std::vector<NumberGuard::Violation> verify(const EvidencedClaim& claim) const {
        // The guard reads segments only through the first one with each evidence id.
        std::vector<TranscriptSegment> found;
        // Several pieces of evidence may quote the same segment; the set hands it to the guard
        // only once. Evidence whose id is not in the index adds no segment.
        std::unordered_set<std::size_t> taken;
        for (const auto& entry : claim.evidence) {
            const auto hit = firstById_.find(idKey(entry.segmentId));
            if (hit != firstById_.end() && taken.insert(hit->second).second)
                found.push_back(merged_[hit->second]);
        }
        return NumberGuard::verify(claim, found, notes_);
    }

    std::vector<NoteStyle::Issue> issues(std::string_view line, EvidencedClaim::Kind kind) const {
        return style_.issues(line, kind);
    }

    // Sorts a claim into one of three outcomes. A claim from a user note, or one without style
    // issues, goes to the number guard unchanged. A claim with style issues is condensed, and the
    // first line that passes both checks replaces its text. A claim is redundant when it only
    // repeats the note or when condensing leaves nothing.
    HybridSynthesizer::Refined refine(const EvidencedClaim& claim,
                                      std::string_view noteText) const {
        using Refined = HybridSynthesizer::Refined;
        const auto guardDecides = [&]() {
            const auto violations = verify(claim);
            if (violations.empty()) return Refined::keep(claim);
            return Refined::reject(RejectedClaim(claim, descriptionsOf(violations)));
        };
        // The user's own words are neither checked for style nor condensed nor compared with a
        // note; only their numbers are checked.
        if (claim.origin.kind() == EvidencedClaim::Origin::Kind::userNote) return guardDecides();
        if (issues(claim.text, claim.kind).empty()) {
            // An empty note text skips the comparison, which is how the spoken to-dos are vetted,
            // since they belong to no note.
            if (!noteText.empty() && NoteCondenser::isGrounded(claim.text, noteText))
                return Refined::redundant();
            return guardDecides();
        }
        const auto lines = NoteCondenser::condense(claim.text, claim.kind, noteText);
        if (!lines) return Refined::redundant();
        // This reason remains only when condensing returns a list without lines; otherwise the
        // loop replaces it.
        std::vector<std::string> reasons{std::string(HybridSynthesizer::kNotCondensed)};
        for (const auto& line : *lines) {
            // Only the text changes; kind, origin and evidence stay, so the shortened line is
            // checked against the same segments as the full claim.
            EvidencedClaim candidate = claim;
            candidate.text = line;
            const auto violations = verify(candidate);
            const auto lineIssues = issues(line, claim.kind);
            if (violations.empty() && lineIssues.empty())
                return Refined::keep(std::move(candidate));
            // Overwritten in each round, so the rejection names the problems of the last line
            // tried and not those of all lines.
            reasons = descriptionsOf(violations);
            for (const auto& issue : lineIssues)
                reasons.push_back(issue.description());
        }
        // The rejected entry carries the claim as the enricher phrased it, not one of the
        // condensed lines, although the reasons refer to such a line.
        return Refined::reject(RejectedClaim(claim, std::move(reasons)));
    }

private:
    const std::vector<TranscriptSegment>& merged_;
    const std::vector<MeetingNote>& notes_;
    StyleIndex style_;
    std::unordered_map<std::string, std::size_t> firstById_;
};

std::string lowerHost(const Url& endpoint) {
    // Host names do not depend on case, so the lower form is used for the comparison. An endpoint
    // without a host is represented by its whole text, which still gives the error something to
    // name.
    return endpoint.host ? text::lowercased(*endpoint.host) : endpoint.text();
}

}  // namespace

HybridSynthesizer::Failure::Failure(std::string host, MeetingPrivacyProfile profile)
    : Error("network not permitted: " + host), host_(std::move(host)), profile_(profile) {}

HybridSynthesizer::HybridSynthesizer(std::shared_ptr<const NoteEnricher> enricher,
                                     std::optional<CloudPermit> permit)
    : enricher_(std::move(enricher)), permit_(std::move(permit)) {}

// The permit check comes before everything else, so no transcript text reaches a remote enricher
// without it. Merged segments serve the anchoring and the checks; effective ones are what the
// enricher, the to-do search and the gap search read.
MeetingSummary HybridSynthesizer::synthesize(const Meeting& meeting, std::stop_token stop) const {
    // An enricher without an endpoint needs no permit.
    if (const auto endpoint = enricher_->endpoint()) {
        const std::string host = lowerHost(*endpoint);
        // All four must hold: a permit exists, it was given for this meeting's profile, it names
        // this very host, and cloudPermit grants one for the present endpoint as well. A permit
        // for another profile or host is therefore of no use here.
        const bool permitted =
            permit_ && permit_->profile() == meeting.profile && permit_->host() == host &&
            cloudPermit(meeting.profile, endpoint->text(), PermitRequest::userClicked).has_value();
        if (!permitted) throw Failure(host, meeting.profile);
    }

    const std::vector<TranscriptSegment> merged = TurnMerger::merge(meeting.segments);
    const std::vector<TranscriptSegment> effective = TurnMerger::effective(merged);
    std::unordered_map<std::string, std::size_t> effectiveById;
    for (std::size_t i = 0; i < effective.size(); ++i)
        effectiveById.emplace(idKey(effective[i].id), i);
    const auto anchors = NoteAnchoring::anchor(meeting.notes, merged, window, kMaxEvidence);
    const Vetting vetting(merged, meeting.notes);

    // Both sets decide at the end what counts as covered: anchored holds the segments near or
    // behind a note, claimed those cited by kept or redundant claims.
    std::unordered_set<std::string> anchored;
    std::unordered_set<std::string> claimed;
    std::vector<RejectedClaim> rejected;
    std::vector<EnrichedBullet> bullets;
    const auto claim = [&](const EvidencedClaim& c) {
        for (const auto& entry : c.evidence)
            claimed.insert(idKey(entry.segmentId));
    };
    // The anchors are matched to the notes by position, so the loop stops at the shorter of the
    // two lists.
    for (std::size_t n = 0; n < meeting.notes.size() && n < anchors.size(); ++n) {
        const MeetingNote& note = meeting.notes[n];
        const NoteAnchoring::Anchor& anchor = anchors[n];
        std::vector<TranscriptSegment> evidence;
        for (const auto& id : anchor.segmentIds) {
            const auto found = effectiveById.find(idKey(id));
            if (found != effectiveById.end()) evidence.push_back(effective[found->second]);
        }
        std::vector<EvidencedClaim> claims;
        // Without evidence the enricher is not asked, and the note becomes a bullet without
        // claims.
        if (!evidence.empty()) claims = enricher_->enrich(note, evidence, meeting, stop);

        std::vector<EvidencedClaim> kept;
        for (const auto& candidate : claims) {
            auto refined = vetting.refine(candidate, note.text);
            switch (refined.kind()) {
                case Refined::Kind::keep: {
                    const EvidencedClaim& good = *refined.claim();
                    // Done before the test for repeats, so that the segments behind a repeated
                    // claim count as covered although its text is not listed again.
                    claim(good);
                    // Repeats are looked for only within the same note; two notes may each keep
                    // the same claim.
                    const bool repeated = std::any_of(
                        kept.begin(), kept.end(),
                        [&](const EvidencedClaim& k) { return text::nfcEqual(k.text, good.text); });
                    if (!repeated) kept.push_back(good);
                    break;
                }
                case Refined::Kind::redundant:
                    // The note already says this, so its segments are covered and must not come
                    // back as a gap.
                    claim(candidate);
                    break;
                case Refined::Kind::reject:
                    // Nothing is added to claimed here, so the segments of a rejected claim can
                    // still turn up as a gap unless a note is anchored to them.
                    rejected.push_back(*refined.rejected());
                    break;
            }
        }
        // All segments in the note's time window count as covered, even those from which no claim
        // was drawn.
        for (const auto& id : anchor.windowSegmentIds)
            anchored.insert(idKey(id));
        for (const auto& id : anchor.segmentIds)
            anchored.insert(idKey(id));
        // Numbers in the note itself get their sources here. An empty result is stored as no value
        // and not as an empty list.
        auto sources = numberEvidence(note.text, evidence);
        bullets.emplace_back(note.id, note.text, note.typedAtOffset, anchor.scope, std::move(kept),
                             sources.empty()
                                 ? std::nullopt
                                 : std::optional<std::vector<Evidence>>(std::move(sources)));
    }

    std::vector<EvidencedClaim> todos;
    // To-dos from notes come first and are taken word for word, without vetting and without
    // evidence; the origin carries the note's id instead.
    for (const auto& note : meeting.notes) {
        if (isTodoNote(note.text)) {
            todos.emplace_back(note.text, EvidencedClaim::Kind::todo,
                               EvidencedClaim::Origin::userNote(note.id), std::vector<Evidence>{});
        }
    }
    for (const auto& segment : effective) {
        for (const auto& sentence : sentences(segment.text)) {
            if (!ExtractiveEnricher::hasTodoCue(sentence)) continue;
            const EvidencedClaim todo(sentence, EvidencedClaim::Kind::todo,
                                      EvidencedClaim::Origin::transcript(),
                                      {Evidence(segment, sentence)}, segment.attribution.speakerId);
            // A redundant result means here that condensing left no line, and the sentence is
            // dropped without a trace in the unsure list. Spoken to-dos do not mark their segments
            // as claimed, so the same segment can also appear in a gap.
            auto refined = vetting.refine(todo, "");
            if (refined.kind() == Refined::Kind::keep) {
                todos.push_back(*refined.claim());
            } else if (refined.kind() == Refined::Kind::reject) {
                rejected.push_back(*refined.rejected());
            }
        }
    }

    std::vector<TranscriptSegment> uncovered;
    for (const auto& segment : effective) {
        const std::string key = idKey(segment.id);
        // One hit in either set is enough to keep a segment out of the gaps.
        if (!anchored.contains(key) && !claimed.contains(key)) uncovered.push_back(segment);
    }
    auto gaps = gapTopics(uncovered, merged, kGapMinKeywords);

    std::vector<RejectedClaim> unsure;
    std::unordered_set<std::string> seen;
    for (auto& entry : rejected) {
        // Two notes anchored to the same segment can lead to the same rejected claim twice. Text
        // and first cited segment form the key, so the second is dropped, while the same text
        // drawn from another segment stays.
        std::string key = text::nfc(entry.claim.text) + "|";
        if (!entry.claim.evidence.empty()) key += idKey(entry.claim.evidence.front().segmentId);
        if (seen.insert(std::move(key)).second) unsure.push_back(std::move(entry));
    }
    return MeetingSummary(std::move(bullets), std::move(gaps), std::move(todos), std::move(unsure),
                          enricher_->name());
}

HybridSynthesizer::Refined HybridSynthesizer::refine(const EvidencedClaim& claim,
                                                     std::string_view noteText,
                                                     const std::vector<TranscriptSegment>& segments,
                                                     const std::vector<MeetingNote>& notes) {
    // Indexes the whole list for a single claim; synthesize builds one Vetting and uses it for all
    // of its claims.
    return Vetting(segments, notes).refine(claim, noteText);
}

const std::vector<std::string_view>& HybridSynthesizer::todoMarkers() {
    // The markers must be written in lower case and composed form, because isTodoNote compares
    // them with a text brought into that form.
    static const std::vector<std::string_view> table{"todo", "to-do", "to do",   "[ ]",
                                                     "→",    "->",    "aufgabe:"};
    return table;
}

const std::vector<std::string_view>& HybridSynthesizer::todoPrefixes() {
    static const std::vector<std::string_view> table{"todo:", "todo", "to-do:", "to-do",   "to do",
                                                     "[ ]",   "→",    "->",     "aufgabe:"};
    return table;
}

const std::vector<std::string_view>& HybridSynthesizer::dueOpenings() {
    // The blank after "bis " and "am " keeps longer words such as "amtlich" from matching;
    // "morgen" has none, so "morgen früh" and a lone "morgen" both match.
    static const std::vector<std::string_view> table{"bis ",       "am ",      "morgen",
                                                     "übermorgen", "nächste ", "heute"};
    return table;
}

const std::vector<std::string_view>& HybridSynthesizer::commitmentPhrases() {
    // German needs both word orders, because the verb moves ahead of the subject after an opening
    // word: "ich kläre das", but "morgen kläre ich das".
    static const std::vector<std::string_view> table{
        "ich schicke",   "ich schick",    "schicke ich",     "ich mache",    "mache ich",
        "ich kümmere",   "kümmere mich",  "ich melde mich",  "melde mich",   "ich schreibe",
        "ich bereite",   "bereite ich",   "ich organisiere", "ich buche",    "ich frage",
        "frage ich",     "ich kläre",     "kläre ich",       "ich prüfe",    "prüfe ich",
        "ich übernehme", "übernehme ich", "ich besorge",     "ich erstelle", "ich sende",
        "i will send",   "i'll send"};
    return table;
}

bool HybridSynthesizer::isTodoNote(std::string_view text) {
    const std::string lowered = text::nfc(text::lowercased(text::trimBlanks(text)));
    return std::any_of(todoMarkers().begin(), todoMarkers().end(),
                       [&](std::string_view marker) { return lowered.starts_with(marker); });
}

std::string HybridSynthesizer::cleanTodo(std::string_view text) {
    std::string_view trimmed = text::trimBlanks(text);
    const std::string lowered = text::nfc(text::lowercased(trimmed));
    std::string rest(trimmed);
    for (std::string_view prefix : todoPrefixes()) {
        if (!lowered.starts_with(prefix)) continue;
        const GraphemeText characters(trimmed);
        // The prefix is matched in the lowered, composed text but cut from the original. Changing
        // case or composition can change the number of bytes, so the cut is counted in visible
        // characters.
        const std::size_t drop = std::min(characters.size(), text::graphemeCount(prefix));
        rest = std::string(text::trimBlanks(characters.slice(drop, characters.size())));
        break;
    }
    // A text that is nothing but a marker, such as "[ ]", would end up empty and is returned as it
    // came.
    if (rest.empty()) return std::string(text);
    return capitalizedFirst(rest);
}

HybridSynthesizer::Due HybridSynthesizer::splitDue(std::string_view text) {
    // Only the part after the last comma can be a due date: "Zahlen prüfen, Angebot schicken, bis
    // Freitag" gives "Zahlen prüfen, Angebot schicken" and "bis Freitag". When another part
    // follows the date, the text stays whole.
    const std::size_t cut = text.rfind(", ");
    if (cut == std::string_view::npos) return {std::string(text), std::nullopt};
    const std::string_view rest = text.substr(cut + 2);
    const std::string lowered = text::nfc(text::lowercased(rest));
    for (std::string_view opening : dueOpenings()) {
        // The lowered form serves only the comparison; both returned parts are cut from the
        // original and keep their case.
        if (lowered.starts_with(opening))
            return {std::string(text.substr(0, cut)), std::string(rest)};
    }
    return {std::string(text), std::nullopt};
}

std::vector<NumberLink> HybridSynthesizer::numberLinks(std::string_view text,
                                                       const std::vector<Evidence>& evidence) {
    std::vector<std::vector<NumberGuard::Quantity>> quoted;
    // The quantities of each quote are read once, in the order of the evidence, so that the same
    // index serves both lists below.
    for (const auto& entry : evidence)
        quoted.push_back(NumberGuard::quantities(entry.quote));
    std::vector<NumberLink> out;
    for (const auto& span : NumberGuard::numberSpans(text)) {
        bool linked = false;
        // The first evidence with an equal value and a compatible unit wins, and linked ends this
        // loop because the break leaves only the inner one. A number that no evidence states gets
        // no link.
        for (std::size_t e = 0; e < evidence.size() && !linked; ++e) {
            for (const auto& quantity : quoted[e]) {
                if (quantity.value == span.value && units::compatible(quantity.unit, span.unit)) {
                    out.push_back({span.location, span.length, span.text, evidence[e]});
                    linked = true;
                    break;
                }
            }
        }
    }
    return out;
}

std::vector<Evidence> HybridSynthesizer::numberEvidence(
    std::string_view text, const std::vector<TranscriptSegment>& segments) {
    std::vector<Evidence> out;
    struct Sentence {
        const TranscriptSegment* segment;
        std::string text;
        std::vector<NumberGuard::Quantity> quantities;
    };
    std::vector<NumberGuard::Quantity> wanted;
    std::vector<Sentence> said;
    try {
        wanted = NumberGuard::quantities(text);
        // A note without numbers, or without segments to search, has no sources, and the
        // transcript is not read at all.
        if (wanted.empty() || segments.empty()) return out;
        for (const auto& segment : segments) {
            for (auto& sentence : sentences(segment.text)) {
                // Read before the sentence is moved into the list on the next line.
                auto quantities = NumberGuard::quantities(sentence);
                said.push_back({&segment, std::move(sentence), std::move(quantities)});
            }
        }
    } catch (const Regex::Failure&) {
        return out;  // no sources rather than sources for numbers nobody could read
    }
    for (const auto& quantity : wanted) {
        // The sentences lie in the order of the segments, so the earliest one with the same value
        // and a compatible unit becomes the source of the number.
        const auto match = std::find_if(said.begin(), said.end(), [&](const Sentence& s) {
            return std::any_of(s.quantities.begin(), s.quantities.end(), [&](const auto& q) {
                return q.value == quantity.value && units::compatible(q.unit, quantity.unit);
            });
        });
        if (match == said.end()) continue;
        Evidence entry(*match->segment, match->text);
        // A sentence that states two of the wanted numbers would match twice; it is listed once.
        if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace varn
