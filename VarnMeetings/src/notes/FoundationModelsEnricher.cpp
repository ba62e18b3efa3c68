/*
 * Adds claims to a meeting note by asking a language model about the transcript and checking its
 * answers in code. enrich() calls modelPass(), which splits the evidence into chunks, queries each
 * one (map) and, while too many drafts remain, lets the model choose among them (reduce). Each
 * answer passes through kept() and reviewDraft(), which test quote, kind, negation and names
 * instead of relying on the prompt. Drafts whose quote cannot be found rank behind accepted ones.
 * Without a model or evidence, or after an exception, the rule-based fallback_ answers.
 */
#include "varn/notes/FoundationModelsEnricher.h"

#include <algorithm>
#include <unordered_set>

#include "GraphemeText.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteStyle.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

namespace {

using Draft = FoundationModelsEnricher::Draft;
using ClaimKind = EvidencedClaim::Kind;

// A sentence match must share at least this share of the quote's words.
constexpr double kMinSentenceScore = 0.6;
// Added to the score of sentences of the segment the model named.
constexpr double kNamedSegmentBonus = 0.001;
// A line with fewer words and no number says nothing.
constexpr std::int64_t kMinClaimWords = 3;
// Keywords agreeing in this many leading characters count as related.
constexpr std::size_t kRelevancePrefix = 4;

// The columns named here have to agree with the order in which evidenceLine() writes them.
constexpr std::string_view kMapIntro = "\nTranskript-Ausschnitt (ID, Sprecher, Text):\n";
// The columns named here have to agree with the order in which reducePrompt() writes them.
constexpr std::string_view kReduceIntro = "\nVorschläge (Art, Segment-ID, Zitat, Aussage):\n";

constexpr std::string_view kInstructionsStart =
    "Du ergänzt eine getippte Meeting-Notiz auf Deutsch. Jede Aussage: höchstens 14 Wörter, "
    "sachlich, ohne ich, wir oder du, nur ausdrücklich getroffene Beschlüsse (beschlossen, "
    "vereinbart, entschieden) beginnen mit „Beschluss:“. Jede Aussage nennt genau ein Segment "
    "und ein wörtliches Zitat aus genau diesem Segment; das Zitat ist ein unveränderter Satz "
    "oder Satzteil. Nenne keine Sprecher und keine Namen. Nenne nur Zahlen, die wörtlich im "
    "Zitat stehen. Nichts erfinden und nichts umdeuten; lieber keine Aussage. ";

// Runs of white space (line breaks included) as one blank, none at either end.
std::string collapsed(std::string_view text) {
    return text::collapseWhitespace(text);
}

std::string_view kindWord(ClaimKind kind) {
    switch (kind) {
        case ClaimKind::fact:
            return "fact";
        case ClaimKind::decision:
            return "decision";
        case ClaimKind::todo:
            return "todo";
    }
    return "fact";
}

ClaimKind kindOf(std::string_view word) {
    const std::string lowered = text::lowercased(word);
    if (lowered == "decision") return ClaimKind::decision;
    if (lowered == "todo") return ClaimKind::todo;
    return ClaimKind::fact;
}

// Counts graphemes, so a letter with a combining mark is one character. The chunk limits and the
// name rules below use this measure.
std::size_t characters(std::string_view text) {
    return text::graphemeCount(text);
}

template <typename T>
std::vector<T> firstN(std::vector<T> list, std::int64_t n) {
    // n must not be negative: the cast would turn -1 into a huge size.
    if (static_cast<std::int64_t>(list.size()) > n) list.resize(static_cast<std::size_t>(n));
    return list;
}

// The first occurrence of `needle` in `haystack`, letter case ignored (UTF-16 position).
std::optional<std::size_t> findIgnoringCase(std::string_view haystack, std::string_view needle) {
    return UTF16Text(haystack).findIgnoringCase(UTF16Text(needle));
}

// Ordinary words that would look like names when capitalised at the start of a claim. The entries
// are lowercase because nameTokens() looks up the lowered run; words under four characters need no
// entry, since it skips them anyway.
const std::unordered_set<std::string>& nameExclusions() {
    static const std::unordered_set<std::string> words{
        "beim", "eine", "einen",  "einem", "einer",   "alle",   "alles", "auch",
        "noch", "nach", "dies",   "diese", "dieser",  "dieses", "dann",  "wird",
        "sind", "gibt", "bleibt", "heute", "aktuell", "damit",  "dabei"};
    return words;
}

bool nameMatches(const std::string& token, const std::string& word) {
    if (token == word) return true;
    const std::size_t a = characters(token);
    const std::size_t b = characters(word);
    // Containment lets compounds match, as "projekt" in "projektplan". The minimum of five
    // characters keeps short words from matching inside unrelated longer ones.
    if (a >= 5 && b >= 5 &&
        (token.find(word) != std::string::npos || word.find(token) != std::string::npos)) {
        return true;
    }
    const std::size_t shorter = std::min(a, b);
    if (shorter < 4) return false;
    // The prefix has to cover the shorter word, but at most 5 characters. "anna" and "annas" share
    // the needed 4 and match; "peter" and "petra" share 3 of the needed 5 and do not.
    return commonPrefixLength(token, word) >= std::min<std::size_t>(5, shorter);
}

}  // namespace

