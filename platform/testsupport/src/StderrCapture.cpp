/*
 * Redirects the process's stderr, descriptor 2, into a file for the object's lifetime, then puts
 * the original back.
 */
#include "varn/testing/StderrCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace varn::testing {

StderrCapture::StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    EXPECT_GE(target, 0) << file_;
    EXPECT_GE(saved_, 0);
    if (target >= 0 && saved_ >= 0) {
        EXPECT_EQ(::dup2(target, STDERR_FILENO), STDERR_FILENO);
    }
    // Descriptor 2 now refers to the same open file, so this one is no longer needed.
    if (target >= 0) ::close(target);
}

StderrCapture::~StderrCapture() {
    // A negative saved_ means the original was never duplicated, and then the constructor did not
    // redirect either.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}

std::string StderrCapture::text() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace varn::testing
