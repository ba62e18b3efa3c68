// What the decoder targets share: the input as text, and one scratch file per process for the
// readers that only take a path (their file is rewritten for every input). The scratch folder
// is made on first use and removed when the process ends normally; a crashing input leaves it
// behind in the temporary folder. Single-threaded, as libFuzzer calls its target.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace varn::fuzzing {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A check of the target failed: libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail() {
    std::abort();
}

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varn-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) fail();
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The process's folder.
    static const std::filesystem::path& path() {
        static const ScratchFolder folder;
        return folder.path_;
    }

    // Replaces `name` in the folder with exactly `bytes` and returns its path.
    static std::filesystem::path write(std::string_view name, std::string_view bytes) {
        const std::filesystem::path file = path() / name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) fail();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) fail();
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace varn::fuzzing
