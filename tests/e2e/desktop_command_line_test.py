#!/usr/bin/env python3
"""The private desktop's command line, as the scripts use it: start prints what a client needs and
both servers answer on it; after the sound server is killed, start-sound brings up a new one on the
same socket; stop ends every process the desktop started.

    desktop_command_line_test.py
"""

import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

DESKTOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop.py")


def desktop(command, folder):
    result = subprocess.run([sys.executable, DESKTOP, command, "--dir", folder], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"FAIL: desktop.py {command}: {result.stderr.strip()}")
    values = {}
    for line in result.stdout.splitlines():
        name, _, value = line.removeprefix("export ").partition("=")
        values[name] = shlex.split(value)[0] if value else ""
    return values


def answers(args, values):
    env = dict(os.environ, **{k: v for k, v in values.items() if not k.endswith("_PID")})
    return subprocess.run(args, env=env, capture_output=True, timeout=10).returncode == 0


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def check(condition, message):
    if not condition:
        raise SystemExit(f"FAIL: {message}")
    print(f"ok: {message}", flush=True)


def main():
    with tempfile.TemporaryDirectory(prefix="quillora-desktop-") as folder:
        try:
            first = desktop("start", folder)
            check(first.get("SESSION_SINK") == "quillora_session", "start names the null sink")
            check(first["XDG_RUNTIME_DIR"].startswith(folder), "the runtime folder is the desktop's own")
            check(answers(["xdpyinfo"], first), f"the X server answers on {first['DISPLAY']}")
            check(answers(["pactl", "info"], first), "the sound server answers on PULSE_SERVER")
            os.kill(int(first["PULSE_PID"]), signal.SIGKILL)
            again = desktop("start-sound", folder)
            check(again["PULSE_PID"] != first["PULSE_PID"], "start-sound starts a new sound server")
            check(again["PULSE_SERVER"] == first["PULSE_SERVER"], "on the same socket")
            check(answers(["pactl", "list", "short", "sinks"], again), "which answers")
        finally:
            subprocess.run([sys.executable, DESKTOP, "stop", "--dir", folder])
        deadline = time.monotonic() + 5
        pids = [int(first["XVFB_PID"]), int(again["PULSE_PID"])]
        while any(running(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(not any(running(p) for p in pids), "stop ends the X server and the sound server")
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
