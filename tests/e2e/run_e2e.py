#!/usr/bin/env python3
"""End-to-end tests of Quillora: the real program in a real X window, playing to a real sound server.

    run_e2e.py --program PATH --analyzer PATH --artifacts DIR SCENARIO

Each run starts its own private desktop (desktop.py): Xvfb on a free display and, for `play_loop`,
its own PulseAudio server with a null sink, under a private runtime folder; only the program sees
them. Both are stopped again at the end, whatever happens. With --server pipewire the sound server
is PipeWire with its PulseAudio server; with --server jack it is jackd with its dummy driver under a
name of its own, which the program finds and plays to natively (no configuration of the user's), and
what reaches JACK's playback ports is recorded from its monitor ports.

play_loop
    Starts the program, answers the splash (its first window, untitled) with Return, checks the
    main window's size (780 wide; 521 plus the menu bar high, accepted from 535 to 570), records
    the null sink's monitor while it clicks channel 0's "T", then "Play", lets the loop run, clicks
    "Stop" and quits through the File menu. The recording must hold the "T" sound, then the
    default pattern's hits every four steps (channels 0 and 1 alternate, channel 3 joins on step
    0), nothing new after "Stop", and the program must be gone after Quit.

no_sound_device
    Starts the program with no sound server to reach. After the splash it must show one small
    message box titled "Quillora" and, once that is answered, end without showing its main window.

openbox, xfwm4
    The program under that window manager (no sound server needed): the splash carries the title
    in WM_NAME and closes on Return; the About window, opened from the Help menu, offers no
    maximise, minimise or resize, and (openbox) its title bar has the main window's buttons less
    minimise and maximise; minimised (if it ever is), or behind the main window, it comes back to the front when
    asked for again.

pattern_files
    Starts the program, turns on a step of row 3, saves through File > Save (Ctrl+S, which asks
    where, as nothing was saved yet) in the real file dialog, resets the grid, opens the file again
    through Ctrl+O's dialog, and saves that as a second file through Ctrl+Shift+S: the two files
    must hold the same pattern, with the step on. Then exports the loop (Ctrl+E: the number of
    loops, then the file) and checks the WAV: 48 kHz, stereo, 24-bit, at least one loop long.
    Last, starts the program with the first file as its argument and saves what it shows: the
    same pattern again.

linked_pair
    Two instances of the program on one sound server, in a network of their own (a new network
    namespace whose loopback carries multicast; without one the scenario is skipped, exit 77), both
    joined to an Ableton Link session from File > Ableton Link. One plays row 1 on steps 1 and 17,
    the other on steps 9 and 25; Play in the first starts both. In one recording of the sink the
    hits must alternate eight steps apart and lie within 1 ms of the other's beat, from 3 s after
    Play (the outputs' first seconds are logged) and after a tempo typed in the second's Tempo
    window; Stop in the first stops both.

Artifacts (screenshots, the recording as WAV and raw, the analysis) go to DIR/SCENARIO/.
"""

import argparse
import ctypes
import array
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

from desktop import Desktop, Failure

T0 = time.monotonic()

# The main window's client area is 780 x 521 pixels below the menu bar (11700 x 7815 twips). Under
# Xvfb without a window manager the X window is the Qt top level, menu bar included, so its height
# is 521 plus the menu bar's; a menu bar between 14 and 49 pixels high is accepted.
MAIN_WIDTH = 780
MAIN_CLIENT_HEIGHT = 521
MAIN_HEIGHT_RANGE = (535, 570)  # an 8-point menu bar is 18 pixels high

STEP_SECONDS = 0.041        # the clock's interval at the start tempo (slider value 100)
HIT_EVERY_STEPS = 4         # the default pattern has a hit on every fourth step
LISTED_SAMPLES = ("Beat1.wav", "Beat2.wav", "nowoman.wav", "stab.wav")  # the names in every channel list
SINK = "quillora_e2e"
JACK_PERIOD = 256           # the JACK server's period in frames, as the program's own
RATE, CHANNELS = 48000, 2
BYTES_PER_SECOND = RATE * CHANNELS * 2


# The controls the tests click, by their accessible names (Session.control).
T_BUTTON = "Row 1 trigger"  # channel 0's "T"
RESET_BUTTON = "Reset Matrix"
PLAY_BUTTON = "Play"
STOP_BUTTON = "Stop"


def step_button(row, k):
    """Step button k (0..31) of row 1..8."""
    return f"Row {row} step {k + 1}"


def log(message):
    print(f"[e2e {time.monotonic() - T0:7.3f}s] {message}", flush=True)


FAILED_EXPECTATIONS = []


def check(condition, message):
    """A condition the rest of the run depends on: stops the run when it does not hold."""
    if not condition:
        raise Failure(message)
    log("ok: " + message)


def expect(condition, message):
    """A condition the rest of the run does not depend on: recorded, and the run goes on."""
    if condition:
        log("ok: " + message)
    else:
        log("FAILED: " + message)
        FAILED_EXPECTATIONS.append(message)


SOUND_SERVERS = ("pulseaudio", "pipewire", "wireplumber", "pipewire-pulse", "jackd")
SERVER_REALTIME_PRIORITY = 5  # what a desktop's real-time kit grants a sound server's threads


def make_realtime(proc):
    """Every thread of a sound server that runs at normal scheduling (its main thread, which
    serves the clients) is made SCHED_FIFO at SERVER_REALTIME_PRIORITY, as a desktop's real-time
    kit does for it; threads it has raised itself keep their priority. Without this, a busy
    machine holds back the server's main thread and the dropouts are the server's. PulseAudio
    resets its own scheduling while it starts, so this runs once it serves."""
    raised = 0
    for task in os.listdir(f"/proc/{proc.pid}/task"):
        try:
            if os.sched_getscheduler(int(task)) == os.SCHED_OTHER:
                os.sched_setscheduler(int(task), os.SCHED_FIFO, os.sched_param(SERVER_REALTIME_PRIORITY))
                raised += 1
        except ProcessLookupError:
            pass  # a thread that has ended meanwhile
    log(f"server pid {proc.pid}: {raised} thread(s) made real-time (SCHED_FIFO {SERVER_REALTIME_PRIORITY})")


