// What a request to the clip worker carries: bytes from memory, a file streamed from disk, or
// nothing. Equal when the case and the bytes (or the file path) are equal. A plain value
// owning its bytes; any thread.
#pragma once

#include <filesystem>
#include <utility>

#include "varn/platform/Bytes.h"

namespace varn {

class ClipHTTPBody {
public:
    enum class Kind { data, file, none };

    static ClipHTTPBody data(Bytes bytes) { return ClipHTTPBody(Kind::data, std::move(bytes), {}); }
    static ClipHTTPBody file(std::filesystem::path path) {
        return ClipHTTPBody(Kind::file, {}, std::move(path));
    }
    static ClipHTTPBody none() { return ClipHTTPBody(Kind::none, {}, {}); }

    Kind kind() const { return kind_; }
    const Bytes& bytes() const { return bytes_; }                // `data` only
    const std::filesystem::path& path() const { return path_; }  // `file` only
    // The bytes moved out, so their storage can be used again once the request has gone;
    // the body keeps its case with no bytes.
    Bytes takeBytes() && { return std::move(bytes_); }

    bool operator==(const ClipHTTPBody&) const = default;

private:
    ClipHTTPBody(Kind kind, Bytes bytes, std::filesystem::path path)
        : kind_(kind), bytes_(std::move(bytes)), path_(std::move(path)) {}

    Kind kind_;
    Bytes bytes_;
    std::filesystem::path path_;
};

}  // namespace varn
