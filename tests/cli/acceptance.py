#!/usr/bin/env python3
"""Acceptance checks against the built varn-mcp binary: arguments and exit statuses, exact
reply lines, validation-log lines, the frame limit and the end of input.

    python3 acceptance.py path/to/varn-mcp

Each case runs the binary once with a private HOME and data root, feeds it exact bytes on
standard input (then end of input) and compares stdout, stderr, the exit status and the
records of the validation log. Prints 'N passed, N failed' and exits non-zero on a failure.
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


def record(tool, category, param=None, keys=()):
    return {"arg_keys": list(keys), "category": category, "param": param, "tool": tool}


# name, arguments, stdin bytes, expected stdout lines (None: not checked), expected stderr,
# expected status, expected log records (without "ts")
CASES = [
    ("missing value", ["--dir"], b"", [], "varn-mcp: Fehlender Wert für --dir\n", 2, []),
    ("help", ["-h"], b"", [USAGE.rstrip("\n")], "", 0, []),
    ("help with protected", ["--include-protected", "--help"], b"", [USAGE.rstrip("\n")], "", 0, []),
    ("help then bogus", ["--help", "--bogus"], b"", [], "varn-mcp: Unbekanntes Argument: --bogus\n", 2, []),
    ("option with equals", ["--dir=x"], b"", [], "varn-mcp: Unbekanntes Argument: --dir=x\n", 2, []),
    ("empty argument", [""], b"", [], "varn-mcp: Unbekanntes Argument: \n", 2, []),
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
    ("valid call of a tool that is not wired yet", [],
     b'{"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"varn_list_meetings","arguments":{"limit":"5"}}}\n'
     b'{"jsonrpc":"2.0","method":"tools/call","params":{"name":"varn_list_meetings"}}\n',
     [error(15, -32603, "Internal error")], READY, 0, []),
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


def run_case(binary, case):
    name, args, stdin, out_lines, err_text, status, records = case
    home = tempfile.mkdtemp(prefix="varn-accept-")
    try:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "ORVANTA_HOME": os.path.join(home, "orvanta"),
               "VARN_KEYCHAIN_DIR": os.path.join(home, "keychain"),
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1")}
        done = subprocess.run([binary] + args, input=stdin, capture_output=True, env=env,
                              cwd=home, timeout=120)
        problems = []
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


def main():
    binary = os.path.abspath(sys.argv[1])
    passed = failed = 0
    for case in CASES:
        problems = run_case(binary, case)
        if problems:
            failed += 1
            print("FAIL %s: %s" % (case[0], "; ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % case[0])
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
