// How the clip worker's answers read as outcomes of a share: a reply status (with its body)
// as accepted or as the ClipShareError the user sees, a failure of the transport as a
// ClipShareError, and the share address a reply names. Every upload, revoke and roll-back
// reads its replies through here, so one status means the same everywhere. Stateless; any
// thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/Expected.h"

namespace varn::ClipShareStatus {

// 2xx is accepted. 401 unauthorized, 403 rejectedByWorker, 410 gone, 413 tooLarge, 429
// quotaExceeded, other 4xx badRequest (the body's JSON "error" text, else the status), 5xx
// server, anything else (1xx, 3xx since redirects are never followed, 600+) badResponse.
// Never fails.
Expected<void, ClipShareError> ofReply(int status, std::string_view body);

// A ClipShareError as it is; a client failure that says the worker is out of reach (cannot
// find or connect to the host, connection lost) is offline, a time-out is timeout; every other
// error (an untrusted certificate and a cancelled request included) is network with the
// error's own text. Never fails.
ClipShareError ofFailure(const std::exception& error);

// The body's JSON "url" text when it is an https URL (scheme exactly "https") whose host,
// lower-cased, is `host`; any port. Nothing otherwise. Never fails.
std::optional<std::string> replyURL(std::string_view body, std::string_view host);

// The base address with the path "/c/" + the remote id. Never fails.
std::string fallbackURL(std::string_view base, std::string_view remoteID);

}  // namespace varn::ClipShareStatus
