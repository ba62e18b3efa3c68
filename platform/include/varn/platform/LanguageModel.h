// The on-device language model layer: a model that says whether it is available, sessions
// with fixed instructions, and responses guided by a JSON schema with greedy sampling, returned
// as JSON. This platform has no system model: `LanguageModel::systemDefault()` reports itself
// unavailable, so callers take their rule-based path; tests pass a scripted model.
// Implementations are immutable and may be shared between threads; one Session serves one
// thread at a time.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "varn/platform/Error.h"
#include "varn/platform/Json.h"

namespace varn {

class LanguageModel {
public:
    enum class Availability { available, unavailable };

    // How tokens are chosen; the notes ask for the most likely token at every step.
    struct GenerationOptions {
        enum class Sampling { greedy };
        Sampling sampling = Sampling::greedy;
    };

    // A failed model call. The text is for logs only (never shown, never holds prompt text).
    class Failure : public Error {
    public:
        enum class Code { unavailable, cancelled, generationFailed };
        Failure(Code code, const std::string& detail) : Error(detail), code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // One conversation with the model under fixed instructions, without tools.
    class Session {
    public:
        virtual ~Session() = default;
        // The model's answer to `prompt`, shaped by the JSON `schema`. Blocks until the answer
        // is complete; throws Failure (cancelled once `stop` is requested).
        virtual Json respond(std::string_view prompt, const Json& schema,
                             const GenerationOptions& options, std::stop_token stop) = 0;
    };

    virtual ~LanguageModel() = default;
    virtual Availability availability() const = 0;
    // Throws Failure(unavailable) when the model is not available.
    virtual std::unique_ptr<Session> makeSession(std::string instructions) const = 0;

    // The system's model: on this platform one that is never available.
    static std::shared_ptr<const LanguageModel> systemDefault();
};

}  // namespace varn
