/*
 * Checks that a watch on folders tells what changed between two polls. watchTop and watchChild
 * give a key, poll() collects the changes, and news(key) then holds the result of that one poll:
 * names, "everything" or "absent". "Everything" asks the caller to read the folder in full and
 * comes whenever names would not be enough, such as for a folder that was replaced or for lost
 * events. The tests change real folders in a sandbox. A manual environment stands in where events
 * have to be lost, limited or missing altogether.
 */
#include "varn/platform/FolderWatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class FolderWatchTest : public testing::SandboxTest {
protected:
    // Lies two levels below the root, so the tests can replace the folder itself or the one above
    // it. It does not exist until a test creates it.
    fs::path folder() const { return root() / "data" / "meetings"; }

    // A poll's news of `key`, as one value to compare.
    static std::string told(FolderWatch& watch, FolderWatch::Key key) {
        watch.poll();
        const FolderWatch::News& news = watch.news(key);
        if (news.everything) return "everything";
        if (news.absent) return "absent";
        std::string out;
        for (const std::string& name : news.names)
            out += (out.empty() ? "" : " ") + name;
        return out;
    }
};

TEST_F(FolderWatchTest, EveryKindOfEntryChangeIsTold) {
    fs::create_directories(folder());
    testing::writeFile(folder() / "a.sealed", "aaaa");
    testing::writeFile(folder() / "b.sealed", "bbbb");
    testing::writeFile(root() / "outside", "x");
    FolderWatch watch(FileSystem::system(), "Test-Ordner");
    const auto key = watch.watchTop(folder());
    EXPECT_TRUE(watch.news(key).everything) << "a new watch is read in full";
    // Files made before the watch began are no news; the full reading asked for above covers them.
    EXPECT_EQ(told(watch, key), "");

    struct Case {
        const char* what;
        std::function<void()> change;
        const char* names;
    };
    // The steps run in this order on one folder and build on each other: c.sealed and d.json are
    // created or moved in first and taken away later.
    const std::vector<Case> cases{
        {"created", [&] { testing::writeFile(folder() / "c.sealed", "c"); }, "c.sealed"},
        {"rewritten in place, same size, times put back",
         [&] { testing::editInPlace(folder() / "a.sealed", 1); }, "a.sealed"},
        {"time set back (touch -d)",
         [&] {
             // Leaves the access time alone and sets the modification time to 1000 seconds after
             // 1970. A search for newer files would miss this change.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / "b.sealed").c_str(), times, 0), 0);
         },
         "b.sealed"},
        {"mode changed", [&] { fs::permissions(folder() / "b.sealed", fs::perms::owner_read); },
         "b.sealed"},
        {"swapped by rename",
         [&] {
             // Both names are news, each of them once, although the temporary was created, written
             // and renamed within a single poll.
             testing::writeFile(folder() / ".a.tmp", "AAAA");
             fs::rename(folder() / ".a.tmp", folder() / "a.sealed");
         },
         ".a.tmp a.sealed"},
        {"renamed in from outside", [&] { fs::rename(root() / "outside", folder() / "d.json"); },
         "d.json"},
        {"renamed out", [&] { fs::rename(folder() / "d.json", root() / "gone"); }, "d.json"},
        {"deleted", [&] { fs::remove(folder() / "c.sealed"); }, "c.sealed"},
        {"nothing", [] {}, ""},
    };
    for (const Case& step : cases) {
        step.change();
        EXPECT_EQ(told(watch, key), step.names) << step.what;
    }
}

