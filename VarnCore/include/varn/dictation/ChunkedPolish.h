// Sends a long dictated text through a language model piece by piece: cuts it at sentence
// boundaries into pieces of similar size, polishes them one after another under a budget per
// piece and a total budget, checks every polished piece with the content guard and a test for
// dropped sentences, and joins what it keeps with the input's own white space, so line breaks
// and paragraphs survive. The model is the caller's: it passes a polish callback (run as
// detached work of the Env's scheduler, so a late answer can be abandoned) and a fallback
// callback.
//
// Also holds the two pieces of machinery the polish waits with: the model slot (one local model
// at work at a time) and the deadline race. Every wait counts on a `MonotonicClock` (the Env's
// in the race and the run).
//
// Thread safety: the static operations may run on any thread at once; a `ModelSlot` may be
// shared by any number of threads. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "varn/platform/Env.h"
#include "varn/platform/MonotonicClock.h"

namespace varn {

struct ChunkedPolish {
    ChunkedPolish() = delete;

    // A piece is only sent to the model while at least this much of the total budget remains.
    static constexpr double minPieceMs = 40.0;
    // The least share of a sentence's distinct content words that a polished text must keep.
    static constexpr double minSentenceCoverage = 0.5;
    // How long `run` waits for a busy model slot.
    static constexpr std::int64_t kSlotGraceMs = 50;
    // How often a waiter tests a busy slot.
    static constexpr double kSlotPollMs = 2.0;
    // The loss of length the content guard allows a polished piece.
    static constexpr double kPolishMaxLoss = 0.35;
    // A smaller word limit counts as this one.
    static constexpr std::int64_t kSmallestPieceWords = 8;
    // A group is closed at a paragraph break once it holds this share of its target size.
    static constexpr double kParagraphCloseShare = 0.6;
    // A content word has at least this many characters.
    static constexpr std::size_t kContentWordLength = 4;
    // Deadlines of a race lie between these (whole milliseconds); a deadline that is not a
    // number counts as the smallest. The largest is the last double below 2^63.
    static constexpr double kShortestDeadlineMs = 1.0;
    static constexpr double kLongestDeadlineMs = 9223372036854774784.0;

    // A run of the input and the white space that followed it.
    struct Piece {
        std::string text;       // without the white space that follows it
        std::string separator;  // blanks, tabs and line breaks that followed, possibly empty
        // Blank-separated words of `text` (cut at every white-space character).
        std::size_t words() const;
        bool operator==(const Piece&) const = default;
    };

    struct PieceResult {
        std::string text;  // what is kept for the piece
        bool polished = false;
        std::optional<std::string> reason;  // why it was not polished, or the callback's own
        bool operator==(const PieceResult&) const = default;
    };

    struct Outcome {
        std::string text;  // every piece's result text followed by its separator
        std::vector<PieceResult> pieces;
        double ms = 0.0;  // monotonic milliseconds from the start of `run` to its end
        std::size_t polishedCount() const;
        std::size_t unpolishedCount() const;
    };

    // One local model at work at a time: take the slot, wait a short grace time when it is
    // busy, give up when it stays busy. No queue: whoever tests first after a release wins.
    class ModelSlot {
    public:
        ModelSlot() = default;
        ModelSlot(const ModelSlot&) = delete;
        ModelSlot& operator=(const ModelSlot&) = delete;

        // The process-wide slot, created on first use and never replaced.
        static const std::shared_ptr<ModelSlot>& shared();

        bool isBusy() const;
        // Tests the slot at once and then every 2 ms of the Env's monotonic clock until
        // `graceMs` have passed; true when it was taken. The holder must call release()
        // exactly once afterwards.
        [[nodiscard]] bool take(std::int64_t graceMs, const Env& env = Env::system());
        // Frees the slot, whoever took it.
        void release();

    private:
        mutable std::mutex lock_;
        bool busy_ = false;
    };

    // The one-shot flag of one race: whichever side sets `done` first hands over the result.
    struct Once {
        std::mutex lock;
        bool done = false;
    };