std::optional<FoundationModelsEnricher::Phase> FoundationModelsEnricher::phaseFromRaw(
    std::string_view raw) {
    if (raw == "map") return Phase::map;
    if (raw == "reduce") return Phase::reduce;
    return std::nullopt;
}

std::string_view FoundationModelsEnricher::rawValue(Phase phase) {
    return phase == Phase::map ? "map" : "reduce";
}

FoundationModelsEnricher::FoundationModelsEnricher() {
    const auto model = LanguageModel::systemDefault();
    // Availability is read once, here. If the model is not available, generate_ stays empty and
    // this object keeps using fallback_, for its name as well.
    if (model->availability() == LanguageModel::Availability::available)
        generate_ = systemModelGeneration(model);
}

FoundationModelsEnricher::FoundationModelsEnricher(std::optional<Generate> generate)
    : generate_(std::move(generate)) {}

std::string FoundationModelsEnricher::name() const {
    return generate_ ? std::string(kName) : fallback_.name();
}

std::string_view FoundationModelsEnricher::instructions(Phase phase) {
    // Static strings, because the function returns a view that has to outlive the call.
    static const std::string map =
        std::string(kInstructionsStart) +
        "Nutze nur den gegebenen Ausschnitt. Höchstens 3 Aussagen, nur was zur Notiz passt.";
    static const std::string reduce =
        std::string(kInstructionsStart) +
        "Wähle aus den Vorschlägen höchstens 3 aus, die die Notiz am besten ergänzen. Segment-ID "
        "und Zitat unverändert übernehmen.";
    return phase == Phase::map ? map : reduce;
}

const Json& FoundationModelsEnricher::claimsSchema() {
    static const Json schema = [] {
        const auto text = [](std::string_view description) {
            return Json{{"type", "string"}, {"description", description}};
        };
        Json kind = text("Art der Aussage");
        // These are the words kindOf() reads and kindWord() writes; a new kind has to be added in
        // all three places.
        kind["enum"] = Json::array({"fact", "decision", "todo"});
        const Json claim{
            {"type", "object"},
            {"properties",
             {{"text", text("Notizzeile, höchstens 14 Wörter, sachlich")},
              {"kind", kind},
              {"segmentId", text("ID des Belegsegments, genau wie im Ausschnitt, z. B. s012")},
              {"quote", text("Wörtliches Zitat aus genau diesem Segment")}}},
            {"required", Json::array({"text", "kind", "segmentId", "quote"})}};
        return Json{{"type", "object"},
                    {"properties",
                     {{"claims",
                       {{"type", "array"},
                        {"description", "Höchstens 3 Aussagen, die die Notiz ergänzen"},
                        {"maxItems", 3},
                        {"items", claim}}}}},
                    {"required", Json::array({"claims"})}};
    }();
    return schema;
}

