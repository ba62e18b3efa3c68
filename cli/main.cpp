// varn-mcp: the MCP server over standard input and output.
#include <string>
#include <vector>

#include "varn/agent/MCPLauncher.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return varn::MCPLauncher::run(arguments);
}