    using Unpolished = std::function<std::string(const std::string& piece)>;
    // Gets the piece text, its deadline in milliseconds and a token that is stopped when the
    // deadline has passed. Runs as detached work and may outlive `run` (a late answer is thrown
    // away), so it must own what it uses. A callback that throws counts as an empty answer.
    using Polish = std::function<PieceResult(const std::string& piece, double deadlineMs,
                                             std::stop_token cancelled)>;

    // The race deadline for `ms`: at least 1, cut to whole milliseconds, clamped below 2^63.
    static double deadlineMs(double ms);

    // The label of the detached work that runs a raced operation.
    static constexpr const char* kRaceLabel = "varn.polish.race";

    // Runs `operation` as detached work of the Env's scheduler against a timer of `ms`
    // milliseconds on the Env's monotonic clock: its value when it ends first, nothing when the
    // deadline comes first (its stop token is then requested, and its value is dropped when it
    // ends). An operation that throws yields nothing. The caller waits on the clock; nothing
    // waits on after the race is decided. The scheduler must run detached work while the caller
    // waits (the system scheduler does).
    template <class Operation>
    static auto withDeadline(double ms, Operation operation, Env& env = Env::system())
        -> std::optional<std::invoke_result_t<Operation&, std::stop_token>>;

    // Sentence-aligned pieces of about equal size, at most max(maxWords, 8) words each unless
    // one sentence part is longer. Joining them gives the text back exactly.
    static std::vector<Piece> split(std::string_view text, std::int64_t maxWords);
    static std::string join(const std::vector<Piece>& pieces);
    // The sentence pieces that split() groups and missingSentence() compares; joining them
    // gives the text back exactly.
    static std::vector<Piece> sentences(std::string_view text);
    // "satz fehlt" when the polished text keeps less than half of the distinct content words of
    // some sentence of `raw` (in order), or when the words the speaker took back cannot be told
    // (the pattern engine gave up on `raw`); nothing otherwise.
    static std::optional<std::string> missingSentence(std::string_view raw,
                                                      std::string_view polished);

    // Polishes the pieces one after another; every piece gets a result. `slot` may be null (no
    // waiting). Budgets that are not numbers count as the smallest. Budgets, the slot's grace
    // time and the races count on the Env's monotonic clock.
    static Outcome run(std::string_view text, std::int64_t maxWords, double pieceBudgetMs,
                       double totalBudgetMs, const std::shared_ptr<ModelSlot>& slot,
                       const Unpolished& unpolished, const Polish& polish,
                       Env& env = Env::system());
};

template <class Operation>
auto ChunkedPolish::withDeadline(double ms, Operation operation, Env& env)
    -> std::optional<std::invoke_result_t<Operation&, std::stop_token>> {
    using Value = std::invoke_result_t<Operation&, std::stop_token>;
    struct Race {
        Once once;
        std::optional<Value> value;
        std::stop_source cancel;    // requested when the deadline wins
        std::stop_source finished;  // requested when the operation has ended
    };
    const auto race = std::make_shared<Race>();
    const MonotonicClock& clock = env.monotonicClock();
    const double deadline = clock.nowMs() + deadlineMs(ms);
    // Shared, so an operation that can only be moved still fits the scheduler's work.
    auto owned = std::make_shared<Operation>(std::move(operation));
    try {
        env.scheduler()->runDetached(kRaceLabel, [race, owned = std::move(owned)] {
            std::optional<Value> value;
            try {
                value.emplace((*owned)(race->cancel.get_token()));
            } catch (...) {
                // Nothing crosses the thread: a failed operation has no value.
            }
            {
                std::lock_guard guard(race->once.lock);
                if (!race->once.done) {
                    race->once.done = true;
                    race->value = std::move(value);
                }
            }
            race->finished.request_stop();
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to run it on
    }
    clock.waitUntil(deadline, race->finished.get_token());
    std::lock_guard guard(race->once.lock);
    if (!race->once.done) {
        race->once.done = true;
        race->cancel.request_stop();
        return std::nullopt;
    }
    return std::move(race->value);
}

}  // namespace varn
