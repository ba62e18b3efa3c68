// Whether a failure of an upload step is a cancellation rather than a fault: the caller's own
// CancellationError, or the HTTP client's request cancelled under it. The retrying sender and
// the uploader both pass it on as one CancellationError instead of a share error, so they must
// agree on what it is. Stateless.
#pragma once

#include <exception>

#include "varn/platform/CancellationError.h"
#include "varn/platform/HttpClient.h"

namespace varn::sharing {

inline bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error) != nullptr) return true;
    const auto* failure = dynamic_cast<const HttpClient::Failure*>(&error);
    return failure != nullptr && failure->code() == HttpClient::Failure::Code::cancelled;
}

}  // namespace varn::sharing
