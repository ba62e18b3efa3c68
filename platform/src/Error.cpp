/*
 * Builds file errors that carry the code, path and operation, and recognises a missing file in
 * both this type and the standard library's.
 */
#include "varn/platform/Error.h"

#include <cstring>
#include <system_error>

namespace varn {

namespace {
std::string describeFileFailure(int code, const std::filesystem::path& path,
                                const std::string& operation) {
    return operation + " " + path.string() + ": " + std::strerror(code);
}
}  // namespace

// The base class is initialised first, so the message is built before path and operation are moved
// from.
FileError::FileError(int code, std::filesystem::path path, std::string operation)
    : Error(describeFileFailure(code, path, operation)),
      code_(code),
      path_(std::move(path)),
      operation_(std::move(operation)) {}

bool isFileNotFound(const std::exception& error) {
    if (auto* file = dynamic_cast<const FileError*>(&error)) return file->code() == ENOENT;
    if (auto* fs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return fs->code() == std::errc::no_such_file_or_directory;
    }
    return false;
}

// Takes the code from errno, so call it straight after the failing operation.
void throwFileError(const std::filesystem::path& path, const std::string& operation) {
    throw FileError(errno, path, operation);
}

}  // namespace varn
