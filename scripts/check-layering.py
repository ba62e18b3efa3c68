#!/usr/bin/env python3
"""Checks the rules of the tree that no compiler checks.

0. The tree's folders: the modules are what the top CMakeLists.txt builds (its add_subdirectory
   calls; a folder whose CMakeLists.txt calls varn_module is a library with include/ and src/,
   any other a program folder). A top-level folder with sources that no CMakeLists.txt builds or
   names, an area folder that is not in ALLOWED, and a module of several areas without an entry
   in FIRST_AREA are problems, so new code is never left unchecked.
1. Layering: every include in library code (a module's include/ and src/, and the program
   folders that are areas, cli/) follows an edge of ALLOWED below. An include counts whatever
   its spelling: "varn/<area>/…" or <varn/<area>/…>, and a path relative to the file or to the
   module's include/ and src/ folders ("../include/varn/capture/X.h", "notes/Y.h"), resolved to
   the file it names and so to that file's area. A new edge is a design decision: add it to the
   table in the same change, with docs/ARCHITECTURE.md.
2. File modes are spelled only in platform's Files.h (and its source, for the defaults): octal
   (0600), the S_I* names (S_IRUSR | S_IWUSR) and std::filesystem::perms.
3. ICU (`unicode/...`) is included only in platform/src.
4. Library code outside platform/src starts no thread of its own: queues and detached work of
   the Env's scheduler carry all concurrency.
5. The platform's text helpers are not written again elsewhere under their names.
6. The sources of one library or test binary declare no name twice at file scope: every build
   compiles them in batches as one source (CMake's unity build), and a batch may join any two.
   Helpers two files share go in a header beside them; others get a name of their own. This
   holds for overloads too: joined into one source, a call could pick the other file's one.
   In a library only the file's own names count (an anonymous namespace, `static`, a constant,
   a type alias): functions declared in headers are overloads every file sees already.
   No source of a batch opens a namespace with `using namespace` at file scope or leaves a
   macro defined: both would reach the files after it. A file's own name is no namespace's
   name either: joined with a file that sees `varn::text`, a function `text` is ambiguous.
7. Environment variables are read and changed only through platform's EnvironmentVariables.h,
   in every source of the tree (tests and benchmarks too): a setenv while another thread's
   getenv walks the list crashes the reader, and only that header's lock prevents it. That
   holds for the list itself (`environ`) too; a child process gets environment::Snapshot.
8. One owner per file format: the "RIFF" literal of WAV files appears in library code only in
   WavHeader's source, which every WAV reader and writer goes through.
9. One way to make a file private: chmod and its friends (fchmod, fchmodat, lchmod,
   std::filesystem::permissions) are called in library code only in platform's Files.cpp,
   behind files::restrictToOwner.
10. Time comes from the Env: library code outside platform/ and cli/ names no process-wide
   clock or scheduler (Clock::system, MonotonicClock::system, QueueScheduler::system) and
   reads no clock and sleeps no sleep of its own (steady_clock, system_clock,
   high_resolution_clock, sleep_for, sleep_until, std::time), so tests move all of its time
   with Env::manual().
11. An agent tool name is spelled once, in the tool table (agent-server/src/ToolCatalogue.cpp):
   library code that needs one takes it from the table (the entry the router hands over, or
   `ToolCatalogue::entry(tool).name`), so a renamed tool cannot leave a stale copy behind.
12. The test support that benchmarks link has no GoogleTest: a source of a module's
   testsupport/src/ that its varn_testsupport(...) call does not list under GTEST builds into
   <module>_testsupport, and neither it nor a test-support header it reaches includes
   <gtest/…> or <gmock/…>. Fixtures built on GoogleTest are listed under GTEST.
13. A module's include/ is its public surface: every public header is included by something
   outside its own area (another area, a program, a benchmark, a fuzz target, test support,
   another module's tests), by another public header of its area, or is an entry point of the
   desktop app, named in the last column of docs/ARCHITECTURE.md's table "What each area
   offers". A header only its area's own sources and tests include belongs in src/.

Prints every violation with file and line and exits 1 when there is one.
scripts/test-check-layering.py plants a violation of each rule and expects its message.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Which areas the code of an area may include (its own area always). Areas are the folders
# under include/varn/ (and src/); the top-level src/ of a module belongs to its first area.
ALLOWED = {
    "platform": set(),
    "media": {"platform"},
    "core": {"platform"},
    "dictation": {"platform", "core"},
    "meetings": {"platform", "core"},
    "notes": {"platform", "core", "dictation", "meetings"},
    "capture": {"platform", "core", "meetings", "notes"},
    # For the sources that build as clips-media; the clips library itself has no media headers on
    # its include path, so the compiler refuses the edge there.
    "clips": {"platform", "core", "media"},
    "recorder": {"platform", "core", "media", "clips"},
    "sharing": {"platform", "core", "media", "clips", "recorder"},
    "agent": {"platform", "core", "meetings", "notes", "clips"},
    "webhooks": {"platform", "core", "meetings", "clips"},
    "cli": {"platform", "core", "meetings", "notes", "clips", "media", "agent"},
}

# The area of a module's top-level src/ files, for the modules of more than one area; a module
# with one area needs no entry.
FIRST_AREA = {
    "VarnCore": "core",
    "VarnMeetings": "meetings",
    "clips": "clips",
    "agent-server": "agent",
}

MODE_FILES = {"platform/include/varn/platform/Files.h", "platform/src/Files.cpp"}
# An octal file mode: 0600, 0700, 0644, 0755 and the like.
MODE = re.compile(r"(?<![\w.])0[0-7]{3}(?![\w.])")
# The same by name: the permission bits of <sys/stat.h> (not the S_IS* type tests) and the
# std::filesystem::perms values.
MODE_NAME = re.compile(
    r"\bS_I(?:RWX[UGO]|[RWX](?:USR|GRP|OTH)|S[UG]ID|SVTX|READ|WRITE|EXEC)\b|\bperms\s*::")
ICU = re.compile(r'#\s*include\s*[<"]unicode/')
THREAD = re.compile(r"std::(thread|jthread|async)\b(?!::(?:id|hardware_concurrency))|\.detach\(\)|\bpthread_create\b")
TEXT_HELPERS = (
    "firstScalar",
    "whitespaceWords",
    "whitespacePieces",
    "joined",
    "isLetterCharacter",
    "isAlphabeticCharacter",
    "isUppercaseCharacter",
    "isLowercaseCharacter",
    "startsUppercase",
    "caseFolded",
    "isSurrogate",
)
# A definition (not a call) of one of the helpers: a return type, the name, a parameter list.
TEXT_DEFINITION = re.compile(
    r"^\s*(?:static\s+|inline\s+|constexpr\s+)*[\w:<>,\s]*?[\w>&*]\s+(?:\w+::)*("
    + "|".join(TEXT_HELPERS)
    + r")\s*\([^;]*$"
)
ENVIRONMENT_FILE = "platform/src/EnvironmentVariables.cpp"
ENVIRONMENT_CALL = re.compile(r"\b(?:secure_)?(getenv|setenv|unsetenv|putenv|clearenv)\s*\(")
ENVIRONMENT_LIST = re.compile(r"(?<!\w)((?:__)?environ)\b")
WAV_HEADER_FILE = "VarnCore/src/WavHeader.cpp"
RIFF = re.compile(r'"RIFF"')
TOOL_TABLE = "agent-server/src/ToolCatalogue.cpp"
# A table entry: the tool's enumerator, then its name.
TOOL_ENTRY = re.compile(r'\bTool::\w+,\s*"(\w+)"')
PRIVACY_FILE = "platform/src/Files.cpp"
PRIVACY_CALL = re.compile(
    r"(?<![\w.>])(?:::)?(chmod|fchmod|fchmodat|lchmod)\s*\(|\b(permissions)\s*\(\s*[^)\s]")
# What only platform/ and cli/ may name: the process-wide clocks and scheduler, and the
# standard library's own clocks and sleeps.
CLOCK_EXEMPT = ("platform/", "cli/")
CLOCK = re.compile(
    r"\b((?:Monotonic)?Clock::system|QueueScheduler::system|(?:steady|system|high_resolution)_clock"
    r"|sleep_(?:for|until)|std::time(?=\s*\())")
# Any include: the bracket and the name.
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
VARN_AREA = re.compile(r"varn/([A-Za-z]+)/")

# The app's entry points, read from the architecture's table (rule 13).
ENTRY_POINTS_DOC = "docs/ARCHITECTURE.md"
ENTRY_POINTS_SECTION = "## What each area offers"
ENTRY_POINTS_ROW = re.compile(r"^\|\s*`(\w+)`\s*\|.*\|([^|]*)\|\s*$")
BACKTICKED = re.compile(r"`(\w+)`")

# What the checker reads in the build files.
CMAKE_COMMENT = re.compile(r"#[^\n]*")
SUBDIRECTORY = re.compile(r"\badd_subdirectory\s*\(\s*([\w.-]+)\s*\)")
FOREACH = re.compile(r"\bforeach\s*\(\s*(\w+)\s+([^)]*)\)(.*?)\bendforeach\b", re.S)
VARN_MODULE = re.compile(r"\bvarn_module\s*\(")
# A folder a build file names by path (the binary tests' helper in tests/, for instance).
SOURCE_FOLDER = re.compile(r"\$\{(?:PROJECT|CMAKE)_SOURCE_DIR\}/([\w.-]+)")

# A module's test support: the call that builds it, and the GoogleTest sources it lists.
TESTSUPPORT_CALL = re.compile(r"\bvarn_testsupport\s*\(([^)]*)\)")
TESTSUPPORT_KEYWORDS = {"DEPS", "GTEST"}
GTEST_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](?:gtest|gmock)/')

# File-scope declarations of a source (clang-format indents nothing at namespace scope, so they
# start in the first column): the name, and for an alias the type, which may repeat.
FILE_SCOPE = (
    ("alias", re.compile(r"^using\s+(\w+)\s*=\s*([^;]*);")),
    ("using", re.compile(r"^using\s+(?!namespace\b)((?:\w+::)+(\w+))\s*;")),
    ("type", re.compile(r"^(?:struct|class|enum class|enum)\s+(\w+)\b(?![^{]*;)")),
    ("variable", re.compile(
        r"^(?:static\s+|inline\s+)*(?:constexpr|const)\s+[\w:<>,\s*&]+?\s(\w+)\s*(?:=|\{|\[)")),
    ("function", re.compile(
        r"^(?:static\s+|inline\s+|constexpr\s+)*(?!return\b|else\b)[\w:<>,*&\s]+?[\s*&](\w+)"
        r"\s*\([^;]*$")),
)
NOT_DECLARATIONS = ("TEST", "INSTANTIATE", "namespace", "template", "}", "#", "/", "MATCHER")
NAMESPACE_OPEN = re.compile(r"^namespace\s*([\w:]*)\s*\{")
NAMESPACE_CLOSE = re.compile(r"^\}\s*//\s*namespace")
USING_NAMESPACE = re.compile(r"^using\s+namespace\b")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)")
UNDEF = re.compile(r"^\s*#\s*undef\s+(\w+)")

# A string literal's text ("synthetic-0001"), which no mode check should read as a mode.
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def strip_comment(line):
    return line.split("//", 1)[0]


class Tree:
    """The files the checker reads: the working tree (tracked and new files git does not
    ignore), or, for the checker's own tests, a dict of path to text."""

    def __init__(self, files=None):
        self._files = files
        if files is None:
            listed = subprocess.run(
                ["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                check=True, capture_output=True, text=True).stdout.split("\n")
            paths = [p for p in listed if p and os.path.isfile(os.path.join(ROOT, p))]
        else:
            paths = list(files)
        self.sources = sorted(p for p in paths if p.endswith((".h", ".cpp")))

    def read(self, path):
        """The file's text; None when there is no such file."""
        if self._files is not None:
            return self._files.get(path)
        try:
            with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
                return handle.read()
        except OSError:
            return None

    def lines(self, path):
        return (self.read(path) or "").splitlines(keepends=True)


def cmake_text(text):
    return CMAKE_COMMENT.sub("", text or "")


class Layout:
    """Where the library code lies, read from the build files: the modules (folders CMake
    builds with varn_module), the program folders, and the areas of each module."""

    def __init__(self, tree):
        self.tree = tree
        self.problems = []
        top = cmake_text(tree.read("CMakeLists.txt"))
        folders = SUBDIRECTORY.findall(top)
        for variable, names, body in FOREACH.findall(top):
            if re.search(r"\badd_subdirectory\s*\(\s*\$\{" + variable + r"\}\s*\)", body):
                folders += names.split()
        self.modules = {}  # folder -> the area of its top-level src/ files
        self.programs = set()
        self.module_areas = {}
        known = set(folders) | set(SOURCE_FOLDER.findall(top))
        for folder in folders:
            text = cmake_text(tree.read(folder + "/CMakeLists.txt"))
            known.update(SOURCE_FOLDER.findall(text))
            if VARN_MODULE.search(text):
                self.modules[folder] = None
            else:
                self.programs.add(folder)
        for module in self.modules:
            prefix = module + "/include/varn/"
            areas = sorted({path[len(prefix):].split("/")[0] for path in tree.sources
                            if path.startswith(prefix) and "/" in path[len(prefix):]})
            self.module_areas[module] = set(areas)
            first = FIRST_AREA.get(module) or (areas[0] if len(areas) == 1 else None)
            if first is None:
                self.problems.append(
                    f"{module}/CMakeLists.txt: module '{module}' has the areas "
                    f"{', '.join(areas) or 'none'}; name the area of its top-level src/ in "
                    f"FIRST_AREA")
            self.modules[module] = first
            for area in areas:
                if area not in ALLOWED:
                    self.problems.append(
                        f"{prefix}{area}: area '{area}' is not in ALLOWED; add it with the areas "
                        f"it may include (and to docs/ARCHITECTURE.md)")
        for folder in sorted({path.split("/")[0] for path in tree.sources if "/" in path}):
            if folder not in known:
                self.problems.append(
                    f"{folder}/: sources in a folder that no CMakeLists.txt builds; add it to the "
                    f"top CMakeLists.txt (a library with varn_module) so the checker knows its "
                    f"areas")

    def area_of(self, path):
        """The area of a file of library code; None for anything else (tests, test support,
        benchmarks, fuzz targets, build files)."""
        parts = path.split("/")
        top = parts[0]
        if top in self.modules and len(parts) > 2:
            if parts[1] == "include":
                if len(parts) > 4 and parts[2] == "varn":
                    return parts[3]
                return self.modules[top]
            if parts[1] == "src":
                # <module>/src/<area>/File.cpp or <module>/src/File.cpp
                if len(parts) > 3 and (parts[2] in self.module_areas[top] or parts[2] in ALLOWED):
                    return parts[2]
                return self.modules[top]
            return None
        if top in self.programs and top in ALLOWED:
            return top
        return None

    def library_files(self):
        for path in self.tree.sources:
            area = self.area_of(path)
            if area is not None:
                yield path, area

    def include_target(self, path, bracket, name):
        """The file of the tree an include names, searched where the compiler searches: the
        including file's folder (quoted names), its module's include/ and src/, then every
        module's include/. None for a file outside the tree (a system header)."""
        top = path.split("/")[0]
        bases = [os.path.dirname(path)] if bracket == '"' else []
        if top in self.modules:
            bases += [top + "/include", top + "/src"]
        bases += [module + "/include" for module in self.modules]
        for base in bases:
            candidate = os.path.normpath(os.path.join(base, name))
            if candidate in self.tree.sources:
                return candidate
        return None


def include_problems(layout, path, area, where, line):
    found = INCLUDE.match(line)
    if not found:
        return []
    bracket, name = found.groups()
    target = layout.include_target(path, bracket, name)
    if target is not None:
        target_area = layout.area_of(target)
        if target_area is None:
            return [f"{where}: library code includes {target}, which is no library code"]
    else:
        named = VARN_AREA.match(name)
        if not named:
            return []
        target_area = named.group(1)
    if target_area != area and target_area not in ALLOWED.get(area, set()):
        return [f"{where}: area '{area}' may not include '{target_area}' (add the edge to "
                f"ALLOWED and docs/ARCHITECTURE.md if it is meant)"]
    return []


def tool_names(tree):
    return set(TOOL_ENTRY.findall(tree.read(TOOL_TABLE) or ""))


def library_problems(layout, path, area, tools):
    problems = []
    in_platform_src = path.startswith("platform/src/")
    for number, line in enumerate(layout.tree.lines(path), 1):
        where = f"{path}:{number}"
        problems += include_problems(layout, path, area, where, line)
        code = strip_comment(line)
        bare = STRING.sub('""', code)
        if (path not in MODE_FILES and not code.lstrip().startswith("#")
                and (MODE.search(bare) or MODE_NAME.search(bare))):
            problems.append(f"{where}: file mode spelled out; use files::kPrivateFileMode"
                            f" / files::kPrivateFolderMode")
        if ICU.search(line) and not in_platform_src:
            problems.append(f"{where}: ICU is included only in platform/src")
        if THREAD.search(code) and not in_platform_src:
            problems.append(f"{where}: library code starts no thread; use a SerialQueue"
                            f" or QueueScheduler::runDetached")
        definition = TEXT_DEFINITION.match(code)
        if definition and not path.startswith("platform/"):
            problems.append(f"{where}: '{definition.group(1)}' is a platform text helper;"
                            f" call the one in platform/")
        if RIFF.search(code) and path != WAV_HEADER_FILE:
            problems.append(f"{where}: the WAV header is read and written only by WavHeader;"
                            f" use it instead of the \"RIFF\" bytes")
        clock = CLOCK.search(bare)
        if clock and not path.startswith(CLOCK_EXEMPT):
            problems.append(f"{where}: {clock.group(1)} outside platform/ and cli/; take the time,"
                            f" the waits and the queues from an Env&")
        privacy = PRIVACY_CALL.search(bare)
        if privacy and path != PRIVACY_FILE:
            call = privacy.group(1) or privacy.group(2)
            problems.append(f"{where}: {call} outside {PRIVACY_FILE}; make a file or folder"
                            f" private with files::restrictToOwner")
        if path != TOOL_TABLE:
            for literal in STRING.findall(code):
                if literal[1:-1] in tools:
                    problems.append(f"{where}: tool name {literal} spelled outside {TOOL_TABLE};"
                                    f" take it from the table")
    return problems


def environment_problems(tree):
    problems = []
    for path in tree.sources:
        if path == ENVIRONMENT_FILE:
            continue
        for number, line in enumerate(tree.lines(path), 1):
            code = STRING.sub('""', strip_comment(line))
            call = ENVIRONMENT_CALL.search(code)
            if call:
                problems.append(f"{path}:{number}: {call.group(1)} outside {ENVIRONMENT_FILE};"
                                f" use varn::environment (EnvironmentVariables.h)")
            listed = ENVIRONMENT_LIST.search(code)
            if listed:
                problems.append(f"{path}:{number}: {listed.group(1)} outside {ENVIRONMENT_FILE};"
                                f" use varn::environment (a child process gets "
                                f"environment::Snapshot)")
    return problems


def unity_targets(layout):
    """The sources that compile in batches, by target: a module's library (both of the clips
    libraries together) or its test binary."""
    targets = {}
    for path in layout.tree.sources:
        if not path.endswith(".cpp"):
            continue
        module = path.split("/")[0]
        if "/tests/" in path:
            targets.setdefault(path.split("/tests/")[0] + " tests", []).append(path)
        elif module in layout.modules and path.startswith(module + "/src/"):
            targets.setdefault(module, []).append(path)
    return targets


def file_scope_names(tree, path):
    """(name, kind, aliased type or "", own to the file, line number) of each file-scope
    declaration. The file's own names are those in an anonymous namespace, static ones,
    constants and type aliases; a using-declaration (`using a::b;`) names what a header
    declares."""
    anonymous = []
    for number, line in enumerate(tree.lines(path), 1):
        opened = NAMESPACE_OPEN.match(line)
        if opened:
            anonymous.append(not opened.group(1))
            continue
        if NAMESPACE_CLOSE.match(line):
            if anonymous:
                anonymous.pop()
            continue
        if not line.strip() or line[0].isspace() or line.startswith(NOT_DECLARATIONS):
            continue
        for kind, pattern in FILE_SCOPE:
            found = pattern.match(line)
            if found:
                if kind == "using":
                    name, aliased = found.group(2), found.group(1)
                else:
                    name = found.group(1)
                    aliased = " ".join(found.group(2).split()) if kind == "alias" else ""
                own = kind != "using" and (any(anonymous) or line.startswith("static ")
                                           or kind in ("variable", "alias"))
                yield name, kind, aliased, own, number
                break


def leaks(tree, path):
    """What a source would leave to the files after it in a batch."""
    problems = []
    defined = {}
    for number, line in enumerate(tree.lines(path), 1):
        if USING_NAMESPACE.match(line):
            problems.append(f"{path}:{number}: 'using namespace' at file scope reaches the "
                            f"files after this one in a unity batch; use it inside a function"
                            f" or name what you need")
        define, undef = DEFINE.match(line), UNDEF.match(line)
        if define:
            defined[define.group(1)] = number
        elif undef:
            defined.pop(undef.group(1), None)
    for name, number in defined.items():
        problems.append(f"{path}:{number}: macro '{name}' stays defined; #undef it at the end of "
                        f"the file, the unity build joins the files after this one")
    return problems


def namespace_names(tree):
    """The names of the tree's own namespaces (`varn::text` gives `text`)."""
    names = set()
    for path in tree.sources:
        for line in tree.lines(path):
            opened = NAMESPACE_OPEN.match(line)
            if opened and opened.group(1):
                names.update(opened.group(1).split("::"))
    return names


def shared_names(layout):
    problems = []
    tree = layout.tree
    namespaces = namespace_names(tree)
    for target, files in unity_targets(layout).items():
        tests = target.endswith(" tests")
        first = {}
        for path in files:
            problems += leaks(tree, path)
            for name, kind, aliased, own, number in file_scope_names(tree, path):
                if own and name in namespaces:
                    problems.append(f"{path}:{number}: '{name}' is the name of a namespace too; "
                                    f"joined with a file that sees that namespace it is "
                                    f"ambiguous, so give it a name of its own")
                earlier = first.get(name)
                if earlier is None:
                    first[name] = (path, kind, aliased, own, number)
                    continue
                other, other_kind, other_aliased, other_own, other_number = earlier
                # Aliases of one type may repeat. Functions may not even as overloads: joined
                # into one source, a call could pick the other file's overload. PrintTo is
                # GoogleTest's printer hook, an overload per printed type by design.
                if other == path or name == "PrintTo" or (kind == other_kind
                                                          and kind in ("alias", "using")
                                                          and aliased == other_aliased):
                    continue
                if not tests and not own and not other_own and not kind == other_kind == "using":
                    continue
                problems.append(f"{path}:{number}: '{name}' is declared at file scope in "
                                f"{other}:{other_number} too; the unity build joins the sources"
                                f" of {target}, so share it from a header or give it a name of"
                                f" its own")
    return problems


def gtest_sources(text):
    """The sources a varn_testsupport call lists under GTEST (relative to the module folder);
    None when the build file makes no test support."""
    call = TESTSUPPORT_CALL.search(cmake_text(text))
    if call is None:
        return None
    listed, keyword = set(), None
    for word in call.group(1).split()[1:]:
        if word in TESTSUPPORT_KEYWORDS:
            keyword = word
        elif keyword == "GTEST":
            listed.add(word)
    return listed


def testsupport_problems(layout):
    """Sources of the benchmarks' part of a module's test support that reach GoogleTest."""
    tree = layout.tree
    headers = {}  # "varn/testing/X.h" -> path, from every module's testsupport/include/
    for path in tree.sources:
        parts = path.split("/")
        if len(parts) > 3 and parts[1] == "testsupport" and parts[2] == "include":
            headers["/".join(parts[3:])] = path
    problems = []
    for module in sorted(layout.modules):
        listed = gtest_sources(tree.read(module + "/CMakeLists.txt"))
        if listed is None:
            continue
        prefix = module + "/testsupport/src/"
        for source in tree.sources:
            if (not source.startswith(prefix) or not source.endswith(".cpp")
                    or "/" in source[len(prefix):] or source[len(module) + 1:] in listed):
                continue
            seen, pending = set(), [source]
            while pending:
                path = pending.pop()
                if path in seen:
                    continue
                seen.add(path)
                for number, line in enumerate(tree.lines(path), 1):
                    if GTEST_INCLUDE.match(line):
                        via = "" if path == source else f" (through {path}:{number})"
                        problems.append(
                            f"{source}: GoogleTest in the test support that benchmarks link"
                            f"{via}; list the source under GTEST in {module}'s"
                            f" varn_testsupport(...)")
                        pending = []
                        break
                    found = INCLUDE.match(line)
                    if found:
                        local = os.path.normpath(os.path.join(os.path.dirname(path),
                                                              found.group(2)))
                        target = headers.get(found.group(2)) or (
                            local if local in tree.sources and "/testsupport/" in local else None)
                        if target:
                            pending.append(target)
    return problems


def entry_points(tree):
    """The app's entry points per area: the names in the last column of the architecture's
    table of what each area offers."""
    text = tree.read(ENTRY_POINTS_DOC) or ""
    start = text.find(ENTRY_POINTS_SECTION)
    if start < 0:
        return {}
    section = text[start + len(ENTRY_POINTS_SECTION):]
    end = section.find("\n## ")
    points = {}
    for line in (section if end < 0 else section[:end]).splitlines():
        row = ENTRY_POINTS_ROW.match(line)
        if row:
            points.setdefault(row.group(1), set()).update(BACKTICKED.findall(row.group(2)))
    return points


def surface_problems(layout):
    """Public headers that only their own area's sources and tests include (rule 13)."""
    tree = layout.tree
    public = {}
    for path in tree.sources:
        parts = path.split("/")
        if (len(parts) == 5 and parts[0] in layout.modules and parts[1:3] == ["include", "varn"]
                and path.endswith(".h")):
            public[path] = (parts[0], parts[3])
    reached = set()
    for path in tree.sources:
        module_of_path = path.split("/")[0]
        for line in tree.lines(path):
            found = INCLUDE.match(line)
            if not found:
                continue
            target = layout.include_target(path, found.group(1), found.group(2))
            if target not in public or target == path or target in reached:
                continue
            module, area = public[target]
            own = path not in public and module_of_path == module and (
                layout.area_of(path) == area or path.startswith(module + "/tests/"))
            if not own:
                reached.add(target)
    points = entry_points(tree)
    problems = []
    for path, (module, area) in sorted(public.items()):
        name = os.path.basename(path)[:-2]
        if path not in reached and name not in points.get(area, set()):
            folder = f"{module}/src/" + ("" if layout.modules[module] == area else area + "/")
            problems.append(
                f"{path}: only the '{area}' area's own sources and tests include it; move it "
                f"to {folder} or, if the app calls it, name it among the app's entry points "
                f"in {ENTRY_POINTS_DOC}")
    return problems


def check(tree):
    """Every problem of the tree, as "path:line: text" lines."""
    layout = Layout(tree)
    problems = (layout.problems + shared_names(layout) + environment_problems(tree)
                + testsupport_problems(layout) + surface_problems(layout))
    tools = tool_names(tree)
    for path, area in layout.library_files():
        problems += library_problems(layout, path, area, tools)
    return problems


def main():
    problems = check(Tree())
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
