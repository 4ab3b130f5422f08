#!/usr/bin/env python3
"""A private desktop for driving the real program: its own Xvfb display, and as asked a sound server
(PulseAudio or PipeWire with its PulseAudio server, each with a null sink, or JACK with its dummy
driver), a session bus and a window manager, all under a private runtime folder and home, touching
nobody's own servers. The display comes with a session bus of its own on which the accessibility
bus runs: the program is started with accessibility on, and its controls are found by their
accessible names (controls(), accessible_controls.py).

The end-to-end test uses the Desktop class; scripts use the command line:

    desktop.py start --dir DIR [--sound pulseaudio|pipewire|none] [--window-manager openbox|xfwm4]
                     [--sink NAME]
        Starts the desktop in DIR (an existing private folder; the logs go there too) and prints,
        as shell assignments, what a client needs: DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER,
        PULSE_CLIENTCONFIG, SESSION_SINK, SESSION_BUS (the session bus address the program is to
        be given, with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), SESSION_HOME (the desktop's private home,
        for the program's settings and state), and the servers' pids XVFB_PID and PULSE_PID (with
        PipeWire also PIPEWIRE_PID and WIREPLUMBER_PID). The servers go on running after it returns.
    desktop.py start-sound --dir DIR
        Starts the sound server again (after it was killed: same socket, same null sink) and
        prints the assignments again, PULSE_PID new.
    desktop.py controls --dir DIR --pid PID
        Waits for the program PID to show its named controls on the accessibility bus (up to 20 s)
        and prints them as bash assignments to the associative array CONTROL: name -> "X Y W H"
        in screen pixels (see accessible_controls.py for the names).
    desktop.py stop --dir DIR
        Stops what start and start-sound started, newest first, each only if it is still the same
        process.
"""

import argparse
import contextlib
import ctypes
import fcntl
import glob
import json
import os
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time

RATE, CHANNELS = 48000, 2
ACCESSIBLE_CONTROLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "accessible_controls.py")


class Failure(Exception):
    pass


