#!/usr/bin/env python3
"""Acceptance checks against the built varn-mcp binary: arguments and exit statuses, exact
reply lines, validation-log lines, the frame limit and the end of input; then the snippets and
dictation tools over data in a private data root.

    python3 acceptance.py path/to/varn-mcp path/to/varn-testdata

Each case runs the binary once with a private HOME and data root, feeds it exact bytes on
standard input (then end of input) and compares stdout, stderr, the exit status and the
records of the validation log. The data cases first make their dictation history and access
settings with varn-testdata (the stores' own operations) and write the snippets file as the
app does. Prints 'N passed, N failed' and exits non-zero on a failure.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

READY = "varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings)\n"
USAGE = ("Nutzung: varn-mcp [--include-protected] [--dir <journal>] [--glossary <glossary.json>] "
         "[--shares <agent-shares.json>] [--clips <clips-ordner>] [--validation-log <datei>]  "
         "(MCP über stdio, nur freigegebene Meetings, Clips ohne Lokal-Profile)\n")
# --help: the usage line, then the environment variables with their defaults.
HELP = USAGE + (
    "\n"
    "Umgebungsvariablen (ein führendes ~ steht für den Heimordner):\n"
    "  ORVANTA_HOME       Datenordner; Standard: ~/Library/Application Support/Orvanta\n"
    "  VARN_KEYCHAIN_DIR  Schlüsselordner; Standard: $XDG_DATA_HOME/varn/keychain\n"
    "  XDG_DATA_HOME      Standard: ~/.local/share\n"
    "  HOME               Heimordner; Standard: der Eintrag des Kontos im System\n")
# The line after an argument error.
POINTER = "varn-mcp: Optionen und Umgebungsvariablen: varn-mcp --help\n"
TOOLS = ("varn_get_clip, varn_get_clip_frame, varn_get_glossary, varn_get_meeting, varn_list_clips, "
         "varn_list_meetings, varn_list_snippets, varn_quote, varn_search_clips, "
         "varn_search_dictations, varn_search_meetings")
UNKNOWN_HINT = ("Gültige Parameter für tools/call: name, arguments. Gültige Tools: " + TOOLS +
                '. Beispiel: {"name":"varn_list_meetings","arguments":{}}')
LIMIT = 4194304


def error(rid, code, message):
    return json.dumps({"error": {"code": code, "message": message}, "id": rid, "jsonrpc": "2.0"},
                      ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def ok(rid):
    return '{"id":%s,"jsonrpc":"2.0","result":{}}' % json.dumps(rid, ensure_ascii=False)


def padded_ping(rid, size):
    head = '{"jsonrpc":"2.0","id":%s,"method":"ping","params":{"pad":"' % json.dumps(rid)
    tail = '"}}'
    return (head + "x" * (size - len(head) - len(tail)) + tail).encode()


PARSE = error(None, -32700, "Parse error")
INVALID = error(None, -32600, "Invalid Request")
METHOD = "Method not found. Gültige Methoden: initialize, ping, tools/list, tools/call."
OVERSIZED = error(None, -32600, "Invalid Request: Nachricht größer als 4 MiB, verworfen.")


CLIP_NOT_FOUND = "Kein zugänglicher Clip gefunden. IDs liefert varn_list_clips."
CLIP_LOCAL_ONLY = ("Clip bleibt auf diesem Rechner. Kein Bild, kein Transkript über MCP; einen "
                   "freigegebenen, ungeschützten Clip wählen.")
CLIP_HINTS = {
    "varn_get_clip": 'Gültige Parameter: clip_id. Beispiel: {"clip_id":"<uuid>"}',
    "varn_get_clip_frame": ("Gültige Parameter: clip_id, format (jpeg, png), max_width (160 bis "
                            "1920), style (original, obsidian, warmStone), timestamp_s (Sekunden "
                            'ab Ausschnitt-Beginn, ≥ 0). Beispiel: {"clip_id":"<uuid>",'
                            '"timestamp_s":1.5}'),
}


def clip_refusal(code, clip, tool, message, hint=None):
    """The tool result of a clip tool's refusal about data."""
    return {"content": [{"text": "%s: %s %s" % (code, message, hint or CLIP_HINTS[tool]),
                         "type": "text"}],
            "isError": True, "structuredContent": {"clip": clip, "error": code}}


def CLIP_NOT_FOUND_LINE(rid, clip, tool):
    return json.dumps({"id": rid, "jsonrpc": "2.0",
                       "result": clip_refusal("not_found", clip, tool, CLIP_NOT_FOUND)},
                      ensure_ascii=False, separators=(",", ":"), sort_keys=True)


def record(tool, category, param=None, keys=()):
    return {"arg_keys": list(keys), "category": category, "param": param, "tool": tool}


