#include "varn/agent/MCPValidationLog.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "varn/platform/Json.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class MCPValidationLogTest : public testing::SandboxTest {
protected:
    std::filesystem::path logFile() const { return root() / "logs" / "mcp-validation.jsonl"; }
    MCPValidationLog log(std::int64_t maxBytes = 262144) const {
        return MCPValidationLog(logFile(), maxBytes, env_);
    }
    std::vector<std::string> lines() const {
        std::ifstream in(logFile());
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    ManualEnv env_{1797322422.75};  // 2026-12-15T08:13:42Z
};

TEST_F(MCPValidationLogTest, LineFormat) {
    const MCPValidationLog l = log();
    struct Case {
        const char* tool;
        MCPRefusal category;
        std::optional<std::string> param;
        std::vector<std::string> keys;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"varn_list_meetings",
         MCPRefusal::invalidType,
         "limit",
         {"limit", "bogus", "other", "limit"},
         R"({"arg_keys":["<unknown>","limit"],"category":"invalid_type","param":"limit","tool":"varn_list_meetings","ts":"2026-12-15T08:13:42Z"})"},
        {"rpc",
         MCPRefusal::frameTooLarge,
         std::nullopt,
         {},
         R"({"arg_keys":[],"category":"frame_too_large","param":null,"tool":"rpc","ts":"2026-12-15T08:13:42Z"})"},
        {"varn_nope",
         MCPRefusal::unknownTool,
         "secret_value",
         {},
         R"({"arg_keys":[],"category":"unknown_tool","param":null,"tool":"unknown","ts":"2026-12-15T08:13:42Z"})"},
        {"unknown",
         MCPRefusal::invalidType,
         "arguments",
         {},
         R"({"arg_keys":[],"category":"invalid_type","param":"arguments","tool":"unknown","ts":"2026-12-15T08:13:42Z"})"},
        {"varn_get_meeting",
         MCPRefusal::invalidPlayback,
         "playback",
         {"playback"},
         R"({"arg_keys":["playback"],"category":"invalid_playback","param":"playback","tool":"varn_get_meeting","ts":"2026-12-15T08:13:42Z"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(l.line(c.tool, c.category, c.param, c.keys), c.expected) << rawValue(c.category);
    }
    EXPECT_EQ(MCPValidationLog(logFile(), 10).maxBytes(), 1024);
}

// Every refusal is written with the category text of its raw value.
TEST_F(MCPValidationLogTest, EveryRefusalHasItsCategoryText) {
    const std::vector<std::pair<MCPRefusal, std::string>> table{
        {MCPRefusal::parseError, "parse_error"},
        {MCPRefusal::invalidRequest, "invalid_request"},
        {MCPRefusal::methodNotFound, "method_not_found"},
        {MCPRefusal::frameTooLarge, "frame_too_large"},
        {MCPRefusal::unknownTool, "unknown_tool"},
        {MCPRefusal::missingParameter, "missing_param"},
        {MCPRefusal::invalidType, "invalid_type"},
        {MCPRefusal::invalidEnum, "invalid_enum"},
        {MCPRefusal::invalidDate, "invalid_date"},
        {MCPRefusal::invalidPlayback, "invalid_playback"},
        {MCPRefusal::outOfRange, "out_of_range"},
    };
    ASSERT_EQ(table.size(), allCases<MCPRefusal>().size());
    std::vector<std::string> texts;
    for (const auto& [refusal, text] : table) {
        EXPECT_EQ(log().line("rpc", refusal, std::nullopt, {}),
                  R"({"arg_keys":[],"category":")" + text +
                      R"(","param":null,"tool":"rpc","ts":"2026-12-15T08:13:42Z"})");
        texts.push_back(text);
    }
    EXPECT_EQ(MCPValidationLog::loggedCategories(), texts);
}

TEST_F(MCPValidationLogTest, WritesPrivateFiles) {
    const MCPValidationLog l = log();
    l.record("rpc", MCPRefusal::parseError);
    l.record("varn_list_meetings", MCPRefusal::invalidType, "limit", {"limit"});
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(
        lines()[0],
        R"({"arg_keys":[],"category":"parse_error","param":null,"tool":"rpc","ts":"2026-12-15T08:13:42Z"})");
    struct stat info {};
    ASSERT_EQ(::stat(logFile().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(logFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto lockFile = logFile().parent_path() / ".mcp-validation.jsonl.lock";
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(MCPValidationLogTest, StartsAfreshWhenTheCapWouldBePassed) {
    const MCPValidationLog l = log(1024);
    const std::string line = l.line("rpc", MCPRefusal::parseError, std::nullopt, {}) + "\n";
    const std::size_t size = line.size();
    // Fill the file so that one more line fits exactly, then once more to pass the cap.
    testing::writeFile(logFile(), std::string(1024 - size, 'x'));
    ::chmod(logFile().parent_path().c_str(), 0700);
    l.record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(std::filesystem::file_size(logFile()), 1024u);
    l.record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(testing::readFile(logFile()), line);
    l.record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(testing::readFile(logFile()), line + line);
}

TEST_F(MCPValidationLogTest, RefusesUnsafePlaces) {
    // A last component of ".." writes nothing.
    MCPValidationLog(root() / "logs" / "..", 4096).record("rpc", MCPRefusal::parseError);
    EXPECT_FALSE(std::filesystem::exists(root() / "logs"));

    // A directory writable by its group.
    std::filesystem::create_directories(logFile().parent_path());
    ::chmod(logFile().parent_path().c_str(), 0770);
    log().record("rpc", MCPRefusal::parseError);
    EXPECT_FALSE(std::filesystem::exists(logFile()));
    ::chmod(logFile().parent_path().c_str(), 0700);

    // A symbolic link in place of the log file: the target stays untouched.
    const auto target = root() / "target.txt";
    testing::writeFile(target, "keep");
    std::filesystem::create_symlink(target, logFile());
    log().record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(testing::readFile(target), "keep");
    std::filesystem::remove(logFile());

    // A second hard link.
    testing::writeFile(logFile(), "keep\n");
    std::filesystem::create_hard_link(logFile(), root() / "other-link");
    log().record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(testing::readFile(logFile()), "keep\n");
    std::filesystem::remove(root() / "other-link");

    // A file that belongs to another user (only the superuser can arrange that).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(logFile().c_str(), 12345, 12345), 0);
        log().record("rpc", MCPRefusal::parseError);
        EXPECT_EQ(testing::readFile(logFile()), "keep\n");
        ASSERT_EQ(::chown(logFile().c_str(), 0, 0), 0);
    }
    log().record("rpc", MCPRefusal::parseError);
    EXPECT_EQ(lines().size(), 2u) << "the same file is fine once it is safe";
}

TEST_F(MCPValidationLogTest, ProcessesNeverInterleaveLines) {
    constexpr int kProcesses = 4;
    constexpr int kLines = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const MCPValidationLog l = log();
            for (int i = 0; i < kLines; ++i)
                l.record("varn_quote", MCPRefusal::missingParameter, "id", {"id"});
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> all = lines();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kLines));
    for (const std::string& l : all)
        ASSERT_TRUE(json::parse(l).has_value()) << l;
}

}  // namespace
}  // namespace varn
