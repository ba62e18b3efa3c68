// User defaults: small named settings of the user (a switch, a number, a text), kept by key.
// Values are JSON values (Boolean, number, text, list, object). Two backends: in memory (tests)
// and a JSON file holding one object, read afresh on every access so that a change by another
// process is seen at once. The process-wide store is the file backend at its default path.
// Both backends are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Error.h"
#include "varn/platform/Json.h"

namespace varn {

class UserDefaults {
public:
    // A value that cannot be stored.
    class Failure : public Error {
    public:
        enum class Code {
            notEncodable,  // a number that is not finite
            writeFailed,   // the file could not be written
        };
        Failure(Code code, std::string detail);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    virtual ~UserDefaults() = default;

    // The value under `key`, or no value. Never fails: an unreadable store reads as empty.
    virtual std::optional<Json> value(std::string_view key) const = 0;
    // Stores `value` under `key`. Throws Failure.
    virtual void set(std::string_view key, Json value) = 0;
    // Removes the value under `key`, if any. Throws Failure.
    virtual void remove(std::string_view key) = 0;

    // The value under `key` when it is a Boolean; no value otherwise (absent, or another type).
    std::optional<bool> boolean(std::string_view key) const;

    // The process-wide store: the file backend at defaultPath(), made on first use.
    static std::shared_ptr<UserDefaults> standard();
    // Replaces the process-wide store (tests); no value restores the default.
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
};

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<Json> value(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

private:
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

// One JSON object in a file, written with sorted keys and two-space indent. A missing,
// unreadable or malformed file, or one that holds no object, reads as empty; it is read only
// when it is a regular file of bounded size. Writes take the lock file beside it
// ("defaults.json" -> "defaults.lock") and replace the file atomically.
class JSONFileUserDefaults final : public UserDefaults {
public:
    explicit JSONFileUserDefaults(std::filesystem::path path);
    // $XDG_CONFIG_HOME/varn/defaults.json, else ~/.config/varn/defaults.json.
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const { return path_; }

    std::optional<Json> value(std::string_view key) const override;
    void set(std::string_view key, Json value) override;
    void remove(std::string_view key) override;

private:
    Json load() const;
    void update(std::string_view key, std::optional<Json> value);

    std::filesystem::path path_;
    std::mutex mutex_;
};

}  // namespace varn
