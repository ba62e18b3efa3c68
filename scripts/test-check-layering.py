#!/usr/bin/env python3
"""Plants a violation of each rule of check-layering.py in a small tree and expects exactly its
message; and plants near misses that must pass. Run by `make layering-check` (so by
`make check`) before the checker runs over the real tree.

A case is a row of the table: the files added to the small tree (path and text; the planted
line is line 1 of a new file or the line after the base file's text) and the problems the
checker must report, in order. An empty list means the tree must pass.
"""

import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_layering",
                                              os.path.join(HERE, "check-layering.py"))
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

# The tree every case starts from: the module list as the real top CMakeLists.txt writes it, and
# one header per area a case includes.
BASE = {
    "CMakeLists.txt": (
        "add_subdirectory(platform)\n"
        "add_subdirectory(VarnCore)\n"
        "foreach(module media VarnMeetings agent-server cli)\n"
        "    add_subdirectory(${module})  # each when present\n"
        "endforeach()\n"
        "add_subdirectory(bench)\n"),
    "platform/CMakeLists.txt": "varn_module(platform DEPS Threads::Threads)\n",
    "media/CMakeLists.txt": "varn_module(media DEPS platform)\n",
    "VarnCore/CMakeLists.txt": "varn_module(VarnCore DEPS platform varn::sqlite)\n",
    "VarnMeetings/CMakeLists.txt": ("varn_module(VarnMeetings DEPS VarnCore)\n"
                                    "varn_testsupport(VarnMeetings DEPS VarnCore_testsupport\n"
                                    "                 GTEST testsupport/src/Fixture.cpp)\n"),
    "agent-server/CMakeLists.txt": "varn_module(agent-server DEPS VarnMeetings)\n",
    "cli/CMakeLists.txt": ("add_executable(varn-mcp main.cpp)\n"
                           "set(tests_dir ${PROJECT_SOURCE_DIR}/tests)\n"),
    "bench/CMakeLists.txt": "add_executable(varn-bench-x XBench.cpp)\n",
    "platform/include/varn/platform/Files.h": "#pragma once\n",
    "platform/src/Files.cpp": "#include \"varn/platform/Files.h\"\n",
    "platform/src/EnvironmentVariables.cpp": "extern char** environ;\n",
    "media/include/varn/media/Image.h": "#pragma once\n",
    "VarnCore/include/varn/core/WavHeader.h": "#pragma once\n",
    "VarnCore/src/WavHeader.cpp": "#include \"varn/core/WavHeader.h\"\n",
    "VarnCore/include/varn/dictation/Mode.h": "#pragma once\n",
    "VarnCore/src/Store.cpp": "#include \"varn/core/WavHeader.h\"\n",
    "VarnMeetings/include/varn/meetings/Meeting.h": "#pragma once\n",
    "VarnMeetings/include/varn/capture/TrackSink.h": "#pragma once\n",
    "VarnMeetings/src/RecordSupport.h": "#pragma once\n",
    "VarnMeetings/src/Index.cpp": "#include \"RecordSupport.h\"\n",
    "VarnMeetings/src/notes/Steps.h": "#pragma once\n",
    "VarnMeetings/tests/MeetingFixtures.h": "#pragma once\n",
    "agent-server/include/varn/agent/MCPServer.h": "#pragma once\n",
    "agent-server/include/varn/webhooks/Outbox.h": "#pragma once\n",
    "agent-server/src/ToolCatalogue.cpp": ('{Tool::listClips, "varn_list_clips", Family::clips,\n'
                                           ' "Clips auflisten"},\n'),
    "cli/main.cpp": "#include \"varn/agent/MCPServer.h\"\n",
    "bench/XBench.cpp": "#include \"varn/agent/MCPServer.h\"\n",
    # The headers above that nothing outside their area includes, and the public headers the
    # cases plant, are entry points of the app. A row after the table's section counts not.
    "docs/ARCHITECTURE.md": (
        "## What each area offers\n\n"
        "| area | called from elsewhere | further entry points of the app |\n"
        "|---|---|---|\n"
        "| `platform` | `Env` | `Files`, `Planted`, `Extra` |\n"
        "| `media` | | `Image`, `More` |\n"
        "| `core` | `Lonely` | `WavHeader`, `Planted` |\n"
        "| `dictation` | | `Mode`, `Planted` |\n| `newarea` | | `X` |\n"
        "| `meetings` | | `Meeting` |\n| `capture` | | `TrackSink` |\n"
        "| `webhooks` | | `Outbox` |\n\n## Where each file format lives\n\n"
        "| `agent` | | `Planted` |\n"),
    "tests/cli/testdata.cpp": "#include \"varn/agent/MCPServer.h\"\n",
}