// In these steps the path ends up at a different folder from the one being watched. Names from the
// old folder would be of no use, so the answer has to be "everything", and the watch must move to
// the new folder.
TEST_F(FolderWatchTest, TheFolderOrAFolderAboveMovedDeletedOrRestoredIsEverything) {
    const fs::path data = root() / "data";
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"folder deleted and made again",
         [&] {
             fs::remove_all(folder());
             fs::create_directories(folder());
         }},
        {"folder moved away and another put there",
         [&] {
             fs::rename(folder(), data / "old");
             fs::create_directories(folder());
         }},
        {"data root deleted and restored",
         [&] {
             fs::remove_all(data);
             fs::create_directories(folder());
         }},
        {"data root moved away and a copy put there",
         [&] {
             // Renaming the upper folder changes nothing inside the watched one, so the folders
             // above it have to be watched as well.
             fs::rename(data, root() / "data.bak");
             fs::create_directories(folder());
             fs::remove_all(root() / "data.bak");
         }},
        {"folder replaced by a rename over it",
         [&] {
             fs::create_directories(data / "fresh");
             // A rename may replace a folder only while that folder is empty, which is why every
             // round removes its file at the end.
             fs::rename(data / "fresh", folder());
         }},
    };
    fs::create_directories(folder());
    FolderWatch watch(FileSystem::system(), "Test-Ordner");
    const auto key = watch.watchTop(folder());
    for (const Case& step : cases) {
        // A quiet poll first: news left over from the round before would show here and not be
        // taken for this step's.
        EXPECT_EQ(told(watch, key), "") << step.what;
        step.change();
        EXPECT_EQ(told(watch, key), "everything") << step.what;
        // Watched again where the path now leads.
        testing::writeFile(folder() / "new.sealed", step.what);
        // A plain name, not "everything" again, shows that the watch is now attached to the new
        // folder.
        EXPECT_EQ(told(watch, key), "new.sealed") << step.what;
        fs::remove(folder() / "new.sealed");
        EXPECT_EQ(told(watch, key), "new.sealed") << step.what;
    }
}

// While the folder is missing, the watch waits at the nearest folder that exists and moves down as
// the path grows. The caller hears "absent" until the last part is there.
TEST_F(FolderWatchTest, AMissingFolderIsAbsentUntilItAppears) {
    FolderWatch watch(FileSystem::system(), "Test-Ordner");
    const auto key = watch.watchTop(folder());
    EXPECT_TRUE(watch.news(key).absent);
    EXPECT_EQ(told(watch, key), "absent");
    fs::create_directories(root() / "data");
    EXPECT_EQ(told(watch, key), "absent") << "one step further down";
    EXPECT_EQ(told(watch, key), "absent");
    fs::create_directories(folder());
    // Files may have been put into the folder before the watch reached it, so its appearance calls
    // for a full reading.
    EXPECT_EQ(told(watch, key), "everything");
    testing::writeFile(folder() / "a.json", "{}");
    EXPECT_EQ(told(watch, key), "a.json");
}

TEST_F(FolderWatchTest, AFileWhereAFolderShouldBeIsAbsentAndNoFault) {
    // The data root, or the folder itself, is a file: nothing to watch there yet, which is no
    // failure of the watch; the folder is noticed once a folder takes the file's place.
    for (const fs::path& file : {root() / "data", folder()}) {
        SCOPED_TRACE(file.string());
        fs::remove_all(root() / "data");
        fs::create_directories(file.parent_path());
        testing::writeFile(file, "kein Ordner");
        log::Capture capture;
        FolderWatch watch(FileSystem::system(), "Test-Ordner");
        const auto key = watch.watchTop(folder());
        EXPECT_EQ(told(watch, key), "absent");
        // Rewriting the file causes an event on the way to the folder, but there is still no
        // folder.
        testing::writeFile(file, "noch immer kein Ordner");
        EXPECT_EQ(told(watch, key), "absent");
        fs::remove(file);
        fs::create_directories(folder());
        EXPECT_EQ(told(watch, key), "everything");
        EXPECT_EQ(told(watch, key), "");
        // Waiting for a folder is a normal state, so nothing may be logged as a failure.
        EXPECT_TRUE(capture.lines().empty());
    }
}