# name, arguments, stdin bytes, expected stdout lines (None: not checked), expected stderr,
# expected status, expected log records (without "ts")
CASES = [
    ("missing value", ["--dir"], b"", [], "varn-mcp: Fehlender Wert für --dir\n" + POINTER, 2, []),
    ("help", ["-h"], b"", HELP.rstrip("\n").split("\n"), "", 0, []),
    ("help with protected", ["--include-protected", "--help"], b"", HELP.rstrip("\n").split("\n"),
     "", 0, []),
    ("help then bogus", ["--help", "--bogus"], b"", [],
     "varn-mcp: Unbekanntes Argument: --bogus\n" + POINTER, 2, []),
    ("option with equals", ["--dir=x"], b"", [],
     "varn-mcp: Unbekanntes Argument: --dir=x\n" + POINTER, 2, []),
    ("empty argument", [""], b"", [], "varn-mcp: Unbekanntes Argument: \n" + POINTER, 2, []),
    ("dir named like an option", ["--dir", "--help"], b"", [], READY, 0, []),
    ("end of input", [], b"", [], READY, 0, []),
    ("protected ready line", ["--include-protected"], b"", [],
     "varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings, Lokal-Profile zugelassen)\n", 0, []),
    ("ping with and without id", [],
     b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n{"jsonrpc":"2.0","method":"ping"}\n'
     b'{"jsonrpc":"2.0","id":"abc","method":"ping"}\r\n{"jsonrpc":"2.0","id":null,"method":"ping"}',
     [ok(1), ok("abc"), ok(None)], READY, 0, []),
    ("top-level number and null", [], b"42\nnull\n", [PARSE, PARSE], READY, 0,
     [record("rpc", "parse_error"), record("rpc", "parse_error")]),
    ("array and wrong jsonrpc", [],
     b'[{"jsonrpc":"2.0","id":4,"method":"ping"}]\n{"jsonrpc":"1.0","id":6,"method":"ping"}\n',
     [INVALID, error(6, -32600, "Invalid Request")], READY, 0,
     [record("rpc", "invalid_request"), record("rpc", "invalid_request")]),
    ("unknown method", [],
     b'{"jsonrpc":"2.0","id":9,"method":"no/such_method"}\n{"jsonrpc":"2.0","method":"no/such"}\n',
     [error(9, -32601, METHOD)], READY, 0,
     [record("rpc", "method_not_found"), record("rpc", "method_not_found")]),
    ("tools/call without name", [],
     b'{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"arguments":{"limit":1,"x":2}}}\n',
     [error(13, -32602, "Invalid params: name fehlt. " + UNKNOWN_HINT)], READY, 0,
     [record("unknown", "missing_param", "name", ["<unknown>", "limit"])]),
    ("tools/call with params not an object", [],
     b'{"jsonrpc":"2.0","id":14,"method":"tools/call","params":"x"}\n',
     [error(14, -32602, 'Invalid params: arguments muss ein JSON-Objekt sein. Gültige Parameter für '
            'tools/call: name, arguments. Beispiel: {"jsonrpc":"2.0","id":1,"method":"tools/call",'
            '"params":{"name":"varn_list_meetings","arguments":{}}}')], READY, 0,
     [record("unknown", "invalid_type", "arguments")]),
    ("a clip on an empty library", [],
     b'{"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"varn_get_clip","arguments":'
     b'{"clip_id":"8a1f0c3e-1b2c-4d5e-9f00-112233445566"}}}\n',
     [CLIP_NOT_FOUND_LINE(16, "8a1f0c3e-1b2c-4d5e-9f00-112233445566", "varn_get_clip")], READY, 0, []),
    ("a frame via a playback address on an empty library", ["--clips", "lib"],
     b'{"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"varn_get_clip_frame",'
     b'"arguments":{"playback":"varn://clip/8a1f0c3e-1b2c-4d5e-9f00-112233445566?t=1.5"}}}\n',
     [CLIP_NOT_FOUND_LINE(17, "8A1F0C3E-1B2C-4D5E-9F00-112233445566", "varn_get_clip_frame")],
     READY, 0, []),
    ("blank lines and client responses", [],
     b' \t \n\n{"jsonrpc":"2.0","id":10,"result":{}}\n{"id":7,"error":{"code":1,"message":"x"}}\n',
     [], READY, 0, []),
    ("oversized line then ping", [],
     padded_ping("big", LIMIT + 1) + b"\n" + b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
     [OVERSIZED, ok(1)], READY, 0, [record("rpc", "frame_too_large")]),
    ("ping of exactly the limit", [], padded_ping("big", LIMIT) + b"\n", [ok("big")], READY, 0, []),
    ("overlong line at the end of input", [], b"x" * (LIMIT + 100), [OVERSIZED], READY, 0,
     [record("rpc", "frame_too_large")]),
    ("invalid utf-8 is repaired", [],
     b'{"jsonrpc":"2.0","id":"\xff","method":"ping"}\n', [ok("\ufffd")], READY, 0, []),
    ("deep nesting", [], b"[" * 300 + b"]" * 300 + b"\n", [PARSE], READY, 0,
     [record("rpc", "parse_error")]),
]


def private_env(home):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
            "ORVANTA_HOME": os.path.join(home, "orvanta"),
            "VARN_KEYCHAIN_DIR": os.path.join(home, "keychain"),
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1")}


ROOT_TAIL = ". Alles, was der Server darin sucht, erscheint leer; ORVANTA_HOME prüfen.\n"


def started(root, keychain, root_problem=None):
    """The lines after the ready line: where the data and the keys are, then what is wrong
    with the data root ("fehlt: ", "ist kein Ordner: ", ...), if anything."""
    lines = "varn-mcp: Datenordner %s, Schlüsselordner %s\n" % (root, keychain)
    if root_problem:
        lines += "varn-mcp: Datenordner " + root_problem + root + ROOT_TAIL
    return lines


def started_in(env):
    """started() for a private environment as it is now (a missing root said so)."""
    root = env["ORVANTA_HOME"]
    return started(root, env["VARN_KEYCHAIN_DIR"], None if os.path.isdir(root) else "fehlt: ")


def run_case(binary, case):
    name, args, stdin, out_lines, err_text, status, records = case
    home = tempfile.mkdtemp(prefix="varn-accept-")
    try:
        env = private_env(home)
        done = subprocess.run([binary] + args, input=stdin, capture_output=True, env=env,
                              cwd=home, timeout=120)
        problems = []
        if err_text.startswith("varn-mcp 1.0.0 bereit"):
            err_text += started_in(env)
        stdout = done.stdout.decode("utf-8")
        expected_out = "".join(line + "\n" for line in out_lines)
        if stdout != expected_out:
            problems.append("stdout %r != %r" % (stdout[:400], expected_out[:400]))
        if done.stderr.decode("utf-8") != err_text:
            problems.append("stderr %r != %r" % (done.stderr.decode("utf-8", "replace"), err_text))
        if done.returncode != status:
            problems.append("status %d != %d" % (done.returncode, status))
        log = os.path.join(home, "Library", "Application Support", "Orvanta", "mcp-validation.jsonl")
        found = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as handle:
                for line in handle:
                    entry = json.loads(line)
                    assert entry.pop("ts").endswith("Z")
                    found.append(entry)
        if found != records:
            problems.append("log %r != %r" % (found, records))
        if os.path.exists(os.path.join(home, "orvanta")):
            problems.append("the data root was touched")
        return problems
    finally:
        shutil.rmtree(home, ignore_errors=True)


# --- The snippets and dictation tools over data ---

OFF_HINT = ("Diktatverlauf für Agents ist aus. Einschalten in Varn unter Datenschutz & Geräte, "
            "Geräte & Verbindungen. Diktate tragen kein eigenes Datenschutzprofil, gefiltert wird "
            "nur nach ausgeschlossenen Apps, dem Wort Kunde und eigenen Lokal-Labels.")
CLOSED = {"count": 0, "dictations": [], "enabled": False, "hint": OFF_HINT}
DEC9 = 1796774400   # 2026-12-09T00:00:00Z
DEC10 = 1796860800  # 2026-12-10T00:00:00Z


def call(rid, tool, arguments=None):
    params = {"name": tool}
    if arguments is not None:
        params["arguments"] = arguments
    return json.dumps({"jsonrpc": "2.0", "id": rid, "method": "tools/call", "params": params},
                      ensure_ascii=False).encode() + b"\n"


def tool_line(rid, payload):
    """The exact reply line of a successful tool call: the payload as structured content and
    as pretty-printed text with sorted keys."""
    text = json.dumps(payload, ensure_ascii=False, indent=2, sort_keys=True)
    result = {"content": [{"text": text, "type": "text"}], "isError": False,
              "structuredContent": payload}
    return json.dumps({"id": rid, "jsonrpc": "2.0", "result": result}, ensure_ascii=False,
                      separators=(",", ":"), sort_keys=True)