_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_us():
    # Runs in each child before exec: if the process that started it is killed outright (a test
    # timeout), the kernel ends the child too, so no server is left behind.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def start_time(pid):
    """The process's start time in clock ticks since boot, or None once it is gone (or a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rpartition(")")[2].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else int(fields[19])


class Desktop:
    """The private servers, each started by its own function, all stopped by close()."""

    # The processes that belong to the sound server (and what talks to it), killed with it.
    SERVER_PROCESSES = ("pulseaudio", "parec", "pacat", "pacat-reference", "dbus-daemon", "pipewire", "wireplumber",
                        "pipewire-pulse", "jackd", "jack_rec")

    def __init__(self, folder, logs, log, sink, tied=True):
        """folder: a private folder of this desktop's own; logs: where the servers' logs go; tied:
        the servers end when the process that started them does."""
        self.tmp = folder
        self.logs = logs
        self.log = log
        self.sink = sink
        self.tied = tied
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.home = os.path.join(folder, "home")
        os.makedirs(self.home, exist_ok=True)
        self.client_conf = os.path.join(folder, "client.conf")
        with open(self.client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.processes = []  # (name, Popen) in start order
        self.display = None
        self.pulse_socket = None
        self.sound = None  # the kind of sound server started last
        self.jack_server = None  # the JACK server's name, once one is started
        self.jack_period = 256   # its period in frames
        self.jack_name_lock = None  # the lock on that name (see take_jack_name)
        self.session_bus = None  # the display's session bus, with the accessibility bus on it

    # -- environment ------------------------------------------------------------------------------

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PULSE_", "QT_", "QUILLORA_", "XDG_", "WAYLAND", "DBUS_SESSION"))
               and k not in ("DISPLAY", "XAUTHORITY", "HOME")}
        env["HOME"] = self.home
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["PULSE_CLIENTCONFIG"] = self.client_conf
        return env

    def x_env(self):
        env = self.base_env()
        env["DISPLAY"] = self.display
        return env

    def accessibility_env(self):
        """What the program needs to show its controls on the accessibility bus."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.session_bus, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def pulse_env(self):
        env = self.base_env()
        env["PULSE_SERVER"] = "unix:" + self.pulse_socket
        return env

    def jack_env(self):
        """A client of the desktop's own JACK server, never anyone else's, and never one it starts
        itself."""
        env = {k: v for k, v in self.base_env().items() if not k.startswith(("JACK_", "ALSA_")) and k != "AUDIODEV"}
        return env | {"JACK_DEFAULT_SERVER": self.jack_server, "JACK_NO_START_SERVER": "1"}

    def logfile(self, name):
        return open(os.path.join(self.logs, name), "w")

    def spawn(self, name, args, **kwargs):
        """Starts a process of this desktop, to be stopped with it."""
        proc = subprocess.Popen(args, preexec_fn=die_with_us if self.tied else None, **kwargs)
        self.processes.append((name, proc))
        return proc

    # -- servers ----------------------------------------------------------------------------------

    def start_xvfb(self):
        read_fd, write_fd = os.pipe()
        proc = self.spawn(
            "Xvfb",
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=self.logfile("xvfb.log"),
            env=self.base_env())
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or proc.poll() is not None:
                raise Failure("Xvfb did not start (see xvfb.log)")
            ready, _, _ = select.select([read_fd], [], [], remaining)
            if ready:
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise Failure("Xvfb closed its display pipe without a display number")
                number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        self.log(f"Xvfb on display {self.display}")
        self.start_accessibility_bus()

    def start_accessibility_bus(self):
        """A session bus for the display with the accessibility bus launcher on it, as a desktop
        session has: the program's toolkit asks it for the accessibility bus and registers there.
        The launcher starts that bus and its registry itself, and ends them when it ends."""
        self.session_bus = self.start_session_bus("session-bus")
        env = self.x_env() | {"DBUS_SESSION_BUS_ADDRESS": self.session_bus}
        proc = self.spawn("at-spi-bus-launcher", [AT_SPI_BUS_LAUNCHER, "--launch-immediately"], env=env,
                          stdout=subprocess.DEVNULL, stderr=self.logfile("at-spi.log"))
        deadline = time.monotonic() + 15
        while not bus_name_owned(env, "org.a11y.Bus"):
            if proc.poll() is not None:
                raise Failure("the accessibility bus launcher ended at start (see at-spi.log)")
            if time.monotonic() > deadline:
                raise Failure("the accessibility bus did not come up (see at-spi.log)")
            time.sleep(0.05)

    def controls(self, pid, timeout=20.0):
        """The named controls of the program `pid` as its accessibility interface reports them:
        {name: (x, y, width, height)} in screen pixels (see accessible_controls.py). Waits, up to
        `timeout`, for the program to register on the accessibility bus with its window's controls."""
        env = self.x_env() | {"DBUS_SESSION_BUS_ADDRESS": self.session_bus}
        deadline = time.monotonic() + timeout
        while True:
            result = subprocess.run([interpreter_with_atspi(), ACCESSIBLE_CONTROLS, str(pid)], env=env,
                                    capture_output=True, text=True, timeout=timeout)
            if result.returncode == 0:
                found = {name: tuple(extents) for name, extents in json.loads(result.stdout).items()}
                if "Play" in found:  # the main window is there, not only the splash
                    return found
            elif result.returncode != 3:
                raise Failure(f"the accessibility query failed: {result.stderr.strip()}")
            if time.monotonic() > deadline:
                raise Failure(f"the program (pid {pid}) showed no main window on the accessibility bus "
                              f"within {timeout:.0f} s")
            time.sleep(0.1)

    def focused(self, pid):
        """The control of the program `pid` that has the keyboard focus, as its accessibility
        interface reports it ({"role", "name", "editable", "window"}; see accessible_controls.py),
        or None: none has it, or the program is not on the accessibility bus (yet)."""
        env = self.x_env() | {"DBUS_SESSION_BUS_ADDRESS": self.session_bus}
        result = subprocess.run([interpreter_with_atspi(), ACCESSIBLE_CONTROLS, "--focused", str(pid)], env=env,
                                capture_output=True, text=True, timeout=20)
        return json.loads(result.stdout) if result.returncode == 0 else None

    def start_session_bus(self, name="dbus-daemon"):
        """A private session bus, stopped with the desktop; returns its address. `name`: what the
        desktop calls the process (a sound server's bus, "dbus-daemon", is killed with the server)."""
        proc = self.spawn(name, ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                          env=self.base_env(), stdout=subprocess.PIPE, stderr=self.logfile("dbus.log"), text=True)
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        address = proc.stdout.readline().strip() if ready else ""
        if not address:
            raise Failure("the private session bus did not start (see dbus.log)")
        return address

    def start_window_manager(self, wm):
        env = self.x_env()
        if wm == "openbox":
            command = ["openbox", "--sm-disable"]
        else:
            command = ["xfwm4", "--compositor=off", "--sm-client-disable"]
            # Its settings service is started on our own bus, and no accessibility bus is started.
            env |= {"DBUS_SESSION_BUS_ADDRESS": self.start_session_bus(), "NO_AT_BRIDGE": "1", "GTK_A11Y": "none"}
        proc = self.spawn(wm, command, env=env, stdout=subprocess.DEVNULL, stderr=self.logfile(wm + ".log"))
        deadline = time.monotonic() + 15
        while True:
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.x_env(),
                                 capture_output=True, text=True).stdout
            if "window id" in out and proc.poll() is None:
                break
            if time.monotonic() > deadline:
                raise Failure(f"{wm} did not start (see {wm}.log)")
            time.sleep(0.05)
        self.wait_for_managed_probe(wm)
        self.log(f"{wm} is managing {self.display}")

    def client_list(self):
        """The windows the window manager manages, as it lists them on the root window."""
        out = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], env=self.x_env(), capture_output=True,
                             text=True).stdout
        return re.findall(r"0x[0-9a-f]+", out.partition("#")[2])

    def wait_for_managed_probe(self, wm):
        """A window manager names itself on the root window a moment before it takes the windows
        mapped: one mapped in between was seen left unmapped. Until a probe window shows in its
        list of managed windows (a probe mapped too soon is made again), and is gone from it."""
        deadline = time.monotonic() + 30
        while True:
            probe = subprocess.Popen(["xmessage", "-name", "quillora-wm-probe", "probe"], env=self.x_env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                again = time.monotonic() + 1
                while not self.client_list() and time.monotonic() < min(again, deadline):
                    time.sleep(0.05)
                managed = bool(self.client_list())
            finally:
                probe.kill()
                probe.wait()
            if managed:
                break
            self.log(f"{wm} left its probe window unmapped; mapping another")
            if time.monotonic() > deadline:
                raise Failure(f"{wm} manages no window mapped on its display (see {wm}.log)")
        while self.client_list():
            if time.monotonic() > deadline:
                raise Failure(f"{wm} still lists its probe window after it ended")
            time.sleep(0.05)

    def start_sound_server(self, kind, staged=False):
        """The sound server of that kind: "pulseaudio" or "pipewire" with a null sink, or "jack".
        `staged`: a PulseAudio server listens at first where only clients given pulse_env() find
        it, until publish_sound_server() moves its socket where everyone else looks."""
        if kind != "jack":
            self.pulse_socket = os.path.join(self.runtime, "pulse-staged" if staged else "pulse", "native")
            os.makedirs(os.path.dirname(self.pulse_socket), exist_ok=True)
        {"pulseaudio": self.start_pulseaudio, "pipewire": self.start_pipewire, "jack": self.start_jack}[kind]()
        self.sound = kind

    def publish_sound_server(self):
        """A staged server's socket goes where clients of the desktop's own look (see
        start_sound_server): they reach the server from now on."""
        public = os.path.join(self.runtime, "pulse", "native")
        if self.pulse_socket and self.pulse_socket != public:
            os.makedirs(os.path.dirname(public), exist_ok=True)
            os.replace(self.pulse_socket, public)
            self.pulse_socket = public

    def wait_for_pulse_server(self, what, proc=None):
        deadline = time.monotonic() + 15
        while True:
            if proc is not None and proc.poll() is not None:
                raise Failure(f"{what} ended at start (see its log)")
            if os.path.exists(self.pulse_socket):
                info = subprocess.run(["pactl", "info"], env=self.pulse_env(), capture_output=True, text=True)
                if info.returncode == 0:
                    return
            if time.monotonic() > deadline:
                raise Failure(f"{what} did not come up (see its log)")
            time.sleep(0.05)

    def start_pulseaudio(self):
        proc = self.spawn(
            "pulseaudio",
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "--log-target=stderr",
             f"--load=module-null-sink sink_name={self.sink} rate={RATE}",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={self.pulse_socket}"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.logs, "pulseaudio.log"), "a"),
            env=self.base_env())
        self.wait_for_pulse_server("pulseaudio", proc)
        self.log(f"PulseAudio with null sink {self.sink} on {self.pulse_socket}")

    def start_pipewire(self):
        """PipeWire with its session manager and its PulseAudio server, on a private session bus
        (the session manager needs one), and a null sink made the default."""
        env = self.base_env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.start_session_bus()
        # Each waits for the one before: PipeWire's socket, then the session manager's "default"
        # metadata (where the default sink is set below).
        def socket_up():
            return os.path.exists(os.path.join(self.runtime, "pipewire-0"))

        def session_manager_up():
            out = subprocess.run(["pw-metadata", "-n", "default"], env=env, capture_output=True, text=True,
                                 timeout=10).stdout
            return 'Found "default" metadata' in out

        for name, ready in (("pipewire", socket_up), ("wireplumber", session_manager_up), ("pipewire-pulse", None)):
            if name == "pipewire-pulse":
                env = env | {"PULSE_RUNTIME_PATH": os.path.dirname(self.pulse_socket)}
            proc = self.spawn(name, [name], stdout=subprocess.DEVNULL, stderr=self.logfile(name + ".log"), env=env)
            deadline = time.monotonic() + 15
            while ready and not ready():
                if proc.poll() is not None:
                    raise Failure(f"{name} ended at start (see {name}.log)")
                if time.monotonic() > deadline:
                    raise Failure(f"{name} did not come up (see {name}.log)")
                time.sleep(0.05)
        self.wait_for_pulse_server("pipewire-pulse")
        subprocess.run(["pactl", "load-module", "module-null-sink", f"sink_name={self.sink}", f"rate={RATE}"],
                       env=self.pulse_env(), capture_output=True, check=True)
        deadline = time.monotonic() + 15
        while self.sink not in subprocess.run(["pactl", "list", "short", "sinks"], env=self.pulse_env(),
                                              capture_output=True, text=True).stdout:
            if time.monotonic() > deadline:
                raise Failure("PipeWire's null sink did not show")
            time.sleep(0.1)
        subprocess.run(["pactl", "set-default-sink", self.sink], env=self.pulse_env(), check=True)
        self.log(f"PipeWire with its PulseAudio server and null sink {self.sink} on {self.pulse_socket}")

    def start_jack(self):
        """jackd with its dummy driver (no sound card: it keeps the period's time itself) under a
        name of its own, its monitor ports carrying what reaches its playback ports."""
        self.jack_server = self.jack_server or self.take_jack_name()
        period = self.jack_period
        proc = self.spawn("jackd", ["jackd", "-n", self.jack_server, "-d", "dummy", "-r", str(RATE), "-p", str(period),
                                    "-w", str(round(1e6 * period / RATE)), "-C", "0", "-P", str(CHANNELS), "-m"],
                          stdout=subprocess.DEVNULL, stderr=self.logfile("jackd.log"), env=self.jack_env())
        deadline = time.monotonic() + 15
        while subprocess.run(["jack_wait", "-c"], env=self.jack_env(), capture_output=True,
                             text=True).stdout.strip() != "running":
            if proc.poll() is not None:
                raise Failure("jackd ended at start (see jackd.log)")
            if time.monotonic() > deadline:
                raise Failure("jackd did not come up (see jackd.log)")
            time.sleep(0.05)
        self.log(f"JACK server {self.jack_server}: dummy driver, {period} frames at {RATE} Hz")

    JACK_NAMES = 4  # the names desktops take in turn; JACK's registry holds eight servers

    def take_jack_name(self):
        """A JACK server name that no other desktop holds, from a small fixed set. JACK keeps a
        server's entry in its registry in /dev/shm when the server is killed, and frees it only for
        a server of the same name: names of their own would fill the registry's eight places over a
        few killed servers, after which no JACK server starts until the machine restarts. A lock
        file says which desktop holds a name while it lives; a name's earlier leftovers go at once."""
        for k in range(self.JACK_NAMES):
            name = f"quillora-e2e-{k}"
            try:
                lock = os.open(os.path.join(tempfile.gettempdir(), f"{name}.lock"),
                               os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            except OSError:  # another user's, or not a file
                continue
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                os.close(lock)
                continue
            self.jack_name_lock = lock  # held until close()
            self.jack_server = name
            self.remove_jack_leftovers()
            return name
        raise Failure(f"all {self.JACK_NAMES} JACK server names are held by other desktops")

    def remove_jack_leftovers(self):
        """A JACK server or client that is killed leaves its sockets and semaphores in /dev/shm,
        named after the server: this desktop holds its server's name (see take_jack_name), so they
        all go."""
        if self.jack_server:
            server = glob.escape(self.jack_server)
            for path in glob.glob(f"/dev/shm/jack_{server}_*") + glob.glob(f"/dev/shm/jack_sem.*_{server}_*"):
                with contextlib.suppress(OSError):
                    os.remove(path)

    def stop_sound_server(self):
        """Kills the sound server outright, as a crash would, with everything that talks to it."""
        for name, proc in self.processes:
            if name in self.SERVER_PROCESSES and proc.poll() is None:
                proc.kill()
                proc.wait()
        self.processes = [(n, p) for n, p in self.processes if n not in self.SERVER_PROCESSES]

    def close(self):
        # Stop what this desktop started, newest first, each by its own process handle.
        for name, proc in reversed(self.processes):
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT if name == "parec" else signal.SIGTERM)
                try:
                    proc.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    self.log(f"{name} (pid {proc.pid}) did not stop on its signal; killing it")
                    proc.kill()
                    proc.wait()
        self.processes = []
        self.remove_jack_leftovers()
        if self.jack_name_lock is not None:
            os.close(self.jack_name_lock)  # the name is free for the next desktop
            self.jack_name_lock = None

    # -- the command line's state: what runs on after the command has returned --------------------

    STATE = "desktop.json"

    def save(self, started):
        """Records the processes (with their start times, to know them again) and the environment."""
        state = {"sink": self.sink, "display": self.display, "pulse_socket": self.pulse_socket,
                 "sound": self.sound, "session_bus": self.session_bus, "processes": started}
        with open(os.path.join(self.tmp, self.STATE + ".new"), "w") as f:
            json.dump(state, f)
        os.replace(os.path.join(self.tmp, self.STATE + ".new"), os.path.join(self.tmp, self.STATE))

    def exports(self, started):
        def pid_of(*names):
            return next((p["pid"] for p in reversed(started) if p["name"] in names), "")
        values = {"DISPLAY": self.display, "XDG_RUNTIME_DIR": self.runtime,
                  "PULSE_CLIENTCONFIG": self.client_conf, "SESSION_SINK": self.sink,
                  "SESSION_BUS": self.session_bus or "", "SESSION_HOME": self.home,
                  "XVFB_PID": pid_of("Xvfb"), "PULSE_PID": pid_of("pulseaudio", "pipewire-pulse"),
                  "PIPEWIRE_PID": pid_of("pipewire"), "WIREPLUMBER_PID": pid_of("wireplumber")}
        if self.pulse_socket:
            values["PULSE_SERVER"] = "unix:" + self.pulse_socket
        return "".join(f"export {k}={shlex.quote(str(v))}\n" for k, v in values.items())


AT_SPI_BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"  # Debian's at-spi2-core
_atspi_interpreter = None


def interpreter_with_atspi():
    """A Python that has AT-SPI's GObject bindings: this one, or else the system's own, to which
    Debian's python3-gi and gir1.2-atspi-2.0 belong (this one may be another installation)."""
    global _atspi_interpreter
    if _atspi_interpreter is None:
        probe = "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"
        for candidate in (sys.executable, "/usr/bin/python3"):
            if subprocess.run([candidate, "-c", probe], capture_output=True).returncode == 0:
                _atspi_interpreter = candidate
                break
        else:
            raise Failure("no Python with AT-SPI's bindings (python3-gi, gir1.2-atspi-2.0: scripts/install-deps.sh)")
    return _atspi_interpreter


def bus_name_owned(env, name):
    """True when `name` has an owner on the session bus of `env`."""
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                            env=env, capture_output=True, text=True)
    return result.returncode == 0 and "boolean true" in result.stdout


