// Free space of the volume that holds a path, judged against the recording thresholds, and the
// German notice the app shows for it. Advisory only: nothing is stored, and a failed query
// gives no value rather than an error. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varn {

class DiskSpace {
public:
    DiskSpace() = delete;

    // Decimal bytes: below 2 GB space is low, below 200 MB it is critical.
    static constexpr std::int64_t warnBelow = 2'000'000'000;
    static constexpr std::int64_t reserve = 200'000'000;

    class State {
    public:
        enum class Kind { ok, low, critical, unknown };

        static State ok(std::int64_t bytes) { return State(Kind::ok, bytes); }
        static State low(std::int64_t bytes) { return State(Kind::low, bytes); }
        static State critical(std::int64_t bytes) { return State(Kind::critical, bytes); }
        static State unknown() { return State(Kind::unknown, 0); }

        Kind kind() const { return kind_; }
        // The free bytes carried by ok, low and critical; no value for unknown.
        std::optional<std::int64_t> freeBytes() const {
            if (kind_ == Kind::unknown) return std::nullopt;
            return bytes_;
        }
        bool operator==(const State&) const = default;

    private:
        State(Kind kind, std::int64_t bytes) : kind_(kind), bytes_(bytes) {}
        Kind kind_;
        std::int64_t bytes_;
    };

    // Free bytes of the volume holding `path` (made absolute and normalised); a path that does
    // not exist yet is measured on its nearest existing ancestor. No value when the volume
    // cannot be queried. Counts beyond the 64-bit range saturate.
    static std::optional<std::int64_t> free(const std::filesystem::path& path);
    // No value or a negative count is unknown; then critical, low or ok by the thresholds.
    static State evaluate(std::optional<std::int64_t> freeBytes);
    // "999 MB" below one decimal gigabyte, else one decimal with a comma: "1,5 GB".
    static std::string label(std::int64_t bytes);
    // The notice for a state, or no value when there is nothing to say.
    static std::optional<std::string> notice(const State& state, bool recordingAudio);
};

}  // namespace varn
