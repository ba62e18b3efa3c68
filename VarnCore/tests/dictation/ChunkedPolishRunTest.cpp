/*
 * Tests polishing a text piece by piece with a model that may be slow, busy or wrong. A run splits
 * the text, takes the model slot if there is one, calls the polish callback on a worker thread
 * under a deadline, checks the answer, and uses the fallback text for a piece that fails. Time
 * mostly comes from a manual clock that moves when it is advanced or slept on, so deadlines and
 * grace times are exact. A worker can outlast the call that started it, so tests with a late model
 * hold it with a latch and wait for it before their locals go away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ClockedEnv.h"
#include "varn/dictation/ChunkedPolish.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/ManualMonotonicClock.h"

namespace varn {
namespace {

using PieceResult = ChunkedPolish::PieceResult;
using ModelSlot = ChunkedPolish::ModelSlot;

// Waits (without sleeping) until a slot freed by a worker thread is free.
void awaitFree(const ModelSlot& slot) {
    // The worker frees the slot after the callback has returned, so a test can get here first.
    // There is no time limit: a slot that is never freed hangs the test.
    while (slot.isBusy())
        std::this_thread::yield();
}

TEST(ModelSlot, TakeTestsOnceAndPollsUntilTheGraceTimeEnds) {
    const auto env = Env::manual();
    ManualMonotonicClock& clock = env->monotonic();
    ModelSlot slot;
    EXPECT_FALSE(slot.isBusy());
    // The first argument is the grace time in milliseconds; 0 means a single test.
    EXPECT_TRUE(slot.take(0, *env));
    EXPECT_TRUE(slot.isBusy());
    // Busy and no grace: one test, no pause.
    EXPECT_FALSE(slot.take(0, *env));
    EXPECT_EQ(clock.sleeps(), 0u);
    // Busy for the whole grace time: polled every 2 ms until it ends.
    const double before = clock.nowMs();
    // Sleeping moves the manual clock, so no real time passes. The range allows for one 2 ms poll
    // beyond the 50 ms.
    EXPECT_FALSE(slot.take(50, *env));
    EXPECT_GE(clock.nowMs() - before, 50.0);
    EXPECT_LE(clock.nowMs() - before, 52.0);

    // Freed by its holder 10 ms into the grace time: taken at the next poll.
    const std::size_t pausesBefore = clock.sleeps();
    // The count of pauses runs on from the earlier part, so it is compared relative to
    // pausesBefore. Five pauses of 2 ms make the 10 ms.
    clock.onSleep([&](std::size_t pauses) {
        if (pauses == pausesBefore + 5) slot.release();
    });
    EXPECT_TRUE(slot.take(50, *env));
    EXPECT_EQ(clock.sleeps(), pausesBefore + 5);
    EXPECT_TRUE(slot.isBusy());
    slot.release();
    slot.release();  // releasing a free slot leaves it free
    EXPECT_FALSE(slot.isBusy());
    // Repeated calls must give the same slot, or callers would not exclude one another.
    EXPECT_EQ(ModelSlot::shared(), ModelSlot::shared());
}

TEST(ChunkedPolishRace, DeadlinesAreWholeMillisecondsOfAtLeastOne) {
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut off (2.9 becomes 2), and values below 1 as well as NaN become 1. Infinity
    // and 1e300 are capped, so the conversion to whole milliseconds cannot overflow.
    const std::pair<double, double> cases[] = {
        {0.0, 1.0},
        {2.9, 2.0},
        {-5.0, 1.0},
        {std::nan(""), 1.0},
        {250.0, 250.0},
        {inf, ChunkedPolish::kLongestDeadlineMs},
        {1e300, ChunkedPolish::kLongestDeadlineMs},
    };
    for (const auto& [ms, expected] : cases)
        EXPECT_EQ(ChunkedPolish::deadlineMs(ms), expected) << ms;
}

TEST(ChunkedPolishRace, TheFirstToFinishDecides) {
    ManualMonotonicClock clock;  // never advanced: only the operation can end the wait
    testing::ClockedEnv env(clock);
    EXPECT_EQ(ChunkedPolish::withDeadline(
                  100, [](std::stop_token) { return 42; }, env),
              42);
    // An exception ends the wait at once and gives the same empty result as a missed deadline.
    EXPECT_EQ(ChunkedPolish::withDeadline(
                  100, [](std::stop_token) -> int { throw std::runtime_error("kaputt"); }, env),
              std::nullopt);

    // Late: the deadline wins, the operation is told to stop and its value is dropped.
    std::latch proceed(1);
    // Shared: the worker may still be inside count_down() when the wait returns.
    const auto ended = std::make_shared<std::latch>(1);
    std::atomic<bool> cancelled = false;
    const auto late = ChunkedPolish::withDeadline(
        100,
        [&, ended](std::stop_token stop) {
            // Uses up the whole deadline from inside the operation, then blocks. The wait can
            // therefore end only through the deadline.
            clock.advance(100);
            proceed.wait();
            // Read after the latch opens, which happens once withDeadline has returned, so the
            // stop request must already have been made.
            cancelled = stop.stop_requested();
            ended->count_down();
            return 7;
        },
        env);
    EXPECT_EQ(late, std::nullopt);
    proceed.count_down();
    // The worker uses the latch, the clock and the flag by reference; the test must not leave
    // before the worker is done with them.
    ended->wait();
    EXPECT_TRUE(cancelled);
}

TEST(ChunkedPolishRace, TheSystemClockWaitsForRealDeadlines) {
    // A huge deadline ends as soon as the operation does.
    EXPECT_EQ(ChunkedPolish::withDeadline(1e300, [](std::stop_token) { return 1; }), 1);
    // An operation that only ends when told gives up after one millisecond.
    std::atomic<bool> ended = false;
    // A deadline of 0 is raised to 1 ms. No env is passed, so real time runs here.
    EXPECT_EQ(ChunkedPolish::withDeadline(0,
                                          [&](std::stop_token stop) {
                                              while (!stop.stop_requested())
                                                  std::this_thread::yield();
                                              ended = true;
                                              return 1;
                                          }),
              std::nullopt);
    // The call returns without waiting for the operation, which still writes to this local
    // variable.
    while (!ended)
        std::this_thread::yield();
}

// Serves as the fallback; the brackets show in a result which pieces were not polished.
std::string bracketed(const std::string& text) {
    return "[" + text + "]";
}

// One piece through `run` with a polish callback that answers at once.
PieceResult polishOnce(const std::string& raw, const PieceResult& answer) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    // The 40 keeps each text of the table in one piece, the budgets are never used up as the clock
    // stands still, and without a slot nothing has to be waited for.
    const auto outcome = ChunkedPolish::run(
        raw, 40, 1000, 5000, nullptr, bracketed,
        [answer](const std::string&, double, std::stop_token) { return answer; }, env);
    EXPECT_EQ(outcome.pieces.size(), 1u) << raw;
    // An empty list has no front(); the default result lets the comparison fail normally.
    return outcome.pieces.empty() ? PieceResult{} : outcome.pieces.front();
}

TEST(ChunkedPolishRun, ChecksEveryAnswerInTheFixedOrder) {
    // Two sentences, used for two cases: leaving out the second is refused, while joining both
    // with a comma is accepted.
    const std::string dropped =
        "Wir treffen uns morgen früh. Danach fahren wir gemeinsam zur Messe.";
    // Each row gives the raw text, the model's answer and the result to be stored. Rows that break
    // two rules fix the order: an empty answer comes before the callback's own refusal, and markup
    // before the negation check. A refusal by the callback, given as false with a reason, keeps
    // its text without further checks; a failed check stores the bracketed raw text instead.
    const struct {
        const char* name;
        std::string raw;
        PieceResult answer;
        PieceResult stored;
    } cases[] = {
        {"empty answer", "hallo", {"  \n", true, {}}, {"[hallo]", false, "leer"}},
        {"empty before the own verdict", "hallo", {"", false, "eigen"}, {"[hallo]", false, "leer"}},
        {"the callback's own verdict is kept",
         "hallo",
         {"<b>Hallo", false, "eigen"},
         {"<b>Hallo", false, "eigen"}},
        {"code block", "hallo", {"```\nHallo\n```", true, {}}, {"[hallo]", false, "codeblock"}},
        {"markup",
         "hallo",
         {"<transcript>Hallo</transcript>", true, {}},
         {"[hallo]", false, "markup"}},
        {"preamble",
         "hallo",
         {"Hier ist der bereinigte Text: Hallo", true, {}},
         {"[hallo]", false, "einleitung"}},
        {"markup before the negation",
         "das ist nicht gut",
         {"<transcript>das ist gut</transcript>", true, {}},
         {"[das ist nicht gut]", false, "markup"}},
        {"negation",
         "das ist nicht gut",
         {"das ist gut", true, {}},
         {"[das ist nicht gut]", false, "negation"}},
        {"number",
         "es kostet 5 Euro",
         {"Es kostet fünf Euro.", true, {}},
         {"[es kostet 5 Euro]", false, "number"}},
        {"longer",
         "das ist gut",
         {"Das ist gut, und außerdem möchte ich noch viele weitere Worte dazu sagen.", true, {}},
         {"[das ist gut]", false, "length+"}},
        {"shorter",
         "wir treffen uns morgen früh um acht am alten Bahnhof in der Stadt",
         {"Wir treffen uns.", true, {}},
         {"[wir treffen uns morgen früh um acht am alten Bahnhof in der Stadt]", false, "length"}},
        {"a sentence dropped",
         dropped,
         {"Wir treffen uns morgen sehr früh am alten Bahnhof.", true, {}},
         {"[" + dropped + "]", false, "satz fehlt"}},
        {"accepted",
         dropped,
         {"Wir treffen uns morgen früh, danach fahren wir gemeinsam zur Messe.", true, "ok"},
         {"Wir treffen uns morgen früh, danach fahren wir gemeinsam zur Messe.", true, "ok"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(polishOnce(c.raw, c.answer), c.stored) << c.name;
}

TEST(ChunkedPolishRun, EmptyTextsCallNothingAndComeBackUnchanged) {
    for (const char* text : {"", " \r\n\t "}) {
        // Counts the fallback and the polish callback together; neither may run for blank text.
        int calls = 0;
        const auto outcome = ChunkedPolish::run(
            text, 8, 100, 1000, ModelSlot::shared(),
            [&](const std::string& piece) {
                ++calls;
                return piece;
            },
            [&](const std::string&, double, std::stop_token) {
                ++calls;
                return PieceResult{};
            });
        EXPECT_EQ(outcome.text, text);
        // There is still one piece, with empty text, although the outcome's text keeps its
        // whitespace.
        EXPECT_EQ(outcome.pieces, (std::vector<PieceResult>{{"", false, "leer"}}));
        EXPECT_EQ(calls, 0);
    }
}

// With a size of 8 this splits into three pieces, one per sentence. The paragraph break, the
// single space and the two spaces at the end are separators and belong to no piece.
const std::string kThreeSentences =
    "Aaaa bbbb cccc dddd eeee.\n\nFfff gggg hhhh iiii jjjj. Kkkk llll mmmm nnnn oooo.  ";

TEST(ChunkedPolishRun, PiecesEndWhenTheTotalBudgetRunsLow) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    std::vector<double> deadlines;
    const auto slow = [&](const std::string& piece, double deadline, std::stop_token) {
        deadlines.push_back(deadline);
        // Nothing else moves the clock, so the time of the run is 70 ms for each polished piece.
        clock.advance(70);
        return PieceResult{piece, true, {}};
    };
    // 100 ms in all: the first piece gets what remains of it, the second finds 30 ms left.
    const auto outcome =
        ChunkedPolish::run(kThreeSentences, 8, 500, 100, nullptr, bracketed, slow, env);
    EXPECT_EQ(outcome.text,
              "Aaaa bbbb cccc dddd eeee.\n\n[Ffff gggg hhhh iiii jjjj.] "
              "[Kkkk llll mmmm nnnn oooo.]  ");
    // The first piece gets the smaller of 500 and the 100 ms left. After 70 ms just 30 remain,
    // less than the 40 a call needs, so the other two go to the fallback.
    EXPECT_EQ(deadlines, std::vector<double>{100});
    EXPECT_EQ(outcome.pieces[1].reason, "budget");
    EXPECT_EQ(outcome.pieces[2].reason, "budget");
    EXPECT_EQ(outcome.polishedCount(), 1u);
    EXPECT_EQ(outcome.unpolishedCount(), 2u);
    EXPECT_EQ(outcome.ms, 70.0);

    // Below 40 ms, or a budget that is not a number: only the fallback is called.
    for (const double total : {39.0, -1.0, std::nan("")}) {
        // The callback appends to a shared list, so each round starts with an empty one. The clock
        // is not set back, since a run counts from its own start.
        deadlines.clear();
        const auto none =
            ChunkedPolish::run(kThreeSentences, 8, 500, total, nullptr, bracketed, slow, env);
        EXPECT_TRUE(deadlines.empty()) << total;
        EXPECT_EQ(none.polishedCount(), 0u);
        for (const auto& piece : none.pieces)
            EXPECT_EQ(piece.reason, "budget") << total;
    }
}

TEST(ChunkedPolishRun, ABusySlotGivesUpAfterItsGraceTime) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    const auto slot = std::make_shared<ModelSlot>();
    // The test itself holds the slot, so the run finds it busy.
    ASSERT_TRUE(slot->take(0, env));
    int polished = 0;
    const auto outcome = ChunkedPolish::run(
        "hallo welt", 8, 500, 10'000, slot, bracketed,
        [&](const std::string& piece, double, std::stop_token) {
            ++polished;
            return PieceResult{piece, true, {}};
        },
        env);
    EXPECT_EQ(outcome.pieces, (std::vector<PieceResult>{{"[hallo welt]", false, "modell belegt"}}));
    EXPECT_EQ(polished, 0);
    // The run spent the grace time of 50 ms waiting, although its budgets were far from used up.
    EXPECT_GE(outcome.ms, 50.0);
    // A run must not free a slot it failed to take, or a second model call could start beside the
    // first.
    EXPECT_TRUE(slot->isBusy());  // still the other holder's

    // Freed during the grace time: the piece is polished and the slot freed again.
    const std::size_t pausesBefore = clock.sleeps();
    // Three polls are about 6 ms, well within the grace time.
    clock.onSleep([&](std::size_t pauses) {
        if (pauses == pausesBefore + 3) slot->release();
    });
    const auto later = ChunkedPolish::run(
        "hallo welt", 8, 500, 10'000, slot, bracketed,
        [&](const std::string&, double, std::stop_token) {
            // The slot stays taken while the callback runs.
            EXPECT_TRUE(slot->isBusy());
            return PieceResult{"Hallo Welt", true, {}};
        },
        env);
    EXPECT_EQ(later.pieces, (std::vector<PieceResult>{{"Hallo Welt", true, {}}}));
    // The result can arrive before the worker has let go of the slot.
    awaitFree(*slot);
}

TEST(ChunkedPolishRun, ALateModelLosesThePieceAndFreesTheSlotWhenItReturns) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    // Shared ownership, because the worker still has to free the slot after the run has returned.
    const auto slot = std::make_shared<ModelSlot>();
    std::latch proceed(1);
    // Shared: the worker may still be inside count_down() when the wait returns.
    const auto ended = std::make_shared<std::latch>(1);
    std::atomic<bool> cancelled = false;
    const auto outcome = ChunkedPolish::run(
        "hallo welt", 8, 300, 10'000, slot, bracketed,
        [&, ended](const std::string&, double deadline, std::stop_token stop) {
            // The callback receives its own deadline, here 300 ms as the smaller budget, and uses
            // it up before it blocks.
            clock.advance(deadline);
            proceed.wait();
            cancelled = stop.stop_requested();
            ended->count_down();
            return PieceResult{"Hallo Welt", true, {}};
        },
        env);
    EXPECT_EQ(outcome.pieces, (std::vector<PieceResult>{{"[hallo welt]", false, "frist"}}));
    EXPECT_EQ(outcome.text, "[hallo welt]");
    // Freeing the slot at the deadline would let the next call start while this one still runs. It
    // is freed when the callback returns.
    EXPECT_TRUE(slot->isBusy());  // the model is still at work
    // Opened only after the checks above, so the worker is certain to be inside the callback
    // during them.
    proceed.count_down();
    ended->wait();
    EXPECT_TRUE(cancelled);
    awaitFree(*slot);
}

TEST(ChunkedPolishRun, PiecesKeepTheirSeparatorsAndAFailingCallbackIsAnEmptyAnswer) {
    ManualMonotonicClock clock;
    testing::ClockedEnv env(clock);
    // A plain int is enough, as the pieces are polished one after another and the run waits for
    // each.
    int call = 0;
    const auto outcome = ChunkedPolish::run(
        kThreeSentences, 8, 500, 10'000, nullptr, bracketed,
        [&](const std::string& piece, double, std::stop_token) -> PieceResult {
            // The failure costs just the second piece: it gets the fallback text and the reason of
            // an empty answer, and the third is still polished.
            if (++call == 2) throw std::runtime_error("kaputt");
            // Returned with false and its own reason, so the added " ok" is kept without further
            // checks.
            return {piece + " ok", false, "eigen"};
        },
        env);
    // Each separator returns to its place behind the piece, whether that was polished or replaced.
    EXPECT_EQ(outcome.text,
              "Aaaa bbbb cccc dddd eeee. ok\n\n[Ffff gggg hhhh iiii jjjj.] "
              "Kkkk llll mmmm nnnn oooo. ok  ");
    EXPECT_EQ(outcome.pieces[1].reason, "leer");
}

}  // namespace
}  // namespace varn