LAYERING = ("may not include '{}' (add the edge to ALLOWED and docs/ARCHITECTURE.md if it is "
            "meant)")
MODE = "file mode spelled out; use files::kPrivateFileMode / files::kPrivateFolderMode"
THREAD = "library code starts no thread; use a SerialQueue or QueueScheduler::runDetached"
RIFF = 'the WAV header is read and written only by WavHeader; use it instead of the "RIFF" bytes'
PRIVACY = ("{} outside platform/src/Files.cpp; make a file or folder private with "
           "files::restrictToOwner")
ENVIRONMENT = ("{} outside platform/src/EnvironmentVariables.cpp; use varn::environment "
               "(EnvironmentVariables.h)")
ENVIRONMENT_LIST = ("{} outside platform/src/EnvironmentVariables.cpp; use varn::environment "
                    "(a child process gets environment::Snapshot)")
CLOCK = ("{} outside platform/ and cli/; take the time, the waits and the queues from an "
         "Env&")
TOOL_NAME = ('tool name "varn_list_clips" spelled outside agent-server/src/ToolCatalogue.cpp;'
             " take it from the table")
GTEST_SUPPORT = ("VarnMeetings/testsupport/src/{}: GoogleTest in the test support that "
                 "benchmarks link{}; list the source under GTEST in VarnMeetings's "
                 "varn_testsupport(...)")
UNITY = ("'{}' is declared at file scope in {} too; the unity build joins the sources of {}, "
         "so share it from a header or give it a name of its own")


def core(line):
    return {"VarnCore/src/Planted.cpp": line}


def meetings(line):
    return {"VarnMeetings/src/Planted.cpp": line}


CORE = "VarnCore/src/Planted.cpp:1: "
SURFACE = (": only the '{}' area's own sources and tests include it; move it to {} or, if the "
           "app calls it, name it among the app's entry points in docs/ARCHITECTURE.md")
CORE_AREA = CORE + "area 'core' " + LAYERING
MEETINGS = "VarnMeetings/src/Planted.cpp:1: "

