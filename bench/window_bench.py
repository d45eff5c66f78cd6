"""Figures of the window, printed, never asserted (run by build/meldo-bench, or by hand):

  - start: from asking the driver for a session (which starts the program) to the page's first
    answered command, against a bare WebKitGTK window of our own (build/bare-window) loading
    the same page from disk, alternating, in one run; goal: within 1.2 x the bare window;
  - the round trip of one settings_get through the bridge, as the page sees it; goal: < 2 ms;
  - the program's end after the window's close while a transcription runs (its recogniser
    waiting); goal: within 1 s.
"""

import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402

ROUNDS = 5
CALLS = 300


class BareWindow(harness.App):
    def __init__(self):
        super().__init__()
        self.args = [str(harness.SOURCE_DIR / "ui" / "index.html")]

    def start(self):
        program = harness.PROGRAM
        harness.PROGRAM = harness.BUILD_DIR / "bare-window"
        try:
            super().start()
        finally:
            harness.PROGRAM = program


FIRST_CALL_OURS = """
    const done = arguments[0];
    window.meldo.invoke('settings_get').then(() => done(1), () => done(1));
"""
FIRST_CALL_BARE = "arguments[0](1)"


def time_start(kind):
    app = BareWindow() if kind == "bare" else harness.App()
    started = time.monotonic()
    with app:
        app.js_async(FIRST_CALL_BARE if kind == "bare" else FIRST_CALL_OURS)
        return time.monotonic() - started


def main():
    times = {"ours": [], "bare": []}
    for _ in range(ROUNDS):
        for kind in ("bare", "ours"):
            times[kind].append(time_start(kind))
    ours = statistics.median(times["ours"])
    bare = statistics.median(times["bare"])
    print(f"window start to the first answered command: {ours * 1000:.0f} ms "
          f"(bare WebKitGTK window from disk: {bare * 1000:.0f} ms; ratio {ours / bare:.2f}, "
          f"goal <= 1.2; medians of {ROUNDS})")

    with harness.App() as app:
        answer = app.call("settings_get")
        how = "answered" if answer["ok"] else f"rejected: {answer['error']}"
        per_call = app.js_async("""
            const done = arguments[1];
            (async () => {
                const n = arguments[0];
                for (let i = 0; i < 20; i++) await window.meldo.invoke('settings_get').catch(() => 0);
                const start = performance.now();
                for (let i = 0; i < n; i++) await window.meldo.invoke('settings_get').catch(() => 0);
                done((performance.now() - start) / n);
            })();
        """, CALLS, timeout=120)
        print(f"settings_get round trip through the bridge: {per_call:.3f} ms "
              f"(mean of {CALLS} in a row; goal < 2 ms; the command {how})")


def time_close():
    """Seconds from the window's close to the program's end, a transcription running."""
    with harness.App() as app:
        started, gate = app.work / "started", app.work / "go"
        app.script(harness.ASR_TOOL, harness.recogniser_script(
            f"write-text {started} x\nwait-for {gate}\n"))
        recording = app.work / "запись.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=3", str(recording)], check=True)
        app.js("window.meldo.invoke('transcribe', arguments[0])",
               {"jobId": "j1", "path": str(recording), "denoise": False, "diarize": False,
                "formats": ["txt"]})
        app.wait_for(started.exists, message="the recogniser")
        app.close_window()
        closed = time.monotonic()
        app.wait_for(lambda: app.program_pid() is None, interval=0.01,
                     message="the program to end")
        return time.monotonic() - closed


def close_figure():
    times = [time_close() for _ in range(ROUNDS)]
    print(f"window close to the program's end, a transcription running: "
          f"{statistics.median(times) * 1000:.0f} ms (goal <= 1000 ms; median of {ROUNDS}, "
          f"longest {max(times) * 1000:.0f} ms)")


if __name__ == "__main__":
    main()
    close_figure()
