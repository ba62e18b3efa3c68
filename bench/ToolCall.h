// The request line of one MCP tool call, as the whole-process benchmarks send it to a running
// varn-mcp: id 1, the tool's name and its arguments (a JSON object as text), newline-ended.
// Plain text building; thread-safe.
#pragma once

#include <string>

namespace varn::bench {

inline std::string toolCall(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}\n";
}

}  // namespace varn::bench
