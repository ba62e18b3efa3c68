// Project-wide error base and the file-system error.
// Every failure the system throws derives from varn::Error, so callers at a boundary
// (the JSON-RPC server, a thread, a C callback) can catch one type.
#pragma once

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace varn {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed system call on a path: POSIX errno, the path and the call that failed.
// The message reads "<operation> <path>: <strerror>".
class FileError : public Error {
public:
    FileError(int code, std::filesystem::path path, std::string operation);

    int code() const { return code_; }
    const std::filesystem::path& path() const { return path_; }
    const std::string& operation() const { return operation_; }
    bool isNotFound() const { return code_ == ENOENT; }

private:
    int code_;
    std::filesystem::path path_;
    std::string operation_;
};

// The shared file-not-found test: a FileError with ENOENT, or a std::filesystem error
// whose code is "no such file or directory". Everything else is a real failure.
bool isFileNotFound(const std::exception& error);

// Throws FileError with the current errno.
[[noreturn]] void throwFileError(const std::filesystem::path& path, const std::string& operation);

}  // namespace varn
