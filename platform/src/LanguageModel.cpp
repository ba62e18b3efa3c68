/*
 * Gives all callers one shared model that reports itself unavailable and throws from
 * makeSession(), so a caller that wants no exception has to ask availability() first.
 */
#include "varn/platform/LanguageModel.h"

namespace varn {

namespace {

// No on-device model exists on this platform.
class UnavailableModel : public LanguageModel {
public:
    Availability availability() const override { return Availability::unavailable; }
    std::unique_ptr<Session> makeSession(std::string /*instructions*/) const override {
        throw Failure(Failure::Code::unavailable, "Auf diesem Gerät gibt es kein Sprachmodell.");
    }
};

}  // namespace

std::shared_ptr<const LanguageModel> LanguageModel::systemDefault() {
    // Built on the first call; initialising a local static is thread-safe.
    static const std::shared_ptr<const LanguageModel> model = std::make_shared<UnavailableModel>();
    return model;
}

}  // namespace varn
