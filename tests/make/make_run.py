#!/usr/bin/env python3
"""How `make run` gets to the server, checked with stand-ins for every program it calls:

- scripts/setup.sh asks dpkg-query once for the whole package list, calls apt-get only for
  what is missing (and then for exactly that), and writes nothing to standard output;
- the Makefile configures a build folder only when it has none (or lost its cache) or the
  Makefile changed, and `make run` hands standard output to the server alone.

    python3 make_run.py path/to/source-tree

Each case copies the script or the Makefile into a private folder, puts logging stand-ins for
dpkg-query, apt-get, sudo, node, npm and cmake first on PATH and runs the real thing. Prints
'N passed, N failed' and exits non-zero on a failure.
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n'


def write(path, text, executable=False):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def logged(log, body=""):
    """A stand-in that appends its name and arguments to `log`, one call per line."""
    return '#!/bin/sh\nprintf "%%s\\n" "$(basename "$0") $*" >> %s\n%s\n' % (log, body)


def calls(log, name):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as handle:
        return [line.split(" ", 1)[1].strip() if " " in line else ""
                for line in handle.read().splitlines() if line.split(" ", 1)[0] == name]


class Sandbox:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="varn-make-run-")
        self.bin = os.path.join(self.root, "bin")
        self.log = os.path.join(self.root, "calls.log")
        self.env = {"PATH": self.bin + ":/usr/bin:/bin", "HOME": self.root, "LC_ALL": "C.UTF-8"}

    def stand_in(self, name, body=""):
        write(os.path.join(self.bin, name), logged(self.log, body), executable=True)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


# --- scripts/setup.sh ---

# dpkg-query -W -f=FORMAT NAMES: FORMAT filled in for each name it knows, as dpkg does; names
# in UNKNOWN are not known at all, names in MISSING are known but removed.
DPKG_QUERY = r'''
format=${2#-f=}
shift 2
for name in "$@"; do
    case " $UNKNOWN " in *" $name "*) continue ;; esac
    case " $MISSING " in
        *" $name "*) status="deinstall ok config-files" ;;
        *) status="install ok installed" ;;
    esac
    printf "$(printf '%s' "$format" | sed "s/\${Package}/$name/g; s/\${Status}/$status/g")"
done
'''


def run_setup(source, missing="", unknown=""):
    box = Sandbox()
    try:
        script = os.path.join(box.root, "tree", "scripts", "setup.sh")
        write(script, open(os.path.join(source, "scripts", "setup.sh"), encoding="utf-8").read(),
              executable=True)
        box.stand_in("dpkg-query", DPKG_QUERY)
        box.stand_in("apt-get", "echo apt-get chatter")
        box.stand_in("sudo", 'exec "$@"')
        box.stand_in("node")
        box.stand_in("npm")
        env = dict(box.env, MISSING=missing, UNKNOWN=unknown)
        done = subprocess.run([script], capture_output=True, env=env, timeout=120)
        return done, calls(box.log, "dpkg-query"), calls(box.log, "apt-get")
    finally:
        box.close()


def setup_cases(source):
    problems = []
    done, queries, apt = run_setup(source)
    if done.returncode != 0:
        return ["status %d: %r" % (done.returncode, done.stderr)]
    if len(queries) != 1:
        problems.append("%d dpkg-query calls on a set-up machine, not 1" % len(queries))
    if apt:
        problems.append("apt-get on a set-up machine: %r" % apt)
    if done.stdout:
        problems.append("stdout %r" % done.stdout)

    done, queries, apt = run_setup(source, missing="cmake lld-16", unknown="libssl-dev")
    if done.returncode != 0:
        return problems + ["status %d: %r" % (done.returncode, done.stderr)]
    if len(queries) != 1:
        problems.append("%d dpkg-query calls with packages missing, not 1" % len(queries))
    installs = [call.split() for call in apt if " install " in " %s " % call]
    if len(installs) != 1 or sorted(word for word in installs[0] if not word.startswith("-")
                                    and word != "install") != ["cmake", "libssl-dev", "lld-16"]:
        problems.append("apt-get calls %r" % apt)
    if done.stdout:
        problems.append("stdout with an install %r" % done.stdout)
    return problems


# --- The Makefile's run target ---

# cmake -S . -B DIR ...: makes the cache; cmake --build DIR ...: makes the server, a program
# that echoes its input. Both chatter on stdout, as CMake and Ninja do.
CMAKE = r'''
echo "cmake chatter"
if [ "$1" = "--build" ]; then
    mkdir -p "$2/cli"
    printf '#!/bin/sh\nexec cat\n' > "$2/cli/varn-mcp"
    chmod +x "$2/cli/varn-mcp"
    exit 0
fi
while [ $# -gt 0 ]; do
    if [ "$1" = "-B" ]; then mkdir -p "$2" && : > "$2/CMakeCache.txt"; fi
    shift
done
'''


def make_run_cases(source):
    box = Sandbox()
    problems = []
    try:
        tree = os.path.join(box.root, "tree")
        write(os.path.join(tree, "Makefile"),
              open(os.path.join(source, "Makefile"), encoding="utf-8").read())
        write(os.path.join(tree, "scripts", "setup.sh"), logged(box.log), executable=True)
        box.stand_in("cmake", CMAKE)

        def run(what):
            before = len(calls(box.log, "cmake"))
            done = subprocess.run(["make", "-s", "run"], input=PING, capture_output=True,
                                  env=box.env, cwd=tree, timeout=120)
            if done.returncode != 0:
                problems.append("%s: status %d: %r" % (what, done.returncode, done.stderr))
            if done.stdout != PING:
                problems.append("%s: stdout %r is not the server's alone" % (what, done.stdout))
            made = calls(box.log, "cmake")[before:]
            return [call for call in made if not call.startswith("--build")], made

        configures, made = run("a fresh tree")
        if len(configures) != 1 or len(made) != 2:
            problems.append("a fresh tree: cmake calls %r" % made)
        configures, made = run("a warm tree")
        if configures or len(made) != 1:
            problems.append("a warm tree configures again: %r" % made)
        if len(calls(box.log, "setup.sh")) != 2:
            problems.append("setup.sh runs %d times in two runs" % len(calls(box.log, "setup.sh")))

        # A changed Makefile (its options) or a folder without its cache: configured again.
        cache = os.path.join(tree, "build", "release", "CMakeCache.txt")
        later = max(os.stat(os.path.join(dirpath, name)).st_mtime
                    for dirpath, _, names in os.walk(os.path.dirname(cache)) for name in names) + 10
        os.utime(os.path.join(tree, "Makefile"), (later, later))
        configures, _ = run("a changed Makefile")
        if len(configures) != 1:
            problems.append("a changed Makefile: configures %r" % configures)
        os.remove(cache)
        configures, _ = run("a lost cache")
        if len(configures) != 1:
            problems.append("a lost cache: configures %r" % configures)
    finally:
        box.close()
    return problems


def main():
    source = os.path.abspath(sys.argv[1])
    # The acceptance cases' runner prints and counts the cases the same way.
    sys.path.insert(0, os.path.join(source, "tests", "cli"))
    from acceptance import report
    return report([("setup.sh asks dpkg-query once", lambda: setup_cases(source)),
                   ("make run configures only when needed", lambda: make_run_cases(source))])


if __name__ == "__main__":
    sys.exit(main())
