// A language model for tests: available, it answers each respond() with the next scripted
// reply (a JSON value, or a Failure to throw) and records the instructions of every session and
// every prompt and schema it received, in call order. Its sessions refer to it: keep the model
// alive while they are used. Thread-safe.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "varn/platform/LanguageModel.h"

namespace varn::testing {

class ScriptedLanguageModel : public LanguageModel {
public:
    struct Call {
        std::string instructions;
        std::string prompt;
        Json schema;
    };
    using Reply = std::variant<Json, LanguageModel::Failure>;

    void script(Reply reply);
    // Replies given when the script is used up; none: a generationFailed failure.
    void setDefaultReply(std::optional<Json> reply);
    std::vector<Call> calls() const;

    Availability availability() const override { return Availability::available; }
    std::unique_ptr<Session> makeSession(std::string instructions) const override;

private:
    class ScriptedSession;
    Json next(Call call, std::stop_token stop) const;

    mutable std::mutex mutex_;
    mutable std::deque<Reply> script_;
    std::optional<Json> defaultReply_;
    mutable std::vector<Call> calls_;
};

}  // namespace varn::testing