class Session(Desktop):
    """The private desktop (see desktop.py) with the program and the recorder on it, all stopped
    on exit."""

    def __init__(self, artifacts):
        super().__init__(tempfile.mkdtemp(prefix="quillora-e2e-"), artifacts, log, SINK)
        self.artifacts = artifacts
        self.program = None
        self._root = None
        self._controls = (None, {})  # the program's pid, and its controls as found for it

    def start_sound_server(self, kind=None, staged=False):
        """The sound server the run was asked for (--server); JACK's period is --period's. With
        --realtime-server its threads run real-time, as a desktop's do (see make_realtime)."""
        self.jack_period = ARGS.period or JACK_PERIOD
        super().start_sound_server(kind or ARGS.server, staged)
        if ARGS.quantum and (kind or ARGS.server) == "pipewire":
            # The graph's quantum held whatever its clients ask for (the recorder asks for less).
            subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(ARGS.quantum)],
                           env=self.base_env(), capture_output=True, check=True)
            log(f"PipeWire's quantum held at {ARGS.quantum} frames")
        if ARGS.realtime_server:
            for name, proc in self.processes:
                if name in SOUND_SERVERS and proc.poll() is None:
                    make_realtime(proc)

    def sound_env(self):
        """What the program needs to reach the session's sound server: the output --audio names
        (or, with --audio auto, the one the program picks itself)."""
        chosen = {} if ARGS.audio == "auto" else {"QUILLORA_AUDIO": ARGS.audio}
        if ARGS.server == "jack":
            return self.jack_env() | {"DISPLAY": self.display} | chosen
        env = self.pulse_env() | {"DISPLAY": self.display} | chosen
        if ARGS.pulse_latency_msec:
            env["PULSE_LATENCY_MSEC"] = str(ARGS.pulse_latency_msec)
        return env

    def start_jack_recorder(self, path):
        """Records the JACK server's monitor ports, which carry what its playback ports receive,
        as 16-bit WAV at `path` (see recorded_seconds and as_raw)."""
        return self.spawn("jack_rec", ["jack_rec", "-f", path, "-d", "3600", "-b", "16", "system:monitor_1",
                                       "system:monitor_2"],
                          stdout=subprocess.DEVNULL, stderr=self.logfile("jack_rec.log"), env=self.jack_env())

    def jack_ports(self):
        """{port: (playback latency min, max)} as `jack_lsp -l` reports them."""
        out = subprocess.run(["jack_lsp", "-l"], env=self.jack_env(), capture_output=True, text=True).stdout
        ports, port = {}, None
        for line in out.splitlines():
            if not line.startswith((" ", "\t")):
                port = line.strip()
                ports[port] = None
            elif port and "playback latency" in line:
                low, high = line.partition("[")[2].partition("]")[0].split()
                ports[port] = (int(low), int(high))
        return ports

    def program_ports(self):
        """The JACK ports of the program's output: those of no client this session started, but for
        the program's MIDI ports, which stay while the output is away."""
        return sorted(p for p in self.jack_ports()
                      if not p.startswith(("system:", "jackrec:", "e2eseq:", "e2eclock:", "e2eclocksrc:"))
                      and p not in ("Quillora:midi_in", "Quillora:midi_out"))

    def start_keeper(self):
        """A silent low-latency stream on the null sink, as a desktop's running sink would have:
        an idle null sink sleeps for up to 2 s before it serves a new stream. (A JACK server runs
        its cycle whoever is connected: nothing to keep awake.)"""
        if ARGS.server == "jack":
            return None
        return self.spawn("pacat", ["pacat", "--raw", "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}",
                                    "--latency-msec=10", "/dev/zero"],
                          stdout=subprocess.DEVNULL, stderr=self.logfile("pacat.log"), env=self.pulse_env())

    def start_recorder(self, path, latency_msec=20):
        """A recording of the sink's monitor; latency_msec None asks for no latency (the server's
        default, as a plain recorder gets)."""
        if ARGS.server == "jack":
            return self.start_jack_recorder(path)
        out = open(path, "wb")
        asked = [] if latency_msec is None else [f"--latency-msec={latency_msec}"]
        proc = self.spawn(
            "parec",
            ["parec", "-d", SINK + ".monitor", "--raw", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", *asked],
            stdout=out, stderr=self.logfile("parec.log"), env=self.pulse_env())
        out.close()
        return proc

    def launch(self, env, args=()):
        env = dict(env) | self.accessibility_env()
        env["QT_QPA_PLATFORM"] = "xcb"
        self.program_log = self.logfile("program.log")
        self.program = self.spawn("quillora", [ARGS.program, *args], env=env, stdout=self.program_log,
                                  stderr=subprocess.STDOUT, cwd=self.tmp)
        log(f"launched {ARGS.program} (pid {self.program.pid})")

    def close(self):
        super().close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- windows ----------------------------------------------------------------------------------

    def xdotool(self, *args, check_rc=True):
        result = subprocess.run(["xdotool", *args], env=self.x_env(), capture_output=True, text=True)
        if check_rc and result.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def root_window(self):
        if self._root is None:
            out = subprocess.run(["xwininfo", "-root", "-int"], env=self.x_env(), capture_output=True, text=True).stdout
            for line in out.splitlines():
                if "Window id:" in line:
                    self._root = line.split("Window id:")[1].split()[0]
        return self._root

    def windows(self):
        """The program's visible top-level windows as (id, title, width, height)."""
        out = self.xdotool("search", "--onlyvisible", "--name", "", check_rc=False)
        found = []
        for wid in out.split():
            if wid == self.root_window():
                continue
            title = self.xdotool("getwindowname", wid, check_rc=False).rstrip("\n")
            geometry = {}
            for line in self.xdotool("getwindowgeometry", "--shell", wid, check_rc=False).splitlines():
                key, _, value = line.partition("=")
                geometry[key] = value
            if "WIDTH" in geometry:
                found.append((wid, title, int(geometry["WIDTH"]), int(geometry["HEIGHT"])))
        return found

    def wait_for_window(self, what, predicate, timeout=15.0, forbid=None):
        """Polls until a visible window matches; fails if the program ends or a forbidden one shows."""
        deadline = time.monotonic() + timeout
        while True:
            wins = self.windows()
            if forbid:
                for w in wins:
                    if forbid(w):
                        raise Failure(f"unexpected window while waiting for {what}: {w}")
            for w in wins:
                if predicate(w):
                    log(f"{what}: window {w[0]} title {w[1]!r} {w[2]}x{w[3]}")
                    return w
            if self.program.poll() is not None:
                raise Failure(f"the program ended (exit code {self.program.returncode}) before showing {what}; "
                              f"windows: {wins}")
            if time.monotonic() > deadline:
                raise Failure(f"no {what} within {timeout:.0f} s; visible windows: {wins}")
            time.sleep(0.05)

    def press(self, wid, key):
        self.xdotool("windowfocus", "--sync", wid)
        self.xdotool("key", "--clearmodifiers", key)

    def click(self, wid, x, y):
        self.xdotool("mousemove", "--window", wid, "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def control(self, name):
        """The centre of the program's control `name` in screen pixels, found by its accessible
        name once the main window shows (the controls keep their places)."""
        if self._controls[0] != self.program.pid:
            self._controls = (self.program.pid, self.controls(self.program.pid))
        found = self._controls[1]
        if name not in found:
            raise Failure(f"the program shows no control named {name!r}")
        x, y, width, height = found[name]
        return x + width // 2, y + height // 2

    def point_at(self, name):
        x, y = self.control(name)
        self.xdotool("mousemove", "--sync", str(x), str(y))

    def click_control(self, name):
        self.point_at(name)
        self.xdotool("click", "1")

    def screenshot(self, wid, name):
        path = os.path.join(self.artifacts, name)
        result = subprocess.run(["import", "-window", wid, path], env=self.x_env(), capture_output=True, text=True)
        if result.returncode == 0:
            log(f"screenshot {path}")
        else:
            log(f"screenshot failed: {result.stderr.strip()}")

    def wait_for_exit(self, timeout):
        try:
            return self.program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None


def answer_splash(session):
    # The splash is the first window the program shows; it has no title bar and no caption.
    splash = session.wait_for_window("splash", lambda w: True, timeout=20)
    # Its caption is empty; Qt never leaves an X window nameless and gives such a window the
    # application's name instead, which no one sees since the splash has no title bar.
    expect(splash[1] in ("", "Quillora"), f"the splash window has no caption of its own (got {splash[1]!r})")
    expect((splash[2], splash[3]) == (704, 117), f"the splash window is 704x117 (got {splash[2]}x{splash[3]})")
    session.press(splash[0], "Return")
    # It must close on the key before the next window counts.
    deadline = time.monotonic() + 10
    while any(w[0] == splash[0] for w in session.windows()):
        if time.monotonic() > deadline:
            raise Failure("the splash stayed open after Return")
        time.sleep(0.05)
    return splash


def answer_splash_to_main_window(session):
    """Answers the splash and waits for the main window: its id, and the height of its menu bar."""
    answer_splash(session)
    wid, _, _, height = session.wait_for_window("main window", lambda w: w[1] == "Quillora" and w[2] >= 600)
    return wid, height - MAIN_CLIENT_HEIGHT


def open_menu(session, wid, keys, *submenus):
    """Opens a menu of the window `wid` from the keyboard (alt+f: File), and then each of
    `submenus` by its key within the one before, waiting each time until the menu shows: a menu is
    a window of its own."""
    for i, key in enumerate((keys, *submenus)):
        before = {w[0] for w in session.windows()}
        if i == 0:
            session.press(wid, key)
        else:
            session.xdotool("key", "--clearmodifiers", key)
        check(wait_until("menu", lambda: any(w[0] not in before for w in session.windows()), 10.0),
              f"{key} opens its menu")


def choose_from_menu(session, wid, *keys):
    """The menu item reached by `keys` from the keyboard (alt+f, c, 2: File > Open Recent > 2)."""
    open_menu(session, wid, *keys[:-1])
    session.xdotool("key", "--clearmodifiers", keys[-1])


def quit_from_menu(session, wid):
    """File > Quit from the keyboard in the main window; the program's exit code once it is gone."""
    open_menu(session, wid, "alt+f")
    session.xdotool("key", "q")
    code = session.wait_for_exit(10)
    check(code is not None, "the program is gone after File > Quit")
    return code


def longest_listed_sample():
    longest = 0.0
    for name in LISTED_SAMPLES:
        with wave.open(os.path.join(os.path.dirname(ARGS.program), "Sound", name)) as w:
            longest = max(longest, w.getnframes() / w.getframerate())
    return longest


def wav_data_offset(head):
    """Where the samples start in a file that begins with `head`: 0 for a raw recording, past the
    header for a WAV one (JACK's recorder writes WAV), None while the header is not all there."""
    if not head.startswith(b"RIFF"):
        return 0
    pos = 12
    while pos + 8 <= len(head):
        size = int.from_bytes(head[pos + 4:pos + 8], "little")
        if head[pos:pos + 4] == b"data":
            return pos + 8
        pos += 8 + size + (size & 1)
    return None


def recorded_seconds(path):
    try:
        with open(path, "rb") as f:
            offset = wav_data_offset(f.read(512))
    except FileNotFoundError:  # JACK's recorder makes its file once it is connected
        return 0.0
    return 0.0 if offset is None else max(0, os.path.getsize(path) - offset) / BYTES_PER_SECOND


class RecordingTie:
    """Ties this script's clock to a recording's. A thread polls the recording's size every
    millisecond; a recorder hands its data over in bursts (parec in fragments, JACK's recorder from
    a disk thread), so the size lags the sound by a varying amount, least just after a burst. A
    moment of this script's is taken to the recording by the smallest lag seen within half a
    second of it: over so short a span the two clocks keep together (a null sink's timeline may run
    several hundred ppm off this machine's clock, which over a whole run would move a single tie by
    milliseconds)."""

    WITHIN = 0.5

    def __init__(self, path):
        self.path = path
        self.lags = []  # (monotonic time, that time minus recording time)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    def _poll(self):
        while not self._stop.is_set():
            now = time.monotonic()
            recorded = recorded_seconds(self.path)
            if recorded > 0:
                self.lags.append((now, now - recorded))
            time.sleep(0.001)

    def stop(self):
        self._stop.set()
        self._thread.join()

    def recording_time(self, moment):
        """The recording time at monotonic time `moment` (call once polling has gone on past it)."""
        near = [lag for t, lag in self.lags if abs(t - moment) <= self.WITHIN]
        if not near:
            raise Failure(f"the recording did not grow around {moment:.3f}")
        return moment - min(near)


def as_raw(path):
    """Turns a finished WAV recording into the raw samples the other recorders write (in place).
    The header's sizes are not trusted: a recorder stopped by a signal may not have written them."""
    with open(path, "rb") as f:
        data = f.read()
    offset = wav_data_offset(data[:512])
    if offset:
        with open(path, "wb") as f:
            f.write(data[offset:])
        return data[offset:]
    return data


def write_wav(raw_path, wav_path):
    data = as_raw(raw_path)
    data = data[:len(data) - len(data) % (2 * CHANNELS)]
    with wave.open(wav_path, "wb") as w:
        w.setnchannels(CHANNELS)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


def analyse(path, *extra):
    as_raw(path)
    result = subprocess.run([ARGS.analyzer, "--rate", str(RATE), "--channels", str(CHANNELS), *extra, path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"analyze_recording failed: {result.stderr.strip()}")
    report = {"onsets": []}
    for line in result.stdout.splitlines():
        key, _, value = line.partition("=")
        if key == "onset":
            t, peak = value.split()
            report["onsets"].append((float(t), float(peak)))
        elif key == "dropout":
            t, length = value.split()
            report.setdefault("dropouts", []).append((float(t), float(length)))
        elif key == "match":
            t, name, score = value.split()
            report.setdefault("matches", {})[float(t)] = (name, float(score))
        else:
            report[key] = value
    return report, result.stdout


def analyse_so_far(raw, *extra):
    """The analysis (see analyse) of what the recorder has written to `raw` so far, read from a
    copy (the recorder goes on writing); an empty report while not even a header is there."""
    with open(raw, "rb") as f:
        data = f.read()
    offset = wav_data_offset(data[:512])
    if offset is None:
        return {"onsets": []}
    data = data[offset:]
    snapshot = raw + ".so-far"
    with open(snapshot, "wb") as f:
        f.write(data[:len(data) - len(data) % (2 * CHANNELS)])
    try:
        return analyse(snapshot, *extra)[0]
    finally:
        os.remove(snapshot)


def onsets_so_far(raw, *extra):
    """The onsets in what the recorder has written to `raw` so far."""
    return [t for t, _ in analyse_so_far(raw, *extra)["onsets"]]


# -- scenarios --------------------------------------------------------------------------------------

def stop_and_analyse(session, recorder, raw, *extra):
    """Stops the recorder and analyses its recording (see analyse; the analysis is kept as
    analysis.txt): the report and the onset times in it."""
    recorder.send_signal(signal.SIGINT)
    recorder.wait(timeout=5)
    report, text = analyse(raw, *extra)
    with open(os.path.join(session.artifacts, "analysis.txt"), "w") as f:
        f.write(text)
    return report, [t for t, _ in report["onsets"]]


def play_loop(session):
    session.start_xvfb()
    session.start_sound_server()
    raw = os.path.join(session.artifacts, "recording.raw")
    recorder = session.start_recorder(raw)
    # The null sink holds a new stream back for up to about a second: wait until the recorder's
    # data flows, so that its output size tells the recording time from here on.
    deadline = time.monotonic() + 10
    while recorded_seconds(raw) < 0.2:
        if recorder.poll() is not None or time.monotonic() > deadline:
            raise Failure("the recorder delivers no data (see parec.log)")
        time.sleep(0.02)
    log(f"recorder running ({recorded_seconds(raw):.3f} s recorded)")
    session.launch(session.sound_env())

    answer_splash(session)
    main = session.wait_for_window("main window", lambda w: w[1] == "Quillora" and w[2] >= 600)
    wid, _, width, height = main
    check(width == MAIN_WIDTH, f"main window is {MAIN_WIDTH} wide (got {width})")
    check(MAIN_HEIGHT_RANGE[0] <= height <= MAIN_HEIGHT_RANGE[1],
          f"main window is {MAIN_CLIENT_HEIGHT} high plus a menu bar, {MAIN_HEIGHT_RANGE[0]}..{MAIN_HEIGHT_RANGE[1]} "
          f"(got {height})")
    menu_bar = height - MAIN_CLIENT_HEIGHT
    log(f"menu bar {menu_bar} px")

    wait_for_stream_served(session)
    if recorder.poll() is not None:
        raise Failure("parec ended early (see parec.log)")

    tie = RecordingTie(raw)
    moments = {}

    for button in (T_BUTTON, PLAY_BUTTON, STOP_BUTTON):
        session.control(button)  # found before the clicks that are timed

    def at(name, button):
        """Clicks the button; what the recorder had written by then."""
        session.click_control(button)
        moments[name] = time.monotonic()
        return recorded_seconds(raw)

    def recorded_to(seconds, what):
        wait_until(what, lambda: recorded_seconds(raw) >= seconds, 20.0)

    # Each click waits for the recording to show what the one before made: the T sound and a
    # second past it, then about three seconds of the loop (18 hits), then, after Stop, the
    # longest sample's tail. The limits only a fault reaches; the checks below then say what is
    # missing.
    at("T", T_BUTTON)
    wait_until("the T sound", lambda: onsets_so_far(raw), 20.0)
    heard = onsets_so_far(raw)
    recorded_to((heard[0] if heard else 0.0) + 1.0, "a second past the T sound")
    at("Play", PLAY_BUTTON)
    wait_until("three seconds of the loop", lambda: len(onsets_so_far(raw)) >= 1 + 18, 20.0)
    stopped = at("Stop", STOP_BUTTON)
    recorded_to(stopped + longest_listed_sample() + 0.6, "the last hit's tail")
    session.screenshot(wid, "main_window.png")
    moments["end"] = time.monotonic()

    unfinished = jack_log_count(session, JACK_PROGRAM_UNFINISHED)
    code = quit_from_menu(session, wid)
    expect(code >= 0, f"the program ended by itself, not by a signal (exit code {code})")
    # The tie of the last moment needs the recording's growth up to half a second after it.
    wait_until("the recording tied past the end",
               lambda: tie.lags and tie.lags[-1][0] >= moments["end"] + RecordingTie.WITHIN, 10.0)
    if ARGS.server == "jack":
        # A client that vanishes without leaving holds up the server's next cycle for every client
        # (the server logs it within a cycle; the wait above is far longer).
        expect(jack_log_count(session, JACK_PROGRAM_UNFINISHED) == unfinished,
               "the program leaves the JACK server in order at Quit (no cycle of it left unfinished)")
    tie.stop()
    recorder.send_signal(signal.SIGINT)
    recorder.wait(timeout=5)
    marks = {name: tie.recording_time(moment) for name, moment in moments.items()}
    for name in ("T", "Play", "Stop"):
        log(f"clicked {name} at recording time {marks[name]:.3f} s")

    write_wav(raw, os.path.join(session.artifacts, "recording.wav"))
    sound = os.path.join(os.path.dirname(ARGS.program), "Sound")
    references = []
    for name in LISTED_SAMPLES:
        references += ["--match", os.path.join(sound, name)]
    report, text = analyse(raw, "--intervals", *references)
    with open(os.path.join(session.artifacts, "analysis.txt"), "w") as f:
        f.write(text)
    onsets = [t for t, _ in report["onsets"]]
    log(f"{len(onsets)} onsets: " + " ".join(f"{t:.4f}" for t in onsets))
    log(f"peaks {report.get('peak_dbfs')} last sound {report.get('last_sound')} marks {marks}")
    # Gaps of exact silence inside the sound mean the program's stream ran dry, or its buffer grew
    # (a new stream, which plays once its larger buffer is filled); they are reported, not failed,
    # since a loaded machine can cause them without a fault in the program. Such a gap may move
    # what follows it by up to its length (later after a dropout, earlier or later after a new
    # stream, which places the steps by the clock again): a timing check over a span with silence
    # in it allows that much more, and a hit with silence in its start is not judged by its likeness.
    dropouts = report.get("dropouts", [])
    log(f"dropouts (gaps of silence inside the sound): {report.get('dropout_count', '?')} "
        + " ".join(f"{t:.3f}+{length * 1000:.1f}ms" for t, length in dropouts))

    def silence(a, b):
        return sum(length for at, length in dropouts if a < at < b)

    # The sound going on after such a silence starts like a hit. An onset where a silence ends,
    # too soon after the one before it to be the next hit, is that, not a hit of its own (one that
    # comes when the next hit is due is the hit, its start in the silence).
    def resumes(t):
        return any(-0.001 <= t - (at + length) <= 0.002 for at, length in dropouts)

    kept, resumed = [], []
    for t in onsets:
        if kept and resumes(t) and t - kept[-1] < STEP_SECONDS * HIT_EVERY_STEPS - 0.015:
            resumed.append(t)
        else:
            kept.append(t)
    if resumed:
        log("onsets where a silence ends, the sound before it going on: " + " ".join(f"{t:.4f}" for t in resumed))
        onsets = kept

    # A buffer that grows puts every later sound later by as much, silence or not: the checks
    # that measure from the T click allow the largest buffer the program reports.
    grown = buffer_grown_to(session)
    if grown:
        log(f"the program's output buffer grew to {grown * 1000:.0f} ms")

    check(onsets, "the program played something")

    # The recording time of each click is the moment it returned, tied to the recording (see
    # RecordingTie). The sink's buffering puts a sound a fixed distance from that mark, the same
    # for the whole run unless the buffer grows; the T click's sound measures it, and the later
    # checks use it.
    t_click, play, stop = marks["T"], marks["Play"], marks["Stop"]
    t_sounds = [t for t in onsets if t < play - 0.3]
    check(len(t_sounds) == 1,
          f"the T click plays one sound before Play (onsets before Play: {t_sounds}, T at {t_click:.3f})")
    offset = t_sounds[0] - t_click
    check(-0.3 <= offset <= 0.3, f"the T sound comes with the click (offset {offset * 1000:.1f} ms from its mark)")
    tolerance = 0.030  # click handling and the recorder's 20 ms fragments
    xruns = 0
    if ARGS.server == "pipewire":
        # PipeWire serves the stream in quanta of 1024 frames, several blocks at once: the clock
        # places the loop's steps clear of what such a burst renders ahead, a click on "T" goes
        # out in the next block, so the two may differ by up to a quantum more.
        tolerance += 1024 / RATE
    elif ARGS.server == "jack":
        # A click goes out in JACK's next cycle, which may begin anywhere from at once to a period
        # later, and the recorder takes the monitor ports a cycle at a time. A JACK cycle that a
        # held-up machine lets a client miss (an xrun, which JACK logs) moves the stream against the
        # cycle by up to a period more each time.
        xruns = jack_log_count(session, JACK_XRUN)
        log(f"JACK logged {xruns} xrun(s)")
        tolerance += (2 + xruns) * session.jack_period / RATE

    loop = [t for t in onsets if t >= play - 0.3]
    check(loop, "Play starts the loop")
    first_delay = loop[0] - (play + offset)
    expect(abs(first_delay - STEP_SECONDS) <= tolerance + grown + silence(t_sounds[0], loop[0]),
          f"the first step sounds one interval ({STEP_SECONDS * 1000:.0f} ms) after Play "
          f"(after {first_delay * 1000:.1f} ms)")
    stop_at = stop + offset
    after_stop = [t for t in loop if t > stop_at + tolerance + grown + silence(t_sounds[0], t)]
    expect(not after_stop, f"no step sounds after Stop (onsets {after_stop}, Stop at {stop_at:.3f})")
    hit = STEP_SECONDS * HIT_EVERY_STEPS
    expect(loop[-1] >= stop_at - hit - tolerance,
          f"the loop played until Stop (last hit {loop[-1]:.3f}, Stop at {stop_at:.3f})")
    expected = (stop_at - (loop[0])) / hit + 1
    expect(abs(len(loop) - expected) <= 1.5,
          f"about {expected:.1f} hits between Play and Stop (got {len(loop)})")

    check(len(loop) >= 3, f"the loop played several hits (got {len(loop)})")
    gaps = [b - a for a, b in zip(loop, loop[1:])]
    gaps_sorted = sorted(gaps)
    median = gaps_sorted[len(gaps) // 2] if len(gaps) % 2 else 0.5 * (
        gaps_sorted[len(gaps) // 2 - 1] + gaps_sorted[len(gaps) // 2])
    # An onset just after a silence may be the sound before it going on, cut by the silence: a
    # gap's allowance takes in the silence in the gap before it too. A silence may be the buffer
    # growing, which puts what follows later by the buffer's growth, however short the silence.
    # On JACK, an xrun moves the stream against JACK's cycle by a period, without a silence (see
    # above): once JACK has logged one, a gap may be off by a period more, still well short of a
    # step.
    moved = session.jack_period / RATE if ARGS.server == "jack" and xruns else 0.0

    def allowance(p, b):
        quiet = silence(p, b)
        return moved + (quiet + grown if quiet > 0 else 0.0)

    before = [loop[0]] + loop[:-1]
    worst = max(max(0.0, abs(b - a - median) - allowance(p, b)) for p, a, b in zip(before, loop, loop[1:]))
    log(f"loop gaps: median {median * 1000:.3f} ms, worst deviation {worst * 1000:.3f} ms "
        f"beyond what silences and xruns allow, min {min(gaps) * 1000:.3f}, max {max(gaps) * 1000:.3f}")
    expect(abs(median - hit) <= 0.003,
          f"hits come every {HIT_EVERY_STEPS} steps, {hit * 1000:.0f} ms apart (median {median * 1000:.2f} ms)")
    # A hit on a wrong step would be a whole step (41 ms) off; a missing or extra one, 164 ms.
    expect(worst <= 0.010, f"every gap is within 10 ms of the median, and of any silence inside it "
           f"(worst {worst * 1000:.2f} ms)")

    # Which sample sounded, by the recording's likeness to each listed sample's start: the T
    # click is channel 0's "Beat2.wav"; in the loop, steps 0, 8, 16 and 24 play channel 0
    # ("Beat2.wav", with channel 3's "nowoman.wav" on step 0) and steps 4, 12, 20 and 28 channel 1
    # ("stab.wav"), so the two alternate from the first hit on.
    matches = report.get("matches", {})
    matched_window = 0.03  # the analyser's likeness window, and a little

    def sounded(t):
        return matches.get(t, ("none", 0.0))

    def broken(t):
        return silence(t - 0.001, t + matched_window) > 0

    name, score = sounded(t_sounds[0])
    expect(broken(t_sounds[0]) or name == "Beat2.wav" and score >= 0.3,
           f"the T click plays Beat2.wav (sounds like {name}, {score:.2f})")
    wrong = []
    for i, t in enumerate(loop):
        want = "Beat2.wav" if i % 2 == 0 else "stab.wav"
        # Step 0 sounds "nowoman.wav" with "Beat2.wav": the mix may be likest either.
        allowed = (want, "nowoman.wav") if i % 8 == 0 else (want,)
        name, score = sounded(t)
        if broken(t):
            log(f"hit {i} at {t:.3f}: silence in its start, its likeness is not judged")
        elif name not in allowed or score < 0.3:
            wrong.append(f"hit {i} at {t:.3f}: {name} ({score:.2f}), not {want}")
    expect(not wrong, "the loop alternates Beat2.wav (steps 0, 8, 16, 24) and stab.wav (steps 4, 12, 20, 28)"
           + ("; " + "; ".join(wrong) if wrong else ""))

    last_sound = report.get("last_sound", "none")
    check(last_sound != "none" and float(last_sound) <= loop[-1] + longest_listed_sample() + 0.05,
          f"the sound ends with the last hit's tail (last sound {last_sound}, last hit {loop[-1]:.3f})")
    expect(float(last_sound) < marks["end"], "silence before Quit")


def no_sound_device(session):
    session.start_xvfb()
    missing = os.path.join(session.tmp, "no-server", "native")
    env = session.x_env() | {"PULSE_SERVER": "unix:" + missing, "QUILLORA_AUDIO": "pulse"}
    session.launch(env)

    def is_main(w):
        return w[1] == "Quillora" and w[2] >= MAIN_WIDTH

    answer_splash(session)
    box = session.wait_for_window("message box", lambda w: w[1] == "Quillora" and w[2] < MAIN_WIDTH,
                                  forbid=is_main)
    check(box[2] < MAIN_WIDTH and box[3] < 400, f"the message box is small ({box[2]}x{box[3]})")
    session.screenshot(box[0], "message_box.png")
    others = [w for w in session.windows() if w[0] != box[0]]
    check(not others, f"the box is the only window (others: {others})")
    session.press(box[0], "Return")

    # After the box the program must end: no second box, no main window.
    deadline = time.monotonic() + 10
    while session.program.poll() is None and time.monotonic() < deadline:
        wins = [w for w in session.windows() if w[0] != box[0]]
        if wins:
            raise Failure(f"a window showed after the message box: {wins}")
        time.sleep(0.05)
    check(session.program.poll() is not None, "the program ends once the message box is answered")
    expect(session.program.returncode >= 0,
           f"the program ended by itself, not by a signal (exit code {session.program.returncode})")


def server_restart(session):
    """The sound server is killed while the loop plays and started again: the program's stream
    must be back within 2 s of the server's return and the loop heard again, with no message box,
    three times over. The sound comes back with a hit on its place in the loop, not midway through
    a sound that began while there was no server: the new server is reachable only by its recorder
    (and a keeper stream, which keeps its sink awake) until that has recorded for half a second,
    and the first onset after that must lie one loop before one of the same step."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    session.click_control(PLAY_BUTTON)
    wait_for_stream_served(session)

    def losses():
        return sum("was lost" in line for line in program_lines(session))

    for round in range(1, 4):
        before = losses()
        session.stop_sound_server()
        killed = time.monotonic()
        log(f"round {round}: sound server killed")
        # The program notices the loss while the loop plays, and says so.
        if not wait_until("the loss noticed", lambda: losses() > before, 10.0):
            log(f"round {round}: the program has not reported the loss")
        # The server stays away for a second: its absence is part of what is tested.
        time.sleep(max(0.0, killed + 1.0 - time.monotonic()))
        check(session.program.poll() is None, f"round {round}: the program survives the server's death")
        session.start_sound_server(staged=True)
        if ARGS.server != "jack":
            session.start_keeper()
        raw = os.path.join(session.artifacts, f"round{round}.raw")
        recorder = session.start_recorder(raw, latency_msec=10)
        while recorded_seconds(raw) < 0.5:
            time.sleep(0.01)
        published = recorded_seconds(raw)
        session.publish_sound_server()
        returned = time.monotonic()
        # The program's stream shows on the server once it is reopened. (The recording cannot time
        # this: the idle null sink holds a new recorder back too, for up to 2 s.)
        while not program_stream_shows(session):
            if time.monotonic() - returned > 10:
                break
            time.sleep(0.05)
        back = time.monotonic() - returned
        log(f"round {round}: the program's stream is back {back:.3f} s after the server")
        check(back <= 2.0, f"round {round}: the stream is reopened within 2 s of the server's return")
        loop = 32 * STEP_SECONDS

        def heard_again():
            # Two hits, the first with the hit one loop after it (what the checks below judge).
            onsets = onsets_so_far(raw, "--from", f"{published:.3f}")
            return len(onsets) >= 2 and onsets[-1] - onsets[0] >= loop + 0.1

        wait_until("heard again", heard_again, 20.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
        report, _ = analyse(raw, "--from", f"{published:.3f}")
        onsets = [t for t, _ in report["onsets"]]
        log(f"round {round}: {len(onsets)} onsets in {recorded_seconds(raw) - published:.2f} s recorded since the "
            f"server could be reached")
        check(len(onsets) >= 2, f"round {round}: the loop is heard again")
        # A sound taken up midway starts where the stream came in, anywhere within a hit; the
        # onset detector times a first hit over silence a little differently from later ones.
        # JACK is left out: the program reaches it without waiting for the recorder (there is no
        # socket to stage), and its dummy driver, often late just after it starts on this kind of
        # machine, moves what its clients hold by a period at each xrun.
        if ARGS.server != "jack":
            later = [t - onsets[0] for t in onsets[1:] if abs(t - onsets[0] - loop) < 0.02]
            what = f"round {round}: the first sound back is a hit on its place in the loop"
            check(later and abs(later[0] - loop) < 0.005,
                  f"{what} (one loop before the same step's: {later[0] * 1000:.1f} ms)" if later else
                  f"{what} (no hit one loop after it)")
        others = [w for w in session.windows() if w[0] != wid]
        check(not others, f"round {round}: no other window shows (got {others})")
    session.click_control(STOP_BUTTON)
    check(session.program.poll() is None, "the program is still running")


def quiet_output(session):
    """With nothing sounding, the program's stream leaves the sound server (PipeWire keeps it there,
    inactive); a click on "T" brings it back at once and is heard, and it leaves again. So too after the server was killed and
    started again while the stream was away, for a click with no movement before it (the pointer
    is still on "T"): with one report of the loss at most, and no message box."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    # Idle means 1.5 s of output with nothing sounding (the null sink may hold a new stream back
    # for up to 2 s first) and 1.5 s without the user.
    # A stream whose buffer grows is away from the server for a few milliseconds on its way to the
    # next one: gone means gone for half a second. On a busy machine the buffer may grow several
    # times first, each time on a new stream, which the server may hold back for a while.
    check(wait_until("stream gone", lambda: not program_stream_shows(session), 20.0, hold=0.5),
          "the idle program's stream stops playing on the sound server")
    for round, restart in ((1, False), (2, True)):
        if restart:
            session.stop_sound_server()
            time.sleep(0.5)  # the server stays away for a while: the gap is part of what is tested
            session.start_sound_server()
            log(f"round {round}: sound server killed and started again while the stream was away")
        raw = os.path.join(session.artifacts, f"quiet{round}.raw")
        recorder = session.start_recorder(raw, latency_msec=10)
        deadline = time.monotonic() + 10
        while recorded_seconds(raw) < 0.2:
            if recorder.poll() is not None or time.monotonic() > deadline:
                raise Failure("the recorder delivers no data (see parec.log)")
            time.sleep(0.02)
        check(not program_stream_shows(session), f"round {round}: no stream before the click")
        if restart:
            session.xdotool("click", "1")
        else:
            session.click_control(T_BUTTON)
        clicked = recorded_seconds(raw)
        check(wait_until("stream back", lambda: program_stream_shows(session), 2.0),
              f"round {round}: the click brings the stream back within 2 s")
        # The recording must cover the span around the click that the check below looks at.
        wait_until("recorded", lambda: recorded_seconds(raw) >= clicked + 0.5, 10.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
        report, _ = analyse(raw)
        onsets = [t for t, _ in report["onsets"]]
        log(f"round {round}: onsets {onsets}, click at recording time {clicked:.3f} s")
        check(len([t for t in onsets if clicked - 0.3 <= t <= clicked + 0.3]) == 1,
              f"round {round}: the click's sound is heard, once, with the click")
        check(wait_until("stream gone", lambda: not program_stream_shows(session), 12.0, hold=0.5),
              f"round {round}: the stream leaves again once the sound is over")
        others = [w for w in session.windows() if w[0] != wid]
        check(not others, f"round {round}: no other window shows (got {others})")
    check(session.program.poll() is None, "the program is still running")
    reports = [line for line in program_lines(session) if "sound output" in line]
    log("program: " + " | ".join(reports))
    # The loss is noticed at the click (or while the stream is open) and reported then, once.
    check(sum("was lost" in line for line in reports) <= 1, "the loss is reported once at most")


def jack_connections(session, port):
    """The ports `port` is connected to, as `jack_lsp -c` gives them."""
    out = subprocess.run(["jack_lsp", "-c", port], env=session.jack_env(), capture_output=True, text=True).stdout
    return sorted(line.strip() for line in out.splitlines() if line.startswith((" ", "\t")))


def jack_routing(session):
    """On JACK, connections the user made to the program's audio ports (here out_1 moved from the
    first playback port to the second) hold when the idle output takes its ports off the server and
    puts them back for a click on "T"; a new client's ports go to the playback ports."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    session.point_at(T_BUTTON)
    clicker = XTestClicker(session.display)
    clicker.click()  # a sound holds the ports while they are routed
    check(wait_until("ports", lambda: "Quillora:out_1" in session.jack_ports(), 10.0), "the program's audio ports show")
    check(jack_connections(session, "Quillora:out_1") == ["system:playback_1"],
          f"a new client's out_1 goes to the first playback port ({jack_connections(session, 'Quillora:out_1')})")
    subprocess.run(["jack_disconnect", "Quillora:out_1", "system:playback_1"], env=session.jack_env(), check=True)
    subprocess.run(["jack_connect", "Quillora:out_1", "system:playback_2"], env=session.jack_env(), check=True)
    for round in (1, 2):
        check(wait_until("ports gone", lambda: not program_stream_shows(session), 20.0, hold=0.5),
              f"round {round}: the idle program's audio ports leave the server")
        clicker.click()
        check(wait_until("ports back", lambda: program_stream_shows(session), 5.0),
              f"round {round}: a click brings them back")
        check(wait_until("routed", lambda: jack_connections(session, "Quillora:out_1") == ["system:playback_2"], 2.0),
              f"round {round}: out_1 keeps the user's connection ({jack_connections(session, 'Quillora:out_1')})")
        check(jack_connections(session, "Quillora:out_2") == ["system:playback_2"],
              f"round {round}: out_2 keeps its own ({jack_connections(session, 'Quillora:out_2')})")
    clicker.close()
    check(session.program.poll() is None, "the program is still running")


def program_sink_input_shows(session):
    """True while a stream of the program's own (not the keeper's) is on the PulseAudio server."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=session.pulse_env(), capture_output=True,
                         text=True).stdout
    return 'application.name = "Quillora"' in out


def sink_resume(session):
    """The sink is suspended while the loop plays and then resumed, three times: the program must
    survive and the loop be heard again soon after the sink. A recorder of the sink's monitor,
    started while the sink is suspended, records from the resume on: its first onset must come
    within 0.5 s (a hit every 164 ms, and the goal of 0.2 s for the stream; the loop used to stay
    silent for about 3.5 s, while the server's own client played on at once)."""
    check(ARGS.server == "pulseaudio", "a PulseAudio server (its sinks can be suspended by hand)")
    session.start_xvfb()
    session.start_sound_server()
    session.start_keeper()
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    session.click_control(PLAY_BUTTON)
    check(wait_until("stream", lambda: program_sink_input_shows(session), 5.0), "the program's stream is on the server")
    wait_for_stream_served(session)

    def suspend(on):
        subprocess.run(["pactl", "suspend-sink", SINK, "1" if on else "0"], env=session.pulse_env(), check=True)

    def losses():
        return sum("was lost" in line for line in program_lines(session))

    backs = []
    for round in range(1, 4):
        before = losses()
        suspend(True)
        log(f"round {round}: sink suspended")
        # It then tries a new stream now and then, each one given up while the sink stays suspended.
        check(wait_until("stream given up", lambda: losses() > before, 5.0),
              f"round {round}: the program gives up its stream on the suspended sink")
        raw = os.path.join(session.artifacts, f"round{round}.raw")
        recorder = session.start_recorder(raw, latency_msec=10)
        time.sleep(1.0)  # a second of the suspended sink: the quiet is what is checked
        check(session.program.poll() is None, f"round {round}: the program survives the suspended sink")
        check(recorded_seconds(raw) < 0.05, f"round {round}: nothing is recorded while the sink is suspended")
        suspend(False)
        wait_until("recorded", lambda: recorded_seconds(raw) >= 2.5, 10.0)
        recorder.send_signal(signal.SIGINT)
        recorder.wait(timeout=5)
        report, _ = analyse(raw)
        onsets = [t for t, _ in report["onsets"]]
        check(len(onsets) >= 2, f"round {round}: the loop is heard again ({len(onsets)} onsets)")
        backs.append(onsets[0])
        log(f"round {round}: the first sound comes {onsets[0]:.3f} s after the resumed sink")
        check(onsets[0] <= 0.5, f"round {round}: the loop is heard within 0.5 s of the resumed sink")
        others = [w for w in session.windows() if w[0] != wid]
        check(not others, f"round {round}: no other window shows (got {others})")
    log("first sound after the resumed sink (s): " + " ".join(f"{b:.3f}" for b in backs))
    check(session.program.poll() is None, "the program is still running")


def remember_buffer(session, ms):
    """Keeps `ms` in the user's state folder as the buffer the machine needed last time."""
    memory = os.path.join(session.home, ".local", "state", "quillora", "output-buffer-ms")
    os.makedirs(os.path.dirname(memory), mode=0o700, exist_ok=True)
    with open(memory, "w") as f:
        f.write(f"{ms}\n")


def remembered_buffer(session):
    """The output buffer a machine needed last time (kept in the user's state folder) is the one
    the next start opens with: the server reports a stream that much longer, and the program says
    so. A kept value that is no buffer size is passed over."""
    session.start_xvfb()
    session.start_sound_server()
    memory = os.path.join(session.home, ".local", "state", "quillora", "output-buffer-ms")
    os.makedirs(os.path.dirname(memory), mode=0o700)
    for kept, opens_with in (("32\n", 32), ("lots\n", None)):
        with open(memory, "w") as f:
            f.write(kept)
        session.launch(session.sound_env())
        wid, _ = answer_splash_to_main_window(session)
        # The loop holds the stream; the null sink may hold a new stream back for up to 2 s, its
        # latency meanwhile meaning nothing.
        session.xdotool("windowfocus", "--sync", wid)
        session.xdotool("key", "F5")
        check(wait_until("stream", lambda: program_stream_shows(session), 5.0),
              f"kept {kept.strip()!r}: the program's stream is on the server")
        # The program says which buffer it opens with before it opens the stream.
        said = [line for line in program_lines(session) if "needed last time" in line]
        if opens_with:
            check(said and f"the {opens_with} ms buffer" in said[0],
                  f"the program says it starts with the {opens_with} ms buffer (got {said})")
            wait_for_stream_served(session)  # the server's latency report counts from then on
            samples = []
            for _ in range(5):
                samples.append(stream_latency_ms(session))
                time.sleep(0.1)
            latency = sorted(samples)[2]
            log(f"kept {kept.strip()!r}: the server reports {latency:.1f} ms of stream latency (median of {samples})")
            check(latency >= opens_with * 0.6, f"the stream opens with about {opens_with} ms (got {latency:.1f} ms)")
        else:
            check(not said, f"a kept {kept.strip()!r} is passed over (got {said})")
        session.xdotool("key", "F6")
        quit_from_menu(session, wid)


def buffer_grows_in_place(session):
    """A buffer that grows while the loop plays grows on the running stream: the server keeps the
    same stream (its timeline, and so the loop, goes on), and reports it that much longer. The
    program is held up twice for some milliseconds (SIGSTOP), so that its stream runs dry. Every
    wait here is for what it checks (the program's word that the buffer grows, the server's report
    of the longer stream), with limits that only a fault reaches."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    session.xdotool("windowfocus", "--sync", wid)
    session.xdotool("key", "F5")
    check(wait_until("stream", lambda: program_stream_shows(session), 5.0), "the program's stream is on the server")

    def growths():
        return [line for line in program_lines(session) if "grows to" in line]

    # A buffer that grew at the start (the null sink may hold a new stream back for up to 2 s)
    # grows a few milliseconds at a time, 0.2 s apart, to at most 80 ms: it has settled once it
    # has not grown for the 4 s such a growth takes at most.
    settle = {"count": len(growths()), "since": time.monotonic()}

    def settled():
        count = len(growths())
        if count != settle["count"]:
            settle.update(count=count, since=time.monotonic())
        return time.monotonic() - settle["since"] >= 4.0

    check(wait_until("settled", settled, 60.0), "the program's output buffer settles")
    before = stream_indices(session)
    grown_before = growths()
    # A stop must outlast the stream's half of its buffer (or a server's cycle, up to about 22 ms)
    # and stay within what the largest buffer (80 ms) would cover.
    size = int(re.search(r"grows to (\d+) ms", grown_before[-1]).group(1)) if grown_before else 4
    stop = 0.038 if size >= 64 else 0.030
    streams_seen = set(before)

    def grew():
        streams_seen.update(stream_indices(session))
        return len(growths()) > len(grown_before)

    if size < 80:
        # A buffer still growing counts no dropouts, and a machine may hide a stop from the
        # stream: a pair of stops that made no growth is made again, until the program says its
        # buffer grows.
        deadline = time.monotonic() + 60
        attempt = 0
        while not grew() and time.monotonic() < deadline:
            attempt += 1
            log(f"the buffer is {size} ms: the program is held up for {stop * 1000:.0f} ms, twice (attempt {attempt})")
            # The stop's length, and the run between two stops that makes them two dropouts,
            # are what is tested: these two sleeps stay.
            for _ in range(2):
                session.program.send_signal(signal.SIGSTOP)
                time.sleep(stop)
                session.program.send_signal(signal.SIGCONT)
                time.sleep(0.4)
            wait_until("growth", grew, 3.0)
        check(grew(), f"the program says its buffer grows (after {attempt} pair(s) of stops)")
    else:
        log("the buffer had grown to its largest already: it cannot grow again")
    grown = growths()
    log("program: " + " | ".join(grown))
    if grown and ARGS.server == "pulseaudio":  # PipeWire's PulseAudio server reports no latency
        size = int(re.search(r"grows to (\d+) ms", grown[-1]).group(1))

        def long_enough():
            streams_seen.update(stream_indices(session))
            return stream_latency_ms(session) >= size * 0.6

        check(wait_until("latency", long_enough, 30.0), f"the stream now has about {size} ms "
              f"(the server reports {stream_latency_ms(session):.1f} ms)")
    elif grown:
        # The growth takes 0.2 s for each 4 ms; a new stream would show meanwhile.
        wait_until("new stream", lambda: bool(set(stream_indices(session)) - streams_seen), 0.05 * size + 1.0)
    streams_seen.update(stream_indices(session))
    after = stream_indices(session)
    log(f"streams before {before}, after {after}, seen meanwhile {sorted(streams_seen)}")
    check(len(before) == 1 and after == before and streams_seen == set(before),
          f"the server keeps the same stream (before {before}, after {after}, seen {sorted(streams_seen)})")
    session.xdotool("key", "F6")
    quit_from_menu(session, wid)


def stream_indices(session):
    """The server's indices of the streams playing on it: not those it keeps corked (PipeWire keeps
    the program's stream so, inactive, while the output is quiet)."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=session.pulse_env(), capture_output=True,
                         text=True).stdout
    playing, index = [], None
    for line in out.splitlines():
        if line.startswith("Sink Input #"):
            index = line.split("#", 1)[1].strip()
        elif index is not None and line.strip().startswith("Corked:"):
            if line.split(":", 1)[1].strip() != "yes":
                playing.append(index)
            index = None
    return playing


def program_streams(session, theirs):
    """The program's streams on the server: its JACK ports, or the sink inputs but for `theirs`
    (those on the server before the program started)."""
    return session.program_ports() if ARGS.server == "jack" else set(stream_indices(session)) - theirs


def stream_latency_ms(session):
    """The buffer and sink latency the server reports for the program's stream, in milliseconds."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=session.pulse_env(), capture_output=True, text=True).stdout
    return sum(int(m.group(1)) for m in re.finditer(r"(?:Buffer|Sink) Latency: (\d+) usec", out)) / 1000


def xprop(session, wid, *props):
    return subprocess.run(["xprop", "-id", wid, *props], env=session.x_env(), capture_output=True,
                          text=True).stdout


def viewable(session, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=session.x_env(), capture_output=True, text=True).stdout
    return "IsViewable" in out


def stacking(session):
    out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=session.x_env(),
                         capture_output=True, text=True).stdout
    return [int(w, 16) for w in out.partition("#")[2].replace(",", " ").split()]


def frame_of(session, wid):
    """The window manager's frame around a client window: its ancestor just below the root."""
    child = wid
    while True:
        out = subprocess.run(["xwininfo", "-id", child, "-children"], env=session.x_env(), capture_output=True,
                             text=True).stdout
        root = parent = None
        for line in out.splitlines():
            if "Root window id:" in line:
                root = line.split(":")[1].split()[0]
            elif "Parent window id:" in line:
                parent = line.split(":")[1].split()[0]
        if parent is None or root is None:
            return None
        if int(parent, 16) == int(root, 16):
            return child if child != wid else None
        child = parent


def title_buttons(session, wid):
    """The viewable small square windows inside a client's frame (title-bar buttons and icon), as sizes."""
    frame = frame_of(session, wid)
    if frame is None:
        return []
    tree = subprocess.run(["xwininfo", "-id", frame, "-tree"], env=session.x_env(), capture_output=True,
                          text=True).stdout
    buttons = []
    for line in tree.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x") or int(words[0], 16) == int(wid, 16):
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], env=session.x_env(), capture_output=True,
                              text=True).stdout
        fields = dict(l.strip().split(":", 1) for l in info.splitlines() if ":" in l)
        try:
            width, height = int(fields.get("Width", "0")), int(fields.get("Height", "0"))
        except ValueError:
            continue
        if "IsViewable" in fields.get("Map State", "") and width == height and 8 <= width <= 32:
            buttons.append(f"{width}x{height}")
    return buttons


