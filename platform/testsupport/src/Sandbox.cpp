/*
 * Gives tests a private, disposable surrounding and files that are awkward to read. The scoped
 * types save a process-wide setting when built and put it back when destroyed, and the fixture
 * combines them: SetUp makes a temporary folder and points the environment into it, TearDown
 * undoes this in reverse. The free functions create, read and alter files, and the in-place edits
 * leave a file's size and modification time as they were.
 */
#include "varn/testing/Sandbox.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Files.h"
#include "varn/platform/SecretStore.h"

namespace varn::testing {

// ICU's default locale belongs to the whole process, so nested scopes must end in reverse order
// for the outermost locale to come back.
ScopedLocale::ScopedLocale(const std::string& name)
    : previous_(icu::Locale::getDefault().getName()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(name.c_str()), status);
    if (U_FAILURE(status)) throw std::runtime_error("cannot set the locale " + name);
}

ScopedLocale::~ScopedLocale() {
    // A destructor must not throw, so a failure to restore the locale is dropped.
    UErrorCode ignored = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale(previous_.c_str()), ignored);
}

// Replaces whatever stands at the path. remove_all deletes a symbolic link itself and not its
// target, so repeating the call on a deviceLink leaves /dev/zero alone.
void makeHostileFile(const Path& path, HostileFile kind) {
    std::filesystem::create_directories(path.parent_path());
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    switch (kind) {
        case HostileFile::fifo:
            if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
            return;
        case HostileFile::deviceLink:
            std::filesystem::create_symlink("/dev/zero", path);
            return;
        case HostileFile::oversized:
            // One byte is written, then the file is extended with zeros to exactly one byte past
            // the whole-file limit, the smallest size that exceeds it.
            writeFile(path, "{");
            std::filesystem::resize_file(
                path, static_cast<std::uintmax_t>(files::kMaxWholeFileBytes) + 1);
            return;
    }
}

const char* describe(HostileFile kind) {
    switch (kind) {
        case HostileFile::fifo:
            return "a FIFO";
        case HostileFile::deviceLink:
            return "a link to /dev/zero";
        case HostileFile::oversized:
            return "a file past 64 MiB";
    }
    return "?";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the buffer, so the pattern holds the real
    // folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A value of nullopt removes the variable for the scope. The previous state is kept as an optional
// too, so a variable that was unset is unset again and not left as an empty string.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    previous_ = environment::get(name_);
    if (value) {
        environment::set(name_, *value);
    } else {
        environment::unset(name_);
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        environment::set(name_, *previous_);
    } else {
        environment::unset(name_);
    }
}

void SandboxTest::SetUp() {
    // The folder comes first and goes last: TearDown restores the variables before it deletes what
    // they pointed to.
    temp_.emplace();
    std::filesystem::create_directories(home());
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
    env_.push_back(std::make_unique<ScopedEnv>("ORVANTA_HOME", dataRoot().string()));
    env_.push_back(std::make_unique<ScopedEnv>("VARN_KEYCHAIN_DIR", keychainDir().string()));
    env_.push_back(
        std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home() / ".local/share").string()));
    // Removed and not redirected, so a value from the developer's own shell cannot reach a test.
    env_.push_back(std::make_unique<ScopedEnv>("VARN_KUNDE_FOLDER", std::nullopt));
    // No bus of the user's: the keychain is the file store in the sandbox (a test that wants a
    // keyring starts its own, PrivateBus.h), and the power profile reads as unknown.
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", std::nullopt));
    // With no session address set, D-Bus clients may look for a bus socket in the runtime
    // directory, so that moves into the sandbox as well.
    env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (root() / "run").string()));
    // If this were merely unset, clients would fall back to the machine's well-known system bus; a
    // socket path with no listener makes the connection fail.
    env_.push_back(std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS",
                                               "unix:path=" + (root() / "no-bus").string()));
    SecretStore::setShared(nullptr);  // resolve the keychain folder inside this sandbox
}

void SandboxTest::TearDown() {
    // Dropped before the variables are restored, so a store set up for the sandbox does not stay
    // shared into the next test.
    SecretStore::setShared(nullptr);
    env_.clear();
    temp_.reset();
}

std::string readFile(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this inserts nothing and sets failbit on the string stream, which str()
    // ignores, so the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const Path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Overwrites the bytes of the existing inode with content of the same length, then puts the access
// and modification times back. Only the change time still tells that the file was touched. The
// assertions return from this function alone, so a caller carries on after a failure.
void rewriteInPlace(const Path& file, std::string_view content) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto written = ::pwrite(fd, content.data(), content.size(), 0);
    const std::array<timespec, 2> times{before.st_atim, before.st_mtim};
    const int restored = ::futimens(fd, times.data());
    ::close(fd);
    ASSERT_EQ(written, static_cast<ssize_t>(content.size()));
    ASSERT_EQ(restored, 0);
}

void editInPlace(const Path& file, std::size_t offset) {
    std::string content = readFile(file);
    ASSERT_LT(offset, content.size());
    // Picks a letter that differs from the present one: 'x' becomes 'y' and anything else becomes
    // 'x', so the content is certain to change.
    content[offset] = content[offset] == 'x' ? 'y' : 'x';
    rewriteInPlace(file, content);
}

}  // namespace varn::testing