TEST_F(FolderWatchTest, ALinkOnTheWayThatIsReplacedIsEverything) {
    fs::create_directories(root() / "one" / "meetings");
    fs::create_directories(root() / "two" / "meetings");
    fs::create_directory_symlink(root() / "one", root() / "data");
    FolderWatch watch(FileSystem::system(), "Test-Ordner");
    const auto key = watch.watchTop(folder());
    EXPECT_EQ(told(watch, key), "");
    // The new link is made under another name and renamed over the old one. Nothing happens in
    // either target folder; the change is to the entry "data" in the root.
    fs::create_directory_symlink(root() / "two", root() / "link.tmp");
    fs::rename(root() / "link.tmp", root() / "data");
    EXPECT_EQ(told(watch, key), "everything");
    // Written to the second target, so the name arrives only if the watch followed the new link.
    testing::writeFile(root() / "two" / "meetings" / "x.sealed", "x");
    EXPECT_EQ(told(watch, key), "x.sealed");
}

TEST_F(FolderWatchTest, ChildFoldersAreWatchedOnTheirOwnAndFollowTheirParent) {
    const fs::path library = root() / "Clips";
    fs::create_directories(library / "A.varnclip");
    FolderWatch watch(FileSystem::system(), "Test-Bibliothek");
    const auto top = watch.watchTop(library);
    // A child is named relative to its parent's key and has news of its own. It may be missing at
    // first, as ".locks" is.
    const auto a = watch.watchChild(top, "A.varnclip");
    const auto locks = watch.watchChild(top, ".locks");
    EXPECT_TRUE(watch.news(a).everything);
    EXPECT_TRUE(watch.news(locks).absent);
    watch.poll();
    EXPECT_EQ(watch.news(a).names, Names{});
    EXPECT_TRUE(watch.news(locks).absent);

    testing::writeFile(library / "A.varnclip" / "transcript.json", "[]");
    watch.poll();
    // A change inside a child is not news of the parent, whose names are its direct entries.
    EXPECT_EQ(watch.news(top).names, Names{});
    EXPECT_EQ(watch.news(a).names, Names{"transcript.json"});
    std::vector<FolderWatch::Key> withNews = watch.withNews();
    // Sorted so that the comparison does not depend on the order in which the keys are listed.
    std::sort(withNews.begin(), withNews.end());
    EXPECT_EQ(withNews, (std::vector<FolderWatch::Key>{a, locks})) << "the changed and the absent";
    watch.poll();
    EXPECT_EQ(watch.news(a).names, Names{}) << "news of one poll only";
    // An absent folder is listed again after each poll, while the names of a changed one are gone
    // after the next.
    EXPECT_EQ(watch.withNews(), std::vector<FolderWatch::Key>{locks});

    fs::create_directories(library / ".locks");
    watch.poll();
    // The new folder is told twice: as a name to the parent and as "everything" to the child's own
    // key.
    EXPECT_EQ(watch.news(top).names, Names{".locks"});
    EXPECT_TRUE(watch.news(locks).everything) << "appeared";
    testing::writeFile(library / ".locks" / "a.lock", "locked");
    EXPECT_EQ(told(watch, locks), "a.lock");

    fs::rename(library / "A.varnclip", root() / "A.varnclip");
    // The same name now leads to a new folder, while the old one lives on elsewhere with its
    // content.
    fs::create_directories(library / "A.varnclip");
    watch.poll();
    EXPECT_EQ(watch.news(top).names, Names{"A.varnclip"});
    EXPECT_TRUE(watch.news(a).everything) << "replaced";
    // A watch still attached to the moved folder would report this file under the child's key.
    testing::writeFile(root() / "A.varnclip" / "manifest.json", "moved away: not ours");
    EXPECT_EQ(told(watch, a), "");

    fs::remove_all(library / "A.varnclip");
    watch.poll();
    EXPECT_EQ(watch.news(top).names, Names{"A.varnclip"});
    EXPECT_TRUE(watch.news(a).absent);
    // The key must not be used after this; the name is from now on just an entry of the parent.
    watch.forget(a);
    fs::create_directories(library / "A.varnclip");
    EXPECT_EQ(told(watch, top), "A.varnclip") << "a forgotten child is an entry like any other";
}