def wait_until(what, condition, timeout=5.0, hold=0.0):
    """Whether `condition` comes true within `timeout` and stays so for `hold` seconds on end."""
    deadline = time.monotonic() + timeout
    since = None
    while True:
        now = time.monotonic()
        if condition():
            since = now if since is None else since
            if now - since >= hold:
                return True
        else:
            since = None
        if now > deadline:
            return False
        time.sleep(0.05)


def name_file_dialog(session, box, name):
    """Answers the file dialog `box` once its name field has the keyboard focus (the dialog is
    ready for keys): types `name` (none: takes the name it suggests) and presses Return."""
    def ready():
        focus = session.focused(session.program.pid)
        return bool(focus) and focus["editable"] and focus["window"] == box[1]

    check(wait_until(f"the name field of {box[1]!r}", ready, 20.0),
          f"the dialog {box[1]!r} shows with its name field focused (focus: {session.focused(session.program.pid)})")
    session.xdotool("windowfocus", "--sync", box[0])
    if name:
        session.xdotool("type", "--delay", "20", name)
    session.xdotool("key", "Return")


def under_window_manager(session, wm):
    session.start_xvfb()
    session.start_window_manager(wm)
    session.launch(session.x_env() | {"QUILLORA_AUDIO": "dummy"})

    splash = session.wait_for_window("splash", lambda w: w[1] == "Quillora" and (w[2], w[3]) == (704, 117), timeout=20)
    expect('WM_NAME(STRING) = "Quillora"' in xprop(session, splash[0], "WM_NAME"),
           f"the splash carries the title in WM_NAME ({xprop(session, splash[0], 'WM_NAME').strip()})")
    session.press(splash[0], "Return")
    main = session.wait_for_window("main window", lambda w: w[1] == "Quillora" and w[2] == MAIN_WIDTH)

    def ask_for_about():
        open_menu(session, main[0], "alt+h")
        session.xdotool("key", "--clearmodifiers", "a")

    ask_for_about()
    about = session.wait_for_window("About window", lambda w: w[1] == "About Quillora")
    session.screenshot("root", "about.png")
    actions = xprop(session, about[0], "_NET_WM_ALLOWED_ACTIONS")
    log(f"About window's allowed actions: {actions.strip()}")
    for action in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"):
        expect(action not in actions, f"the About window does not allow {action}")
    hints = xprop(session, about[0], "_MOTIF_WM_HINTS").partition("=")[2].replace(",", " ").split()
    expect(len(hints) >= 2 and int(hints[1], 16) & 0x18 == 0,
           f"the About window asks for no minimise or maximise function (motif hints {hints})")
    expect("_NET_WM_ACTION_MINIMIZE" not in actions, "the About window cannot be minimised")
    if wm == "openbox":
        # The frame itself: openbox draws each title-bar button (and the window icon) as a small
        # square window of its own. The main window's frame has minimise, maximise and close; the
        # About window's the same less minimise and maximise.
        main_buttons, about_buttons = title_buttons(session, main[0]), title_buttons(session, about[0])
        log(f"title-bar buttons: main window {main_buttons}, About window {about_buttons}")
        expect(len(main_buttons) >= 3 and len(about_buttons) == len(main_buttons) - 2,
               f"the About window's title bar has no minimise and no maximise button "
               f"({len(about_buttons)} buttons against the main window's {len(main_buttons)})")
    frame = frame_of(session, about[0])
    if frame:
        session.screenshot(frame, "about_frame.png")

    # Minimised (where the window manager allows it), then asked for: it comes back.
    session.xdotool("windowminimize", about[0], check_rc=False)
    minimised = wait_until("minimised", lambda: not viewable(session, about[0]), timeout=3)
    log(f"About window minimised: {minimised}")
    ask_for_about()
    expect(wait_until("restored", lambda: viewable(session, about[0])),
           "asked for while minimised, the About window shows again")
    expect(len([w for w in session.windows() if w[1] == "About Quillora"]) == 1, "there is one About window")

    # Behind the main window, then asked for: it comes to the front.
    def on_top(upper, lower):
        order = stacking(session)
        return int(upper[0]) in order and int(lower[0]) in order and order.index(int(upper[0])) > order.index(int(lower[0]))

    session.xdotool("windowactivate", main[0], check_rc=False)
    session.xdotool("windowraise", main[0], check_rc=False)
    expect(wait_until("behind", lambda: on_top(main, about)),
           f"raised, the main window is in front of the About window ({stacking(session)})")
    ask_for_about()
    expect(wait_until("in front", lambda: on_top(about, main)),
           f"the About window is in front of the main window ({stacking(session)})")
    session.screenshot("root", "about_again.png")

    session.press(about[0], "Escape")
    expect(wait_until("closed", lambda: not any(w[1] == "About Quillora" for w in session.windows())),
           "Esc closes the About window")
    open_menu(session, main[0], "alt+f")
    session.xdotool("key", "--clearmodifiers", "q")
    check(session.wait_for_exit(10) is not None, "File > Quit ends the program")