def dictation(ts, text, raw="roh", app=None, mode=None, corrected=None):
    row = {"ts": ts, "raw": raw, "text": text}
    for key, value in (("app", app), ("mode", mode), ("corrected", corrected)):
        if value is not None:
            row[key] = value
    return row


def entry(rid, at, text, app=None, mode=None):
    out = {"at": at, "id": rid, "text": text}
    if app is not None:
        out["app"] = app
    if mode is not None:
        out["mode"] = mode
    return out


OPEN = {"dictations": True, "protectedApps": [], "protectedLabels": []}
WITHHOLDING_ROWS = [
    dictation(DEC9 + 1, "Budget im Slack", app="com.slack"),                         # 1: app
    dictation(DEC9 + 2, "Budget für projekt-alpha", app="com.apple.notes"),          # 2: label
    dictation(DEC9 + 3, "Budget Projekt Alphabet", app="com.apple.notes"),           # 3
    dictation(DEC9 + 4, "Herr Meier Budget", raw="Kunde Meier Budget",
              corrected="Herr Meier, Budget"),                                        # 4: Kunde
    dictation(DEC9 + 5, "Kundenliste Budget"),                                       # 5
    dictation(DEC9 + 6, "  BUDGET für MÜLLER\n", app="com.apple.mail", mode="email"),  # 6
    dictation(DEC9 + 7, "Budget", corrected=""),                                     # 7: empty
]
DAY_ROWS = [
    dictation(DEC10 - 1, "Spät am Abend"),     # 1: 2026-12-09T23:59:59Z
    dictation(DEC10, "Um Mitternacht"),        # 2: 2026-12-10T00:00:00Z
    dictation(DEC9 - 1, "Am Vortag"),          # 3: 2026-12-08T23:59:59Z
    dictation(DEC9, "Ganz früh"),              # 4: 2026-12-09T00:00:00Z
]
SNIPPETS = json.dumps({"format": "varn-snippets", "snippets": [
    {"id": "s1", "trigger": "beta", "text": "Zweiter"},
    {"id": "s2", "trigger": "Mein Passwort", "text": "harmlos"},
    {"id": "s3", "trigger": "Alpha", "text": "Erster"},
    {"id": "s4", "trigger": "wlan", "text": "Kennwörter für das WLAN"},
    {"id": "s5", "trigger": "alpha", "text": "Noch einer", "deleted": False},
    {"id": "s6", "trigger": "alt", "text": "gelöscht", "deleted": True},
]}, ensure_ascii=False)

# name, data for varn-testdata (None: none), snippets file text (None: no file), stdin,
# expected stdout lines, whether data/history.db exists afterwards
DATA_CASES = [
    ("dictations without access settings", {"dictations": WITHHOLDING_ROWS}, None,
     call(1, "varn_search_dictations", {"query": "Budget", "limit": 50})
     + call(2, "varn_search_dictations"),
     [tool_line(1, CLOSED), tool_line(2, CLOSED)], True),
    ("dictations open without a history", {"access": OPEN}, None,
     call(1, "varn_search_dictations", {"query": "Budget"}),
     [tool_line(1, {"count": 0, "dictations": [], "enabled": True, "query": "Budget"})], False),
    ("protected apps and labels withhold dictations",
     {"access": {"dictations": True, "protectedApps": ["COM.SLACK"],
                 "protectedLabels": ["Projekt Alpha"]},
      "dictations": WITHHOLDING_ROWS}, None,
     call(1, "varn_search_dictations", {"query": " Budget "})
     + call(2, "varn_search_dictations", {"q": "müller budget", "limit": 1}),
     [tool_line(1, {"count": 3, "enabled": True, "query": "Budget", "dictations": [
         entry(6, "2026-12-09T00:00:06Z", "BUDGET für MÜLLER", "com.apple.mail", "email"),
         entry(5, "2026-12-09T00:00:05Z", "Kundenliste Budget"),
         entry(3, "2026-12-09T00:00:03Z", "Budget Projekt Alphabet", "com.apple.notes")]}),
      tool_line(2, {"count": 1, "enabled": True, "query": "müller budget", "dictations": [
          entry(6, "2026-12-09T00:00:06Z", "BUDGET für MÜLLER", "com.apple.mail", "email")]})],
     True),
    ("a bare-date until takes in the whole day", {"access": OPEN, "dictations": DAY_ROWS}, None,
     call(1, "varn_search_dictations", {"since": "2026-12-09", "until": "2026-12-09"})
     + call(2, "varn_search_dictations", {"until": "2026-12-10T00:00:00Z", "since": "2026-12-09"}),
     [tool_line(1, {"count": 2, "enabled": True, "since": "2026-12-09T00:00:00Z",
                    "until": "2026-12-10T00:00:00Z", "dictations": [
                        entry(4, "2026-12-09T00:00:00Z", "Ganz früh"),
                        entry(1, "2026-12-09T23:59:59Z", "Spät am Abend")]}),
      tool_line(2, {"count": 3, "enabled": True, "since": "2026-12-09T00:00:00Z",
                    "until": "2026-12-10T00:00:00Z", "dictations": [
                        entry(4, "2026-12-09T00:00:00Z", "Ganz früh"),
                        entry(2, "2026-12-10T00:00:00Z", "Um Mitternacht"),
                        entry(1, "2026-12-09T23:59:59Z", "Spät am Abend")]})], True),
    ("snippets sorted, credentials withheld", None, SNIPPETS,
     call(1, "varn_list_snippets") + call(2, "varn_list_snippets", {}),
     [tool_line(rid, {"count": 3, "withheld": 2, "snippets": [
         {"id": "s3", "text": "Erster", "trigger": "Alpha"},
         {"id": "s5", "text": "Noch einer", "trigger": "alpha"},
         {"id": "s1", "text": "Zweiter", "trigger": "beta"}]}) for rid in (1, 2)], False),
    ("an invalid snippets file lists nothing", None,
     '{"format": "varn-snippets", "snippets": [{"id": "1", "trigger": "a"}]}',
     call(1, "varn_list_snippets"),
     [tool_line(1, {"count": 0, "snippets": [], "withheld": 0})], False),
]


