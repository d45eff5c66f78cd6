"""Figures of keeping unsaved work while typing, in the real window with real X keys, printed,
never asserted (run by build/meldo-bench, or by hand):

  - key to frame: from a key's press (the X server's client, build/x-user) to the first frame
    after the page took it, in a phrase of a transcript that has 1, 2,000 or 20,000 unsaved
    corrections, typed at 10 and 25 keys a second; median and slowest of KEYS keys, and how late
    the last key of the burst was;
  - what the record of unsaved work costs the disk per key: the bytes its files took in (the
    journal's growth and each rewrite of the record whole) and the bytes the program sent to
    the storage layer (write_bytes of /proc/<pid>/io, a dirtied page counting whole).
Goals: at 20,000 corrections within 1.2 times the figure at one, and under 64 KiB a key.
"""

import json
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402

SIZES = [1, 2000, 20000]
RATES = [10, 25]
KEYS = 60
WORDS = ["поставка", "склад", "договор", "оплата", "неделя", "клиент", "отчёт", "встреча"]

# A finished job of n phrases, shown, with `corrected` of them corrected (unsaved), as the page
# keeps them; answers once the page has sent them.
SHOW_CORRECTED = """
    const done = arguments[arguments.length - 1];
    const [words, n, corrected] = [arguments[0], arguments[1], arguments[2]];
    const segments = [];
    for (let i = 0; i < n; i++) {
      segments.push({ start: i * 1.8, end: i * 1.8 + 1.6,
                      text: [0, 1, 2, 3].map((k) => words[(i + k) % words.length]).join(' '),
                      speaker: null, speaker_name: null });
    }
    const job = { id: 'bench' + jobs.length, path: '/bench/long.wav', name: 'long.wav',
                  status: 'done', pct: 100, duration: n * 1.8, elapsed: 60, segments,
                  outputs: ['/bench/long — расшифровка.docx'] };
    jobs.push(job);
    selectedId = job.id;
    renderQueue();
    renderResult();
    for (let i = n - corrected; i < n; i++) {
      segments[i].text += ' правка';
      noteChange(job, 'texts', i, segments[i].text);
    }
    requestAnimationFrame(() => requestAnimationFrame(() => done(job.id)));
"""

# Each key's frame: the wall clock time of the first frame after the page took the key.
WATCH_KEYS = """
    window.keyFrames = [];
    if (window.keyWatch) return;
    window.keyWatch = true;
    document.addEventListener('keydown', () => {
      requestAnimationFrame(() => keyFrames.push(performance.timeOrigin + performance.now()));
    }, true);
"""


def record_files(app):
    folder = app.home / "config" / "Tovrin" / "meldo" / "kept"
    return {p.name: p for p in folder.glob("*/*") if p.name in ("record.json", "journal")}


def record_state(app):
    """(generation of the whole record, its size, the journal's size)."""
    files = record_files(app)
    whole = files["record.json"].read_text()
    generation = json.loads(whole)["generation"]
    return generation, len(whole.encode()), files["journal"].stat().st_size


def written_to_storage(pid):
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("write_bytes:"):
            return int(line.split()[1])
    return 0


def settle(app):
    """Waits until the record on disk holds still: every change written."""
    last = None
    for _ in range(200):
        now = record_state(app)
        if now == last:
            return
        last = now
        app.js_async("setTimeout(arguments[0], 500)")


def type_paced(app, rate, keys):
    run = subprocess.run([str(harness.X_USER), "paced", harness.TITLE, str(rate), *keys],
                         env=app.env, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise harness.HarnessError(run.stderr)
    return [float(line) for line in run.stdout.split()]


def measure(app, rate):
    app.js(WATCH_KEYS)
    settle(app)
    pid = app.program_pid()
    generation, whole, journal = record_state(app)
    storage = written_to_storage(pid)
    pressed = type_paced(app, rate, ["a"] * KEYS)
    app.wait_for(lambda: app.js("return keyFrames.length") >= KEYS, message="every key's frame")
    frames = app.js("return keyFrames")
    settle(app)
    new_generation, new_whole, new_journal = record_state(app)
    rewrites = new_generation - generation
    taken = rewrites * new_whole + (new_journal if rewrites else new_journal - journal)
    delays = [frame - press for press, frame in zip(pressed, frames)]
    return {
        "median": statistics.median(delays), "slowest": max(delays), "last": delays[-1],
        "record": taken / KEYS, "storage": (written_to_storage(pid) - storage) / KEYS,
    }


def main():
    figures = {}
    for size in SIZES:
        with harness.App() as app:
            app.js_async(SHOW_CORRECTED, WORDS, max(size, 50), size)
            settle(app)
            app.js_async("""const done = arguments[0];
                const text = document.querySelectorAll('#resultText .seg-text')[2];
                text.scrollIntoView({ block: 'center' });
                requestAnimationFrame(() => requestAnimationFrame(done));""")
            x, y = app.js("""const box = document.querySelectorAll('#resultText .seg-text')[2]
                .getBoundingClientRect(); return [box.right - 4, box.top + box.height / 2];""")
            app.press(x, y)
            app.release()
            app.keys("End")
            for rate in RATES:
                figures[(size, rate)] = measure(app, rate)
    for rate in RATES:
        base = figures[(1, rate)]["median"]
        for size in SIZES:
            f = figures[(size, rate)]
            print(f"key to frame at {rate} keys/s, {size} unsaved corrections: median "
                  f"{f['median']:.0f} ms, slowest {f['slowest']:.0f} ms, key {KEYS} of the burst "
                  f"{f['last']:.0f} ms ({f['median'] / base:.2f} x the figure at one; goal at "
                  f"20,000 within 1.2 x)")
    for size in SIZES:
        f = [figures[(size, rate)] for rate in RATES]
        print(f"bytes a key, {size} unsaved corrections: the record took "
              f"{statistics.mean(x['record'] for x in f):.0f} B, the storage layer "
              f"{statistics.mean(x['storage'] for x in f):.0f} B (goal under 64 KiB)")


if __name__ == "__main__":
    main()
