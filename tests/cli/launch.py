#!/usr/bin/env python3
"""What the built varn-mcp says about a set-up that cannot work, where it would otherwise look
like an empty library: a data root that is missing or no folder, a keychain other than the one
that sealed the meetings, "~" in the path variables, no frame program beside the binary; and
what agents read of the tools (no desktop system named, clip filters that say clips).

    python3 launch.py path/to/varn-mcp path/to/varn-testdata

Each case makes its data with varn-testdata in a private home, runs the binary once on exact
input and compares the reply lines and standard error. Prints 'N passed, N failed' and exits
non-zero on a failure.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from acceptance import (CLIPS, DEC9, EMPTY_LIST, NOT_FOUND, GET_HINT, PRICES, READY, call, expect,
                        plain_meeting, private_env, refusal_line, report, started, tool_line)

NO_ROOT_HINT = ("Diktatverlauf nicht lesbar: Der Datenordner von Varn fehlt oder ist nicht "
                "lesbar, daher ist unbekannt, ob der Verlauf für Agents eingeschaltet ist. Den "
                "Datenordner des Servers prüfen (ORVANTA_HOME); der Server nennt ihn beim Start "
                "auf stderr.")
FRAME_HINT = ("Gültige Parameter: clip_id, format (jpeg, png), max_width (160 bis 1920), style "
              "(original, obsidian, warmStone), timestamp_s (Sekunden ab Ausschnitt-Beginn, ≥ 0). "
              'Beispiel: {"clip_id":"<uuid>","timestamp_s":1.5}')
NO_FRAME_PROGRAM = ("Kein Bild verfügbar: Dieser Server kann keine Bilder erzeugen, sein "
                    "Bildprogramm fehlt. Ein anderer Clip oder Zeitpunkt hilft nicht.")


def unopened(count, keychain):
    meetings = ("1 freigegebenes Meeting lässt" if count == 1
                else "%d freigegebene Meetings lassen" % count)
    return ("varn-mcp: %s sich mit dem Schlüssel aus Schlüsselordner %s nicht entschlüsseln; "
            "vermutlich nutzt die App einen anderen Schlüssel (VARN_KEYCHAIN_DIR prüfen).\n"
            % (meetings, keychain))


class Home:
    """A private home; make() runs varn-testdata in it, serve() the binary (with `env`
    changes for the server alone) and gives (problems, reply lines, stderr)."""

    def __init__(self, binary, testdata):
        self.binary, self.testdata = binary, testdata
        self.path = tempfile.mkdtemp(prefix="varn-launch-")
        self.env = private_env(self.path)

    def make(self, data):
        made = subprocess.run([self.testdata], input=json.dumps(data).encode(),
                              capture_output=True, env=self.env, cwd=self.path, timeout=300)
        return [] if made.returncode == 0 else [
            "varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace")]

    def serve(self, stdin, env=None, binary=None, args=()):
        done = subprocess.run([binary or self.binary] + list(args), input=stdin,
                              capture_output=True, env=dict(self.env, **(env or {})),
                              cwd=self.path, timeout=300)
        problems = [] if done.returncode == 0 else ["status %d" % done.returncode]
        lines = done.stdout.decode("utf-8").split("\n")
        if lines[-1] != "":
            problems.append("output does not end with a line feed")
        return problems, lines[:-1], done.stderr.decode("utf-8", "replace")

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def closed(hint):
    return {"count": 0, "dictations": [], "enabled": False, "hint": hint}


def data_root_problems(binary, testdata):
    """A missing data root and a file in its place: said once on stderr, and the dictation tool
    names the data root instead of asking to switch the history on; the replies are otherwise
    those of an empty library."""
    problems = []
    for name, make_root, said in (("missing", lambda root: None, "fehlt: "),
                                  ("a file", lambda root: open(root, "w").close(),
                                   "ist kein Ordner: ")):
        home = Home(binary, testdata)
        try:
            root = home.env["ORVANTA_HOME"]
            make_root(root)
            found, lines, stderr = home.serve(
                call(1, "varn_search_dictations", {"query": "Budget"})
                + call(2, "varn_list_meetings") + call(3, "varn_search_dictations"))
            problems += ["%s: %s" % (name, problem) for problem in found]
            want = [tool_line(1, closed(NO_ROOT_HINT)), tool_line(2, EMPTY_LIST),
                    tool_line(3, closed(NO_ROOT_HINT))]
            expect(problems, lines == want, "%s: lines %r" % (name, lines))
            expect(problems, stderr == READY + started(root, home.env["VARN_KEYCHAIN_DIR"], said),
                   "%s: stderr %r" % (name, stderr))
            expect(problems, name == "a file" or not os.path.exists(root),
                   "%s: the data root was made" % name)
        finally:
            home.close()
    return problems


SHARED = [plain_meeting("plan", DEC9 + 100), plain_meeting("review", DEC9 + 200)]


def tilde_in_path_variables(binary, testdata):
    """"~" in VARN_KEYCHAIN_DIR is the home, as in ORVANTA_HOME: the app's key opens the
    meetings, and no folder named "~" appears in the working directory."""
    home = Home(binary, testdata)
    try:
        problems = home.make({"meetings": SHARED})
        if problems:
            return problems
        found, lines, stderr = home.serve(call(1, "varn_list_meetings"),
                                          env={"VARN_KEYCHAIN_DIR": "~/keychain",
                                               "ORVANTA_HOME": "~/orvanta"})
        problems += found
        listed = [entry["id"] for entry in json.loads(lines[0])["result"]["structuredContent"]
                  ["meetings"]] if lines else []
        expect(problems, listed == ["review", "plan"], "listed %r" % listed)
        expect(problems, stderr == READY + started(home.env["ORVANTA_HOME"],
                                                   home.env["VARN_KEYCHAIN_DIR"]),
               "stderr %r" % stderr)
        expect(problems, not os.path.exists(os.path.join(home.path, "~")),
               "a folder named ~ was made")
        return problems
    finally:
        home.close()


def another_keychain(binary, testdata):
    """Meetings sealed with the app's key and a server on another keychain: the library looks
    empty to the agent, and stderr says why once, however many calls read the meetings."""
    home = Home(binary, testdata)
    try:
        problems = home.make({"meetings": SHARED})
        if problems:
            return problems
        other = os.path.join(home.path, "other-keychain")
        found, lines, stderr = home.serve(
            call(1, "varn_list_meetings") + call(2, "varn_get_meeting", {"id": "plan"})
            + call(3, "varn_search_meetings", {"query": "Budget"}),
            env={"VARN_KEYCHAIN_DIR": other})
        problems += found
        want = [tool_line(1, EMPTY_LIST), refusal_line(2, "not_found", "plan", NOT_FOUND, GET_HINT),
                tool_line(3, {"count": 0, "hits": [], "query": "Budget"})]
        expect(problems, lines == want, "lines %r" % lines)
        expect(problems, stderr == READY + started(home.env["ORVANTA_HOME"], other)
               + unopened(2, other), "stderr %r" % stderr)
        return problems
    finally:
        home.close()


def without_frame_program(binary, testdata):
    """A varn-mcp copied without varn-clip-frame: said at start, and a frame call says the
    server cannot make frames rather than asking for another clip or time."""
    home = Home(binary, testdata)
    cleanup = []
    try:
        library = os.path.join(home.path, "lib")
        problems = home.make({"clips": {"root": library, "items": CLIPS}})
        if problems:
            return problems
        # A hard link beside the build keeps a sanitizer binary of some 150 MB out of a
        # small /tmp; the server looks for its frame program beside the path it was started by.
        bindir = tempfile.mkdtemp(prefix="alone-", dir=os.path.dirname(binary))
        cleanup.append(bindir)
        alone = os.path.join(bindir, "varn-mcp")
        try:
            os.link(binary, alone)
        except OSError:
            shutil.copy2(binary, alone)
        found, lines, stderr = home.serve(
            call(1, "varn_get_clip_frame", {"clip_id": PRICES, "timestamp_s": 1.0}),
            binary=alone, args=["--clips", library])
        problems += found
        result = json.loads(lines[0])["result"] if lines else None
        want = {"content": [{"text": "no_frame: %s %s" % (NO_FRAME_PROGRAM, FRAME_HINT),
                             "type": "text"}],
                "isError": True, "structuredContent": {"clip": PRICES, "error": "no_frame"}}
        expect(problems, result == want, "frame %r" % result)
        frames = ("varn-mcp: Bildprogramm fehlt oder ist nicht ausführbar: %s. "
                  "varn_get_clip_frame liefert keine Bilder; varn-clip-frame gehört in denselben "
                  "Ordner wie varn-mcp.\n" % os.path.join(bindir, "varn-clip-frame"))
        root = home.env["ORVANTA_HOME"]
        expect(problems, stderr == READY + started(root, home.env["VARN_KEYCHAIN_DIR"], "fehlt: ")
               + frames, "stderr %r" % stderr)
        return problems
    finally:
        home.close()
        for folder in cleanup:
            shutil.rmtree(folder, ignore_errors=True)


DESKTOP_NAMES = ("Mac", "macOS", "Keychain", "Finder", "iCloud")


def what_agents_read(binary, testdata):
    """The texts of initialize and tools/list name no desktop system, and the clip tools'
    filters speak of clips."""
    home = Home(binary, testdata)
    try:
        problems, lines, _ = home.serve(
            b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":'
            b'"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}\n'
            b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}\n', args=["--include-protected"])
        if len(lines) != 2:
            return problems + ["replies %r" % lines]
        for name in DESKTOP_NAMES:
            for line in lines:
                expect(problems, name not in json.dumps(json.loads(line), ensure_ascii=False),
                       "names %s" % name)
        tools = {tool["name"]: tool for tool in json.loads(lines[1])["result"]["tools"]}
        for tool, subject in (("varn_list_meetings", "Meetings"), ("varn_search_meetings", "Meetings"),
                              ("varn_list_clips", "Clips"), ("varn_search_clips", "Clips")):
            properties = tools[tool]["inputSchema"]["properties"]
            said = [properties[key]["description"] for key in ("profile", "since", "until")]
            expect(problems, said == ["Nur %s dieses Privacy-Profils" % subject,
                                      "Nur %s ab diesem Zeitpunkt (ISO 8601)" % subject,
                                      "Nur %s bis zu diesem Zeitpunkt (ISO 8601)" % subject],
                   "%s filters %r" % (tool, said))
        return problems
    finally:
        home.close()


CASES = [
    ("a data root that is missing or no folder", data_root_problems),
    ("a tilde in the path variables", tilde_in_path_variables),
    ("meetings sealed with another keychain", another_keychain),
    ("without the frame program", without_frame_program),
    ("what agents read", what_agents_read),
]


def main():
    binary = os.path.abspath(sys.argv[1])
    testdata = os.path.abspath(sys.argv[2])
    return report([(name, lambda f=case: f(binary, testdata)) for name, case in CASES])


if __name__ == "__main__":
    sys.exit(main())