def run_data_case(binary, testdata, case):
    name, data, snippets, stdin, out_lines, history_exists = case
    home = tempfile.mkdtemp(prefix="varn-accept-")
    try:
        env = private_env(home)
        root = env["ORVANTA_HOME"]
        if data is not None:
            made = subprocess.run([testdata], input=json.dumps(data).encode(),
                                  capture_output=True, env=env, cwd=home, timeout=120)
            if made.returncode != 0:
                return ["varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace")]
            count = len(data.get("dictations", []))
            if json.loads(made.stdout) != list(range(1, count + 1)):
                return ["unexpected ids %r" % made.stdout]
        if snippets is not None:
            os.makedirs(os.path.join(root, "data"), exist_ok=True)
            with open(os.path.join(root, "data", "snippets.json"), "w", encoding="utf-8") as f:
                f.write(snippets)
        done = subprocess.run([binary], input=stdin, capture_output=True, env=env, cwd=home,
                              timeout=120)
        problems = []
        got = done.stdout.decode("utf-8").split("\n")
        expected = out_lines + [""]
        if got != expected:
            for index, (line, want) in enumerate(zip(got, expected)):
                if line != want:
                    problems.append("line %d %r != %r" % (index + 1, line[:600], want[:600]))
            if len(got) != len(expected):
                problems.append("%d lines != %d" % (len(got) - 1, len(expected) - 1))
        if done.stderr.decode("utf-8") != READY + started_in(env):
            problems.append("stderr %r" % done.stderr.decode("utf-8", "replace"))
        if done.returncode != 0:
            problems.append("status %d" % done.returncode)
        if os.path.exists(os.path.join(root, "data", "history.db")) != history_exists:
            problems.append("history.db exists: %s" % (not history_exists))
        return problems
    finally:
        shutil.rmtree(home, ignore_errors=True)


# --- The meeting and glossary tools over meetings made through the stores ---

NOT_FOUND = "Kein freigegebenes Meeting gefunden. IDs liefert varn_list_meetings."
REVOKED = ("Zugriff widerrufen. Bereits gelesenen Inhalt nicht weiterverwenden; nur erneut "
           "freigegebene Meetings abrufen.")
GET_HINT = 'Gültige Parameter: id, include_transcript (true, false). Beispiel: {"id":"<meeting_id>"}'
EMPTY_LIST = {"meetings": [], "schema": "varn-meetings/agent-v1", "total": 0}
EMPTY_GLOSSARY = {"aliases": [], "terms": []}


def refusal_line(rid, code, meeting, message, hint):
    """The exact reply line of a refusal about data: "isError" true, code and meeting id."""
    result = {"content": [{"text": "%s: %s %s" % (code, message, hint), "type": "text"}],
              "isError": True, "structuredContent": {"error": code, "meeting": meeting}}
    return json.dumps({"id": rid, "jsonrpc": "2.0", "result": result}, ensure_ascii=False,
                      separators=(",", ":"), sort_keys=True)


def segments(*texts):
    return [{"id": "s%d" % (i + 1), "text": text, "t0": 4.0 * i, "t1": 4.0 * i + 3.5}
            for i, text in enumerate(texts)]


def plain_meeting(mid, start, profile="privat", share="active", title="Besprechung",
                  texts=("Das Budget steht.",), after=None):
    entry = {"id": mid, "profile": profile, "startedAt": start, "share": share, "title": title,
             "segments": segments(*texts), "notes": [{"id": "n1", "text": "Budget", "t": 1.0}]}
    if after is not None:
        entry["afterSharing"] = after
    return entry


class Renames:
    """Counts the files moved into place in one folder while it watches (inotify through
    ctypes): every save of the shares file ends in one such rename."""

    IN_MOVED_TO = 0x80
    IN_NONBLOCK = 0o4000

    def __init__(self, folder):
        import ctypes
        import ctypes.util
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def names(self):
        import struct
        found = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            at = 0
            while at < len(data):
                _, _, _, size = struct.unpack_from("iIII", data, at)
                found.append(data[at + 16:at + 16 + size].rstrip(b"\0").decode())
                at += 16 + size
        os.close(self.fd)
        return found


def shares_file(root):
    return os.path.join(root, "data", "meetings", "agent-shares.json")


class Guarded:
    """Runs a command on the given input like subprocess.run, but ends it (and reports why)
    when it outlives its deadline or its resident memory passes max_rss bytes, so that a
    server stuck on a file or reading without end fails its case instead of hanging the
    suite or exhausting the machine."""

    def __init__(self, command, stdin, env, cwd, deadline, max_rss=2 << 30):
        import threading
        import time
        self.runaway = None
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env, cwd=cwd)
        out, err = [], []

        def feed():
            try:
                process.stdin.write(stdin)
                process.stdin.close()
            except (BrokenPipeError, ValueError):
                pass

        threads = [threading.Thread(target=feed),
                   threading.Thread(target=lambda: out.append(process.stdout.read())),
                   threading.Thread(target=lambda: err.append(process.stderr.read()))]
        for thread in threads:
            thread.start()
        ends = time.monotonic() + deadline
        while process.poll() is None:
            if time.monotonic() > ends:
                self.runaway = "no answer within %d s" % deadline
            elif self.resident(process.pid) > max_rss:
                self.runaway = "more than %d MiB resident" % (max_rss >> 20)
            if self.runaway:
                process.kill()
                process.wait()
                break
            time.sleep(0.05)
        for thread in threads:
            thread.join()
        self.returncode = process.returncode
        self.stdout = out[0] if out else b""
        self.stderr = err[0] if err else b""

    @staticmethod
    def resident(pid):
        try:
            with open("/proc/%d/status" % pid) as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) * 1024
        except OSError:
            pass
        return 0


def run_meeting_case(binary, testdata, data, stdin, args=(), watch=False, prepare=None,
                     deadline=300):
    """Makes the data, lets `prepare` change the data root, runs the binary once (ended after
    `deadline` seconds) and returns (problems, replies, renames of the shares file, the
    shares file's revisions afterwards). Every reply line must be one JSON-RPC object; every
    tool result's text must be its structured content. Without data the data root must stay
    untouched."""
    home = tempfile.mkdtemp(prefix="varn-accept-")
    try:
        env = private_env(home)
        root = env["ORVANTA_HOME"]
        problems = []
        if data is not None:
            made = subprocess.run([testdata], input=json.dumps(data).encode(),
                                  capture_output=True, env=env, cwd=home, timeout=300)
            if made.returncode != 0:
                return ["varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace")], [], 0, {}
        if prepare is not None:
            prepare(root)
        watcher = Renames(os.path.dirname(shares_file(root))) if watch else None
        done = Guarded([binary] + list(args), stdin, env, home, deadline)
        renames = watcher.names().count("agent-shares.json") if watcher else 0
        if done.runaway:
            return ["varn-mcp ended: %s" % done.runaway], [], renames, {}
        if done.returncode != 0:
            problems.append("status %d" % done.returncode)
        if not done.stderr.decode("utf-8").startswith("varn-mcp 1.0.0 bereit"):
            problems.append("stderr %r" % done.stderr.decode("utf-8", "replace"))
        lines = done.stdout.decode("utf-8").split("\n")
        if lines[-1] != "":
            problems.append("output does not end with a line feed")
        replies = []
        for line in lines[:-1]:
            reply = json.loads(line)
            result = reply.get("result", {})
            if result.get("isError") is False:
                if json.loads(result["content"][0]["text"]) != result["structuredContent"]:
                    problems.append("text content differs from the structured content")
            replies.append((line, reply))
        revisions = {}
        if os.path.exists(shares_file(root)):
            with open(shares_file(root), encoding="utf-8") as handle:
                for share in json.load(handle)["shares"]:
                    revisions[share["meetingID"]] = share["revision"]
        log = os.path.join(home, "Library", "Application Support", "Orvanta", "mcp-validation.jsonl")
        if os.path.exists(log):
            problems.append("a validation log was written")
        if data is None and os.path.exists(root):
            problems.append("the data root was touched")
        return problems, replies, renames, revisions
    finally:
        shutil.rmtree(home, ignore_errors=True)


