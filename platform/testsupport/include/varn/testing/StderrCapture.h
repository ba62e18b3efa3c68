// Test support: what this process, and every child that inherits its standard error, writes to
// descriptor 2 while a capture lives. Descriptor 2 points into a file for that time and back to
// where it pointed before when the capture ends. Process-wide: one capture at a time, and no
// other thread should write to standard error meanwhile (its lines would be captured too).
#pragma once

#include <filesystem>
#include <string>

namespace varn::testing {

class StderrCapture {
public:
    // `file` is created (or emptied) to hold what is written.
    explicit StderrCapture(std::filesystem::path file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const;

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace varn::testing
