/*
 * Keeps settings as JSON values under string keys, in memory or in a JSON file, and hands out one
 * store shared by the whole process. Both stores refuse non-finite numbers before they take their
 * lock. The file store holds only its path and a mutex between calls: a read parses the file anew,
 * and a change goes through update, which reloads, edits and rewrites it under two locks. The
 * shared store is made on first use unless setStandard has already put one in place.
 */
#include "varn/platform/UserDefaults.h"

#include <cstdlib>

#include "varn/platform/Files.h"

namespace varn {

namespace {

std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

// JSON has no notation for NaN or infinity, so such a value is refused here, before a store
// changes. The failure carries the key as its detail.
void requireEncodable(std::string_view key, const Json& value) {
    if (json::hasNonFinite(value)) {
        throw UserDefaults::Failure(UserDefaults::Failure::Code::notEncodable, std::string(key));
    }
}

std::string failureText(UserDefaults::Failure::Code code, const std::string& detail) {
    switch (code) {
        case UserDefaults::Failure::Code::notEncodable:
            return "Einstellung nicht speicherbar (keine endliche Zahl): " + detail;
        case UserDefaults::Failure::Code::writeFailed:
            return "Einstellung nicht gespeichert: " + detail;
    }
    return detail;
}

}  // namespace

UserDefaults::Failure::Failure(Code code, std::string detail)
    : Error(failureText(code, detail)), code_(code) {}

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
    const std::optional<Json> stored = value(key);
    // There is no conversion: a stored 1 or "true" reads as absent.
    if (!stored || !stored->is_boolean()) return std::nullopt;
    return stored->get<bool>();
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // The lock spans both the check and the creation, so two threads making the first call get the
    // same store.
    std::lock_guard lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) slot = std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::defaultPath());
    return slot;
}

// Callers that already hold the earlier pointer keep that store alive and go on using it. After a
// null pointer, the next call of standard() creates the file store again.
void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(defaults);
}

std::optional<Json> InMemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void InMemoryUserDefaults::set(std::string_view key, Json value) {
    requireEncodable(key, value);
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
}

void InMemoryUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
}

JSONFileUserDefaults::JSONFileUserDefaults(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path JSONFileUserDefaults::defaultPath() {
    if (const auto xdg = files::pathVariable("XDG_CONFIG_HOME"))
        return *xdg / "varn" / "defaults.json";
    return files::homeDirectory() / ".config" / "varn" / "defaults.json";
}

Json JSONFileUserDefaults::load() const {
    std::string text;
    try {
        text = files::readRegularFile(path_);
    } catch (const Error&) {
        // An unreadable file counts as having no settings, like text that does not parse or whose
        // top level is no object.
        return Json::object();
    }
    std::optional<Json> parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return Json::object();
    return std::move(*parsed);
}

std::optional<Json> JSONFileUserDefaults::value(std::string_view key) const {
    const Json values = load();
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return *it;
}

void JSONFileUserDefaults::set(std::string_view key, Json value) {
    requireEncodable(key, value);
    update(key, std::move(value));
}

void JSONFileUserDefaults::remove(std::string_view key) {
    update(key, std::nullopt);
}

// Without a value the key is removed.
void JSONFileUserDefaults::update(std::string_view key, std::optional<Json> value) {
    std::lock_guard lock(mutex_);
    try {
        files::createDirectories(path_.parent_path());
        const files::FileLock fileLock =
            files::FileLock::exclusive(files::lockPathReplacingExtension(path_));
        // Loaded only once both locks are held, so that a change written by an earlier holder is
        // part of what gets written back.
        Json values = load();
        if (value) {
            values[std::string(key)] = std::move(*value);
        } else if (values.erase(std::string(key)) == 0) {
            // Nothing was removed, so the file is left as it is.
            return;
        }
        files::writeAtomically(path_, json::dump(values, json::Layout::pretty) + "\n");
    } catch (const UserDefaults::Failure&) {
        throw;
    } catch (const std::exception& error) {
        throw Failure(Failure::Code::writeFailed, error.what());
    }
}

}  // namespace varn