FoundationModelsEnricher::Generate FoundationModelsEnricher::systemModelGeneration(
    std::shared_ptr<const LanguageModel> model) {
    // The lambda shares ownership of the model, so it may outlive the constructor that made it.
    // Each call opens its own session with the instructions of its phase.
    return [model](Phase phase, const std::string& prompt, std::stop_token stop) {
        auto session = model->makeSession(std::string(instructions(phase)));
        const Json answer = session->respond(prompt, claimsSchema(), {}, stop);
        std::vector<Draft> drafts;
        // One missing or non-string field throws and discards the whole answer. The exception
        // travels up to enrich(), which then drops the drafts of the other chunks too and uses the
        // fallback.
        const auto field = [](const Json& claim, const char* name) -> std::string {
            if (!claim.is_object() || !claim.contains(name) || !claim.at(name).is_string())
                throw LanguageModel::Failure(LanguageModel::Failure::Code::generationFailed,
                                             std::string("Aussage ohne ") + name);
            return claim.at(name).get<std::string>();
        };
        if (!answer.is_object() || !answer.contains("claims") || !answer.at("claims").is_array())
            throw LanguageModel::Failure(LanguageModel::Failure::Code::generationFailed,
                                         "Antwort ohne Aussagen");
        for (const auto& claim : answer.at("claims")) {
            drafts.push_back({field(claim, "text"), kindOf(field(claim, "kind")),
                              field(claim, "segmentId"), field(claim, "quote")});
        }
        return drafts;
    };
}

std::string FoundationModelsEnricher::evidenceLine(const TranscriptSegment& segment) {
    // Collapsing the text keeps line breaks out of it, since mapPrompt() separates segments by
    // line breaks.
    return "[" + segment.id + "] " + segment.attribution.label + ": " + collapsed(segment.text);
}

std::string FoundationModelsEnricher::mapPrompt(std::string_view noteText,
                                                const std::vector<TranscriptSegment>& chunk) {
    std::string prompt = "Notiz: " + std::string(noteText) + std::string(kMapIntro);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (i > 0) prompt += "\n";
        prompt += evidenceLine(chunk[i]);
    }
    return prompt;
}

std::string FoundationModelsEnricher::reducePrompt(std::string_view noteText,
                                                   const std::vector<Draft>& batch) {
    std::string prompt = "Notiz: " + std::string(noteText) + std::string(kReduceIntro);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) prompt += "\n";
        prompt += "- " + std::string(kindWord(batch[i].kind)) + " | " + batch[i].segmentId +
                  " | „" + batch[i].quote + "“ | " + batch[i].text;
    }
    return prompt;
}

std::vector<EvidencedClaim> FoundationModelsEnricher::enrich(
    const MeetingNote& note, const std::vector<TranscriptSegment>& evidence, const Meeting& meeting,
    std::stop_token stop) const {
    if (!generate_ || evidence.empty()) return fallback_.enrich(note, evidence, meeting, stop);
    std::vector<Draft> drafts;
    try {
        drafts = modelPass(note.text, evidence, stop);
    } catch (const std::exception&) {
        // Any model error or a stop request: the rule-based result, silently.
        return fallback_.enrich(note, evidence, meeting, stop);
    }
    std::vector<EvidencedClaim> claims;
    for (const auto& draft : firstN(std::move(drafts), maxPerNote_)) {
        const auto segment =
            std::find_if(evidence.begin(), evidence.end(),
                         [&](const TranscriptSegment& s) { return s.id == draft.segmentId; });
        // An unresolved draft may name an ID that no segment has. Its evidence then gets times of
        // 0 and an empty speaker, and the end iterator is not dereferenced.
        const bool known = segment != evidence.end();
        const std::string speaker = known ? segment->attribution.speakerId : std::string();
        claims.emplace_back(
            draft.text, draft.kind, EvidencedClaim::Origin::transcript(),
            std::vector<Evidence>{Evidence(draft.segmentId, draft.quote, known ? segment->t0 : 0,
                                           known ? segment->t1 : 0, speaker)},
            draft.kind == ClaimKind::todo ? std::optional<std::string>(speaker) : std::nullopt);
    }
    return claims;
}