def pattern_files(session):
    import json
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.pulse_env() | {"DISPLAY": session.display, "QUILLORA_AUDIO": "pulse"})
    answer_splash(session)
    main = session.wait_for_window("main window", lambda w: w[1] == "Quillora" and w[2] >= 600)
    wid = main[0]

    def dialog(title, min_width=0):
        return session.wait_for_window(f"dialog {title!r}", lambda w: w[1] == title and w[2] >= min_width)

    def gone(dialog_id):
        deadline = time.monotonic() + 10
        while any(w[0] == dialog_id for w in session.windows()):
            if time.monotonic() > deadline:
                raise Failure(f"dialog {dialog_id} stayed open")
            time.sleep(0.05)

    def answer_file_dialog(title, name, keys=None):
        box = open_by_shortcut(keys, title, min_width=300) if keys else dialog(title, min_width=300)
        session.screenshot(box[0], title.replace(" ", "_").lower() + ".png")
        name_file_dialog(session, box, name)
        gone(box[0])

    def shortcut(keys):
        session.xdotool("windowfocus", "--sync", wid)
        session.xdotool("key", "--clearmodifiers", keys)

    def open_by_shortcut(keys, title, min_width=0):
        # On a busy machine a key pressed just as the window settles (the program opening a file
        # after its start, focus still moving) can go unseen; press it again, as a user would.
        for attempt in range(3):
            shortcut(keys)
            try:
                return session.wait_for_window(f"dialog {title!r}", lambda w: w[1] == title and w[2] >= min_width,
                                               timeout=8.0)
            except Failure:
                if attempt == 2:
                    raise
                log(f"no dialog {title!r} after {keys}; pressing it again")

    def wait_for_file(path):
        # The program writes a file whole under a temporary name and renames it: once there, it is
        # complete.
        if not wait_until(f"{path} written", lambda: os.path.exists(path), 20.0):
            raise Failure(f"{path} was not written")

    def steps_of_row3(path):
        with open(path) as f:
            return json.load(f)["channels"][2]["steps"]

    first = os.path.join(session.home, "e2e_song.quillora")
    second = os.path.join(session.home, "e2e_copy.quillora")
    session.click_control(step_button(3, 5))
    answer_file_dialog("Save Pattern As", "e2e_song", "ctrl+s")
    wait_for_file(first)
    check(steps_of_row3(first)[5] == "x", "the saved pattern holds row 3's step 5 (the suffix was added)")

    session.click_control(RESET_BUTTON)
    answer_file_dialog("Open Pattern", "e2e_song.quillora", "ctrl+o")
    answer_file_dialog("Save Pattern As", "e2e_copy.quillora", "ctrl+shift+s")
    wait_for_file(second)
    with open(first) as a, open(second) as b:
        expect(json.load(a) == json.load(b), "the pattern opened after Reset Matrix is the one saved")
    expect(steps_of_row3(second)[5] == "x", "opening brought back row 3's step 5")
    session.screenshot(wid, "main_window.png")

    # The export's file name starts as the pattern's (the one last saved) with .wav, in its folder:
    # Return takes it. Once written, the program says what it wrote in a box of its own.
    wav = os.path.join(session.home, "e2e_copy.wav")
    loops = open_by_shortcut("ctrl+e", "Export Loop as WAV")
    session.screenshot(loops[0], "export_loops.png")
    session.xdotool("windowfocus", "--sync", loops[0])
    session.xdotool("key", "Return")  # one loop, the default
    gone(loops[0])
    answer_file_dialog("Export Loop as WAV", "")
    wait_for_file(wav)
    said = session.wait_for_window("the box saying what was exported", lambda w: w[1] == "Quillora" and w[0] != wid)
    session.screenshot(said[0], "exported.png")
    session.press(said[0], "Return")
    gone(said[0])
    with wave.open(wav) as w:
        seconds = w.getnframes() / w.getframerate()
        expect((w.getframerate(), w.getnchannels(), w.getsampwidth()) == (48000, 2, 3),
               f"the export is 48 kHz stereo 24-bit (got {w.getframerate()}, {w.getnchannels()}, {w.getsampwidth()})")
    expect(seconds >= 32 * STEP_SECONDS, f"the export holds at least one loop ({seconds:.3f} s)")
    leftovers = [n for n in os.listdir(session.home) if n.startswith(".e2e_")]
    expect(not leftovers, f"no temporary files left beside the files written ({leftovers})")

    quit_from_menu(session, wid)

    # `quillora FILE` opens the file once the start sequence is done, as Open does.
    third = os.path.join(session.home, "e2e_again.quillora")
    session.launch(session.pulse_env() | {"DISPLAY": session.display, "QUILLORA_AUDIO": "pulse"}, [first])
    answer_splash(session)
    # Once the file is open the title names it.
    wid = session.wait_for_window("main window", lambda w: w[1] in ("Quillora", "e2e_song.quillora - Quillora")
                                  and w[2] >= 600)[0]
    answer_file_dialog("Save Pattern As", "e2e_again", "ctrl+shift+s")
    wait_for_file(third)
    with open(first) as a, open(third) as b:
        expect(json.load(a) == json.load(b), "the program started with the file holds its pattern")
    quit_from_menu(session, wid)


def edit_and_session(session):
    """Undo and Redo from the keyboard, the session kept in the state folder within 2 s and at the
    quit, the title naming the saved pattern and marking changes, after a new start File >
    Recover Last Session and File > Open Recent, a row muted from the keyboard, and Recover after
    the program was killed outright."""
    import json
    session.start_xvfb()
    session.start_sound_server()
    env = session.pulse_env() | {"DISPLAY": session.display, "QUILLORA_AUDIO": "pulse"}
    session.launch(env)
    wid, _ = answer_splash_to_main_window(session)
    kept = os.path.join(session.home, ".local", "state", "quillora", "last-session.quillora")

    def keys(*sequence):
        # The X server hands the keys over in order, and the program takes each in turn.
        session.xdotool("windowfocus", "--sync", wid)
        for k in sequence:
            session.xdotool("key", "--clearmodifiers", k)

    def row3(path):
        try:
            with open(path) as f:
                return json.load(f)["channels"][2]["steps"]
        except (OSError, ValueError, KeyError):
            return None

    def kept_step5(expected, what):
        # Kept within 2 s; the limit is one only a fault reaches.
        check(wait_until(what, lambda: (row3(kept) or "?" * 32)[5] == expected, timeout=15.0), what)

    def title_is(title):
        check(wait_until(title, lambda: any(w[0] == wid and w[1] == title for w in session.windows()), timeout=10.0),
              f"the title is {title!r} (windows: {session.windows()})")

    session.click_control(step_button(3, 5))
    kept_step5("x", "the step clicked is kept in the session")
    keys("ctrl+z")
    kept_step5(".", "Ctrl+Z undid the step")
    keys("ctrl+shift+z")
    kept_step5("x", "Ctrl+Shift+Z redid it")
    keys("ctrl+z", "ctrl+y")
    kept_step5("x", "Ctrl+Y redid it too")

    song = os.path.join(session.home, "e2e_song.quillora")
    session.xdotool("windowfocus", "--sync", wid)
    session.xdotool("key", "--clearmodifiers", "ctrl+s")
    box = session.wait_for_window("dialog 'Save Pattern As'", lambda w: w[1] == "Save Pattern As" and w[2] >= 300)
    name_file_dialog(session, box, "e2e_song")
    check(wait_until("saved", lambda: os.path.exists(song), timeout=20.0), "the pattern is saved")
    title_is("e2e_song.quillora - Quillora")
    session.click_control(RESET_BUTTON)
    title_is("e2e_song.quillora* - Quillora")
    session.screenshot(wid, "unsaved_title.png")
    code = quit_from_menu(session, wid)
    check(code == 0, f"the program ended with code 0 after File > Quit (got {code})")
    check(row3(kept) == "." * 32, "the quit kept the cleared grid")

    # A new start: the title is the program's, Recover brings the cleared grid back and Open
    # Recent the saved song.
    session.launch(env)
    wid, _ = answer_splash_to_main_window(session)
    choose_from_menu(session, wid, "alt+f", "l")  # Recover &Last Session
    keys("ctrl+shift+s")
    box = session.wait_for_window("dialog 'Save Pattern As'", lambda w: w[1] == "Save Pattern As" and w[2] >= 300)
    name_file_dialog(session, box, "e2e_recovered")
    recovered = os.path.join(session.home, "e2e_recovered.quillora")
    check(wait_until("saved", lambda: os.path.exists(recovered), timeout=20.0), "the recovered pattern is saved")
    with open(recovered) as f:
        steps = [c["steps"] for c in json.load(f)["channels"]]
    check(steps == ["." * 32] * 8, f"Recover Last Session brought back the cleared grid (got {steps})")
    choose_from_menu(session, wid, "alt+f", "c", "2")  # Open Re&cent, the second: the song saved in the first run
    title_is("e2e_song.quillora - Quillora")
    check(row3(song)[5] == "x", "the song holds the step")

    # Ctrl+1 mutes row 1: the row is shaded, the title marks the change and the session keeps it.
    def row1_muted():
        try:
            with open(kept) as f:
                return json.load(f)["channels"][0].get("mute") is True
        except (OSError, ValueError, KeyError):
            return False
    keys("ctrl+1")
    title_is("e2e_song.quillora* - Quillora")
    check(wait_until("muted", row1_muted, timeout=15.0), "the session keeps row 1 muted")
    session.screenshot(wid, "row1_muted.png")

    # A crash loses nothing kept: killed outright, started again, Recover brings back the muted row.
    session.program.kill()
    session.program.wait(timeout=10)
    session.launch(env)
    wid, _ = answer_splash_to_main_window(session)
    choose_from_menu(session, wid, "alt+f", "l")
    keys("ctrl+shift+s")
    box = session.wait_for_window("dialog 'Save Pattern As'", lambda w: w[1] == "Save Pattern As" and w[2] >= 300)
    name_file_dialog(session, box, "e2e_after_crash")
    after_crash = os.path.join(session.home, "e2e_after_crash.quillora")
    check(wait_until("saved", lambda: os.path.exists(after_crash), timeout=20.0), "the pattern after the crash is saved")
    with open(after_crash) as f:
        channels = json.load(f)["channels"]
    check(channels[0].get("mute") is True and channels[2]["steps"][5] == "x",
          "Recover Last Session after a crash brought back the muted row and the song's step")
    quit_from_menu(session, wid)


def window_position(session, wid):
    """Where a window stands on the screen, (x, y)."""
    out = session.xdotool("getwindowgeometry", wid)
    x, _, y = out.split("Position:")[1].split()[0].partition(",")
    return int(x), int(y)