// Three situations in which names cannot be relied on. The watch then answers "everything", so the
// caller reads too much rather than miss a change, and the reason is logged one time instead of at
// every poll.
TEST_F(FolderWatchTest, FallbacksSayEverythingAndAreLoggedOnce) {
    const fs::path library = root() / "Clips";
    fs::create_directories(library / "A.varnclip");
    fs::create_directories(library / "B.varnclip");
    // Counts the lines containing a text, so other messages in the log do not disturb the check.
    const auto linesWith = [](const std::vector<std::string>& lines, std::string_view text) {
        return std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };

    {
        SCOPED_TRACE("queue overflow");
        log::Capture capture;
        auto env = Env::manual();
        FolderWatch watch(env->fileSystem(), "Test-Bibliothek");
        const auto top = watch.watchTop(library);
        const auto a = watch.watchChild(top, "A.varnclip");
        EXPECT_EQ(told(watch, top), "");
        // Runs twice, so that a second log line for the same trouble would be counted.
        for (int i = 0; i < 2; ++i) {
            testing::writeFile(library / "A.varnclip" / "manifest.json", std::to_string(i));
            // The lost events could have concerned any folder, so both keys must say "everything",
            // although the file written belongs to the child.
            env->files().overflowChangeQueues();
            watch.poll();
            EXPECT_TRUE(watch.news(top).everything);
            EXPECT_TRUE(watch.news(a).everything);
            // Events flow again after the overflow.
            testing::writeFile(library / "A.varnclip" / "seal", std::to_string(i));
            EXPECT_EQ(told(watch, a), "seal");
        }
        EXPECT_EQ(linesWith(capture.lines(), "übergelaufen"), 1);
    }
    {
        SCOPED_TRACE("watch limit");
        log::Capture capture;
        auto env = Env::manual();
        // Measures how many watches the library and the folders above it take. The number depends
        // on how deep the sandbox lies, so it cannot be written down here.
        FolderWatch probe(env->fileSystem(), "Test-Bibliothek");
        probe.watchTop(library);
        // Room for the library and the folders above it, and one package.
        env->files().limitWatches(probe.watches() + 1);
        FolderWatch watch(env->fileSystem(), "Test-Bibliothek");
        const auto top = watch.watchTop(library);
        const auto a = watch.watchChild(top, "A.varnclip");
        const auto b = watch.watchChild(top, "B.varnclip");
        EXPECT_TRUE(watch.watched(a));
        EXPECT_FALSE(watch.watched(b));
        for (int i = 0; i < 2; ++i) {
            watch.poll();
            // The folder that did get a watch stays quiet; running out affects the one beyond the
            // limit and not those already watched.
            EXPECT_FALSE(watch.news(a).everything);
            EXPECT_TRUE(watch.news(b).everything)
                << "a package past the limit is checked every time";
        }
        EXPECT_EQ(linesWith(capture.lines(), "max_user_watches"), 1);
    }
    {
        SCOPED_TRACE("file system without events");
        log::Capture capture;
        auto env = Env::manual();
        env->files().withoutChangeEvents();
        FolderWatch watch(env->fileSystem(), "Test-Bibliothek");
        const auto top = watch.watchTop(library);
        const auto a = watch.watchChild(top, "A.varnclip");
        for (int i = 0; i < 2; ++i) {
            watch.poll();
            // Without events a change cannot be told from none, so the answer is the same on every
            // poll, even though nothing was touched here.
            EXPECT_TRUE(watch.news(top).everything);
            EXPECT_TRUE(watch.news(a).everything);
        }
        // No watches are held where they would bring no events.
        EXPECT_EQ(watch.watches(), 0u);
        EXPECT_EQ(linesWith(capture.lines(), "ohne Änderungsmeldungen"), 1);
    }
}

}  // namespace
}  // namespace varn
