// Test support: a private temporary folder per test with HOME, ORVANTA_HOME,
// VARN_KEYCHAIN_DIR, XDG_DATA_HOME and XDG_RUNTIME_DIR pointing inside it and no D-Bus of the
// user's (DBUS_SESSION_BUS_ADDRESS unset, the system bus an absent socket), restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn::testing {

using Path = std::filesystem::path;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const Path& path() const { return path_; }

private:
    Path path_;
};

// Sets (or with no value unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets the process's default locale (for orders that follow it) for its lifetime.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::string previous_;
};

// Base fixture: root()/home is HOME, root()/orvanta is the data root, root()/keychain the
// keychain folder.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const Path& root() const { return temp_->path(); }
    Path home() const { return root() / "home"; }
    Path dataRoot() const { return root() / "orvanta"; }
    Path keychainDir() const { return root() / "keychain"; }

private:
    std::optional<TempDir> temp_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// What may stand where a settings or list file is expected, which a reader must refuse without
// hanging or reading without end: a FIFO that nobody writes, a link to /dev/zero, a file one
// byte past the bound of files read whole (sparse, so it costs no disk).
enum class HostileFile { fifo, deviceLink, oversized };
inline constexpr HostileFile kHostileFiles[] = {HostileFile::fifo, HostileFile::deviceLink,
                                                HostileFile::oversized};
// Replaces whatever is at `path` (creating its folder) with such a file.
void makeHostileFile(const Path& path, HostileFile kind);
const char* describe(HostileFile kind);

std::string readFile(const Path& path);
void writeFile(const Path& path, std::string_view content);

// Overwrites `file` with `content` of the same size and puts back both times: same size, same
// modification time, only the change time moves (what a cache keyed on mtime alone would miss).
void rewriteInPlace(const Path& file, std::string_view content);

// rewriteInPlace with the byte at `offset` replaced by another.
void editInPlace(const Path& file, std::size_t offset);

}  // namespace varn::testing