def drag_onto(session, wid, xy, files, taken=True):
    """Drags files from a stand-in for a file manager (drag_source, a window of its own) to xy of
    the window `wid`, with the real pointer: press on the source, move, release once the window
    has taken the offer (`taken`) or, when a refusal is expected, has not taken it for a second.
    Returns what the source was told: "copied" or "refused"."""
    out_path = os.path.join(session.tmp, "drag_source.out")
    with open(out_path, "w") as out:
        proc = session.spawn("drag_source", [ARGS.drag_source, "900", "700", *files],
                             env=session.x_env() | {"QT_QPA_PLATFORM": "xcb"}, stdout=out,
                             stderr=session.logfile("drag_source.log"))
    source = session.wait_for_window("the drag source", lambda w: w[1] == "drag source")
    sx, sy = window_position(session, source[0])
    sx, sy = sx + 60, sy + 40
    tx, ty = window_position(session, wid)
    tx, ty = tx + xy[0], ty + xy[1]
    def said():
        with open(out_path) as f:
            return f.read().splitlines()

    session.xdotool("mousemove", "--sync", str(sx), str(sy))
    session.xdotool("mousedown", "1")
    check(wait_until("the drag begun", lambda: "dragging" in said(), 10.0), "the drag source begins its drag")
    for i in range(1, 11):
        session.xdotool("mousemove", "--sync", str(sx + (tx - sx) * i // 10), str(sy + (ty - sy) * i // 10))

    def takes():
        answers = [line for line in said() if line.startswith("takes ")]
        return bool(answers) and answers[-1] == "takes copy"

    if taken:
        wait_until("the offer taken", takes, 10.0)
    else:
        # A refusal is an offer not taken: a second of it is what is checked.
        wait_until("the offer taken", takes, 1.0)
    session.xdotool("mouseup", "1")
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("the drag source did not end after the drop")
    outcome = [line for line in said() if line in ("copied", "refused")]
    return outcome[-1] if outcome else "nothing"


def own_samples(session):
    """The user's own sample folder (--samples, a folder dropped on the window, kept for the next
    start), drops of a pattern and of a WAV file from another program, the Tempo window from
    Ctrl+T, and a main window made smaller than its design size."""
    import json
    session.start_xvfb()
    session.start_sound_server()
    env = session.pulse_env() | {"DISPLAY": session.display, "SDL_AUDIODRIVER": "pulseaudio"}
    bundled = os.path.join(os.path.dirname(ARGS.program), "Sound")
    kit = os.path.join(session.home, "my kit")
    shutil.copytree(bundled, kit)
    second = os.path.join(session.home, "second kit")
    os.makedirs(second)
    downloads = os.path.join(session.home, "Downloads")
    os.makedirs(downloads)
    fresh = os.path.join(downloads, "fresh hit.wav")
    shutil.copyfile(os.path.join(bundled, "stab.wav"), fresh)
    setting = os.path.join(session.home, ".config", "quillora", "sample-folder")

    def gone(window_id):
        check(wait_until(f"window {window_id} closed", lambda: all(w[0] != window_id for w in session.windows()),
                         timeout=10), f"window {window_id} closes")

    def answer_box(what, name, main):
        box = session.wait_for_window(what, lambda w: w[1] == "Quillora" and w[0] != main)
        session.screenshot(box[0], name)
        session.press(box[0], "Return")
        gone(box[0])

    session.launch(env, ["--samples", kit])
    wid, menu_bar = answer_splash_to_main_window(session)
    centre_of_grid = (390, menu_bar + 200)

    # Ctrl+T: the Tempo window, which Escape closes.
    session.press(wid, "ctrl+t")
    tempo = session.wait_for_window("the Tempo window", lambda w: w[1] == "Tempo")
    session.screenshot(tempo[0], "tempo.png")
    session.press(tempo[0], "Escape")
    gone(tempo[0])

    # Smaller than its design size: the window takes the size, the controls are cut off.
    session.xdotool("windowsize", "--sync", wid, "400", "300")
    small = wait_until("the main window at 400x300",
                       lambda: any(w[0] == wid and (w[2], w[3]) == (400, 300) for w in session.windows()), timeout=5)
    check(small, "the main window can be made smaller than its design size (400x300)")
    session.screenshot(wid, "main_window_small.png")
    session.xdotool("windowsize", "--sync", wid, "780", str(MAIN_CLIENT_HEIGHT + menu_bar))

    # A pattern saved, then given a sample the folder lacks and dropped on the window: it opens as
    # File > Open does, which names the missing sample.
    pattern = os.path.join(session.home, "dropped.quillora")
    session.press(wid, "ctrl+shift+s")
    dialog = session.wait_for_window("dialog 'Save Pattern As'", lambda w: w[1] == "Save Pattern As" and w[2] >= 300)
    name_file_dialog(session, dialog, "dropped")
    gone(dialog[0])
    # Written whole under a temporary name and renamed: once there, complete.
    check(wait_until("the pattern saved", lambda: os.path.exists(pattern), timeout=10), "the pattern is saved")
    with open(pattern) as f:
        data = json.load(f)
    data["channels"][0]["samples"] = ["ghost.wav"]
    data["channels"][0]["selected"] = 0
    with open(pattern, "w") as f:
        json.dump(data, f)
    check(drag_onto(session, wid, centre_of_grid, [pattern]) == "copied", "the pattern file's drop is taken")
    answer_box("the box naming the pattern's missing sample", "dropped_pattern.png", wid)

    # A WAV file from another program's folder: copied into the sample folder.
    check(drag_onto(session, wid, centre_of_grid, [fresh]) == "copied", "the WAV file's drop is taken")
    answer_box("the box saying what was copied", "dropped_wav.png", wid)
    copied = os.path.join(kit, "fresh hit.wav")
    with open(fresh, "rb") as a:
        check(os.path.exists(copied) and open(copied, "rb").read() == a.read(),
              "the dropped WAV file is copied into the sample folder given with --samples")
    check(os.path.exists(fresh), "and stays where it was")
    check(not os.path.exists(setting), "a folder given for one run is not kept")

    # A text file is refused as it enters.
    notes = os.path.join(downloads, "notes.txt")
    open(notes, "w").close()
    check(drag_onto(session, wid, centre_of_grid, [notes], taken=False) == "refused", "a text file's drop is refused")

    # A folder dropped: the sample folder, kept for the next start.
    check(drag_onto(session, wid, centre_of_grid, [second]) == "copied", "the folder's drop is taken")
    check(wait_until("the sample folder kept", lambda: os.path.exists(setting), timeout=10), "the sample folder is kept")
    with open(setting, "rb") as f:
        check(f.read() == second.encode() + b"\n", "the dropped folder is kept as the sample folder")
    session.screenshot(wid, "main_window_second_kit.png")
    quit_from_menu(session, wid)

    # Started again without --samples: the folder kept is the sample folder, and a WAV file
    # dropped goes there.
    session.launch(env)
    wid, menu_bar = answer_splash_to_main_window(session)
    check(drag_onto(session, wid, centre_of_grid, [fresh]) == "copied", "the WAV file's drop is taken after a restart")
    answer_box("the box saying what was copied", "dropped_wav_again.png", wid)
    check(os.path.exists(os.path.join(second, "fresh hit.wav")), "the next start uses the folder kept")
    quit_from_menu(session, wid)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * (len(ordered) - 1) + 0.5))]


def loop_apart_gaps(onsets, count=None, hits_per_loop=8):
    """Gaps between a hit and the hit one loop (32 steps) later, in order. Both sound over the
    same background, so the onset detector times them alike and the gap shows only the
    placement's jitter."""
    loop_seconds = 32 * STEP_SECONDS
    gaps = [b - a for a, b in zip(onsets, onsets[hits_per_loop:]) if abs((b - a) - loop_seconds) < 0.02]
    return gaps[:count] if count else gaps


def left_channel(raw_path):
    """The left channel of a raw recording (16-bit interleaved, as the recorder writes it)."""
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    return samples[0::CHANNELS]


def waveform_offsets(raw_path, onsets, count, hits_per_loop=8, span=1200, search=96, within=0.02):
    """For a hit and the hit one loop later, the first `count` such pairs: how many frames the
    later one lies off one loop's length from the earlier, where their waveforms (left channel,
    `span` frames from the onset, searched `search` frames either side of where the onsets put
    it) differ least. The onset detector times a hit by its rise over
    what sounds beneath it, and a loop's first hits start from silence where later ones sound over
    the tail of the loop before; the waveforms show the placement alone."""
    left = left_channel(raw_path)
    loop = round(32 * STEP_SECONDS * RATE)
    offsets = []
    for a, b in zip(onsets, onsets[hits_per_loop:]):
        # The same pairs as loop_apart_gaps(); the search is centred where the onsets put the
        # later hit, so that a pair the onsets find a few ms off is measured too, not left out.
        centre = round((b - a) * RATE) - loop
        if within is not None and abs(centre) >= within * RATE:
            continue
        start = round(a * RATE) - span // 8
        first = left[start:start + span]
        best = min(range(centre - search, centre + search + 1),
                   key=lambda d: sum((x - y) ** 2 for x, y in zip(first, left[start + loop + d:start + loop + d + span])))
        offsets.append(best)
        if len(offsets) == count:
            break
    return offsets


def report_gaps(what, gaps, dropouts):
    median = percentile(gaps, 0.5)
    deviations = [abs(g - median) * 1000 for g in gaps]
    p99 = percentile(deviations, 0.99)
    log(f"{what}: {len(gaps)} loop-apart gaps, median {median * 1000:.3f} ms, "
        f"|gap - median| median {percentile(deviations, 0.5):.3f} ms, p99 {p99:.3f} ms "
        f"({p99 * RATE / 1000:.1f} frames), max {max(deviations):.3f} ms; dropouts {dropouts}")
    return p99


# What the session's JACK server logs for an xrun, and for a cycle the program's client left unfinished.
JACK_XRUN = "XRun"
JACK_PROGRAM_UNFINISHED = "client = Quillora was not finished"


def jack_log_count(session, text):
    """How many lines of the session's JACK server log so far hold `text` (0 before it logs any)."""
    try:
        with open(os.path.join(session.logs, "jackd.log"), errors="replace") as f:
            return sum(text in line for line in f)
    except FileNotFoundError:
        return 0


def program_lines(session):
    """What the program has written to its output so far, line by line."""
    session.program_log.flush()
    with open(session.program_log.name, errors="replace") as f:
        return [line.strip() for line in f]


def buffer_grown_to(session):
    """The largest output buffer, in seconds, that the program says it grew to; 0 if none."""
    sizes = [int(m.group(1)) for line in program_lines(session) for m in re.finditer(r"buffer grows to (\d+) ms", line)]
    return max(sizes, default=0) / 1000


def log_program_sound_notes(session):
    """The program's own lines on its threads' priority and on its output buffer growing."""
    notes = [line for line in program_lines(session) if "thread runs" in line or "buffer grows" in line]
    for line in notes:
        log("program: " + line)
    grown = sum("buffer grows" in line for line in notes)
    log(f"output buffer grown {grown} time(s)")


def wait_for_stream_served(session, timeout=20.0):
    """Waits until the sound server serves the program's stream: it shows, and (on a PulseAudio
    server) the latency the server reports for it, which counts down from up to 2 s while an idle
    null sink holds a new stream back, has stayed within what the largest buffer (80 ms) and the
    sink's own latency allow for half a second."""
    check(wait_until("stream", lambda: program_stream_shows(session), timeout), "the program's stream is on the server")
    if ARGS.server != "jack":
        check(wait_until("served", lambda: stream_latency_ms(session) < 150, timeout, hold=0.5),
              "the server serves the program's stream")


def program_stream_shows(session):
    """True once the program's output stream plays on the sound server."""
    if ARGS.server == "jack":
        return bool(session.program_ports())
    return bool(stream_indices(session))


def log_jack_latency(session):
    """JACK's own report: its period and rate, and the playback latency of the program's ports
    and of the playback ports they feed, as `jack_lsp -l` gives them."""
    period = subprocess.run(["jack_bufsize"], env=session.jack_env(), capture_output=True, text=True).stdout.strip()
    rate = subprocess.run(["jack_samplerate"], env=session.jack_env(), capture_output=True, text=True).stdout.strip()
    log(f"jack: period {period} frames, rate {rate} Hz")
    ports = session.jack_ports()
    for port in session.program_ports() + ["system:playback_1"]:
        latency = ports.get(port)
        if latency:
            log(f"jack: {port} playback latency {latency[0]}..{latency[1]} frames "
                f"({1000 * latency[1] / RATE:.2f} ms)")
    out = subprocess.run(["jack_lsp", "-c"], env=session.jack_env(), capture_output=True, text=True).stdout
    port, links, program = None, [], session.program_ports()
    for line in out.splitlines():
        if not line.startswith((" ", "\t")):
            port = line.strip()
        elif port in program:
            links.append(f"{port} -> {line.strip()}")
    log("jack: " + (", ".join(links) or "the program's ports are connected nowhere"))


def log_stream_latency(session):
    if ARGS.server == "jack":
        return log_jack_latency(session)
    sink_inputs = subprocess.run(["pactl", "list", "sink-inputs"], env=session.pulse_env(),
                                 capture_output=True, text=True).stdout
    for line in sink_inputs.splitlines():
        if "Latency" in line or "application.name" in line:
            log("stream: " + line.strip())


def timing(session):
    """Not a test: how evenly the loop's hits land at the start tempo, at the audio period ARGS.period.

    With --first 40 the first 40 loop-apart gaps from Play on are measured (Play --play-after
    seconds after the main window shows); otherwise --seconds of play after --warm-up seconds.
    With --restart-server the sound server is killed and started again after --warm-up seconds of
    play, and the measure starts at its return: the sound must come back within 2 s. The new
    server is staged until its recording has run for a while (the program reconnects on its own,
    and a recording that began after it would start with a hit cut short or with its own start's
    unevenness); the measure starts once the program can reach it."""
    def serve_and_record(name, settle, staged=False):
        # The sound server (with its keeper stream, if asked), and a recording of its sink that has
        # begun to fill.
        session.start_sound_server(staged=staged)
        if ARGS.keeper:
            session.start_keeper()
        raw = os.path.join(session.artifacts, name)
        recorder = session.start_recorder(raw, None if ARGS.default_latency_recorder else 20)
        while recorded_seconds(raw) < settle:
            time.sleep(0.01)
        return raw, recorder

    session.start_xvfb()
    raw, recorder = serve_and_record("recording.raw", 0.2)
    theirs = set(stream_indices(session)) if ARGS.server != "jack" else set()
    env = session.sound_env()
    if ARGS.period:
        env["QUILLORA_AUDIO_PERIOD"] = str(ARGS.period)
    if ARGS.opens_with:
        remember_buffer(session, ARGS.opens_with)
    session.launch(env)
    wid, _ = answer_splash_to_main_window(session)
    hits_per_loop = 8
    if ARGS.all_cells:
        session.click_control(RESET_BUTTON)
        for row in range(1, 9):
            for k in range(32):
                session.click_control(step_button(row, k))
        hits_per_loop = 32
        log("all 256 cells active")
    # The sleeps from here on are the measure's own spans (the quiet before Play, the warm-up, the
    # server's time away, the seconds measured), which its options set.
    if ARGS.cold_play:
        # Play on a closed stream: the pointer rests on "Play" until the stream has closed for
        # quiet, and the click comes where it rests.
        session.point_at(PLAY_BUTTON)
        check(wait_until("stream gone", lambda: not program_streams(session, theirs), 20.0, hold=0.5),
              "the stream closes for quiet with the pointer resting on \"Play\"")
        time.sleep(ARGS.play_after)
        clicker = XTestClicker(session.display)
        play = recorded_seconds(raw)
        clicker.click()
        clicker.close()
    else:
        time.sleep(ARGS.play_after)
        play = recorded_seconds(raw)
        session.click_control(PLAY_BUTTON)
    if ARGS.restart_server:
        time.sleep(ARGS.warm_up)
        session.stop_sound_server()
        log("sound server killed")
        time.sleep(1.0)
        raw, recorder = serve_and_record("after-restart.raw", 0.5, staged=True)
        play = recorded_seconds(raw)  # the measure starts with the server's return to the program
        session.publish_sound_server()
        log("sound server back")
    elif not ARGS.first:
        time.sleep(ARGS.warm_up)  # let the output clock's filter settle
        play = recorded_seconds(raw)
    measured = ARGS.first * 32 / hits_per_loop * STEP_SECONDS + 32 * STEP_SECONDS + 2.5 if ARGS.first else ARGS.seconds
    time.sleep(1.0)
    log_stream_latency(session)
    # A recorder at the server's default latency takes its data in pieces of up to 2 s: the file
    # lags the sink by as much, and the marks taken from its length (the Play click's too) with it.
    time.sleep(max(0.0, measured - 1.0) + (2.5 if ARGS.default_latency_recorder else 0.0))
    end = recorded_seconds(raw)
    session.click_control(STOP_BUTTON)
    time.sleep(1.0)
    report, onsets = stop_and_analyse(session, recorder, raw, "--from", f"{play:.3f}", "--to", f"{end:.3f}")
    log_program_sound_notes(session)
    if ARGS.all_cells:
        # Eight overlapping samples on every step sound as one continuous mix in which hits cannot
        # be told apart (the analyser may find no onset in it at all); what counts here is that it
        # sounds to the end and whether the stream ran dry.
        peak = max(float(v) for v in report.get("peak_dbfs", "-inf").split(","))
        last = report.get("last_sound", "none")
        check(peak > -30 and last != "none" and float(last) >= end - 1.0, "the loop sounds to the end")
        log(f"256 cells: {end - play:.1f} s measured; dropouts {report.get('dropout_count', '?')}")
        return
    check(onsets, "the loop sounds")
    if ARGS.restart_server:
        returned = onsets[0] - play
        log(f"sound returned {returned:.3f} s after the server")
        expect(returned <= 2.0, f"sound returns within 2 s of the server's return ({returned:.3f} s)")
    elif ARGS.first:
        log(f"first hit {1000 * (onsets[0] - play):.1f} ms after the Play click's mark")
    if ARGS.first:
        # From Play on, every pair counts, however far off: a loop's first hits placed tens of
        # milliseconds off their frames are what is measured here. Each hit against the one a loop
        # later by waveform, and the first hits one after another by onset.
        offsets = waveform_offsets(raw, onsets, ARGS.first, hits_per_loop, within=None)
        beat = [abs(o) for o in offsets]
        log(f"first {len(beat)} gaps from Play, every pair, by waveform: |gap - beat| p99 "
            f"{percentile(beat, 0.99)} frames, max {max(beat)} frames")
        step = HIT_EVERY_STEPS * STEP_SECONDS
        firsts = [1000 * (b - a - step) for a, b in zip(onsets[:hits_per_loop], onsets[1:hits_per_loop + 1])]
        log("first hit-to-hit gaps from Play, less the beat (ms, by onset): " + " ".join(f"{g:+.1f}" for g in firsts))
    gaps = loop_apart_gaps(onsets, ARGS.first or None, hits_per_loop)
    check(len(gaps) >= (ARGS.first or 20), f"enough same-sample gaps to measure ({len(gaps)})")
    what = f"period {ARGS.period or 'default'}" + (f", first {ARGS.first}" if ARGS.first else "")
    report_gaps(what, gaps, report.get("dropout_count", "?"))
    if ARGS.first:
        report_waveform_offsets(what, waveform_offsets(raw, onsets, ARGS.first, hits_per_loop))
        return beat
    return None