std::vector<Draft> FoundationModelsEnricher::kept(Phase phase, const std::string& prompt,
                                                  std::string_view noteText,
                                                  const std::vector<TranscriptSegment>& evidence,
                                                  Chunking chunking, std::stop_token stop) const {
    std::vector<Draft> accepted;
    std::vector<Draft> unresolved;
    for (const auto& draft : (*generate_)(phase, prompt, stop)) {
        // The review gets the whole evidence and not just the chunk in the prompt, so a quote can
        // also be found in a segment outside that chunk.
        const DraftReview review = reviewDraft(draft, noteText, evidence, chunking);
        if (review.kind() == DraftReview::Kind::accepted) {
            accepted.push_back(*review.draft());
        } else if (review.kind() == DraftReview::Kind::unresolved) {
            // The draft is kept as the model wrote it, because the review could not tie it to a
            // segment.
            unresolved.push_back(draft);
        }
    }
    // Accepted drafts go first, so the cut below drops unresolved ones before them. With a limit
    // of 3, two accepted and two unresolved drafts leave both accepted and one unresolved.
    accepted.insert(accepted.end(), unresolved.begin(), unresolved.end());
    return firstN(std::move(accepted), maxPerNote_);
}

std::vector<Draft> FoundationModelsEnricher::modelPass(
    std::string_view noteText, const std::vector<TranscriptSegment>& evidence,
    std::stop_token stop) const {
    // The exception ends in enrich(), so a stop request during the model pass leads to the
    // rule-based result. It is tested before each chunk and each reduce round; within a round,
    // only the token passed to the model call can stop the work.
    const auto cancelled = [&] {
        if (stop.stop_requested())
            throw LanguageModel::Failure(LanguageModel::Failure::Code::cancelled, "Abgebrochen.");
    };
    // What the note and the intro leave for segments: if they take 500 of 3000 characters, 2500
    // remain. A very long note can make this negative, and then each segment gets a chunk of its
    // own.
    const std::int64_t budget =
        chunkCharacters - static_cast<std::int64_t>(characters(mapPrompt(noteText, {})));
    std::vector<std::vector<TranscriptSegment>> chunks;
    std::vector<TranscriptSegment> current;
    std::int64_t used = 0;
    for (const auto& segment : evidence) {
        // The extra 1 stands for the line break that joins the segments in the prompt.
        const auto cost = static_cast<std::int64_t>(characters(evidenceLine(segment))) + 1;
        // A segment larger than the budget is not split but goes into a chunk whole. Testing for
        // an empty chunk first avoids sending a prompt without segments.
        if (!current.empty() && used + cost > budget) {
            chunks.push_back(std::move(current));
            current.clear();
            used = 0;
        }
        current.push_back(segment);
        used += cost;
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    // Decided once for the whole pass; it switches the relevance test in reviewDraft() on, and the
    // reduce rounds use it as well.
    const Chunking chunking = chunks.size() > 1 ? Chunking::multiple : Chunking::single;

    std::vector<Draft> collected;
    for (const auto& chunk : chunks) {
        cancelled();
        auto drafts =
            kept(Phase::map, mapPrompt(noteText, chunk), noteText, evidence, chunking, stop);
        collected.insert(collected.end(), drafts.begin(), drafts.end());
    }
    // Few enough drafts need no reduce round. An empty list returns here too, and enrich() then
    // yields no claims without asking the fallback.
    if (static_cast<std::int64_t>(collected.size()) <= maxPerNote_) return collected;

    while (true) {
        cancelled();
        std::vector<std::vector<Draft>> batches;
        std::vector<Draft> batch;
        for (const auto& draft : collected) {
            // kept() returns at most maxPerNote_ drafts per batch, so only a batch with at least
            // one more is bound to shrink. Until a batch has that size, drafts join it even beyond
            // the character limit. With a limit of 3 and eight long drafts, the batches hold 4 and
            // 4 and leave at most 6 drafts for the next round.
            if (static_cast<std::int64_t>(batch.size()) >= maxPerNote_ + 1) {
                std::vector<Draft> longer = batch;
                longer.push_back(draft);
                if (static_cast<std::int64_t>(characters(reducePrompt(noteText, longer))) >
                    chunkCharacters) {
                    batches.push_back(std::move(batch));
                    batch.clear();
                }
            }
            batch.push_back(draft);
        }
        if (!batch.empty()) batches.push_back(std::move(batch));
        std::vector<Draft> iteration;
        for (const auto& b : batches) {
            auto drafts =
                kept(Phase::reduce, reducePrompt(noteText, b), noteText, evidence, chunking, stop);
            iteration.insert(iteration.end(), drafts.begin(), drafts.end());
        }
        // A round that did not shrink the list could repeat forever, so the result is cut here.
        // Otherwise the list gets strictly shorter each time, which guarantees that the loop ends.
        if (iteration.size() >= collected.size()) return firstN(std::move(iteration), maxPerNote_);
        collected = std::move(iteration);
        if (static_cast<std::int64_t>(collected.size()) <= maxPerNote_) return collected;
    }
}

// Finds the segment a draft's quote comes from and returns its index with the quote to store. The
// named segment is tried first, then every segment in order, and last the sentence sharing the
// most words with the quote. An empty result means that nothing was close enough.
std::optional<std::pair<std::size_t, std::string>> FoundationModelsEnricher::locateQuote(
    const Draft& draft, const std::vector<TranscriptSegment>& evidence) {
    std::string q = collapsed(draft.quote);
    static constexpr std::string_view kTrailing[] = {".", "!", "?", "…", ",", ";", ":"};
    // Strips closing punctuation that may differ from the transcript, so "Das passt?!" is searched
    // as "Das passt". A mark after nothing but number characters stays, so "3." keeps its dot. A
    // question mark lost here is looked for again in reviewDraft().
    while (!q.empty()) {
        const GraphemeText chars(q);
        const std::string_view last = chars.at(chars.size() - 1);
        if (std::find(std::begin(kTrailing), std::end(kTrailing), last) == std::end(kTrailing))
            break;
        const std::string_view rest = chars.slice(0, chars.size() - 1);
        const GraphemeText restChars(rest);
        bool numeric = true;
        for (std::size_t i = 0; i < restChars.size() && numeric; ++i)
            numeric = restChars.isNumber(i);
        if (numeric) break;  // also an empty rest
        q = std::string(rest);
    }
    if (q.empty()) return std::nullopt;

    std::vector<std::string> texts;
    // Collapsed like the quote, so different spacing or line breaks cannot prevent a match.
    for (const auto& segment : evidence)
        texts.push_back(collapsed(segment.text));
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        if (evidence[i].id != draft.segmentId) continue;
        if (findIgnoringCase(texts[i], q)) return std::make_pair(i, q);
        // Ends only the search by ID. If the named segment lacks the quote, the next loop looks
        // through all segments.
        break;
    }
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        if (findIgnoringCase(texts[i], q)) return std::make_pair(i, q);
    }
    std::vector<std::string> wanted = words(q);
    std::sort(wanted.begin(), wanted.end());
    // Repeated words count once; otherwise a word used twice would weigh double in the share
    // below.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // A single word is too little to identify a sentence by overlap.
    if (wanted.size() < 2) return std::nullopt;
    std::optional<std::pair<std::size_t, std::string>> best;
    double bestScore = 0;
    for (std::size_t i = 0; i < evidence.size(); ++i) {
        for (const auto& sentence : sentences(texts[i])) {
            const auto said = words(sentence);
            const std::unordered_set<std::string> saidSet(said.begin(), said.end());
            std::size_t shared = 0;
            for (const auto& word : wanted)
                if (saidSet.contains(word)) ++shared;
            // With five distinct words in the quote, three found give 0.6 and just suffice; two of
            // four give 0.5 and do not.
            double score = static_cast<double>(shared) / static_cast<double>(wanted.size());
            // Tips a tie towards the segment the model named. Among remaining ties the strict
            // comparison below keeps the earliest sentence.
            if (evidence[i].id == draft.segmentId) score += kNamedSegmentBonus;
            if (shared > 0 && score > bestScore) {
                bestScore = score;
                // The transcript's sentence replaces the model's wording, so the stored quote is
                // what the segment says.
                best = std::make_pair(i, sentence);
            }
        }
    }
    if (best && bestScore >= kMinSentenceScore) return best;
    return std::nullopt;
}

