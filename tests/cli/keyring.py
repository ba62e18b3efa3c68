#!/usr/bin/env python3
"""The built varn-mcp in a desktop session whose keyring holds the app's journal key.

    python3 keyring.py path/to/varn-mcp path/to/varn-testdata

Starts a private D-Bus session bus and GNOME Keyring (login keyring unlocked from a password on
standard input) under a temporary folder, stores the journal key there as another client would
(secret-tool), lets varn-testdata seal meetings with it, and runs varn-mcp without
VARN_KEYCHAIN_DIR: it must list the sealed meetings. Afterwards no file under the home folder or
the data root holds the key's bytes, and a key left in the old keychain folder has moved into
the keyring. Both daemons are stopped by their pids. Prints 'N passed, N failed'.
"""
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SERVICE = "de.ostrevalk.varn.journal"
ACCOUNT = "meetings-v1"
READY = "varn-mcp 1.0.0 bereit (stdio, nur lesend, nur freigegebene Meetings)\n"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    """A private session bus with GNOME Keyring, both children of this process."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="varn-keyring-")
        self.home = os.path.join(self.root, "home")
        self.run = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(self.run, mode=0o700)
        socket_path = os.path.join(self.run, "bus")
        self.address = "unix:path=" + socket_path
        config = os.path.join(self.root, "bus.conf")
        with open(config, "w", encoding="utf-8") as handle:
            handle.write(BUS_CONFIG % socket_path)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_RUNTIME_DIR": self.run, "DBUS_SESSION_BUS_ADDRESS": self.address,
                    "ORVANTA_HOME": os.path.join(self.home, "orvanta"),
                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1")}
        self.log = open(os.path.join(self.root, "daemons.log"), "wb")
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork",
                                     "--nopidfile"], env=self.env, stdout=self.log,
                                    stderr=self.log, stdin=subprocess.DEVNULL)
        self._await(lambda: self._connects(socket_path), "dbus-daemon")
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.env, stdin=subprocess.PIPE, stdout=self.log, stderr=self.log)
        self.keyring.stdin.write(b"varn-test")
        self.keyring.stdin.close()
        self._await(self._has_keyring, "gnome-keyring-daemon")

    @staticmethod
    def _connects(path):
        try:
            with socket.socket(socket.AF_UNIX) as probe:
                probe.connect(path)
            return True
        except OSError:
            return False

    def _has_keyring(self):
        # Nothing found and nothing said: the service answered. Before it owns its name the
        # tool says that no service provides it.
        done = subprocess.run(["secret-tool", "search", "service", "none"], env=self.env,
                              capture_output=True, timeout=30)
        return done.returncode in (0, 1) and not done.stderr

    def _await(self, ready, what):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.05)
        raise RuntimeError("%s did not start" % what)

    def secret_tool(self, args, data=b""):
        return subprocess.run(["secret-tool"] + args, env=self.env, input=data,
                              capture_output=True, timeout=30)

    def close(self):
        for process in (self.keyring, self.bus):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.kill(process.pid, signal.SIGKILL)
                    process.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def meetings(*ids):
    return {"meetings": [{"id": mid, "profile": "privat", "startedAt": 1796774400 + 60 * i,
                          "title": "Runde %d" % i, "share": "active",
                          "segments": [{"id": "s1", "text": "Das Budget steht.", "t0": 0,
                                        "t1": 2}],
                          "notes": [{"id": "n1", "text": "Budget", "t": 1}]}
                         for i, mid in enumerate(ids)]}


def list_meetings(binary, env):
    request = b'{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":' \
              b'"varn_list_meetings","arguments":{}}}\n'
    done = subprocess.run([binary], input=request, env=env, cwd=env["HOME"], capture_output=True,
                          timeout=120)
    reply = json.loads(done.stdout.decode("utf-8").splitlines()[0])
    listed = reply["result"]["structuredContent"]["meetings"]
    return done, sorted(entry["id"] for entry in listed)


def files_holding(folders, needle):
    found = []
    for folder in folders:
        for base, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(base, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as handle:
                    if needle in handle.read():
                        found.append(path)
    return found


def key_only_in_keyring(session, key):
    """The keyring holds the key, and no file of the home folder (data root included) does."""
    problems = []
    lookup = session.secret_tool(["lookup", "service", SERVICE, "account", ACCOUNT])
    if lookup.stdout != key:
        problems.append("the keyring does not hold the key")
    leaked = files_holding([session.home], key)
    if leaked:
        problems.append("the key is readable in %r" % leaked)
    return problems


def lists_meetings_sealed_with_the_keyring_key(binary, testdata):
    """The key stored by another client; meetings sealed with it; varn-mcp lists them."""
    session = Session()
    problems = []
    try:
        # 32 bytes as the app would make them (without line feeds, which the tool's input
        # handling may cut).
        key = bytes(b for b in secrets.token_bytes(64) if b not in (0, 10, 13))[:32]
        stored = session.secret_tool(["store", "--label=Varn Meetings Journal", "service",
                                      SERVICE, "account", ACCOUNT], key)
        if stored.returncode != 0 or len(key) != 32:
            return ["secret-tool store failed: %r" % stored.stderr]
        made = subprocess.run([testdata], input=json.dumps(meetings("k1", "k2")).encode(),
                              env=session.env, cwd=session.home, capture_output=True,
                              timeout=300)
        if made.returncode != 0:
            return ["varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace")]
        done, listed = list_meetings(binary, session.env)
        if done.returncode != 0 or not done.stderr.decode("utf-8").startswith(READY):
            problems.append("status %d, stderr %r" % (done.returncode, done.stderr))
        said = done.stderr.decode("utf-8").splitlines()
        if not any(line.endswith(", Schlüsselbund (Secret Service), sonst Schlüsselordner "
                                 + os.path.join(session.home, ".local", "share", "varn",
                                                "keychain")) for line in said):
            problems.append("no start line naming the keyring: %r" % said)
        if any(line.startswith("Varn: ") and "Schlüsselbund" in line for line in said):
            problems.append("keyring trouble: %r" % said)
        if listed != ["k1", "k2"]:
            problems.append("listed %r" % listed)
        problems += key_only_in_keyring(session, key)
    finally:
        session.close()
    return problems


def moves_a_key_file_into_the_keyring(binary, testdata):
    """Meetings sealed under the old file keychain stay readable once a keyring answers."""
    session = Session()
    problems = []
    try:
        old_env = dict(session.env)
        del old_env["DBUS_SESSION_BUS_ADDRESS"]
        old_env["XDG_RUNTIME_DIR"] = os.path.join(session.root, "no-bus")
        made = subprocess.run([testdata], input=json.dumps(meetings("f1")).encode(),
                              env=old_env, cwd=session.home, capture_output=True, timeout=300)
        if made.returncode != 0:
            return ["varn-testdata failed: %r" % made.stderr.decode("utf-8", "replace")]
        folder = os.path.join(session.home, ".local", "share", "varn", "keychain")
        files = os.listdir(folder)
        if len(files) != 1:
            return ["no key file: %r" % files]
        with open(os.path.join(folder, files[0]), "rb") as handle:
            key = handle.read()
        done, listed = list_meetings(binary, session.env)
        if listed != ["f1"]:
            problems.append("listed %r" % listed)
        if "in den Schlüsselbund übernommen" not in done.stderr.decode("utf-8"):
            problems.append("stderr %r" % done.stderr.decode("utf-8"))
        if os.listdir(folder):
            problems.append("the key file is still there")
        problems += key_only_in_keyring(session, key)
    finally:
        session.close()
    return problems


CASES = [
    ("lists meetings sealed with the keyring's key", lists_meetings_sealed_with_the_keyring_key),
    ("moves a key file into the keyring", moves_a_key_file_into_the_keyring),
]


def main():
    binary = os.path.abspath(sys.argv[1])
    testdata = os.path.abspath(sys.argv[2])
    passed = failed = 0
    for name, case in CASES:
        try:
            problems = case(binary, testdata)
        except Exception as error:  # a daemon that did not start fails its case
            problems = ["%s: %s" % (type(error).__name__, error)]
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