def payload(reply):
    return reply[1]["result"]["structuredContent"]


def listed(reply):
    return [entry["id"] for entry in payload(reply)["meetings"]]


def playbacks(value):
    """Every "playback" address anywhere in a payload."""
    if isinstance(value, list):
        return [address for item in value for address in playbacks(item)]
    if isinstance(value, dict):
        found = [value["playback"]] if isinstance(value.get("playback"), str) else []
        return found + [address for item in value.values() for address in playbacks(item)]
    return []


def expect(problems, condition, text):
    if not condition:
        problems.append(text)


def meeting_empty_root(binary, testdata):
    problems, replies, _, _ = run_meeting_case(
        binary, testdata, None,
        call(1, "varn_get_meeting", {"meetingId": "nope"})
        + call(2, "varn_list_meetings", {"limit": "5"})
        + call(3, "varn_get_glossary") + call(4, "varn_search_meetings", {"query": "Budget"}))
    expected = [refusal_line(1, "not_found", "nope", NOT_FOUND, GET_HINT),
                tool_line(2, EMPTY_LIST), tool_line(3, EMPTY_GLOSSARY),
                tool_line(4, {"count": 0, "hits": [], "query": "Budget"})]
    got = [line for line, _ in replies]
    expect(problems, got == expected, "lines %r != %r" % (got, expected))
    return problems


EDITED = [plain_meeting("edit-a", DEC9 + 3600, texts=("Das Budget steht.", "Noch offen."),
                        after={"title": "Budget, überarbeitet"}),
          plain_meeting("edit-b", DEC9 + 7200, after={"title": "Budget neu"}),
          plain_meeting("calm", DEC9, texts=("Nichts weiter.",))]


def meeting_revision_after_edit(binary, testdata):
    problems, replies, renames, revisions = run_meeting_case(
        binary, testdata, {"meetings": EDITED},
        call(1, "varn_get_meeting", {"id": "edit-a"}) + call(2, "varn_get_meeting", {"id": "edit-a"})
        + call(3, "varn_quote", {"meeting_id": "edit-a", "segment_id": "s2"}), watch=True)
    if problems:
        return problems
    first, second, quote = (payload(reply) for reply in replies)
    expect(problems, first["revision"] == 2, "revision %r" % first.get("revision"))
    addresses = playbacks(first)
    expect(problems, len(addresses) >= 2 and all(a.endswith("?rev=2") for a in addresses),
           "addresses %r" % addresses)
    expect(problems, "varn://meeting/edit-a/s2?rev=2" in addresses, "no address of s2")
    expect(problems, second == first, "the second answer differs")
    expect(problems, quote["revision"] == 2 and quote["playback"] == "varn://meeting/edit-a/s2?rev=2",
           "quote %r" % quote)
    expect(problems, renames == 1, "shares file written %d times" % renames)
    expect(problems, revisions == {"edit-a": 2, "edit-b": 1, "calm": 1}, "revisions %r" % revisions)
    return problems


def meeting_search_raises_in_one_write(binary, testdata):
    problems, replies, renames, revisions = run_meeting_case(
        binary, testdata, {"meetings": EDITED},
        call(1, "varn_search_meetings", {"query": "Budget"}), watch=True)
    if problems:
        return problems
    found = payload(replies[0])
    ids = [hit["meeting_id"] for hit in found["hits"]]
    # Newest meeting first; the unchanged one has a hit too and is not written for.
    order = [mid for at, mid in enumerate(ids) if mid not in ids[:at]]
    expect(problems, order == ["edit-b", "edit-a", "calm"], "hits of %r" % ids)
    for hit in found["hits"]:
        if hit["field"] == "transcript":
            expect(problems, hit["playback"] == "varn://meeting/%s/%s?rev=2" % (hit["meeting_id"], hit["ref_id"]),
                   "playback %r" % hit)
    expect(problems, found["count"] == len(found["hits"]), "count")
    expect(problems, renames == 1, "shares file written %d times" % renames)
    expect(problems, revisions == {"edit-a": 2, "edit-b": 2, "calm": 1}, "revisions %r" % revisions)
    return problems


PROTECTION = [plain_meeting("open", DEC9 + 100),
              plain_meeting("kunde", DEC9 + 200, after={"profile": "kunde"}),
              plain_meeting("gone", DEC9 + 300, share="revoked"),
              plain_meeting("gone-kunde", DEC9 + 400, share="revoked", after={"profile": "kunde"}),
              plain_meeting("unshared", DEC9 + 500, share="none")]
PROTECTION_CALLS = (call(1, "varn_list_meetings") + call(2, "varn_search_meetings", {"query": "Budget"})
                    + call(3, "varn_get_meeting", {"id": "kunde"})
                    + call(4, "varn_get_meeting", {"id": "gone"})
                    + call(5, "varn_get_meeting", {"id": "gone-kunde"})
                    + call(6, "varn_get_meeting", {"id": "unshared"}))


