// Cost of validating one tools/call: typical accepted calls and typical refusals (whose
// German message with its parameter hint is built on every refusal).
#include <benchmark/benchmark.h>

#include "varn/agent/MCPValidation.h"
#include "varn/platform/Json.h"
#include "varn/platform/ManualEnv.h"

namespace {

using varn::Json;
namespace V = varn::MCPValidation;

// Built on first use and then shared, so that all calls are validated against the same fixed
// environment and none of them pays for a new one.
const varn::ManualEnv& env() {
    static const varn::ManualEnv instance(1'800'000'000.0);
    return instance;
}

void validateAccepted(benchmark::State& state, const char* tool, const char* arguments) {
    // Parsed once outside the loop, so that JSON parsing is not timed. The result is dereferenced
    // unchecked: the arguments must be valid JSON.
    const Json parsed = *varn::json::parse(arguments);
    for (auto _ : state) {
        // Nothing catches a Failure here, so a refused call ends the run instead of being timed as
        // an accepted one.
        varn::ToolArguments result = V::validate(tool, parsed, env());
        benchmark::DoNotOptimize(result);
    }
}

// A refusal arrives as an exception, so the time includes throwing, unwinding and catching it.
void validateRefused(benchmark::State& state, const char* tool, const char* arguments) {
    const Json parsed = *varn::json::parse(arguments);
    for (auto _ : state) {
        try {
            varn::ToolArguments result = V::validate(tool, parsed, env());
            benchmark::DoNotOptimize(result);
            // Reached only when validate returns. The break leaves the benchmark loop, which
            // SkipWithError does not do by itself.
            state.SkipWithError("call was not refused");
            break;
        } catch (const V::Failure& failure) {
            benchmark::DoNotOptimize(failure.what());
        }
    }
}

BENCHMARK_CAPTURE(validateAccepted, get_meeting, "varn_get_meeting",
                  R"({"id":"2026-12-09-standup","include_transcript":false})");
// Here limit is a string and fields one comma-separated string; search_dictations below passes
// limit as a number.
BENCHMARK_CAPTURE(validateAccepted, search_meetings, "varn_search_meetings",
                  R"({"query":"Budget Yoga","fields":"Notizen, Titel","limit":"20",)"
                  R"("since":"2026-12-01","until":"2026-12-09"})");
BENCHMARK_CAPTURE(validateAccepted, quote_playback, "varn_quote",
                  R"({"playback":"varn://meeting/m1/s02?rev=3"})");
BENCHMARK_CAPTURE(validateAccepted, clip_frame_address, "varn_get_clip_frame",
                  R"({"clip_id":"varn://clip/e621e1f8-c36c-495a-93fc-0c247a3e6e5f?t=12,5",)"
                  R"("format":"JPG","style":"warm_stone","max_width":800})");
BENCHMARK_CAPTURE(validateAccepted, search_dictations, "varn_search_dictations",
                  R"({"q":"Angebot","since":"7d","limit":10})");

BENCHMARK_CAPTURE(validateRefused, missing_query, "varn_search_meetings", R"({"limit":5})");
BENCHMARK_CAPTURE(validateRefused, bad_timestamp, "varn_get_clip_frame",
                  R"({"clip_id":"c","timestamp_s":"1:60"})");
// Well formed as a date, but February has no 30th day.
BENCHMARK_CAPTURE(validateRefused, bad_date, "varn_list_meetings", R"({"since":"2026-02-30"})");
BENCHMARK_CAPTURE(validateRefused, unknown_tool, "varn_delete_meeting", R"({"id":"m1"})");

}  // namespace

// No pair to compare here, so the library's own main is enough.
BENCHMARK_MAIN();