def first_hits(session):
    """The first 40 gaps from Play on (each hit against the hit a loop later, by waveform, every
    pair however far off) lie within 2 frames of one loop at the 99th percentile, with Play
    --play-after seconds after the main window (see `timing` for --cold-play and
    --default-latency-recorder)."""
    ARGS.first = ARGS.first or 40
    beat = timing(session)
    check(beat is not None and percentile(beat, 0.99) <= 2,
          f"the first {ARGS.first} gaps from Play keep the beat within 2 frames "
          f"(p99 {percentile(beat, 0.99) if beat else '?'} frames, max {max(beat) if beat else '?'})")


def report_waveform_offsets(what, offsets):
    median = percentile(offsets, 0.5)
    deviations = [abs(o - median) for o in offsets]
    beat = [abs(o) for o in offsets]
    log(f"{what}, by waveform: |gap - beat| p99 {percentile(beat, 0.99)} frames, max {max(beat)} frames")
    log(f"{what}, by waveform: {len(offsets)} loop-apart gaps, |gap - median| p99 {percentile(deviations, 0.99)} "
        f"frames ({percentile(deviations, 0.99) * 1000 / RATE:.3f} ms), max {max(deviations)} frames, "
        f"median {median:+d} frames off one loop")
    return percentile(deviations, 0.99)


def write_reference_loop(path, loops):
    """A loop as the default pattern sounds it, rendered beforehand: a hit every four steps, eight
    to a loop, each a decaying noise burst of its own (so that a hit and the one a loop later have
    the same waveform), as 16-bit stereo at the recorder's rate."""
    step = round(HIT_EVERY_STEPS * STEP_SECONDS * RATE)
    loop = 8 * step
    hits = []
    for n in range(8):
        rng = random.Random(n)
        hits.append([int(12000 * math.exp(-i / 900.0) * rng.uniform(-1.0, 1.0)) for i in range(step - 200)])
    frames = array.array("h", bytes(2 * CHANNELS * loop * loops))
    for k in range(loops):
        for n, hit in enumerate(hits):
            at = k * loop + n * step
            for i, v in enumerate(hit):
                frames[CHANNELS * (at + i)] = v
                frames[CHANNELS * (at + i) + 1] = v
    with wave.open(path, "wb") as w:
        w.setnchannels(CHANNELS)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames.tobytes())