def meeting_protected_and_revoked(binary, testdata):
    problems, replies, _, _ = run_meeting_case(binary, testdata, {"meetings": PROTECTION},
                                               PROTECTION_CALLS)
    if problems:
        return problems
    expect(problems, listed(replies[0]) == ["open"], "listed %r" % listed(replies[0]))
    expect(problems, {h["meeting_id"] for h in payload(replies[1])["hits"]} == {"open"}, "search")
    want = [refusal_line(3, "not_found", "kunde", NOT_FOUND, GET_HINT),
            refusal_line(4, "access_revoked", "gone", REVOKED, GET_HINT),
            refusal_line(5, "not_found", "gone-kunde", NOT_FOUND, GET_HINT),
            refusal_line(6, "not_found", "unshared", NOT_FOUND, GET_HINT)]
    got = [line for line, _ in replies[2:]]
    expect(problems, got == want, "refusals %r != %r" % (got, want))

    problems2, replies, _, _ = run_meeting_case(binary, testdata, {"meetings": PROTECTION},
                                                PROTECTION_CALLS, args=["--include-protected"])
    problems += problems2
    if problems2:
        return problems
    expect(problems, listed(replies[0]) == ["kunde", "open"], "listed %r" % listed(replies[0]))
    expect(problems, {h["meeting_id"] for h in payload(replies[1])["hits"]} == {"open", "kunde"},
           "search with protected content")
    expect(problems, payload(replies[2])["title"] == "Besprechung", "kunde not readable")
    want = [refusal_line(4, "access_revoked", "gone", REVOKED, GET_HINT),
            refusal_line(5, "access_revoked", "gone-kunde", REVOKED, GET_HINT),
            refusal_line(6, "not_found", "unshared", NOT_FOUND, GET_HINT)]
    got = [line for line, _ in replies[3:]]
    expect(problems, got == want, "refusals %r != %r" % (got, want))
    return problems


def meeting_limits_and_bounds(binary, testdata):
    many = [plain_meeting("m%03d" % i, DEC9 - 86400 - i) for i in range(205)]
    many += [plain_meeting("midnight", DEC10), plain_meeting("late", DEC10 - 1),
             plain_meeting("tie-b", DEC9 + 600), plain_meeting("tie-a", DEC9 + 600)]
    problems, replies, _, _ = run_meeting_case(
        binary, testdata, {"meetings": many},
        call(1, "varn_list_meetings", {"limit": 0}) + call(2, "varn_list_meetings", {"limit": 500})
        + call(3, "varn_list_meetings", {"since": "2026-12-09", "until": "2026-12-09"})
        + call(4, "varn_list_meetings", {"since": "2026-12-09", "until": "2026-12-10T00:00:00Z"}))
    if problems:
        return problems
    first, most, day, inclusive = (payload(reply) for reply in replies)
    expect(problems, listed(replies[0]) == ["midnight"] and first["total"] == 209,
           "limit 0: %r" % first)
    expect(problems, len(most["meetings"]) == 200 and most["total"] == 209, "limit 500")
    # Equal starts keep the order in which the archive hands the meetings over (by id).
    expect(problems, listed(replies[2]) == ["late", "tie-a", "tie-b"], "day %r" % listed(replies[2]))
    expect(problems, listed(replies[3]) == ["midnight", "late", "tie-a", "tie-b"],
           "inclusive %r" % listed(replies[3]))
    return problems


def meeting_sample_with_summary(binary, testdata):
    data = {"meetings": [{"sample": True, "profile": "privat", "startedAt": DEC9}],
            "glossary": {"terms": ["Varn", "Yoga"], "aliases": {"warn": "Varn"}}}
    problems, replies, _, _ = run_meeting_case(
        binary, testdata, data,
        call(1, "varn_get_meeting", {"id": "synthetic-0001"})
        + call(2, "varn_get_meeting", {"id": "synthetic-0001", "include_transcript": False})
        + call(3, "varn_get_glossary"))
    if problems:
        return problems
    full, brief, glossary = (payload(reply) for reply in replies)
    expect(problems, full.get("enricher") == "extractive-v1", "enricher %r" % full.get("enricher"))
    expect(problems, len(full.get("hybrid_notes", [])) == 4, "hybrid notes")
    expect(problems, "transcript" in full and "transcript" not in brief, "transcript flag")
    evidence = [e for bullet in brief["hybrid_notes"] for claim in bullet["claims"]
                for e in claim["evidence"]]
    expect(problems, evidence and all(e["playback"] == "varn://meeting/synthetic-0001/%s?rev=1"
                                      % e["segment_id"] for e in evidence),
           "evidence without playback: %r" % evidence)
    expect(problems, glossary == {"aliases": [{"fixed": "Varn", "heard": "warn"}],
                                  "terms": ["Varn", "Yoga"]}, "glossary %r" % glossary)
    return problems


def meeting_special_files(binary, testdata):
    """A shared meeting whose sealed file is a FIFO or a link to /dev/zero is left out: the
    list answers without it, asking for it gives not_found, and the server goes on."""
    meetings = [plain_meeting("calm", DEC9), plain_meeting("odd", DEC9 + 100)]
    calls = (call(1, "varn_list_meetings") + call(2, "varn_get_meeting", {"id": "odd"})
             + call(3, "varn_quote", {"meeting_id": "odd", "segment_id": "s1"})
             + call(4, "varn_search_meetings", {"query": "Budget"})
             + b'{"jsonrpc":"2.0","id":5,"method":"ping"}\n')
    quote_hint = ('Gültige Parameter: meeting_id, segment_id. Beispiel: '
                  '{"meeting_id":"<id>","segment_id":"s02"}')
    problems = []
    for name, make in (("a FIFO", os.mkfifo),
                       ("a link to /dev/zero", lambda path: os.symlink("/dev/zero", path))):
        def prepare(root):
            sealed = os.path.join(root, "data", "meetings", "odd.sealed")
            os.remove(sealed)
            make(sealed)
        found, replies, _, _ = run_meeting_case(binary, testdata, {"meetings": meetings}, calls,
                                                prepare=prepare, deadline=30)
        problems += ["%s: %s" % (name, problem) for problem in found]
        if found:
            continue
        got = [line for line, _ in replies]
        expect(problems, listed(replies[0]) == ["calm"] and payload(replies[0])["total"] == 1,
               "%s: listed %r" % (name, got[0]))
        expect(problems, got[1] == refusal_line(2, "not_found", "odd", NOT_FOUND, GET_HINT),
               "%s: get %r" % (name, got[1]))
        expect(problems, got[2] == refusal_line(3, "not_found", "odd", NOT_FOUND, quote_hint),
               "%s: quote %r" % (name, got[2]))
        expect(problems, {h["meeting_id"] for h in payload(replies[3])["hits"]} == {"calm"},
               "%s: search %r" % (name, got[3]))
        expect(problems, got[4:] == [ok(5)], "%s: after %r" % (name, got[4:]))
    return problems


MEETING_CASES = [
    ("meetings: an empty data root", meeting_empty_root),
    ("meetings: an edit raises the revision once", meeting_revision_after_edit),
    ("meetings: a search raises every hit meeting in one write", meeting_search_raises_in_one_write),
    ("meetings: protected profiles and revoked shares", meeting_protected_and_revoked),
    ("meetings: limits and date bounds", meeting_limits_and_bounds),
    ("meetings: the sample meeting with its summary", meeting_sample_with_summary),
    ("meetings: a special file in place of a shared meeting", meeting_special_files),
]


