// The one error of an operation that ended because its caller (or someone on its behalf)
// asked it to stop: a stop request on its std::stop_token. Carries no details.
#pragma once

#include "varn/platform/Error.h"

namespace varn {

class CancellationError : public Error {
public:
    CancellationError() : Error("Der Vorgang wurde abgebrochen.") {}
};

}  // namespace varn