std::string FoundationModelsEnricher::cleanClaimText(std::string_view text) {
    static constexpr std::string_view kLabels[] = {"beschluss:", "offen:", "todo:", "to-do:"};
    std::string t(text::trimBlanks(text));
    bool removed = true;
    // Labels can be stacked: "Beschluss: Offen: Termin steht" takes two passes to become "Termin
    // steht". Each pass that removes one shortens the text, so the loop ends.
    while (removed) {
        removed = false;
        const std::string lowered = text::lowercased(t);
        for (std::string_view label : kLabels) {
            if (!lowered.starts_with(label)) continue;
            const GraphemeText chars(t);
            // The match is made on the lowered copy but the cut on the original, which keeps its
            // letter case.
            t = std::string(text::trimBlanks(chars.slice(characters(label), chars.size())));
            removed = true;
            break;
        }
    }
    return t;
}

bool FoundationModelsEnricher::isNegated(std::string_view text) {
    // "kaum" counts as a negation in addition to what NumberGuard recognises, and only as a whole
    // word.
    if (NumberGuard::hasNegation(text)) return true;
    const auto all = words(text);
    return std::find(all.begin(), all.end(), "kaum") != all.end();
}

// Collects capitalised letter runs as possible names. German capitalises nouns as well, so these
// are included and need backing in reviewDraft() too. Anything but a letter ends a run:
// "Alpha-Projekt" gives "Alpha" and "Projekt".
std::vector<std::string> FoundationModelsEnricher::nameTokens(std::string_view text) {
    std::vector<std::string> out;
    const GraphemeText chars(text);
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!chars.isLetter(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && chars.isLetter(end))
            ++end;
        const std::string run(chars.slice(i, end));
        const std::string lowered = text::nfc(text::lowercased(run));
        if (end - i >= 4 && text::isUppercaseLetter(chars.firstScalarAt(i)) &&
            !stopWords().contains(lowered) && !nameExclusions().contains(lowered)) {
            out.push_back(run);
        }
        i = end;
    }
    return out;
}

