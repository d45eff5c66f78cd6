"""Figures of reading one long archive entry in the real window, printed, never asserted (run
by build/meldo-bench, or by hand):

  - history_get of an entry of 100,000 phrases (about 55 hours of speech): from the page's call
    to its answer in the page (goal: under 300 ms), and while it runs, the longest wait of a
    second call (about_info) made 20 ms after the first: that wait is how long the window
    cannot answer anything else.
"""

import json
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402
from screens_bench import WORDS  # noqa: E402

PHRASES = 100_000
RUNS = 5

GET = """
    const done = arguments[arguments.length - 1];
    const id = arguments[0];
    const start = performance.now();
    let other = null;
    setTimeout(() => {
      const asked = performance.now();
      meldo.invoke('about_info').then(() => { other = performance.now() - asked; });
    }, 20);
    meldo.invoke('history_get', { id }).then((entry) => {
      const answered = performance.now() - start;
      (function wait() {
        if (other === null) return setTimeout(wait, 5);
        done({ answered, other, phrases: entry.segments.length });
      })();
    }, (error) => done({ error: String(error) }));
"""


def write_entry(folder):
    folder.mkdir(parents=True, exist_ok=True)
    segments = [{"start": i * 1.8, "end": i * 1.8 + 1.6,
                 "text": " ".join(WORDS[(i * 5 + k * 3) % len(WORDS)] for k in range(8)),
                 "speaker": 1 + i % 3, "speaker_name": None} for i in range(PHRASES)]
    entry = {"id": f"1760000000-{PHRASES}", "name": "долгая запись.wav",
             "path": "/records/долгая запись.wav", "at": 1760000000, "duration": PHRASES * 1.8,
             "elapsed": 9000.0, "outputs": [], "segments": segments}
    path = folder / f"{entry['id']}.json"
    path.write_text(json.dumps(entry, ensure_ascii=False))
    return entry["id"], path.stat().st_size


def main():
    with harness.App() as app:
        app.wait_for(lambda: app.js("return document.readyState") == "complete", 30)
        entry_id, size = write_entry(app.home / "config" / "Tovrin" / "meldo" / "history")
        runs = [app.js_async(GET, entry_id, timeout=120) for _ in range(RUNS)]
        failed = [r["error"] for r in runs if "error" in r]
        if failed:
            print(f"history_get failed: {failed[0]}")
            return
        print(f"history_get, {runs[0]['phrases']} phrases ({size / 1e6:.0f} MB file): answer in "
              f"the page after {statistics.median(r['answered'] for r in runs):.0f} ms (median "
              f"of {RUNS}, worst {max(r['answered'] for r in runs):.0f} ms; goal < 300 ms)")
        print(f"  a second call made meanwhile waits "
              f"{statistics.median(r['other'] for r in runs):.0f} ms (median; worst "
              f"{max(r['other'] for r in runs):.0f} ms)")


if __name__ == "__main__":
    main()
