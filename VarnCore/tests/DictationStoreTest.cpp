/*
 * Tests the append-only log of dictations, which keeps one JSON object per line. Entries are
 * appended and read back with all() and last(), while many tests also write or compare the raw
 * bytes of the file. The main rules are that lines which do not decode are skipped, that a log of
 * more than 220 decodable entries is cut to the newest 200, and that a damaged file must not harm
 * later appends.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "varn/core/DictationStore.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"
#include "varn/testing/RunawayGuard.h"
#include "varn/testing/Sandbox.h"

namespace varn::testing {
namespace {

using Entry = DictationStore::Entry;

Entry entry(double ts, std::string text = "text") {
    Entry e;
    e.ts = ts;
    // Must come before the move in the next line, which leaves the parameter without a dependable
    // value.
    e.raw = "raw " + text;
    e.text = std::move(text);
    e.status = "inserted";
    return e;
}

// A file that ends in a line break yields one piece more than it has lines, and the sizes below
// include it.
std::vector<std::string> linesOf(const Path& path) {
    return text::split(readFile(path), '\n');
}

class DictationStoreTest : public SandboxTest {
protected:
    Path logPath() const { return dataRoot() / "data" / "dictations.jsonl"; }
};

TEST_F(DictationStoreTest, FirstAppendCreatesPrivateFileWithOneLineWithoutAbsentKeys) {
    DictationStore store(logPath());
    EXPECT_FALSE(std::filesystem::exists(logPath().parent_path()));
    // Reading a missing log gives nothing and is no error.
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.last(), std::nullopt);

    store.append(entry(1700000000, "hallo"));
    EXPECT_EQ(modeOf(logPath()), 0600u);
    const std::string content = readFile(logPath());
    // Compares exact bytes: the key order is fixed, a whole number of seconds keeps its ".0", and
    // optional fields without a value leave no key behind.
    EXPECT_EQ(content, R"({"ts":1700000000.0,"raw":"raw hallo","text":"hallo","status":"inserted"})"
                       "\n");
    EXPECT_EQ(store.all(), std::vector<Entry>{entry(1700000000, "hallo")});
    EXPECT_EQ(store.last(), entry(1700000000, "hallo"));
}

TEST_F(DictationStoreTest, EntriesRoundTripWhateverTheirTextsHold) {
    DictationStore store(logPath());
    // Besides quotes and controls this holds U+2028 and U+0085, which Unicode also treats as line
    // breaks. The reader may split at the plain line feed only, or this entry would fall apart.
    Entry full = entry(1700000000.125, "Er sagte \"ja\"\\\tund\nging.\r\u2028\u0085 a/b");
    full.raw = "\x01\x1f{}[]";
    full.app = "com.example/Mail";
    full.mode = "formal";
    full.stt = "local";
    full.recording = "/tmp/rec 1.wav";
    // An empty status is still a status; lines without the key are dropped, as the next test
    // shows.
    full.status = "";
    const Entry minimal = entry(-2.5, "");
    store.append(full);
    store.append(minimal);

    EXPECT_EQ(linesOf(logPath()).size(), 3u);  // two lines and the final empty piece
    EXPECT_EQ(store.all(), (std::vector<Entry>{full, minimal}));
    EXPECT_EQ(store.last(), minimal);
}

TEST_F(DictationStoreTest, ReadingSkipsWhatDoesNotDecode) {
    const std::string good1 = R"({"status":"s","text":"t","raw":"r","ts":1,"extra":[1]})";
    const std::string nullApp =
        R"({"ts":2,"raw":"r","text":"t","status":"s","app":null,"mode":"m"})";
    // Key order, unknown keys, a null app and a carriage return at the end are tolerated. A
    // missing or null required field, or a value of the wrong type even in an optional one, costs
    // the whole line.
    writeFile(logPath(), good1 + "\n\n   \n" +
                             R"({"ts":3,"raw":"r","text":"t"})"
                             "\n" +  // no status
                             R"({"ts":"4","raw":"r","text":"t","status":"s"})"
                             "\n" +  // ts text
                             R"({"ts":5,"raw":null,"text":"t","status":"s"})"
                             "\n" +  // null raw
                             R"({"ts":6,"raw":"r","text":"t","status":"s","app":7})"
                             "\n" +
                             "[1,2]\nnot json\n" + nullApp + "\r\n");
    DictationStore store(logPath());

    Entry first{1, "r", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s"};
    Entry second{2, "r", "t", std::nullopt, "m", std::nullopt, std::nullopt, "s"};
    EXPECT_EQ(store.all(), (std::vector<Entry>{first, second}));
    EXPECT_EQ(store.last(), second);
}

TEST_F(DictationStoreTest, TheTwoHundredTwentyFirstAppendKeepsTheLastTwoHundred) {
    DictationStore store(logPath());
    for (int i = 1; i <= 220; ++i)
        store.append(entry(i));
    EXPECT_EQ(store.all().size(), 220u);

    store.append(entry(221));
    std::vector<Entry> expected;
    // 221 entries cut to 200 leave numbers 22 to 221.
    for (int i = 22; i <= 221; ++i)
        expected.push_back(entry(i));
    EXPECT_EQ(store.all(), expected);
    // The private mode has to survive the trim as well.
    EXPECT_EQ(modeOf(logPath()), 0600u);
    // Nothing is left beside the log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(logPath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // It grows again to 220, and the next append cuts it back.
    for (int i = 222; i <= 241; ++i)
        store.append(entry(i));
    EXPECT_EQ(store.all().size(), 220u);
    store.append(entry(242));
    const std::vector<Entry> after = store.all();
    ASSERT_EQ(after.size(), DictationStore::cap);
    // Entries 222 to 241 bring the 200 back to 220 without a cut; number 242 triggers it, and 43
    // to 242 remain.
    EXPECT_EQ(after.front(), entry(43));
    EXPECT_EQ(after.back(), entry(242));
}

TEST_F(DictationStoreTest, UndecodableLinesDoNotCountTowardsTheTrim) {
    std::string content;
    for (int i = 0; i < 300; ++i) {
        // Every third line is broken, which leaves 200 of the 300 decodable. One more makes 201,
        // still under the threshold although the file has far more lines than that.
        content += i % 3 == 2 ? std::string("{broken\n") : entry(i).encoded().value() + "\n";
    }
    writeFile(logPath(), content);
    DictationStore store(logPath());
    store.append(entry(1000));
    EXPECT_EQ(linesOf(logPath()).size(), 302u);  // 301 lines, nothing trimmed
    EXPECT_EQ(store.all().size(), 201u);

    // Twenty more bring the decodable entries to 221, one over the threshold.
    for (int i = 0; i < 20; ++i)
        store.append(entry(2000 + i));
    const std::vector<std::string> lines = linesOf(logPath());
    EXPECT_EQ(lines.size(), 201u);  // trimmed: the broken lines are gone
    EXPECT_EQ(store.all().size(), 200u);
    EXPECT_EQ(store.last(), entry(2019));
}

TEST_F(DictationStoreTest, NonFiniteTimeWritesNothingAndDoesNotTrim) {
    std::string content;
    // The log is already over the threshold, so an append that got as far as trimming would
    // shorten it. Unchanged bytes prove that a time which cannot be encoded stops the append
    // before that.
    for (int i = 0; i < 221; ++i)
        content += entry(i).encoded().value() + "\n";
    writeFile(logPath(), content);
    DictationStore store(logPath());

    for (double ts : {std::nan(""), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(entry(ts).encoded(), std::nullopt);
        store.append(entry(ts));
        EXPECT_EQ(readFile(logPath()), content);
    }
}

TEST_F(DictationStoreTest, InvalidUTF8ReadsAsEmptyButAppendsStillWork) {
    const std::string good = entry(1).encoded().value() + "\n";
    writeFile(logPath(), good + "\xff\n");
    DictationStore store(logPath());
    // One invalid byte empties the whole result, including the good line before it.
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.last(), std::nullopt);

    store.append(entry(2));
    // The append keeps the unreadable bytes, so nothing is lost from the file even though it
    // cannot be read.
    EXPECT_EQ(readFile(logPath()), good + "\xff\n" + entry(2).encoded().value() + "\n");
    EXPECT_TRUE(store.all().empty());
}

TEST_F(DictationStoreTest, SpecialOrOversizedLogReadsAsEmptyWithoutHanging) {
    for (const HostileFile kind : kHostileFiles) {
        makeHostileFile(logPath(), kind);
        // Created before the store touches the file, so that it covers the reads as well as the
        // append.
        const RunawayGuard guard(describe(kind));
        DictationStore store(logPath());
        EXPECT_TRUE(store.all().empty()) << describe(kind);
        EXPECT_EQ(store.last(), std::nullopt);
        // An append (which trims after writing) through a link would reach the device itself.
        if (kind != HostileFile::deviceLink) store.append(entry(1));
    }
}

TEST_F(DictationStoreTest, TornLastLineDoesNotSwallowTheNextEntry) {
    const std::string good = entry(1).encoded().value() + "\n";
    writeFile(logPath(), good + R"({"ts":2,"raw":"cut sh)");
    DictationStore store(logPath());
    // The file does not end in a line break, so the append first closes the torn line; otherwise
    // both would merge into one line that does not decode.
    store.append(entry(3));
    EXPECT_EQ(store.all(), (std::vector<Entry>{entry(1), entry(3)}));
    EXPECT_EQ(readFile(logPath()), good +
                                       R"({"ts":2,"raw":"cut sh)"
                                       "\n" +
                                       entry(3).encoded().value() + "\n");
}

// A file that this process may write but not read: its last byte is unknown, so the entry
// starts on a line of its own.
TEST_F(DictationStoreTest, WriteOnlyFileStillKeepsATornLineApart) {
    const std::string good = entry(1).encoded().value() + "\n";
    const std::string torn = R"({"ts":2,"raw":"cut sh)";
    writeFile(logPath(), good + torn);
    DictationStore store(logPath(), [](const char* path, int flags, mode_t mode) {
        // The access mode is masked out because the flags carry other bits too. Opening for
        // reading and writing is refused just like plain reading.
        if ((flags & O_ACCMODE) != O_WRONLY) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    });
    store.append(entry(3));
    store.append(entry(4));
    // The last byte stays unknown for the second append too, so it puts another line break in
    // front although the line was complete. The blank line this leaves is skipped when reading.
    EXPECT_EQ(readFile(logPath()), good + torn + "\n" + entry(3).encoded().value() + "\n\n" +
                                       entry(4).encoded().value() + "\n");
    EXPECT_EQ(store.all(), (std::vector<Entry>{entry(1), entry(3), entry(4)}));
}

TEST_F(DictationStoreTest, ConcurrentAppendsOnOneInstanceStayWholeLines) {
    // 4 × 25 = 100 entries stay below the trim threshold, so a missing one can only mean a lost or
    // damaged line. Each thread repeats its own letter 300 times, which makes the lines long.
    DictationStore store(logPath());
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kEach; ++i)
                store.append(entry(t * 1000 + i, std::string(300, static_cast<char>('a' + t))));
        });
    }
    // All threads must have ended before the count, and before the store they refer to is
    // destroyed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(store.all().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(DictationStoreTest, SharedUsesTheDataRootAtFirstUse) {
    EXPECT_EQ(DictationStore::shared().url(), logPath());
}

}  // namespace
}  // namespace varn::testing
