// Why sharing a meeting with agents did not happen. A plain value; any thread.
#pragma once

namespace varn {

enum class AgentShareError {
    protectedProfile,  // the meeting's privacy profile keeps its content from agents
    saveFailed,        // the shares file cannot be read, locked or written
};

}  // namespace varn