# --- The clip tools over a library made through the clip store ---

PRICES = "6F9619FF-8B86-4D01-B42D-00C04FC964FF"   # shared, live link covering its trim
WEEK = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9"     # shared for a wider window than its trim
CUSTOMER = "8A1F0C3E-1B2C-4D5E-9F00-112233445566"  # local-only profile
EDITED_CLIP = "11111111-2222-4333-8444-555555555555"  # transcript changed after sealing
PRICES_URL = "https://clips.example.org/s/preise"
CLIPS = [
    {"id": PRICES, "profile": "privat", "createdAt": DEC9 + 300, "title": "Preisliste Budget",
     "trim": [0.5, 2.5],
     "markers": [{"time": 1.2, "kind": "arrow", "x": 0.25, "y": 0.75, "quote": "Das Budget steht."},
                 {"time": 2.0, "kind": "pin", "x": 0.5, "y": 0.5}],
     "transcript": [{"start": 0.6, "end": 1.4, "text": "Das Budget steht."},
                    {"start": 1.5, "end": 2.0, "text": "GRÜSSE aus Berlin"},
                    {"start": 2.0, "end": 2.4, "text": "grusse zurück"}],
     "link": {"url": PRICES_URL, "state": "live", "sharedTrim": [0.5, 2.5]}},
    {"id": WEEK, "profile": "mireth", "createdAt": DEC9 + 200, "title": "Wochenplan Budget",
     "trim": [1.0, 2.5], "transcript": [{"start": 1.0, "end": 2.0, "text": "Nichts Besonderes"}],
     "link": {"url": "https://clips.example.org/s/woche", "state": "live", "sharedTrim": [0.5, 2.5]}},
    {"id": CUSTOMER, "profile": "kunde", "createdAt": DEC9 + 100, "title": "Kundentermin Budget",
     "markers": [{"time": 1.0, "kind": "pin", "x": 0.5, "y": 0.5}],
     "transcript": [{"start": 0.5, "end": 1.5, "text": "Budget des Kunden"}]},
    {"id": EDITED_CLIP, "profile": "privat", "createdAt": DEC9 + 400, "title": "Budget geändert",
     "transcript": [{"start": 0.5, "end": 1.5, "text": "Budget vorher"}],
     "changedAfterSealing": True},
]


class ClipLibrary:
    """One private home with the clip library made once by varn-testdata; each run starts the
    binary on it with --clips and gives the replies and the validation log's records."""

    def __init__(self, testdata):
        self.home = tempfile.mkdtemp(prefix="varn-accept-")
        self.env = private_env(self.home)
        self.root = os.path.join(self.home, "lib")
        made = subprocess.run([testdata], input=json.dumps(
            {"clips": {"root": self.root, "items": CLIPS}}).encode(),
            capture_output=True, env=self.env, cwd=self.home, timeout=300)
        self.problem = None if made.returncode == 0 else (
            "varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace"))

    def log_file(self):
        return os.path.join(self.home, "Library", "Application Support", "Orvanta",
                            "mcp-validation.jsonl")

    def run(self, stdin, args=()):
        if os.path.exists(self.log_file()):
            os.remove(self.log_file())
        done = subprocess.run([BINARY[0], "--clips", self.root] + list(args), input=stdin,
                              capture_output=True, env=self.env, cwd=self.home, timeout=300)
        problems = []
        if done.returncode != 0:
            problems.append("status %d" % done.returncode)
        replies = []
        for line in done.stdout.decode("utf-8").split("\n")[:-1]:
            reply = json.loads(line)
            result = reply.get("result", {})
            if result.get("isError") is False:
                if json.loads(result["content"][-1]["text"]) != result["structuredContent"]:
                    problems.append("text content differs from the structured content")
            replies.append(reply)
        records = []
        if os.path.exists(self.log_file()):
            with open(self.log_file(), encoding="utf-8") as handle:
                records = [{k: v for k, v in json.loads(line).items() if k != "ts"}
                           for line in handle]
        return problems, replies, records

    def close(self):
        shutil.rmtree(self.home, ignore_errors=True)


BINARY = [None]


def result_of(reply):
    return reply["result"]


def clip_ids(reply):
    return [entry["id"] for entry in result_of(reply)["structuredContent"]["clips"]]


def clips_local_only(library):
    calls = (call(1, "varn_list_clips") + call(2, "varn_get_clip_frame", {"clip_id": CUSTOMER, "timestamp_s": 1})
             + call(3, "varn_get_clip", {"clip_id": CUSTOMER}))
    problems, replies, _ = library.run(calls)
    if problems:
        return problems
    listed = result_of(replies[0])["structuredContent"]
    expect(problems, listed["total"] == 2 and clip_ids(replies[0]) == [PRICES, WEEK],
           "without the flag: %r" % listed)
    expect(problems, result_of(replies[1]) == clip_refusal("not_found", CUSTOMER, "varn_get_clip_frame",
                                                           CLIP_NOT_FOUND), "frame %r" % replies[1])
    expect(problems, result_of(replies[2]) == clip_refusal("not_found", CUSTOMER, "varn_get_clip",
                                                           CLIP_NOT_FOUND), "get %r" % replies[2])

    problems2, replies, _ = library.run(calls, ["--include-protected"])
    problems += problems2
    if problems2:
        return problems
    listed = result_of(replies[0])["structuredContent"]
    expect(problems, listed["total"] == 4 and clip_ids(replies[0]) == [EDITED_CLIP, PRICES, WEEK, CUSTOMER],
           "with the flag: %r" % clip_ids(replies[0]))
    customer = listed["clips"][3]
    expect(problems, customer["withheld"] is True and customer["title"] is None
           and customer["withheld_reason"] == ("Profil kunde: bleibt auf diesem Rechner, nur Metadaten "
                                               "(kein Titel, kein Bild, kein Transkript)")
           and not {"markers", "transcript", "studio_style", "playback"} & set(customer),
           "withheld entry %r" % customer)
    expect(problems, result_of(replies[1]) == clip_refusal("local_only", CUSTOMER, "varn_get_clip_frame",
                                                           CLIP_LOCAL_ONLY), "frame %r" % replies[1])
    expect(problems, result_of(replies[2]) == clip_refusal("local_only", CUSTOMER, "varn_get_clip",
                                                           CLIP_LOCAL_ONLY), "get %r" % replies[2])
    return problems


