/*
 * Polishes a long text piece by piece within a total time budget, so that one slow or bad answer
 * costs only its own piece. run() splits the text, and for each piece takes the shared model slot,
 * calls the polish callback under a deadline and checks the answer against the original. A piece
 * that fails at some step falls back to its unpolished form with a reason. At the end the pieces
 * are joined again with their separators.
 */
#include "varn/dictation/ChunkedPolish.h"

#include <algorithm>
#include <cmath>

#include "varn/dictation/ContentGuard.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Holds a taken slot and frees it when it goes away, so a slot taken for a piece is freed
// exactly once: after the polish callback returned, or when its worker could not even start.
class SlotHold {
public:
    explicit SlotHold(std::shared_ptr<ChunkedPolish::ModelSlot> slot) : slot_(std::move(slot)) {}
    SlotHold(SlotHold&& other) noexcept : slot_(std::move(other.slot_)) { other.slot_.reset(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
    SlotHold& operator=(SlotHold&&) = delete;
    ~SlotHold() { free(); }

    // May be called again without harm: the pointer is dropped after the first release, so the
    // destructor does not free a slot that someone else has taken since.
    void free() {
        if (slot_) slot_->release();
        slot_.reset();
    }

private:
    std::shared_ptr<ChunkedPolish::ModelSlot> slot_;
};

bool isBlank(std::string_view text) {
    return text::trimWhitespace(text).empty();
}

}  // namespace

std::size_t ChunkedPolish::Outcome::polishedCount() const {
    return static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(),
                                                  [](const PieceResult& p) { return p.polished; }));
}

std::size_t ChunkedPolish::Outcome::unpolishedCount() const {
    return pieces.size() - polishedCount();
}

// One slot for the whole process, so callers that pass it exclude each other. The static is
// initialised once even when threads race for it.
const std::shared_ptr<ChunkedPolish::ModelSlot>& ChunkedPolish::ModelSlot::shared() {
    static const std::shared_ptr<ModelSlot> slot = std::make_shared<ModelSlot>();
    return slot;
}

bool ChunkedPolish::ModelSlot::isBusy() const {
    std::lock_guard guard(lock_);
    return busy_;
}

// Tries at least once, even with a grace of 0, then polls until the deadline. The lock is let go
// before sleeping, since release() needs it to clear the flag.
bool ChunkedPolish::ModelSlot::take(std::int64_t graceMs, const Env& env) {
    const MonotonicClock& clock = env.monotonicClock();
    const double deadline = clock.nowMs() + static_cast<double>(graceMs);
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (!busy_) {
                busy_ = true;
                return true;
            }
        }
        if (!(clock.nowMs() < deadline)) return false;
        clock.sleepFor(kSlotPollMs);
    }
}

// Does not check who took the slot, so only the holder may call it; SlotHold sees to that.
void ChunkedPolish::ModelSlot::release() {
    std::lock_guard guard(lock_);
    busy_ = false;
}

double ChunkedPolish::deadlineMs(double ms) {
    // NaN would pass through clamp unchanged, so it is turned into the shortest deadline first.
    if (std::isnan(ms)) return kShortestDeadlineMs;
    return std::floor(std::clamp(ms, kShortestDeadlineMs, kLongestDeadlineMs));
}

ChunkedPolish::Outcome ChunkedPolish::run(std::string_view text, std::int64_t maxWords,
                                          double pieceBudgetMs, double totalBudgetMs,
                                          const std::shared_ptr<ModelSlot>& slot,
                                          const Unpolished& unpolished, const Polish& polish,
                                          Env& env) {
    const MonotonicClock& clock = env.monotonicClock();
    const double start = clock.nowMs();
    const std::vector<Piece> pieces = split(text, maxWords);
    Outcome outcome;
    outcome.pieces.reserve(pieces.size());

    // Without an unpolished callback the piece's own text is used, so no words are lost.
    const auto fallback = [&](const Piece& piece, std::string reason) {
        return PieceResult{unpolished ? unpolished(piece.text) : piece.text, false,
                           std::move(reason)};
    };

    for (const Piece& piece : pieces) {
        outcome.pieces.push_back([&]() -> PieceResult {
            // Blank pieces are kept as they are and use neither the slot nor the model.
            if (isBlank(piece.text)) return {piece.text, false, "leer"};

            // Not a number counts as no budget at all.
            const double remaining = totalBudgetMs - (clock.nowMs() - start);
            if (!(remaining >= minPieceMs)) return fallback(piece, "budget");

            if (slot && !slot->take(kSlotGraceMs, env)) return fallback(piece, "modell belegt");
            SlotHold hold(slot);  // holds nothing without a slot

            // The slot wait is not taken off the deadline.
            const double deadline = std::min(pieceBudgetMs, remaining);
            // The worker owns copies of the callback and text and holds the slot itself. After a
            // missed deadline the slot therefore stays taken until polish returns, and the
            // following pieces may fall back with "modell belegt".
            auto answer = withDeadline(
                deadline,
                [hold = std::move(hold), polish, pieceText = piece.text,
                 budget = deadlineMs(deadline)](std::stop_token cancelled) mutable {
                    PieceResult result;
                    try {
                        if (polish) result = polish(pieceText, budget, cancelled);
                    } catch (...) {
                        result = PieceResult{};  // an answer that failed is an empty answer
                    }
                    // Freed before the answer is handed back, so the next piece does not find the
                    // slot still held by a closure that is yet to be destroyed.
                    hold.free();
                    return result;
                },
                env);

            if (!answer) return fallback(piece, "frist");
            PieceResult& result = *answer;
            if (isBlank(result.text)) return fallback(piece, "leer");
            // An answer that the callback itself marks as unpolished is taken as it is, with its
            // reason, and skips the checks below.
            if (!result.polished) return std::move(result);
            // The checks run in turn, and the first one that objects gives the reason for the
            // fallback.
            if (auto reason = ContentGuard::hallucinationViolation(piece.text, result.text)) {
                return fallback(piece, std::move(*reason));
            }
            if (auto reason = ContentGuard::guardViolation(piece.text, result.text)) {
                return fallback(piece, std::move(*reason));
            }
            if (auto reason =
                    ContentGuard::lengthViolation(piece.text, result.text, kPolishMaxLoss)) {
                return fallback(piece, std::move(*reason));
            }
            if (auto reason = missingSentence(piece.text, result.text)) {
                return fallback(piece, std::move(*reason));
            }
            return std::move(result);
        }());
    }

    // Each piece has added exactly one result, in order, so the same index fits both lists.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        outcome.text += outcome.pieces[i].text;
        outcome.text += pieces[i].separator;
    }
    outcome.ms = clock.nowMs() - start;
    return outcome;
}

}  // namespace varn
