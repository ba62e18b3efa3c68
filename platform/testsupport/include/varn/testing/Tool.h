// Test support: runs a command-line tool (ffmpeg, ffprobe, sha256sum, …) without a shell and
// collects what it printed, standard output and standard error together.
#pragma once

#include <string>
#include <vector>

namespace varn::testing {

struct ToolResult {
    int status = -1;  // exit status; -1 when the tool could not run or died from a signal
    std::string output;
};

// argv[0] is looked up on PATH; standard input is the file `input`.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& input = "/dev/null");

}  // namespace varn::testing
