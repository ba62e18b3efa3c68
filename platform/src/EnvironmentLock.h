// The lock behind varn::environment: shared by readers, exclusive for changes. Code that calls a
// library which reads the environment itself (libpulse making a context) holds it shared for
// that call.
#pragma once

#include <shared_mutex>

namespace varn::environment {

std::shared_mutex& lock();

}  // namespace varn::environment