def clips_changed_after_sealing(library):
    calls = (call(1, "varn_list_clips") + call(2, "varn_get_clip_frame", {"clip_id": EDITED_CLIP, "timestamp_s": 1})
             + call(3, "varn_search_clips", {"query": "geändert"}))
    problems, replies, _ = library.run(calls)
    if problems:
        return problems
    expect(problems, EDITED_CLIP not in clip_ids(replies[0])
           and result_of(replies[0])["structuredContent"]["total"] == 2, "listed without the flag")
    expect(problems, result_of(replies[1]) == clip_refusal("not_found", EDITED_CLIP, "varn_get_clip_frame",
                                                           CLIP_NOT_FOUND), "frame %r" % replies[1])
    expect(problems, result_of(replies[2])["structuredContent"]["count"] == 0, "found without the flag")
    problems2, replies, _ = library.run(calls, ["--include-protected"])
    problems += problems2
    if problems2:
        return problems
    entry = result_of(replies[0])["structuredContent"]["clips"][0]
    expect(problems, entry["id"] == EDITED_CLIP and entry["withheld"] is True and entry["title"] is None
           and "markers" not in entry, "metadata only %r" % entry)
    expect(problems, result_of(replies[1]) == clip_refusal("local_only", EDITED_CLIP, "varn_get_clip_frame",
                                                           CLIP_LOCAL_ONLY), "frame %r" % replies[1])
    expect(problems, result_of(replies[2])["structuredContent"] == {"count": 0, "hits": [], "query": "geändert"},
           "search %r" % replies[2])
    return problems


PNG = b"\x89PNG\r\n\x1a\n"


def clips_frames(library):
    import base64
    lower = PRICES.lower()
    problems, replies, records = library.run(
        call(1, "varn_get_clip_frame", {"clip_id": lower, "timestamp_s": 1.0, "max_width": 50, "format": "PNG"})
        + call(2, "varn_get_clip_frame", {"clip_id": PRICES, "timestamp_s": 0, "max_width": 5000})
        + call(3, "varn_get_clip_frame", {"clip_id": lower, "timestamp_s": 2.5}))
    if problems:
        return problems
    small = result_of(replies[0])
    image, text = small["content"]
    frame = small["structuredContent"]
    data = base64.b64decode(image["data"], validate=True)
    expect(problems, image["type"] == "image" and image["mimeType"] == "image/png", "image block %r" % image["mimeType"])
    expect(problems, data.startswith(PNG), "no PNG signature")
    expect(problems, frame["bytes"] == len(data) and frame["mime_type"] == "image/png", "bytes %r" % frame["bytes"])
    expect(problems, 0 < frame["width"] <= 160, "width %r" % frame["width"])
    expect(problems, frame["clip_id"] == PRICES and frame["t"] == 1.0 and frame["duration_s"] == 2.0
           and frame["playback"] == "varn://clip/%s?t=1.0" % PRICES, "frame %r" % frame)
    expect(problems, frame.get("marker") == {"number": 1, "kind": "arrow", "t": 0.7, "point": {"x": 0.25, "y": 0.75}},
           "marker %r" % frame.get("marker"))
    expect(problems, text["type"] == "text" and json.loads(text["text"]) == frame, "text block")
    wide = result_of(replies[1])["structuredContent"]
    expect(problems, result_of(replies[1])["content"][0]["mimeType"] == "image/jpeg"
           and 0 < wide["width"] <= 1920, "wide %r" % wide)
    message = "timestamp_s liegt außerhalb des Ausschnitts (0 bis 2.0 s)."
    hint = CLIP_HINTS["varn_get_clip_frame"].replace('"timestamp_s":1.5', '"timestamp_s":0')
    expect(problems, result_of(replies[2]) == clip_refusal("out_of_range", lower, "varn_get_clip_frame",
                                                           message, hint), "out of range %r" % replies[2])
    expect(problems, records == [record("varn_get_clip_frame", "out_of_range", "timestamp_s",
                                        ["clip_id", "timestamp_s"])], "log %r" % records)
    return problems


def clips_get_and_search(library):
    problems, replies, _ = library.run(
        call(1, "varn_get_clip", {"clip_id": PRICES.lower()}) + call(2, "varn_get_clip", {"clip_id": WEEK})
        + call(3, "varn_search_clips", {"query": "Grüße"}) + call(4, "varn_search_clips", {"query": "preis"})
        + call(5, "varn_search_clips", {"query": "budget"})
        + call(6, "varn_search_clips", {"query": "budget", "limit": 1}))
    if problems:
        return problems
    prices, week, greetings, price, budget, first = (result_of(reply)["structuredContent"] for reply in replies)
    expect(problems, prices["id"] == PRICES and prices.get("share_url") == PRICES_URL, "prices %r" % prices)
    expect(problems, [s["text"] for s in prices["transcript_segments"]]
           == ["Das Budget steht.", "GRÜSSE aus Berlin", "grusse zurück"], "segments")
    expect(problems, [m.get("quote") for m in prices["markers"]] == ["Das Budget steht.", None], "markers")
    expect(problems, week["id"] == WEEK and "share_url" not in week, "a wider share shows its link")
    expect(problems, [(h["field"], h["quote"], h["t"]) for h in greetings["hits"]]
           == [("transcript", "GRÜSSE aus Berlin", 1.0), ("transcript", "grusse zurück", 1.5)],
           "Grüße: %r" % greetings)
    expect(problems, [(h["clip_id"], h["field"]) for h in price["hits"]] == [(PRICES, "title")], "preis")
    order = [(h["clip_id"], h["field"]) for h in budget["hits"]]
    expect(problems, order == [(PRICES, "title"), (PRICES, "transcript"), (PRICES, "marker"), (WEEK, "title")],
           "budget: %r" % order)
    expect(problems, first["count"] == 1 and first["hits"] == budget["hits"][:1], "limit 1")
    return problems


CLIP_CASES = [
    ("clips: a local-only clip", clips_local_only),
    ("clips: a transcript changed after sealing", clips_changed_after_sealing),
    ("clips: frames and out of range", clips_frames),
    ("clips: get and search", clips_get_and_search),
]


def report(runs):
    """Runs each (name, run) whose run gives a list of problems, prints one line per case and
    'N passed, N failed', and returns the exit status."""
    passed = failed = 0
    for name, run in runs:
        problems = run()
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main():
    binary = os.path.abspath(sys.argv[1])
    testdata = os.path.abspath(sys.argv[2])
    runs = [(case[0], lambda c=case: run_case(binary, c)) for case in CASES]
    runs += [(case[0], lambda c=case: run_data_case(binary, testdata, c)) for case in DATA_CASES]
    runs += [(name, lambda f=function: f(binary, testdata)) for name, function in MEETING_CASES]
    BINARY[0] = binary
    library = ClipLibrary(testdata)
    runs += [(name, lambda f=function: [library.problem] if library.problem else f(library))
             for name, function in CLIP_CASES]
    status = report(runs)
    library.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
