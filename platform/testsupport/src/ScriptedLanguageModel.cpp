/*
 * Plays the part of a language model with answers queued by the test. Sessions keep only their
 * instructions and forward each prompt to the model's next(), which records the call and then
 * takes the front of the script, or the default reply once the script is empty. Script, default
 * and call list are shared by the sessions under one mutex.
 */
#include "varn/testing/ScriptedLanguageModel.h"

namespace varn::testing {

class ScriptedLanguageModel::ScriptedSession : public LanguageModel::Session {
public:
    ScriptedSession(const ScriptedLanguageModel& model, std::string instructions)
        : model_(model), instructions_(std::move(instructions)) {}

    Json respond(std::string_view prompt, const Json& schema, const GenerationOptions& /*options*/,
                 std::stop_token stop) override {
        return model_.next({instructions_, std::string(prompt), schema}, stop);
    }

private:
    // A plain reference, so the model must outlive the sessions it makes.
    const ScriptedLanguageModel& model_;
    std::string instructions_;
};

void ScriptedLanguageModel::script(Reply reply) {
    const std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void ScriptedLanguageModel::setDefaultReply(std::optional<Json> reply) {
    const std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

std::vector<ScriptedLanguageModel::Call> ScriptedLanguageModel::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::unique_ptr<LanguageModel::Session> ScriptedLanguageModel::makeSession(
    std::string instructions) const {
    return std::make_unique<ScriptedSession>(*this, std::move(instructions));
}

Json ScriptedLanguageModel::next(Call call, std::stop_token stop) const {
    const std::lock_guard lock(mutex_);
    // Recorded before any outcome is decided, so cancelled and failing calls show up in calls()
    // too.
    calls_.push_back(std::move(call));
    // Checked before the script is touched: a cancelled call uses up no reply.
    if (stop.stop_requested()) throw Failure(Failure::Code::cancelled, "Abgebrochen.");
    if (script_.empty()) {
        // Copied, not moved, so the default serves any number of calls. With two scripted replies
        // and no default, the third call throws generationFailed.
        if (defaultReply_) return *defaultReply_;
        throw Failure(Failure::Code::generationFailed, "Skript aufgebraucht");
    }
    Reply reply = std::move(script_.front());
    script_.pop_front();
    if (auto* failure = std::get_if<LanguageModel::Failure>(&reply)) throw *failure;
    return std::get<Json>(reply);
}

}  // namespace varn::testing