# (what is planted, files added, expected problems)
CASES = [
    # 1. layering, whatever the spelling of the include
    ("quoted include upward", core('#include "varn/agent/MCPServer.h"\n'),
     [CORE_AREA.format("agent")]),
    ("angle-bracket include upward", core("#include <varn/agent/MCPServer.h>\n"),
     [CORE_AREA.format("agent")]),
    ("angle-bracket include within the module", core("#include <varn/dictation/Mode.h>\n"),
     [CORE_AREA.format("dictation")]),
    ("spaces after the hash", core('#  include "varn/dictation/Mode.h"\n'),
     [CORE_AREA.format("dictation")]),
    ("relative include into another area", meetings('#include "../include/varn/capture/TrackSink.h"\n'),
     [MEETINGS + "area 'meetings' " + LAYERING.format("capture")]),
    ("relative include into another module",
     core('#include "../../VarnMeetings/src/RecordSupport.h"\n'),
     [CORE_AREA.format("meetings")]),
    ("include through the module's src/", meetings('#include "notes/Steps.h"\n'),
     [MEETINGS + "area 'meetings' " + LAYERING.format("notes")]),
    ("a header includes upward",
     {"VarnCore/include/varn/core/Planted.h": "#include <varn/agent/MCPServer.h>\n"},
     ["VarnCore/include/varn/core/Planted.h:1: area 'core' " + LAYERING.format("agent")]),
    ("a header of a header-only area", {"agent-server/src/webhooks/Planted.cpp":
                                        '#include "varn/webhooks/Outbox.h"\n'}, []),
    ("the webhooks include nothing of the agent server",
     {"agent-server/src/webhooks/Planted.cpp": '#include "varn/agent/MCPServer.h"\n'},
     ["agent-server/src/webhooks/Planted.cpp:1: area 'webhooks' " + LAYERING.format("agent")]),
    ("library code includes test code", meetings('#include "../tests/MeetingFixtures.h"\n'),
     [MEETINGS + "library code includes VarnMeetings/tests/MeetingFixtures.h, which is no "
      "library code"]),
    ("allowed edge, relative", meetings('#include "../../VarnCore/include/varn/core/WavHeader.h"\n'),
     []),
    ("allowed edge, same folder", meetings('#include "RecordSupport.h"\n'), []),
    ("a system header", core("#include <sys/stat.h>\n"), []),
    ("the program folder cli", {"cli/Planted.cpp": '#include "varn/webhooks/Outbox.h"\n'},
     ["cli/Planted.cpp:1: area 'cli' " + LAYERING.format("webhooks")]),
    ("benchmarks include any area", {"bench/PlantedBench.cpp": '#include "varn/webhooks/Outbox.h"\n'},
     []),
    # 0. the tree's folders
    ("a top-level folder CMake does not build",
     {"newmod/src/X.cpp": '#include "varn/agent/MCPServer.h"\n'},
     ["newmod/: sources in a folder that no CMakeLists.txt builds; add it to the top "
      "CMakeLists.txt (a library with varn_module) so the checker knows its areas"]),
    ("a new module of one area",
     {"CMakeLists.txt": BASE["CMakeLists.txt"] + "add_subdirectory(newmod)\n",
      "newmod/CMakeLists.txt": "varn_module(newmod DEPS platform)\n",
      "newmod/include/varn/platform/Extra.h": "#pragma once\n",
      "newmod/src/Extra.cpp": '#include "varn/core/WavHeader.h"\n'},
     ["newmod/src/Extra.cpp:1: area 'platform' " + LAYERING.format("core")]),
    ("a new module of several areas",
     {"CMakeLists.txt": BASE["CMakeLists.txt"] + "add_subdirectory(newmod)\n",
      "newmod/CMakeLists.txt": "varn_module(newmod DEPS platform)\n",
      "newmod/include/varn/platform/Extra.h": "#pragma once\n",
      "newmod/include/varn/media/More.h": "#pragma once\n"},
     ["newmod/CMakeLists.txt: module 'newmod' has the areas media, platform; name the area of "
      "its top-level src/ in FIRST_AREA"]),
    ("a new area", {"VarnCore/include/varn/newarea/X.h": '#include "varn/agent/MCPServer.h"\n'},
     ["VarnCore/include/varn/newarea: area 'newarea' is not in ALLOWED; add it with the areas it "
      "may include (and to docs/ARCHITECTURE.md)",
      "VarnCore/include/varn/newarea/X.h:1: area 'newarea' " + LAYERING.format("agent")]),
    # 2. file modes
    ("octal mode", core("constexpr int kMode = 0600;\n"), [CORE + MODE]),
    ("S_I* mode", core("::open(path, O_CREAT, S_IRUSR | S_IWUSR);\n"), [CORE + MODE]),
    ("S_IRWXU mode", core("::mkdir(path, S_IRWXU);\n"), [CORE + MODE]),
    ("std::filesystem::perms", core("auto p = std::filesystem::perms::owner_read;\n"),
     [CORE + MODE]),
    ("a file type test is no mode", core("if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {}\n"), []),
    ("a mode in test code", {"VarnCore/tests/PlantedTest.cpp": "EXPECT_EQ(mode, 0600u);\n"}, []),
    ("a mode in a string", core('const char* name = "synthetic-0600";\n'), []),
    ("modes in Files.h", {"platform/include/varn/platform/Files.h": "constexpr int k = 0600;\n"},
     []),
    # 3. ICU
    ("ICU outside platform/src", core("#include <unicode/uchar.h>\n"),
     [CORE + "ICU is included only in platform/src"]),
    ("ICU in platform/src", {"platform/src/Text.cpp": "#include <unicode/uchar.h>\n"}, []),
    # 4. threads
    ("a thread", core("std::thread([] {}).detach();\n"), [CORE + THREAD]),
    ("a thread in a public header of platform",
     {"platform/include/varn/platform/Planted.h": "std::jthread worker;\n"},
     ["platform/include/varn/platform/Planted.h:1: " + THREAD]),
    ("a thread id is no thread", core("std::thread::id owner;\n"), []),
    # 5. text helpers
    ("a local text helper", core("std::string firstScalar(std::string_view text) {\n"),
     [CORE + "'firstScalar' is a platform text helper; call the one in platform/"]),
    # 6. unity batches
    ("a file-scope name twice in one library",
     {"VarnCore/src/A.cpp": "namespace {\nconstexpr int kHexDigits = 12;\n}  // namespace\n",
      "VarnCore/src/B.cpp": "namespace {\nconstexpr int kHexDigits = 12;\n}  // namespace\n"},
     ["VarnCore/src/B.cpp:2: " + UNITY.format("kHexDigits", "VarnCore/src/A.cpp:2", "VarnCore")]),
    ("the same name in two libraries",
     {"VarnCore/src/A.cpp": "constexpr int kHexDigits = 12;\n",
      "VarnMeetings/src/B.cpp": "constexpr int kHexDigits = 12;\n"}, []),
    ("using namespace at file scope", core("using namespace std::chrono;\n"),
     [CORE + "'using namespace' at file scope reaches the files after this one in a unity "
      "batch; use it inside a function or name what you need"]),
    ("a macro left defined", core("#define VARN_PLANTED 1\n"),
     [CORE + "macro 'VARN_PLANTED' stays defined; #undef it at the end of the file, the unity "
      "build joins the files after this one"]),
    ("a macro undefined again", core("#define VARN_PLANTED 1\n#undef VARN_PLANTED\n"), []),
    ("a file's name is a namespace's",
     {"VarnCore/src/A.cpp": "namespace varn::text {\n}  // namespace varn::text\n",
      "VarnCore/src/B.cpp": "static int text(int x) {\n"},
     ["VarnCore/src/B.cpp:1: 'text' is the name of a namespace too; joined with a file that sees"
      " that namespace it is ambiguous, so give it a name of its own"]),
    # 7. environment variables, in every source
    ("getenv", core('auto home = std::getenv("HOME");\n'), [CORE + ENVIRONMENT.format("getenv")]),
    ("setenv in a test", {"VarnCore/tests/PlantedTest.cpp": 'setenv("HOME", "/", 1);\n'},
     ["VarnCore/tests/PlantedTest.cpp:1: " + ENVIRONMENT.format("setenv")]),
    ("environ in a benchmark", {"bench/Spawn.h": "extern char** environ;\n"},
     ["bench/Spawn.h:1: " + ENVIRONMENT_LIST.format("environ")]),
    ("environ passed on", core("::posix_spawn(&pid, path, nullptr, nullptr, argv, environ);\n"),
     [CORE + ENVIRONMENT_LIST.format("environ")]),
    ("the word environment", core("// the environment\nauto x = environment::get(name);\n"), []),
    # 8. the WAV header's owner
    ("RIFF outside WavHeader", meetings('if (std::memcmp(bytes, "RIFF", 4) != 0) return;\n'),
     [MEETINGS + RIFF]),
    ("RIFF in WavHeader", {"VarnCore/src/WavHeader.cpp": 'constexpr char kRiff[] = "RIFF";\n'}, []),
    ("RIFF in a comment", core("// a RIFF header, \"RIFF\" first\n"), []),
    ("RIFF in test code", {"VarnCore/tests/WavTest.cpp": 'std::string out = "RIFF";\n'}, []),
    # 9. making a file private
    ("chmod", core("::chmod(path.c_str(), files::kPrivateFileMode);\n"),
     [CORE + PRIVACY.format("chmod")]),
    ("fchmod", meetings("(void)fchmod(fd, files::kPrivateFileMode);\n"),
     [MEETINGS + PRIVACY.format("fchmod")]),
    ("fchmodat", core("::fchmodat(dir, name, files::kPrivateFileMode, 0);\n"),
     [CORE + PRIVACY.format("fchmodat")]),
    ("std::filesystem::permissions", core("std::filesystem::permissions(path, mode);\n"),
     [CORE + PRIVACY.format("permissions")]),
    ("reading a file's permissions", core("auto mode = status.permissions();\n"), []),
    ("chmod in Files.cpp", {"platform/src/Files.cpp": "return ::chmod(path, mode) == 0;\n"}, []),
    ("chmod in test support", {"platform/testsupport/src/Server.cpp": "::chmod(run, mode);\n"},
     []),
    # 10. time from the Env
    ("the system clock", core("const Timestamp now = Clock::system().now();\n"),
     [CORE + CLOCK.format("Clock::system")]),
    ("a monotonic clock by default in a header",
     {"VarnCore/include/varn/dictation/Planted.h":
      "bool take(int ms, const MonotonicClock& c = MonotonicClock::system());\n"},
     ["VarnCore/include/varn/dictation/Planted.h:1: " + CLOCK.format("MonotonicClock::system")]),
    ("the system scheduler", meetings('QueueScheduler::system()->runDetached("x", [] {});\n'),
     [MEETINGS + CLOCK.format("QueueScheduler::system")]),
    ("steady_clock", core("const auto start = std::chrono::steady_clock::now();\n"),
     [CORE + CLOCK.format("steady_clock")]),
    ("system_clock", meetings("auto now = std::chrono::system_clock::now();\n"),
     [MEETINGS + CLOCK.format("system_clock")]),
    ("a sleep", core("std::this_thread::sleep_for(std::chrono::milliseconds(5));\n"),
     [CORE + CLOCK.format("sleep_for")]),
    ("std::time", core("const std::time_t now = std::time(nullptr);\n"),
     [CORE + CLOCK.format("std::time")]),
    ("the Env's clocks", core("Env& env = Env::system();\nstd::time_t t = 0;\n"
                              "auto now = env.wallClock().now();\n"), []),
    ("a clock in a comment or a string",
     core('// not Clock::system()\nlog::line("steady_clock");\n'), []),
    ("clocks in platform", {"platform/src/Time.cpp": "return Clock::system().now();\n"}, []),
    ("clocks in cli", {"cli/Planted.cpp": "const auto t = std::chrono::steady_clock::now();\n"},
     []),
    ("a sleep in a test", {"VarnCore/tests/PlantedTest.cpp":
                           "std::this_thread::sleep_for(std::chrono::milliseconds(150));\n"}, []),
    # 11. tool names from the table
    ("a tool name outside the table",
     {"agent-server/src/Tools.cpp": 'constexpr std::string_view kList = "varn_list_clips";\n'},
     ["agent-server/src/Tools.cpp:1: " + TOOL_NAME]),
    ("a tool name in a message", {"agent-server/src/Tools.cpp": (
        'constexpr char kText[] = "IDs liefert varn_list_clips.";\n')}, []),
    ("a tool name in test code", {"agent-server/tests/ToolsTest.cpp": (
        'call("varn_list_clips", {});\n')}, []),
    ("a tool name in a comment", core('// "varn_list_clips" lists the clips\n'), []),
    # 12. no GoogleTest in the test support benchmarks link
    ("GoogleTest in a factory", {"VarnMeetings/testsupport/src/Meetings.cpp": (
        "#include <gtest/gtest.h>\n")}, [GTEST_SUPPORT.format("Meetings.cpp", "")]),
    ("GoogleTest through a header", {
        "VarnMeetings/testsupport/src/Meetings.cpp": '#include "varn/testing/Fixture.h"\n',
        "VarnMeetings/testsupport/include/varn/testing/Fixture.h": "#include <gmock/gmock.h>\n"},
     [GTEST_SUPPORT.format(
         "Meetings.cpp",
         " (through VarnMeetings/testsupport/include/varn/testing/Fixture.h:1)")]),
    ("GoogleTest in a listed fixture", {
        "VarnMeetings/testsupport/src/Fixture.cpp": "#include <gtest/gtest.h>\n"}, []),
    # 13. the public surface
    ("a public header only its area's sources include", {
        "VarnCore/include/varn/core/Lonely.h": "#pragma once\n",
        "VarnCore/src/Lonely.cpp": '#include "varn/core/Lonely.h"\n'},
     ["VarnCore/include/varn/core/Lonely.h" + SURFACE.format("core", "VarnCore/src/")]),
    ("a public header only its module's tests include", {
        "VarnMeetings/include/varn/notes/Lonely.h": "#pragma once\n",
        "VarnMeetings/tests/notes/LonelyTest.cpp": '#include "varn/notes/Lonely.h"\n'},
     ["VarnMeetings/include/varn/notes/Lonely.h"
      + SURFACE.format("notes", "VarnMeetings/src/notes/")]),
    ("an entry point named after the table", {
        "agent-server/include/varn/agent/Planted.h": "#pragma once\n"},
     ["agent-server/include/varn/agent/Planted.h" + SURFACE.format("agent", "agent-server/src/")]),
    ("a public header another area includes", {
        "VarnCore/include/varn/core/Lonely.h": "#pragma once\n",
        "VarnCore/src/dictation/Uses.cpp": '#include "varn/core/Lonely.h"\n'}, []),
    ("a public header a public header of its area includes", {
        "VarnMeetings/include/varn/capture/Lonely.h": "#pragma once\n",
        "VarnMeetings/include/varn/capture/TrackSink.h": '#include "Lonely.h"\n'}, []),
    ("a public header the benchmarks include", {
        "VarnMeetings/include/varn/capture/Lonely.h": "#pragma once\n",
        "bench/XBench.cpp": '#include "varn/capture/Lonely.h"\n'}, []),
    ("an entry point of the app", {"VarnCore/include/varn/core/Planted.h": "#pragma once\n"}, []),
    ("a factory without GoogleTest", {
        "VarnMeetings/testsupport/src/Meetings.cpp": '#include "varn/meetings/Meeting.h"\n'},
     []),
]


def main():
    baseline = checker.check(checker.Tree(dict(BASE)))
    if baseline:
        print("test-check-layering: the base tree does not pass:\n  " + "\n  ".join(baseline))
        return 1
    failed = 0
    for name, planted, expected in CASES:
        files = dict(BASE)
        files.update(planted)
        found = checker.check(checker.Tree(files))
        if found != expected:
            failed += 1
            print(f"test-check-layering: {name}:\n  expected " + "\n           ".join(
                expected or ["nothing"]) + "\n  found    " + "\n           ".join(
                    found or ["nothing"]))
    if failed:
        print(f"test-check-layering: {failed} of {len(CASES)} cases failed", file=sys.stderr)
        return 1
    print(f"test-check-layering: {len(CASES)} planted cases as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
