#!/usr/bin/env python3
"""Checks the rules of the tree that no compiler checks.

1. Layering: every `#include "varn/<area>/..."` in library code (a module's include/ and src/,
   and cli/) follows an edge of ALLOWED below. A new edge is a design decision: add it to the
   table in the same change, with docs/ARCHITECTURE.md.
2. File modes are spelled only in platform's Files.h (and its source, for the defaults).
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
   getenv walks the list crashes the reader, and only that header's lock prevents it.

Prints every violation with file and line and exits 1 when there is one.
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
    "webhooks": {"platform", "core", "meetings", "clips", "agent"},
    "cli": {"platform", "core", "meetings", "notes", "clips", "media", "agent"},
}

# The first area of each module: where the module's top-level src/ files belong.
MODULE_AREA = {
    "platform": "platform",
    "media": "media",
    "VarnCore": "core",
    "VarnMeetings": "meetings",
    "clips": "clips",
    "agent-server": "agent",
    "cli": "cli",
}

MODE_FILES = {"platform/include/varn/platform/Files.h", "platform/src/Files.cpp"}
# An octal file mode: 0600, 0700, 0644, 0755 and the like.
MODE = re.compile(r"(?<![\w.])0[0-7]{3}(?![\w.])")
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
INCLUDE = re.compile(r'^\s*#\s*include\s*"varn/([A-Za-z]+)/')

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


def library_files():
    for module in MODULE_AREA:
        base = os.path.join(ROOT, module)
        for sub in ("include", "src") if module != "cli" else ("",):
            top = os.path.join(base, sub)
            for folder, _, names in os.walk(top):
                for name in sorted(names):
                    if name.endswith((".h", ".cpp")):
                        yield module, os.path.relpath(os.path.join(folder, name), ROOT)


def area_of(module, path):
    parts = path.split("/")
    if module == "cli":
        return "cli"
    if parts[1] == "include":
        return parts[3]
    # <module>/src/<area>/File.cpp or <module>/src/File.cpp
    if len(parts) > 3 and parts[2] in ALLOWED:
        return parts[2]
    return MODULE_AREA[module]


def strip_comment(line):
    return line.split("//", 1)[0]


# A string literal's text ("synthetic-0001"), which no mode check should read as a mode.
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')


def unity_targets():
    """The tracked sources that compile in batches, by target: a module's library (both of the
    clips libraries together) or its test binary."""
    listed = subprocess.run(["git", "ls-files", "*.cpp"], cwd=ROOT, check=True,
                            capture_output=True, text=True).stdout.split()
    targets = {}
    for path in listed:
        module = path.split("/")[0]
        if "/tests/" in path:
            targets.setdefault(path.split("/tests/")[0] + " tests", []).append(path)
        elif module in MODULE_AREA and path.startswith(module + "/src/"):
            targets.setdefault(module, []).append(path)
    return targets


def file_scope_names(path):
    """(name, kind, aliased type or "", own to the file, line number) of each file-scope
    declaration. The file's own names are those in an anonymous namespace, static ones,
    constants and type aliases; a using-declaration (`using a::b;`) names what a header
    declares."""
    anonymous = []
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, 1):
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


def leaks(path):
    """What a source would leave to the files after it in a batch."""
    problems = []
    defined = {}
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
        for number, line in enumerate(handle, 1):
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


def namespace_names():
    """The names of the tree's own namespaces (`varn::text` gives `text`)."""
    listed = subprocess.run(["git", "ls-files", "*.h", "*.cpp"], cwd=ROOT, check=True,
                            capture_output=True, text=True).stdout.split()
    names = set()
    for path in listed:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
            for line in handle:
                opened = NAMESPACE_OPEN.match(line)
                if opened and opened.group(1):
                    names.update(opened.group(1).split("::"))
    return names


def shared_names():
    problems = []
    namespaces = namespace_names()
    for target, files in unity_targets().items():
        tests = target.endswith(" tests")
        first = {}
        for path in files:
            problems += leaks(path)
            for name, kind, aliased, own, number in file_scope_names(path):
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


def environment_calls():
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard",
                             "*.cpp", "*.h"],
                            cwd=ROOT, check=True, capture_output=True, text=True).stdout.split()
    problems = []
    for path in listed:
        if path == ENVIRONMENT_FILE or not os.path.exists(os.path.join(ROOT, path)):
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
            for number, line in enumerate(handle, 1):
                call = ENVIRONMENT_CALL.search(STRING.sub('""', strip_comment(line)))
                if call:
                    problems.append(f"{path}:{number}: {call.group(1)} outside {ENVIRONMENT_FILE};"
                                    f" use varn::environment (EnvironmentVariables.h)")
    return problems


def main():
    problems = shared_names() + environment_calls()
    for module, path in library_files():
        area = area_of(module, path)
        in_platform_src = path.startswith("platform/src/")
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as handle:
            for number, line in enumerate(handle, 1):
                where = f"{path}:{number}"
                include = INCLUDE.match(line)
                if include:
                    target = include.group(1)
                    if target != area and target not in ALLOWED.get(area, set()):
                        problems.append(f"{where}: area '{area}' may not include '{target}' "
                                        f"(add the edge to ALLOWED and docs/ARCHITECTURE.md "
                                        f"if it is meant)")
                code = strip_comment(line)
                if (path not in MODE_FILES and MODE.search(STRING.sub('""', code))
                        and not code.lstrip().startswith("#")):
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
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layering: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
