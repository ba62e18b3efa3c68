// varn-mcp: the MCP server over standard input and output.
#include <malloc.h>

#include <string>
#include <vector>

#include "varn/agent/MCPLauncher.h"

namespace {

// Every call builds and frees replies and their texts of some hundred KiB. With glibc's
// defaults (128 KiB, raised only by what is freed) each of them is mapped and unmapped, or the
// top of the heap is handed back to the kernel, at every call, and its pages faulted in again
// at the next: most of the time of a warm list. Buffers below kMapBytes come from the
// heap, and up to kKeptBytes of free heap stay with the process; the meeting index still hands
// back the pages of a whole library read (malloc_trim).
constexpr int kMapBytes = 4 << 20;
constexpr int kKeptBytes = 16 << 20;

}  // namespace

int main(int argc, char** argv) {
    ::mallopt(M_MMAP_THRESHOLD, kMapBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeptBytes);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return varn::MCPLauncher::run(arguments);
}
