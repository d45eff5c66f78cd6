"""Figures of the window, printed, never asserted (run by build/meldo-bench, or by hand):

  - start: from asking the driver for a session (which starts the program) to the page's first
    answered command, against a bare WebKitGTK window of our own (build/bare-window) loading
    the same page from disk, alternating, in one run; goal: within 1.2 x the bare window;
  - the round trip of one settings_get through the bridge, as the page sees it; goal: < 2 ms.
"""

import statistics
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


if __name__ == "__main__":
    main()
