"""A PulseAudio server of the test's own, for the window's dictation tests.

    with PulseServer() as pulse:                 # null sink, sine source as the default source
        app = harness.App(env=pulse.client_env())
        pulse.add_quiet_source("quiet", amplitude=200)   # fed in real time by a thread
        pulse.set_default_source("quiet")
        pulse.stop()                              # the server goes away: no microphone

Everything lives in a private folder: the runtime folder, the socket, the client settings (no
autospawn), so tests running at once never share a server. Root is fine: the server warns.
"""

import math
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
from pathlib import Path

SINE_DESCRIPTION = "Sine source at 440 Hz"


class PulseServer:
    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="meldo-pulse-"))
        self.socket = self.dir / "native"
        self.process = None
        self.feeders = []

    def client_env(self):
        (self.dir / "client.conf").write_text("autospawn = no\n")
        return {"PULSE_SERVER": f"unix:{self.socket}",
                "PULSE_CLIENTCONFIG": str(self.dir / "client.conf"),
                "PULSE_COOKIE": str(self.dir / "cookie")}

    def __enter__(self):
        home = self.dir / "home"
        runtime = self.dir / "runtime"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        (self.dir / "server.pa").write_text(
            f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.socket}\n"
            "load-module module-null-sink sink_name=silence\n"
            "load-module module-sine-source source_name=sine frequency=440 rate=48000\n"
            "set-default-source sine\n")
        env = dict(os.environ, HOME=str(home), XDG_RUNTIME_DIR=str(runtime),
                   XDG_CONFIG_HOME=str(home))
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--system=no", "--realtime=no", "--high-priority=no", "--log-level=error",
             f"--log-target=file:{self.dir / 'server.log'}", "-F", str(self.dir / "server.pa")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while "Default Source: sine" not in self.pactl("info"):
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("pulseaudio did not come up")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def pactl(self, *args):
        env = dict(os.environ, **self.client_env())
        run = subprocess.run(["pactl", *args], env=env, capture_output=True, text=True)
        return run.stdout if run.returncode == 0 else ""

    def set_default_source(self, name):
        self.pactl("set-default-source", name)

    def add_quiet_source(self, name, amplitude, rate=16000):
        """A mono pipe source fed with a 440 Hz tone of the amplitude, 10 ms every 10 ms."""
        fifo = self.dir / f"{name}.fifo"
        self.pactl("load-module", "module-pipe-source", f"source_name={name}", f"file={fifo}",
                   "format=s16le", f"rate={rate}", "channels=1")
        stop = threading.Event()

        def feed():
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            frame = 0
            step = rate // 100
            next_tick = time.monotonic()
            while not stop.is_set():
                block = struct.pack(f"<{step}h", *(
                    int(amplitude * math.sin(2 * math.pi * 440 * (frame + i) / rate))
                    for i in range(step)))
                frame += step
                try:
                    os.write(fd, block)
                except OSError:  # a full pipe drops the block, as a microphone nobody hears
                    pass
                next_tick += 0.01
                time.sleep(max(0, next_tick - time.monotonic()))
            os.close(fd)

        thread = threading.Thread(target=feed, daemon=True)
        thread.start()
        self.feeders.append((stop, thread))

    def stop(self):
        for stop, thread in self.feeders:
            stop.set()
            thread.join()
        self.feeders = []
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