def recorded(desktop):
    return [{"name": n, "pid": p.pid, "start": start_time(p.pid)} for n, p in desktop.processes]


def still_ours(entry):
    return entry["start"] is not None and start_time(entry["pid"]) == entry["start"]


def wait_gone(entry, timeout):
    deadline = time.monotonic() + timeout
    while still_ours(entry):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def stop_entries(entries, log):
    for entry in reversed(entries):
        if not still_ours(entry):
            continue
        os.kill(entry["pid"], signal.SIGTERM)
        if not wait_gone(entry, 2):
            log(f"{entry['name']} (pid {entry['pid']}) did not stop on its signal; killing it")
            os.kill(entry["pid"], signal.SIGKILL)
            wait_gone(entry, 2)


def load(folder, log):
    with open(os.path.join(folder, Desktop.STATE)) as f:
        state = json.load(f)
    desktop = Desktop(folder, folder, log, state["sink"], tied=False)
    desktop.display, desktop.pulse_socket, desktop.sound = state["display"], state["pulse_socket"], state["sound"]
    desktop.session_bus = state.get("session_bus")
    return desktop, state["processes"]


def command_line():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("command", choices=("start", "start-sound", "controls", "stop"))
    parser.add_argument("--dir", required=True, help="the desktop's private folder")
    parser.add_argument("--sound", choices=("pulseaudio", "pipewire", "none"), default="pulseaudio")
    parser.add_argument("--window-manager", choices=("openbox", "xfwm4"))
    parser.add_argument("--sink", default="quillora_session")
    parser.add_argument("--pid", type=int, help="controls: the program's process id")
    args = parser.parse_args()

    def log(message):
        print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)

    folder = os.path.abspath(args.dir)
    if args.command == "controls":
        try:
            found = load(folder, log)[0].controls(args.pid)
        except (Failure, OSError, subprocess.SubprocessError) as failure:
            log(f"no controls: {failure}")
            return 1
        sys.stdout.write("".join(f"CONTROL[{shlex.quote(name)}]={shlex.quote(' '.join(map(str, extents)))}\n"
                                 for name, extents in sorted(found.items())))
        return 0
    if args.command == "stop":
        if os.path.exists(os.path.join(folder, Desktop.STATE)):
            stop_entries(load(folder, log)[1], log)
        return 0
    if args.command == "start":
        desktop, earlier = Desktop(folder, folder, log, args.sink, tied=False), []
    else:
        desktop, earlier = load(folder, log)
        # The killed server must be gone before a new one takes its socket.
        for entry in earlier:
            if entry["name"] in Desktop.SERVER_PROCESSES and not wait_gone(entry, 5):
                log(f"the sound server (pid {entry['pid']}) is still running")
                return 1
        earlier = [e for e in earlier if e["name"] not in Desktop.SERVER_PROCESSES]
    try:
        if args.command == "start":
            desktop.start_xvfb()
            if args.window_manager:
                desktop.start_window_manager(args.window_manager)
            if args.sound != "none":
                desktop.start_sound_server(args.sound)
        else:
            desktop.start_sound_server(desktop.sound or "pulseaudio")
    except (Failure, OSError, subprocess.CalledProcessError) as failure:
        log(f"the desktop did not start: {failure}")
        stop_entries(earlier + recorded(desktop), log)
        return 1
    started = earlier + recorded(desktop)
    desktop.save(started)
    sys.stdout.write(desktop.exports(started))
    return 0


if __name__ == "__main__":
    sys.exit(command_line())
