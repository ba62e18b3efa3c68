// The persistent queue of webhook deliveries: one SQLite file ("data/webhooks-outbox.db"
// under the data root) with one row per delivery of one envelope to one endpoint, its status,
// attempts, next-attempt time, last status code and error, and the envelope bytes while the
// delivery is pending. A committed row survives a crash (SQLite's default journal and
// synchronous mode); the file is created with mode 0600 before its first row.
//
// Every operation holds the object's mutex for its whole duration and never throws: a
// missing file (only enqueue creates it), one that cannot be opened or a failing statement
// gives the operation's empty result. Several objects or processes may share the file;
// SQLite's locking with a 2000 ms busy time-out arbitrates. Final rows (delivered, dead,
// cancelled) are never changed again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varn/core/SQLiteConnection.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Time.h"

namespace varn {

class WebhookOutbox {
public:
    static constexpr int maxAttempts = 5;
    // Pause after the 1st, 2nd, 3rd and 4th failed attempt (seconds).
    static constexpr std::array<double, 4> backoff{1, 5, 30, 120};
    // Error texts and cancel reasons are cut to this many characters before they are stored.
    static constexpr std::size_t kMaxErrorCharacters = 120;
    static constexpr int kBusyTimeoutMs = 2000;

    enum class Status { pending, delivered, dead, cancelled };

    struct Entry {
        std::string id;
        std::string endpointID;
        std::string event;
        std::string resource;
        std::string eventID;
        Status status = Status::pending;
        std::int64_t attempts = 0;
        Timestamp nextAttemptAt = 0;
        std::optional<std::int64_t> httpCode;
        std::optional<std::string> lastError;
        Timestamp createdAt = 0;
        Timestamp updatedAt = 0;
        bool operator==(const Entry&) const = default;
    };

    struct Due {
        Entry entry;
        std::string body;
        bool operator==(const Due&) const = default;
    };

    // "data/webhooks-outbox.db" under the data root of this moment.
    static std::filesystem::path defaultURL();

    explicit WebhookOutbox(std::filesystem::path url);
    WebhookOutbox(const WebhookOutbox&) = delete;
    WebhookOutbox& operator=(const WebhookOutbox&) = delete;

    const std::filesystem::path& url() const { return url_; }
    bool exists() const;

    // Inserts a pending row (attempts 0, next attempt `at`); false when the id exists already
    // (that row is left alone) or the file cannot be created or written. The only operation
    // that creates the file (and its folder).
    [[nodiscard]] bool enqueue(const std::string& id, const std::string& endpointID,
                               const std::string& event, const std::string& resource,
                               const std::string& eventID, const std::string& body, Timestamp at);
    // Pending rows due at `at` with a body, oldest next-attempt time first, at most `limit`.
    std::vector<Due> due(Timestamp at, std::int32_t limit);
    // Cancels a pending row (reason stored, body erased); false when no pending row changed.
    [[nodiscard]] bool cancel(const std::string& id, const std::string& reason, Timestamp at);
    // Marks a pending row delivered; false when no pending row changed.
    [[nodiscard]] bool markDelivered(const std::string& id, std::int32_t httpCode, Timestamp at);
    // Records a failed attempt of a pending row: pending again after the back-off, or dead
    // after the fifth attempt (body erased). No value when the row is missing, no longer
    // pending, or the update did not happen.
    std::optional<Status> markFailure(const std::string& id, std::optional<std::int64_t> httpCode,
                                      const std::string& error, Timestamp at);
    // Deletes final rows last updated more than `olderThan` seconds before `at`; the count.
    [[nodiscard]] std::int64_t prune(double olderThan, Timestamp at);
    std::optional<Entry> entry(const std::string& id);
    // Newest first (creation time, then insertion), optionally of one endpoint.
    std::vector<Entry> log(const std::optional<std::string>& endpointID, std::int32_t limit);
    std::int64_t count(Status status);

private:
    enum class Create { no, yes };
    // The connection for `url_`, opened (and the schema made) when needed; null when the file
    // is missing (without `create`) or cannot be opened. Call with the mutex held.
    SQLiteConnection* connection(Create create);
    std::optional<Entry> readEntry(SQLiteConnection& db, const std::string& id);

    std::filesystem::path url_;
    std::mutex lock_;
    std::optional<SQLiteConnection> db_;
    std::optional<std::string> openedPath_;
};

template <>
struct EnumTraits<WebhookOutbox::Status> {
    static constexpr std::string_view name = "Status";
    static constexpr std::array cases{EnumCase{WebhookOutbox::Status::pending, "pending"},
                                      EnumCase{WebhookOutbox::Status::delivered, "delivered"},
                                      EnumCase{WebhookOutbox::Status::dead, "dead"},
                                      EnumCase{WebhookOutbox::Status::cancelled, "cancelled"}};
};

}  // namespace varn