// Decides whether a draft is accepted, rejected or unresolved. Unresolved means only that the
// quote was not found, and kept() may still use such a draft to fill free places; a rejected one
// is dropped. An accepted draft is rebuilt from the checked parts and can differ from the model's
// in kind, text, segment and quote.
FoundationModelsEnricher::DraftReview FoundationModelsEnricher::reviewDraft(
    const Draft& draft, std::string_view noteText, const std::vector<TranscriptSegment>& evidence,
    Chunking chunking) {
    const auto located = locateQuote(draft, evidence);
    if (!located) return DraftReview::unresolved();
    const auto& [index, quote] = *located;
    const TranscriptSegment& segment = evidence[index];
    // Catches questions matched by word overlap, where locateQuote() returns the whole sentence
    // with its mark.
    if (quote.ends_with("?")) return DraftReview::rejected();
    const UTF16Text segmentText(collapsed(segment.text));
    const UTF16Text quoteText(quote);
    if (const auto at = segmentText.findIgnoringCase(quoteText)) {
        // An exact match comes back without its question mark, so the character right after the
        // quote in the segment is tested as well.
        if (segmentText.scalarAt(*at + quoteText.length()) == U'?') return DraftReview::rejected();
    }
    ClaimKind kind = draft.kind;
    if (kind == ClaimKind::todo && !ExtractiveEnricher::hasTodoCue(quote)) kind = ClaimKind::fact;
    if (kind == ClaimKind::decision && !ExtractiveEnricher::hasDecisionCue(quote))
        kind = ClaimKind::fact;
    const std::string t = cleanClaimText(draft.text);
    bool hasQuantity = false;
    try {
        hasQuantity = !NumberGuard::quantities(t).empty();
    } catch (const Regex::Failure&) {
        return DraftReview::rejected();  // a claim whose numbers cannot be read
    }
    // A claim of one or two words passes only if it holds a quantity.
    if (NoteStyle::wordCount(t) < kMinClaimWords && !hasQuantity) return DraftReview::rejected();
    // With several chunks, some may have nothing to do with the note and still yield claims, so
    // the claim or its quote has to share a keyword with it.
    if (chunking == Chunking::multiple) {
        const auto noteKeywords = keywords(noteText);
        // A note without keywords could not match anything, and the test would reject every draft.
        if (!noteKeywords.empty()) {
            const auto claimKeywords = keywords(t + " " + quote);
            const bool related =
                std::any_of(noteKeywords.begin(), noteKeywords.end(), [&](const std::string& n) {
                    return std::any_of(
                        claimKeywords.begin(), claimKeywords.end(), [&](const std::string& c) {
                            // "liefertermin" and "lieferung" agree in more than four leading
                            // characters and count as related.
                            return n == c || (characters(n) >= kRelevancePrefix &&
                                              characters(c) >= kRelevancePrefix &&
                                              commonPrefixLength(n, c) >= kRelevancePrefix);
                        });
                });
            if (!related) return DraftReview::rejected();
        }
    }
    const bool claimNegated = isNegated(t);
    const bool quoteNegated = isNegated(quote);
    // A negation the quote does not have would reverse its meaning, so it is rejected outright.
    // The opposite case, a negation the claim leaves out, is let through if the claim holds a
    // quantity.
    if (claimNegated && !quoteNegated) return DraftReview::rejected();
    if (quoteNegated && !claimNegated && !hasQuantity) return DraftReview::rejected();
    // Names have to be backed by the quote, the note or the speaker's label. A name that occurs
    // only elsewhere in the transcript does not count.
    const auto backing =
        words(quote + " " + std::string(noteText) + " " + segment.attribution.label);
    for (const auto& token : nameTokens(t)) {
        const std::string lowered = text::lowercased(token);
        const bool matched = std::any_of(backing.begin(), backing.end(), [&](const std::string& v) {
            return nameMatches(lowered, v);
        });
        if (!matched) return DraftReview::rejected();
    }
    // The ID and quote are those located, not those the model gave: a draft naming s012 whose
    // quote was found in s014 leaves with s014. The decision label is put back after
    // cleanClaimText() removed it, so passing through the reduce phase does not double it.
    return DraftReview::accepted(
        {kind == ClaimKind::decision ? "Beschluss: " + t : t, kind, segment.id, quote});
}

}  // namespace varn
