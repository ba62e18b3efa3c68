/*
 * Checks that the default model reports itself unavailable here, and that asking it for a session
 * anyway throws a Failure with the same code instead of returning.
 */
#include "varn/platform/LanguageModel.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(LanguageModel, TheSystemModelIsUnavailableHere) {
    const auto model = LanguageModel::systemDefault();
    EXPECT_EQ(model->availability(), LanguageModel::Availability::unavailable);
    try {
        (void)model->makeSession("Anweisungen");
        ADD_FAILURE() << "a session without a model";
    } catch (const LanguageModel::Failure& failure) {
        EXPECT_EQ(failure.code(), LanguageModel::Failure::Code::unavailable);
    }
}

}  // namespace
}  // namespace varn