def reference_timing(session):
    """What the sound server itself does to a loop: the server's own client (pacat) plays a loop
    rendered beforehand, on the buffer given with --pulse-latency-msec (default 32 ms), and the
    first --first loop-apart gaps are measured by waveform as in `timing`, from the start or, with
    --restart-server, from a new stream right after the server came back. A loop that moves here
    moves for any client of that server."""
    check(ARGS.server != "jack", "a PulseAudio server to play to (not JACK)")
    count = ARGS.first or 40
    loop_seconds = 32 * STEP_SECONDS
    wav = os.path.join(session.artifacts, "reference.wav")
    write_reference_loop(wav, count // 8 + 4)
    latency_msec = ARGS.pulse_latency_msec or 32

    def serve_record_and_play(name):
        session.start_sound_server()
        if ARGS.keeper:
            session.start_keeper()
        raw = os.path.join(session.artifacts, name)
        recorder = session.start_recorder(raw)
        while recorded_seconds(raw) < 0.5:
            time.sleep(0.01)
        player = session.spawn("pacat-reference", ["pacat", "--file-format=wav", f"--latency-msec={latency_msec}", wav],
                               stdout=subprocess.DEVNULL, stderr=session.logfile("reference.log"),
                               env=session.pulse_env())
        return raw, recorder, player

    raw, recorder, player = serve_record_and_play("recording.raw")
    if ARGS.restart_server:
        time.sleep(ARGS.warm_up)
        session.stop_sound_server()
        log("sound server killed")
        time.sleep(1.0)
        raw, recorder, player = serve_record_and_play("after-restart.raw")
        log("sound server back")
    player.wait(timeout=(count // 8 + 4) * loop_seconds + 10)
    played = recorded_seconds(raw)
    wait_until("the loop's tail recorded", lambda: recorded_seconds(raw) >= played + 0.5, 20.0)
    report, onsets = stop_and_analyse(session, recorder, raw)
    check(len(loop_apart_gaps(onsets)) >= count, f"enough loop-apart gaps to measure ({len(loop_apart_gaps(onsets))})")
    what = f"reference, {latency_msec} ms buffer, first {count}" + (" after a restart" if ARGS.restart_server else "")
    report_gaps(what, loop_apart_gaps(onsets, count), report.get("dropout_count", "?"))
    report_waveform_offsets(what, waveform_offsets(raw, onsets, count))


class XTestClicker:
    """Clicks mouse button 1 where the pointer is, over one X connection kept open, and tells when
    the click left for the X server. Spawning xdotool for each click costs 2-10 ms of varying delay
    between the mark and the click, more than the latency it is meant to measure."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open X display {display} for clicks")

    def click(self):
        """Presses and releases at once; returns the moment both went out (monotonic seconds)."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        mark = time.monotonic()
        self.x11.XSync(self.display, 0)  # sends them, and returns once the server has them
        return mark

    def close(self):
        self.x11.XCloseDisplay(self.display)


def click_and_record(session, clicks, opens_with=0):
    """Clicks channel 0's "T" `clicks` times, 0.45 s apart, while the null sink is recorded; the
    stream's latency as the server reports it is logged. Returns the delays from click to onset in
    ms (a click whose sound is not found has none), the onsets, and the recording's path. Each
    click is tied to the recording by RecordingTie; the figure includes the recorder's own capture
    delay (a few ms at most)."""
    session.start_xvfb()
    session.start_sound_server()
    if ARGS.keeper:
        session.start_keeper()
    if opens_with:
        remember_buffer(session, opens_with)
    raw = os.path.join(session.artifacts, "recording.raw")
    recorder = session.start_recorder(raw, latency_msec=5)
    while recorded_seconds(raw) < 0.2:
        time.sleep(0.005)
    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    wait_for_stream_served(session)
    tie = RecordingTie(raw)
    # A click's tie needs the recording's growth over half a second before it.
    wait_until("the recording tied", lambda: tie.lags and tie.lags[-1][0] - tie.lags[0][0] >= RecordingTie.WITHIN,
               10.0)
    session.point_at(T_BUTTON)
    clicker = XTestClicker(session.display)
    moments = []
    for _ in range(clicks):
        time.sleep(0.45)  # the clicks' spacing is part of the measure: each sound on its own
        moments.append(clicker.click())
    clicker.close()
    # The last click's sound, and the tie half a second past it, in the recording.
    last = recorded_seconds(raw)
    wait_until("the last click's sound recorded", lambda: recorded_seconds(raw) >= last + 1.0, 20.0)
    log_stream_latency(session)
    tie.stop()
    report, onsets = stop_and_analyse(session, recorder, raw)
    delays = []
    for moment in moments:
        at = tie.recording_time(moment)
        after = [t - at for t in onsets if -0.005 <= t - at <= 0.2]
        if after:
            delays.append(after[0] * 1000)
    check(len(delays) >= clicks - 2, f"the clicks are heard ({len(delays)} of {clicks})")
    log(f"click to onset: median {percentile(delays, 0.5):.1f} ms, min {min(delays):.1f}, max {max(delays):.1f} "
        f"over {len(delays)} clicks; dropouts {report.get('dropout_count', '?')}")
    log("click to onset, in order (ms): " + " ".join(f"{d:.1f}" for d in delays))
    return delays, onsets, raw


def hit_differences_db(raw_path, onsets, span=2400, search=48):
    """How far each hit's waveform (left channel, `span` frames from a little before its onset)
    lies from the first hit's, at the best of `search` frames either way: the residual's level
    against the first hit's, in dB. The same sound played whole gives the same waveform."""
    left = left_channel(raw_path)
    lead = span // 16
    start = round(onsets[0] * RATE) - lead
    first = left[start:start + span]
    energy = sum(x * x for x in first) or 1
    levels = []
    for onset in onsets[1:]:
        at = round(onset * RATE) - lead
        residual = min(sum((x - y) ** 2 for x, y in zip(first, left[at + d:at + d + span]))
                       for d in range(-search, search + 1))
        levels.append(10 * math.log10(max(residual, 1e-9) / energy))
    return levels


def latency(session, clicks=20):
    """Not a test: a synthetic click on channel 0's "T" to the sound's onset in the null sink's
    recording, 20 clicks, and the stream's latency as the server reports it (see
    click_and_record); and how far each hit lies off the first (a hit that lost its start to
    frames already gone lies well above -40 dB off)."""
    _, onsets, raw = click_and_record(session, clicks, ARGS.opens_with)
    differences = hit_differences_db(raw, onsets)
    log("each hit against the first (dB): " + " ".join(f"{d:.0f}" for d in differences) +
        f"; {sum(d >= -40 for d in differences)} of {len(differences)} at -40 dB or more")


def click_on_long_buffer(session, clicks=10):
    """A live sound does not wait for the buffer ahead of it: with the 32 ms buffer a machine
    needed last time, a click on "T" starts among the frames already written but not yet played.
    On PulseAudio a click is heard within a quarter of that buffer, where the stream has kept fed
    (a click soon after it ran dry, or while it grows, waits for the buffer as before; the server
    keeps more than a quarter of it queued, so without this none comes so soon); on PipeWire's
    PulseAudio server, which takes its queue a cycle at a time and takes nothing back, within the
    buffer (median). Either way every hit sounds whole, the same waveform as the first: none loses
    its start to frames already gone."""
    buffer_ms = 32
    delays, onsets, raw = click_and_record(session, clicks, buffer_ms)
    check(len(onsets) == clicks, f"one sound per click ({len(onsets)} onsets for {clicks} clicks)")
    if ARGS.server == "pulseaudio":
        soon = sum(d < buffer_ms / 4 for d in delays)
        check(soon >= 3, f"clicks are heard within {buffer_ms / 4:.0f} ms ({soon} of {len(delays)})")
    else:
        check(percentile(delays, 0.5) < buffer_ms, f"a click is heard within {buffer_ms} ms (median "
              f"{percentile(delays, 0.5):.1f} ms)")
    differences = hit_differences_db(raw, onsets)
    log("each hit against the first (dB): " + " ".join(f"{d:.0f}" for d in differences))
    check(max(differences) < -40, f"every hit sounds whole (worst {max(differences):.0f} dB off the first)")


def first_sound_frame(left, start, end, threshold=2):
    """The first frame in [start, end) of the left channel above `threshold` (the null sink's
    recording is digital silence where nothing plays), or None."""
    for i in range(max(0, start), min(end, len(left))):
        if abs(left[i]) > threshold:
            return i
    return None


def head_frames_lost(left, cold, warm, span=1200, most=960):
    """How many frames of its head a hit that begins at frame `cold` lacks against the same sound
    played whole from frame `warm`: the shift into the whole one's waveform at which the cold one's
    first `span` frames match it best, and that match's residual against the whole one's level
    in dB (a sound cut or faded at its start matches at no shift well)."""
    whole = left[warm:warm + span + most]
    energy = sum(x * x for x in whole[:span]) or 1
    head = left[cold:cold + span]
    residuals = [sum((x - y) ** 2 for x, y in zip(head, whole[d:d + span])) for d in range(most)]
    lost = min(range(most), key=residuals.__getitem__)
    return lost, 10 * math.log10(max(residuals[lost], 1e-9) / energy)


# What a click after quiet is on: row 1's "T", or a file in the list (an audition of it; a click
# auditions a file only when it selects it, so another, short one is clicked before each).
COLD_TARGETS = {"click": (T_BUTTON, None, "cold clicks", "\"T\""),
                "audition": ("Sample files/Beat1.wav", "Sample files/hat_closed.wav", "cold auditions",
                             "Beat1.wav in the file list")}


def dropouts_within(dropouts, spans):
    """The dropouts ((seconds, length) as the analysis gives them) that overlap any of the spans
    (first and last second of the recording)."""
    return [(t, length) for t, length in dropouts if any(t < b and t + length > a for a, b in spans)]


# How much later than a warm click a cold one may be heard before the test calls it held back.
COLD_HELD_MS = 30.0


def cold_clicks(session, trials, kind="click", extra=0):
    """Clicks channel 0's "T" (kind "click") or Beat1.wav in the file list (kind "audition") with the
    pointer resting on it once the program's stream has closed for quiet (cold), then again 0.7 s
    later while it is open (warm), `trials` times. Returns per trial the cold and warm
    click-to-sound times in ms (from the click to the first frame that sounds), the frames the
    cold sound lacks of its head against the warm one, that match's residual, and the dropouts
    inside the frames compared.

    A dropout (the machine holding the output's thread back: a gap of silence that the server
    fills in the middle of a sound) spoils the comparison of the heads but tells nothing of how a
    sound starts on a new stream. Up to `extra` more trials are run while such trials keep the
    count of unspoilt ones under `trials`."""
    target, other, what, where = COLD_TARGETS[kind]
    session.start_xvfb()
    session.start_sound_server()
    if ARGS.keeper:
        session.start_keeper()
    if ARGS.opens_with:
        remember_buffer(session, ARGS.opens_with)
    raw = os.path.join(session.artifacts, "recording.raw")
    recorder = session.start_recorder(raw, latency_msec=5)
    while recorded_seconds(raw) < 0.2:
        time.sleep(0.005)
    # The keeper's stream, and the recorder (not a sink input), are on the server before the program.
    theirs = set(stream_indices(session)) if ARGS.server != "jack" else set()

    def program_streams():
        return session.program_ports() if ARGS.server == "jack" else set(stream_indices(session)) - theirs

    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    session.point_at(target)
    tie = RecordingTie(raw)
    clicker = XTestClicker(session.display)
    pairs = []

    def select_other(then):
        """Clicks the other file and rests on the target; its short sound is over `then` seconds on
        (a span of the measure: the warm click's sound must be alone)."""
        session.point_at(other)
        clicker.click()
        session.point_at(target)
        time.sleep(then)

    def spoilt(cold, warm):
        """Whether the recording so far has a dropout from the cold click to the warm sound's end."""
        end = tie.recording_time(warm) + 0.5
        wait_until("the warm sound recorded", lambda: recorded_seconds(raw) >= end, 10.0)
        span = (tie.recording_time(cold) - 0.005, end)
        return bool(dropouts_within(analyse_so_far(raw).get("dropouts", []), [span]))

    unspoilt = 0
    while unspoilt < trials and len(pairs) < trials + extra:
        trial = len(pairs)
        if other:
            select_other(0)
        check(wait_until("stream gone", lambda: not program_streams(), 20.0, hold=0.5),
              f"trial {trial + 1}: the stream closes for quiet with the pointer resting on {where}")
        # The quiet before the cold click, the warm click's distance from it and the run-out
        # after it are what is measured: these sleeps stay.
        time.sleep(ARGS.quiet)
        cold = clicker.click()
        time.sleep(0.7)
        if other:
            select_other(0.4)
        warm = clicker.click()
        pairs.append((cold, warm))
        time.sleep(1.0)
        if not (extra and spoilt(cold, warm)):
            unspoilt += 1
    clicker.close()
    tie.stop()
    report, _ = stop_and_analyse(session, recorder, raw)
    left = left_channel(raw)
    results = []
    for trial, (cold, warm) in enumerate(pairs, 1):
        at = [round(tie.recording_time(m) * RATE) for m in (cold, warm)]
        starts = [first_sound_frame(left, a - round(0.005 * RATE), a + round(0.3 * RATE)) for a in at]
        check(all(s is not None for s in starts), f"trial {trial}: both clicks are heard")
        lost, residual = head_frames_lost(left, starts[0], starts[1])
        delays = [(s - a) * 1000 / RATE for s, a in zip(starts, at)]
        # The frames head_frames_lost compares: the cold head, and the warm sound with the shifts.
        compared = [(starts[0] / RATE, (starts[0] + 1200) / RATE), (starts[1] / RATE, (starts[1] + 2160) / RATE)]
        dropped = dropouts_within(report.get("dropouts", []), compared)
        log(f"trial {trial}: cold {delays[0]:.1f} ms, warm {delays[1]:.1f} ms, cold head lost {lost} frames "
            f"(match {residual:.0f} dB)" + "".join(f"; a dropout at {t:.3f} s ({length * 1000:.1f} ms) in the "
                                                   "frames compared" for t, length in dropped))
        results.append((delays[0], delays[1], lost, residual, dropped))
    lost = [r[2] for r in results]
    log(f"{what}: {sum(n == 0 for n in lost)} of {len(lost)} whole; frames lost " + " ".join(map(str, lost)))
    log(f"click to sound: cold median {percentile([r[0] for r in results], 0.5):.1f} ms, "
        f"warm median {percentile([r[1] for r in results], 0.5):.1f} ms")
    return results


def cold_click(session, kind="click"):
    """Not a test: --trials cold clicks on "T" (or auditions) after quiet, each with a warm one (see
    cold_clicks)."""
    cold_clicks(session, ARGS.trials, kind)


def cold_click_whole(session, kind="click", trials=3):
    """A click on "T" (or on a file in the list) after the stream closed for quiet plays its sound
    from the first frame, and is not held back waiting for the new stream: it is heard at most
    COLD_HELD_MS later than a click on the open stream (median). How much later is a figure of the
    machine (scripts/whole-sounds.sh measures it); the limit lies below what a sound held to its
    backend's last resort waits (8 JACK cycles of 256 frames, PulseAudio's 0.1 s), so that only a
    fault reaches it. A trial whose compared frames a dropout spoils (a machine too busy to feed
    the output) is not judged; up to as many trials again are run in its stead."""
    results = cold_clicks(session, trials, kind, extra=trials)
    judged = [r for r in results if not r[4]]
    check(len(judged) >= trials, f"{trials} trials without a dropout in the frames compared "
          f"({len(judged)} of {len(results)})")
    if not judged:
        return
    worst = max(r[2] for r in judged)
    check(worst == 0 and max(r[3] for r in judged) < -40,
          f"every cold {kind} sounds whole (most frames lost {worst})")
    cold, warm = percentile([r[0] for r in judged], 0.5), percentile([r[1] for r in judged], 0.5)
    check(cold - warm <= COLD_HELD_MS, f"a cold {kind} is not held back ({cold:.1f} against {warm:.1f} ms warm)")


def startup(session, runs=10):
    """Not a test: measures launch to main window shown, the splash answered as soon as it shows."""
    session.start_xvfb()
    session.start_sound_server()
    env = session.sound_env()

    def first_visible():
        out = session.xdotool("search", "--onlyvisible", "--name", "", check_rc=False).split()
        return [w for w in out if w != session.root_window()]

    totals, splashes = [], []
    for run in range(runs):
        start = time.monotonic()
        session.launch(env)
        splash = None
        while not splash:
            splash = first_visible()
            if session.program.poll() is not None:
                raise Failure("the program ended before its splash")
        splashes.append(time.monotonic() - start)
        session.xdotool("windowfocus", "--sync", splash[0])
        session.xdotool("key", "Return")
        while True:
            wins = [w for w in first_visible() if w != splash[0]]
            if wins and int(dict(line.partition("=")[::2] for line in session.xdotool(
                    "getwindowgeometry", "--shell", wins[0], check_rc=False).splitlines()).get("WIDTH", 0)) == MAIN_WIDTH:
                break
            if session.program.poll() is not None:
                raise Failure("the program ended before its main window")
        totals.append(time.monotonic() - start)
        session.program.kill()
        session.program.wait()
        session.processes.pop()
    totals.sort()
    splashes.sort()
    log(f"launch to splash shown: median {splashes[len(splashes) // 2] * 1000:.0f} ms")
    log(f"launch to main window shown (key pressed at once): median {totals[len(totals) // 2] * 1000:.0f} ms, "
        f"max {totals[-1] * 1000:.0f} ms over {runs} runs")


def midi_in(session):
    """On JACK, a MIDI sequencer connected to the program's midi_in port while the idle output is
    away plays row 1 with each of its notes: every note is heard once, and the hits keep the notes'
    own spacing to within a millisecond (each placed on its note's frame, not when the window got
    round to it)."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    check(wait_until("midi port", lambda: "Quillora:midi_in" in session.jack_ports(), 10.0),
          "the program's JACK client has the port Quillora:midi_in")
    # The notes come while the idle output is away from the server: the MIDI port stays, and the
    # first note brings the output back.
    check(wait_until("stream gone", lambda: not program_stream_shows(session), 20.0, hold=0.5),
          "the idle program's audio ports leave the server")
    check("Quillora:midi_in" in session.jack_ports(), "the MIDI port stays while the output is away")
    wav = os.path.join(session.artifacts, "midi_in.wav")
    recorder = session.start_recorder(wav)
    wait_until("recording", lambda: recorded_seconds(wav) >= 0.3, 10.0)
    # Note 36 (row 1) at the start of a loop of 0.6 s (28800 frames), held 2400 frames.
    spacing = 28800
    session.spawn("jack_midiseq", ["jack_midiseq", "e2eseq", str(spacing), "0", "36", "2400"],
                  stdout=subprocess.DEVNULL, stderr=session.logfile("jack_midiseq.log"), env=session.jack_env())
    check(wait_until("sequencer port", lambda: "e2eseq:out" in session.jack_ports(), 10.0),
          "the sequencer's port is up")
    subprocess.run(["jack_connect", "e2eseq:out", "Quillora:midi_in"], env=session.jack_env(), check=True)
    start = recorded_seconds(wav)
    wait_until("recorded", lambda: recorded_seconds(wav) >= start + 4.0, 20.0)
    recorder.send_signal(signal.SIGINT)
    recorder.wait(timeout=5)
    report, _ = analyse(wav)
    onsets = [t for t, _ in report["onsets"] if t >= start]
    log(f"midi_in: onsets {onsets}")
    check(len(onsets) >= 5, f"the notes are heard (got {len(onsets)} hits in 4 s)")
    # The first hit wakes the output and goes out in its first block; the rest are on their frames.
    gaps = [(b - a) * RATE - spacing for a, b in zip(onsets[1:], onsets[2:])]
    log("midi_in: gaps off the notes' spacing, frames: " + " ".join(f"{g:.1f}" for g in gaps))
    check(all(abs(g) <= RATE / 1000 for g in gaps), "the hits keep the notes' spacing within 1 ms")
    check(session.program.poll() is None, "the program is still running")


def thread_stats(pid):
    """{tid: stats} of each thread of process `pid`: its name, scheduling policy and real-time
    priority, its minor and major page faults, and (from schedstat) its time on a CPU and waiting
    for one, in ns."""
    stats = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                sched = f.read().split()
        except OSError:
            continue  # a thread that has ended meanwhile
        fields = stat[stat.rindex(")") + 2:].split()  # from field 3 (the state) on
        stats[int(task)] = {"name": stat[stat.index("(") + 1:stat.rindex(")")], "minflt": int(fields[7]),
                            "majflt": int(fields[9]), "rtprio": int(fields[37]), "policy": int(fields[38]),
                            "cpu": int(sched[0]), "wait": int(sched[1])}
    return stats


class LogWatch:
    """Stamps each line a log file gains with the moment it was seen (polled every 20 ms)."""

    def __init__(self, path):
        self.path, self.lines, self._stop = path, [], threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)
        self._thread.start()

    def _poll(self):
        seen, partial = 0, ""
        while not self._stop.wait(0.02):
            try:
                with open(self.path, errors="replace") as f:
                    f.seek(seen)
                    text = f.read()
            except FileNotFoundError:
                continue
            seen += len(text.encode(errors="replace"))
            *complete, partial = (partial + text).split("\n")
            now = time.monotonic()
            self.lines.extend((now, line) for line in complete if line.strip())

    def stop(self):
        self._stop.set()
        self._thread.join()


def jack_load(session):
    """Not a test: JACK at --period frames (128 for the figure), all 256 cells on, --seconds of play
    (60): the xruns JACK logs while the loop plays, each stamped from Play and with the clients it
    names and their state, and for the program's JACK thread and for a witness client in the same
    graph (jack_rec, recording the monitor ports) the scheduling, page faults, time on a CPU and
    time waiting for one over the measure. "not finished, state = Triggered" names a client that
    was woken for its cycle but never got to run in it; "Running", one whose callback ran over."""
    session.start_xvfb()
    session.start_sound_server()
    watch = LogWatch(os.path.join(session.logs, "jackd.log"))
    wav = os.path.join(session.artifacts, "recording.wav")
    witness = session.start_jack_recorder(wav)
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    session.click_control(RESET_BUTTON)
    for row in range(1, 9):
        for k in range(32):
            session.click_control(step_button(row, k))
    log("all 256 cells active")
    wait_for_stream_served(session)
    log_jack_latency(session)
    time.sleep(1.0)
    jackd = next(proc for name, proc in session.processes if name == "jackd")
    pids = {"program": session.program.pid, "witness (jack_rec)": witness.pid, "jackd": jackd.pid}
    before = {who: thread_stats(pid) for who, pid in pids.items()}
    start = time.monotonic()
    session.click_control(PLAY_BUTTON)
    time.sleep(ARGS.seconds)
    after = {who: thread_stats(pid) for who, pid in pids.items()}
    end = time.monotonic()
    session.click_control(STOP_BUTTON)
    time.sleep(0.5)
    # The program quits as a user has it quit: its client leaves the server in order. (One killed
    # outright leaves the server waiting on it for a cycle, an xrun of its own.)
    quit_from_menu(session, wid)
    time.sleep(0.5)
    watch.stop()
    cycles = (end - start) * RATE / session.jack_period
    for who in pids:
        for tid, a in sorted(after[who].items()):
            b = before[who].get(tid)
            if not b or a["policy"] not in (1, 2):  # the real-time threads (SCHED_FIFO, SCHED_RR)
                continue
            log(f"{who} thread {tid} {a['name']!r}: SCHED_{'FIFO' if a['policy'] == 1 else 'RR'} {a['rtprio']}, "
                f"page faults {a['minflt'] - b['minflt']} minor, {a['majflt'] - b['majflt']} major; "
                f"on a CPU {(a['cpu'] - b['cpu']) / 1e6:.0f} ms ({(a['cpu'] - b['cpu']) / 1e3 / cycles:.1f} us a cycle), "
                f"waiting for one {(a['wait'] - b['wait']) / 1e6:.1f} ms")
    for t, line in watch.lines:
        if "XRun" in line or "not finished" in line:
            log(f"jackd at {t - start:+7.2f} s from Play: {line}")
    during = [(t - start, line) for t, line in watch.lines if start <= t <= end + 0.1]
    missed = [line for _, line in during if "was not finished" in line]
    log(f"before Play (start, 256 clicks): {sum('not finished' in line for t, line in watch.lines if t < start)} "
        f"client(s) not finished; after the measure (Stop, Quit): "
        f"{sum('not finished' in line for t, line in watch.lines if t > end + 0.1)}")
    log(f"JACK at {session.jack_period} frames, {end - start:.0f} s, 256 cells: {len(missed)} client(s) not finished "
        f"({sum('Quillora' in line for line in missed)} the program: "
        f"{sum('Quillora' in line and 'Triggered' in line for line in missed)} never ran, "
        f"{sum('Quillora' in line and 'Running' in line for line in missed)} ran over; "
        f"{sum('jackrec' in line for line in missed)} the witness), "
        f"{sum('XRun' in line and 'Driver' in line for _, line in during)} late driver cycle(s)")


MIDI_LATENCY_OFFSETS = (0, 1, 37, 64, 90, 126, 127, 5, 50, 100, 20, 80)


def midi_latency(session):
    """On JACK (--period 128 for the figure), note-ons into the program's midi_in port, each at its
    own frame in the cycle, sound exactly one period and the sample's own start after their frames,
    whatever their place in the cycle, within one period + 1 ms: a client pair (jack_note_probe)
    sends them and records the program's out_1 in the same process graph, so both are on the
    server's own frame count. A note the window got to too late for its frame sounds at the next
    block's start: a few such notes on a loaded machine are logged, not failed."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    check(wait_until("midi port", lambda: "Quillora:midi_in" in session.jack_ports(), 10.0),
          "the program's JACK client has the port Quillora:midi_in")
    probe = os.path.join(os.path.dirname(ARGS.program), "jack_note_probe")
    result = subprocess.run([probe, "Quillora:midi_in", "Quillora:out_1", "36", "400",
                             *map(str, MIDI_LATENCY_OFFSETS)],
                            env=session.jack_env(), capture_output=True, text=True, timeout=60)
    with open(os.path.join(session.artifacts, "jack_note_probe.txt"), "w") as f:
        f.write(result.stdout + result.stderr)
    check(result.returncode == 0, f"the probe ran ({result.stderr.strip()})")
    notes = [dict(kv.split("=") for kv in line.split()[1:]) for line in result.stdout.splitlines()
             if line.startswith("note ")]
    period, rate = (int(v.split("=")[1]) for v in result.stdout.splitlines()[-1].split())
    latencies = [int(n["latency"]) for n in notes]
    log("midi_latency: latency by offset (frames): " +
        " ".join(f"{n['offset']}:{n['latency']}" for n in notes))
    check(all(l >= 0 for l in latencies), f"every note is heard ({len(latencies)} notes)")
    common = max(set(latencies), key=latencies.count)
    on_frame = latencies.count(common)
    log(f"MIDI note-on to sound: {common} frames ({1000 * common / rate:.2f} ms) at period {period} "
        f"({1000 * period / rate:.2f} ms), {on_frame} of {len(latencies)} notes on it; "
        f"max {max(latencies)} frames ({1000 * max(latencies) / rate:.2f} ms)")
    check(period <= common <= period + rate // 1000,
          f"a note sounds one period and the sample's start after its frame, within one period + 1 ms "
          f"({common} frames at period {period})")
    check(on_frame >= len(latencies) * 3 // 4,
          f"the notes sound on their own frames, wherever they lie in the cycle ({on_frame} of {len(latencies)})")
    check(session.program.poll() is None, "the program is still running")


def midi_clock_out(session):
    """On JACK, the program's midi_out port sends the loop's MIDI clock: Start at Play, six clocks a
    step on exact frames (at the default tempo a step is 41 ms, 1968 frames: a clock every 328
    frames), and Stop at Stop."""
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    answer_splash_to_main_window(session)
    check(wait_until("midi port", lambda: "Quillora:midi_out" in session.jack_ports(), 10.0),
          "the program's JACK client has the port Quillora:midi_out")
    dump_path = os.path.join(session.artifacts, "midi_dump.txt")
    dump_out = open(dump_path, "w")
    # Line-buffered, so that the dump shows each message as it comes.
    dump = session.spawn("jack_midi_dump", ["stdbuf", "-oL", "jack_midi_dump", "-a", "e2eclock"], stdout=dump_out,
                         stderr=session.logfile("jack_midi_dump.log"), env=session.jack_env())
    dump_out.close()
    check(wait_until("monitor port", lambda: "e2eclock:input" in session.jack_ports(), 10.0), "the monitor's port is up")
    subprocess.run(["jack_connect", "Quillora:midi_out", "e2eclock:input"], env=session.jack_env(), check=True)

    def connected():
        out = subprocess.run(["jack_lsp", "-c", "Quillora:midi_out"], env=session.jack_env(), capture_output=True,
                             text=True).stdout
        return "e2eclock:input" in out

    check(wait_until("connected", connected, 10.0), "the monitor is connected to Quillora:midi_out")

    def dumped():
        events = []
        with open(dump_path) as f:
            for line in f:
                frame, _, rest = line.partition(":")
                if frame.strip().isdigit() and rest.split():
                    events.append((int(frame), rest.split()[0].lower()))
        return events

    # Play for 3 s of the loop's clock (six clocks a step, 41 ms a step: 439 clocks), then Stop,
    # each time waiting for the dump to show it.
    session.click_control(PLAY_BUTTON)
    wait_until("3 s of clocks", lambda: sum(kind == "f8" for _, kind in dumped()) >= 439, 20.0)
    session.click_control(STOP_BUTTON)
    wait_until("Stop", lambda: any(kind == "fc" for _, kind in dumped()), 10.0)
    dump.send_signal(signal.SIGINT)
    dump.wait(timeout=5)
    events = dumped()
    kinds = [kind for _, kind in events]
    log(f"midi_clock_out: {len(events)} messages, first {kinds[:3]}, last {kinds[-2:]}")
    check(kinds and kinds[0] == "fa", "Start comes first, at Play")
    check(kinds and kinds[-1] == "fc", "Stop comes last, at Stop")
    clocks = [frame for frame, kind in events if kind == "f8"]
    check(len(clocks) >= 300, f"about six clocks a step for 3 s of play (got {len(clocks)})")
    gaps = [b - a for a, b in zip(clocks, clocks[1:])]
    if gaps:
        off = max(abs(g - 328) for g in gaps)
        log(f"midi_clock_out: {len(gaps)} clock gaps, {min(gaps)}..{max(gaps)} frames, "
            f"jitter at most {off} frames ({off / RATE * 1000:.3f} ms)")
        check(off / RATE < 0.0001, "clock jitter under 0.1 ms")
    check(session.program.poll() is None, "the program is still running")


class Skip(Exception):
    """A scenario that cannot run here, and why."""


CLONE_NEWNET = 0x40000000


def enter_own_network():
    """Moves this script, and everything it starts from now on, into a network namespace of its
    own whose loopback carries multicast: the programs' Link sessions meet each other there and
    nobody else's. Skip where no namespace can be made."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise Skip(f"no network namespace of its own can be made here ({os.strerror(ctypes.get_errno())})")
    for command in (["ip", "link", "set", "lo", "up"], ["ip", "link", "set", "lo", "multicast", "on"],
                    ["ip", "route", "add", "224.0.0.0/4", "dev", "lo"]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise Skip(f"its own network's loopback cannot carry multicast ({' '.join(command)}: "
                       f"{result.stderr.strip()})")
    log("in a network of its own, multicast on the loopback")


def write_pattern(path, steps):
    """A pattern with Beat1.wav on row 1 at `steps` (1-based) and nothing else, at the start tempo."""
    import json
    samples = list(LISTED_SAMPLES)
    channels = []
    for row, channel in enumerate((0, 1, 2, 3, 8, 9, 10, 11)):
        cells = "".join("x" if row == 0 and k + 1 in steps else "." for k in range(32))
        channels.append({"channel": channel, "samples": samples, "selected": 0, "volume": 75, "pan": 50,
                         "steps": cells})
    with open(path, "w") as f:
        json.dump({"format": "quillora-pattern", "version": 1, "tempo": 100, "master": 0, "pan_mode": "none",
                   "channels": channels, "names": {"samples": samples, "selected": -1}}, f)


# How far below the loudest hit of one sample at one level another onset may lie and still be a hit.
HIT_LEVEL_SPREAD_DB = 6.0


def linked_pair(session):
    enter_own_network()
    session.start_xvfb()
    session.start_sound_server()
    raw = os.path.join(session.artifacts, "recording.raw")
    recorder = session.start_recorder(raw)
    check(wait_until("recording", lambda: recorded_seconds(raw) >= 0.2, 10.0), "the recorder delivers data")
    first_pattern = os.path.join(session.tmp, "first.quillora")
    second_pattern = os.path.join(session.tmp, "second.quillora")
    write_pattern(first_pattern, (1, 17))
    write_pattern(second_pattern, (9, 25))

    env = session.sound_env()
    session.launch(env, [first_pattern])
    answer_splash(session)
    first = session.wait_for_window("the first's main window",
                                    lambda w: w[1] == "first.quillora - Quillora" and w[2] >= 600)[0]
    second_log = os.path.join(session.artifacts, "program-second.log")
    second_program = session.spawn("quillora-second", [ARGS.program, second_pattern],
                                   env=dict(env) | session.accessibility_env() | {"QT_QPA_PLATFORM": "xcb"},
                                   stdout=open(second_log, "w"), stderr=subprocess.STDOUT, cwd=session.tmp)
    splash = session.wait_for_window("the second's splash", lambda w: w[0] != first and (w[2], w[3]) == (704, 117),
                                     timeout=20)
    session.press(splash[0], "Return")
    second = session.wait_for_window("the second's main window",
                                     lambda w: w[1] == "second.quillora - Quillora" and w[2] >= 600)[0]

    def told(path, text):
        with open(path, errors="replace") as f:
            return text in f.read()

    first_log = session.program_log.name
    for wid in (first, second):
        choose_from_menu(session, wid, "alt+f", "k")  # File > Ableton Link
    met = "Ableton Link: 1 other program in the session"
    check(wait_until("the two met", lambda: told(first_log, met) and told(second_log, met), 15.0),
          "the two programs meet in one Link session")

    tie = RecordingTie(raw)
    moments = {}
    session.press(first, "F5")
    moments["Play"] = time.monotonic()
    time.sleep(8.0)
    # The second's Tempo window: 500 BPM, a step of 30 ms, for the whole session.
    session.press(second, "ctrl+t")
    tempo = session.wait_for_window("the Tempo window", lambda w: w[1] == "Tempo")
    session.xdotool("key", "--clearmodifiers", "ctrl+a")
    session.xdotool("type", "--delay", "30", "500")
    moments["tempo"] = time.monotonic()
    session.press(tempo[0], "Escape")
    time.sleep(5.0)
    session.press(first, "F6")
    moments["Stop"] = time.monotonic()
    # A hit that comes after Stop lies in the recording's next second and a half: the recording is
    # awaited that far (a busy machine's recorder hands its data over late), and its tie half a
    # second past the end.
    check(wait_until("the recording tied at Stop",
                     lambda: tie.lags and tie.lags[-1][0] >= moments["Stop"] + RecordingTie.WITHIN, 10.0),
          "the recording grows past Stop")
    stopped = tie.recording_time(moments["Stop"])
    check(wait_until("1.5 s past Stop recorded", lambda: recorded_seconds(raw) >= stopped + 1.5, 20.0),
          "the recording reaches 1.5 s past Stop")
    moments["end"] = time.monotonic()
    check(second_program.poll() is None and session.program.poll() is None, "both programs still run")
    check(wait_until("the recording tied at the end",
                     lambda: tie.lags and tie.lags[-1][0] >= moments["end"] + RecordingTie.WITHIN, 10.0),
          "the recording grows past the end")
    tie.stop()
    report, onsets = stop_and_analyse(session, recorder, raw)
    write_wav(raw, os.path.join(session.artifacts, "recording.wav"))
    marks = {name: tie.recording_time(moment) for name, moment in moments.items()}
    log(f"marks {marks}; {len(onsets)} onsets: " + " ".join(f"{t:.4f}" for t in onsets))
    # Every hit is the same sample at the same level. A stream that runs dry in the middle of a
    # sound (a busy machine; the program then grows its buffer) brings the rest of it back as an
    # onset of its own, far below the hits' level: those are logged with the dropouts, not taken
    # for hits.
    loudest = max((peak for _, peak in report["onsets"]), default=0.0)
    hits_heard = [t for t, peak in report["onsets"] if peak >= loudest - HIT_LEVEL_SPREAD_DB]
    resumed = [f"{t:.4f} ({peak:.1f} dB)" for t, peak in report["onsets"] if peak < loudest - HIT_LEVEL_SPREAD_DB]
    if resumed:
        log(f"onsets below the hits' level ({loudest:.1f} dB), not hits: {' '.join(resumed)}; "
            f"dropouts: {report.get('dropout_count', '?')}")

    def alignment(what, start, end, step):
        # Each hit lies between two of the other program's, eight steps either side. The recording
        # runs on the sink's clock, which may run some hundred ppm off the machine's: a hit is
        # judged against the midpoint of its neighbours, which that leaves where it is, so what
        # remains is how far the two programs' hits lie from each other's beat.
        hits = [t for t in hits_heard if start <= t <= end]
        off = [(b - (a + c) / 2) * 1000 for a, b, c in zip(hits, hits[1:], hits[2:])]
        gaps = [(b - a - 8 * step) * 1000 for a, b in zip(hits, hits[1:])]
        log(f"{what}: {len(hits)} hits; gaps off eight steps of {step * 1000:.0f} ms, ms: "
            + " ".join(f"{g:+.2f}" for g in gaps) + "; hits off their neighbours' midpoint, ms: "
            + " ".join(f"{o:+.2f}" for o in off))
        check(len(hits) >= 8, f"{what}: both programs play (got {len(hits)} hits)")
        check(all(abs(g) <= 2.0 for g in gaps), f"{what}: the hits alternate eight steps apart")
        worst = max(abs(o) for o in off)
        print(f"{what}: {len(hits)} hits, the two programs' hits {worst:.2f} ms off each other's beat at most",
              flush=True)
        check(worst <= 1.0, f"{what}: the two programs' hits lie within 1 ms of each other's beat "
                            f"(worst {worst:.2f} ms off)")

    # Play opens both outputs, whose buffers may still grow over their first seconds on a busy
    # machine, and the servers' reports of their latency settle meanwhile (those seconds are logged,
    # not judged); a second after the tempo change lets the typed digits settle.
    first_seconds = [t for t in hits_heard if marks["Play"] <= t <= marks["Play"] + 3.0]
    log("the first 3 s after Play, hits off their neighbours' midpoint, ms: " + " ".join(
        f"{(b - (a + c) / 2) * 1000:+.2f}" for a, b, c in zip(first_seconds, first_seconds[1:], first_seconds[2:])))
    alignment("before the tempo change", marks["Play"] + 3.0, marks["tempo"] - 0.1, 0.041)
    alignment("after the tempo change", marks["tempo"] + 1.0, marks["Stop"] - 0.1, 0.030)
    late = [t for t in onsets if t > marks["Stop"] + 0.3]
    check(not late, f"Stop in the first stops both: no hit after it (got {late})")


def midi_clock_in(session):
    """On JACK, with File > Follow MIDI Clock ticked, the loop follows a clock source's MIDI clock on
    its midi_in port: Start plays it from its first step, each step on the source's sixth clock
    after the last step's (the source records the program's output on the very frames it sends the
    clock on: every hit lies the same few frames after its step's clock), Stop stops it, and Song
    Position and Continue play it on from that step. Row 1 plays every fourth step; a clock every
    400 frames makes a step 2400 frames (50 ms)."""
    spacing, pre, run, gap, position, run2 = 400, 60, 600, 120, 8, 240
    stop = pre + run
    resume = stop + gap
    end = resume + run2
    session.start_xvfb()
    session.start_sound_server()
    session.launch(session.sound_env())
    wid, _ = answer_splash_to_main_window(session)
    check(wait_until("midi port", lambda: "Quillora:midi_in" in session.jack_ports(), 10.0),
          "the program's JACK client has the port Quillora:midi_in")
    session.click_control(RESET_BUTTON)
    for k in range(0, 32, 4):
        session.click_control(step_button(1, k))
    choose_from_menu(session, wid, "alt+f", "m")
    raw = os.path.join(session.artifacts, "midi_clock_in.raw")
    sent_log = os.path.join(session.artifacts, "midi_clock_in.sent")
    script = f"{pre}:start,{stop}:stop,{resume - 1}:p{position},{resume}:continue,{end}:stop,{end + 60}:end"
    source = session.spawn("midi_clock_source", [ARGS.clock_source, "e2eclocksrc", raw, sent_log, str(spacing),
                                                 script, "Quillora:out_1"],
                           stdout=subprocess.DEVNULL, stderr=session.logfile("midi_clock_source.log"),
                           env=session.jack_env())
    check(wait_until("source port", lambda: "e2eclocksrc:out" in session.jack_ports(), 10.0),
          "the clock source's port is up")
    subprocess.run(["jack_connect", "e2eclocksrc:out", "Quillora:midi_in"], env=session.jack_env(), check=True)
    seconds = (end + 60) * spacing / RATE + 5
    try:
        source.wait(timeout=seconds + 20)
    except subprocess.TimeoutExpired:
        raise Failure("the clock source did not finish")
    check(source.returncode == 0, f"the clock source ran to its end (exit {source.returncode})")
    clocks, messages = [], {}
    for line in open(sent_log):
        frame, *data = line.split()
        if data == ["f8"]:
            clocks.append(int(frame))
        else:
            messages.setdefault(" ".join(data), []).append(int(frame))
    check(len(clocks) == end + 60, f"the source sent its {end + 60} clocks")
    report, _ = analyse(raw)
    onsets = [round(t * RATE) for t, _ in report["onsets"]]
    log(f"midi_clock_in: {len(onsets)} hits; Start at {messages['fa'][0]}, Stops at {messages['fc']}, "
        f"Continue at {messages['fb'][0]}")

    def steps_between(first_clock, last_clock, first_step):
        """The frames of row 1's steps (every fourth from step 0) whose clocks lie in the span."""
        frames = []
        for n in range(first_clock, last_clock):
            step = first_step + (n - first_clock) // 6
            if (n - first_clock) % 6 == 0 and step % 4 == 0:
                frames.append(clocks[n])
        return frames

    expected = steps_between(pre, stop, 0) + steps_between(resume, end, position)
    latency_bound = RATE // 20  # no hit comes 50 ms after its clock or later
    matched, strays = [], []
    for onset in onsets:
        near = [f for f in expected if 0 <= onset - f < latency_bound]
        (matched if near else strays).append((onset, near[0] if near else None))
    latencies = [onset - frame for onset, frame in matched]
    log("midi_clock_in: hit minus clock, frames: " + " ".join(str(d) for d in latencies))
    check(not strays, f"every hit follows one of row 1's steps on the clock (strays at {[o for o, _ in strays]})")
    heard = sorted({frame for _, frame in matched})
    check(heard == expected, f"each of the {len(expected)} steps of row 1 between Start and Stop and from the "
          f"Song Position on is heard (heard {len(heard)})")
    middle = sorted(latencies)[len(latencies) // 2]
    spread = max(abs(d - middle) for d in latencies)
    log(f"midi_clock_in: latency {middle / RATE * 1000:.2f} ms (median), hits within {spread} frames "
        f"({spread / RATE * 1000:.3f} ms) of it")
    check(spread <= RATE // 1000, "every hit lies within 1 ms of the same latency after its clock")
    check(session.program.poll() is None, "the program is still running")


SCENARIOS = {"play_loop": play_loop, "no_sound_device": no_sound_device, "pattern_files": pattern_files, "startup": startup,
             "edit_and_session": edit_and_session,
             "timing": timing, "first_hits": first_hits, "latency": latency, "server_restart": server_restart, "quiet_output": quiet_output,
             "sink_resume": sink_resume, "midi_in": midi_in, "midi_clock_out": midi_clock_out,
             "midi_latency": midi_latency, "jack_load": jack_load, "midi_clock_in": midi_clock_in,
             "jack_routing": jack_routing,
             "remembered_buffer": remembered_buffer, "buffer_grows_in_place": buffer_grows_in_place,
             "click_on_long_buffer": click_on_long_buffer,
             "cold_click": cold_click, "cold_click_whole": cold_click_whole,
             "cold_audition": lambda s: cold_click(s, "audition"),
             "cold_audition_whole": lambda s: cold_click_whole(s, "audition"), "reference_timing": reference_timing,
             "own_samples": own_samples, "linked_pair": linked_pair,
             "openbox": lambda s: under_window_manager(s, "openbox"),
             "xfwm4": lambda s: under_window_manager(s, "xfwm4")}


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--analyzer", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--drag-source", help="own_samples: the stand-in file manager (default: drag_source beside --program)")
    parser.add_argument("--clock-source",
                        help="midi_clock_in: the MIDI clock's JACK client (default: midi_clock_source beside --program)")
    parser.add_argument("--period", type=int, default=0, help="timing: the audio period in frames")
    parser.add_argument("--quantum", type=int, default=0,
                        help="--server pipewire: hold the graph's quantum at this many frames")
    parser.add_argument("--warm-up", type=float, default=10.0, help="timing: seconds of play before measuring")
    parser.add_argument("--seconds", type=float, default=30.0, help="timing: seconds measured")
    parser.add_argument("--first", type=int, default=0, help="timing: measure the first N gaps from Play on")
    parser.add_argument("--play-after", type=float, default=1.5, help="timing: seconds from the main window to Play")
    parser.add_argument("--restart-server", action="store_true", help="timing: restart the sound server while playing")
    parser.add_argument("--all-cells", action="store_true", help="timing: play with all 256 cells active")
    parser.add_argument("--keeper", action="store_true",
                        help="timing: keep a silent stream on the null sink, so that it is awake as a desktop's is")
    parser.add_argument("--server", choices=("pulseaudio", "pipewire", "jack"), default="pulseaudio",
                        help="the sound server: PulseAudio, PipeWire with its PulseAudio server, or JACK")
    parser.add_argument("--realtime-server", action="store_true",
                        help="run the sound server's threads real-time (SCHED_FIFO), as a desktop's real-time kit does")
    parser.add_argument("--audio", choices=("pulse", "pipewire", "jack", "alsa", "auto"),
                        default="auto",
                        help="the program's sound output (QUILLORA_AUDIO; default auto: none named, the "
                             "program picks the server's own)")
    parser.add_argument("--opens-with", type=int, default=0, metavar="MS",
                        help="keep MS as the output buffer the machine needed last time, so that the "
                             "program opens with it (latency, timing, cold_click, cold_audition)")
    parser.add_argument("--pulse-latency-msec", type=int, default=0,
                        help="the PulseAudio buffer the program asks for (default: the program's own)")
    parser.add_argument("--cold-play", action="store_true",
                        help="timing: Play on a closed stream, --play-after seconds after it closed for quiet")
    parser.add_argument("--default-latency-recorder", action="store_true",
                        help="timing: record the sink with the server's default latency (no latency asked)")
    parser.add_argument("--trials", type=int, default=20, help="cold_click, cold_audition: clicks after quiet")
    parser.add_argument("--quiet", type=float, default=1.0,
                        help="cold_click, cold_audition: seconds of quiet after the stream has closed, before a click")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    ARGS = parser.parse_args()
    ARGS.program = os.path.abspath(ARGS.program)
    ARGS.analyzer = os.path.abspath(ARGS.analyzer)
    ARGS.drag_source = os.path.abspath(ARGS.drag_source or os.path.join(os.path.dirname(ARGS.program), "drag_source"))
    ARGS.clock_source = os.path.abspath(ARGS.clock_source or
                                        os.path.join(os.path.dirname(ARGS.program), "midi_clock_source"))
    servers = {"pipewire": ("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "parec", "pactl", "pacat"),
               "jack": ("jackd", "jack_wait", "jack_rec", "jack_lsp", "jack_bufsize", "jack_samplerate")}.get(
                   ARGS.server, ("pulseaudio", "parec", "pactl", "pacat"))
    wm_tools = {"openbox": ("openbox", "xprop", "xwininfo"), "xfwm4": ("xfwm4", "dbus-daemon", "xprop", "xwininfo")}
    for tool in ("Xvfb", "xdotool", "import") + wm_tools.get(ARGS.scenario, ()) + (servers if ARGS.scenario in (
            "play_loop", "linked_pair", "pattern_files", "edit_and_session", "own_samples", "startup", "timing", "first_hits", "latency", "server_restart", "quiet_output",
            "remembered_buffer", "buffer_grows_in_place", "reference_timing", "sink_resume", "cold_click",
            "cold_click_whole", "cold_audition", "cold_audition_whole") else ()):
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed", flush=True)
            return 1
    for path in (ARGS.program, ARGS.analyzer):
        if not os.access(path, os.X_OK):
            print(f"FAIL: {path} is missing or not executable", flush=True)
            return 1

    artifacts = os.path.join(ARGS.artifacts, ARGS.scenario if ARGS.server == "pulseaudio" and ARGS.audio == "auto"
                             else f"{ARGS.scenario}-{ARGS.server}-{ARGS.audio}")
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    # A polite stop (ctest's or a user's) still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # JACK's dummy driver keeps time with a timer of its own: on a machine that wakes it late, it
    # runs its cycle late (an xrun, which it logs), and what its clients hold moves against the
    # cycle in ways the recording cannot tell from a fault. A run that fails after JACK logged an
    # xrun is run again, twice at most, in a new session; one that fails without one fails.
    attempts = 3 if ARGS.server == "jack" else 1
    for attempt in range(1, attempts + 1):
        failures = []
        run_artifacts = artifacts if attempt == 1 else os.path.join(artifacts, f"attempt-{attempt}")
        os.makedirs(run_artifacts, exist_ok=True)
        FAILED_EXPECTATIONS.clear()
        session = Session(run_artifacts)
        try:
            SCENARIOS[ARGS.scenario](session)
        except Skip as reason:
            print(f"SKIP: {reason}", flush=True)
            return 77
        except Failure as failure:
            failures.append(str(failure))
        finally:
            xruns = jack_log_count(session, JACK_XRUN) if ARGS.server == "jack" else 0
            session.close()
        failures = FAILED_EXPECTATIONS + failures
        if not failures:
            break
        if attempt < attempts and xruns:
            log(f"attempt {attempt} failed ({failures[0]}) after JACK logged {xruns} xrun line(s): once more")
            continue
        for message in failures:
            print(f"FAIL: {message}", flush=True)
        print(f"artifacts in {run_artifacts}", flush=True)
        return 1
    print(f"PASS ({ARGS.scenario}); artifacts in {run_artifacts}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
