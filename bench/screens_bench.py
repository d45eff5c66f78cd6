"""Figures of the transcription and history screens in the real window, printed, never
asserted (run by build/meldo-bench, or by hand):

  - the result view of a 20,000-phrase transcript (a ten-hour recording): from the call that
    draws it to the first frame that shows it (goal: under 500 ms), and until every row is in
    the list (built in slices between frames);
  - a key pressed in a phrase of that transcript (sent by WebKitWebDriver): from the page's
    key handler to the next frame (goal: under 16 ms);
  - the history screen over 300 archived jobs of 2,000 phrases each: from the click on its
    button to the list on screen, and from a search to its hits on screen (goal: under 150 ms
    each).
"""

import json
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402

PHRASES = 20000
KEYS = 40
ARCHIVE_JOBS = 300
ARCHIVE_PHRASES = 2000
WORDS = ["поставка", "склад", "договор", "оплата", "неделя", "клиент", "отчёт", "встреча",
         "бюджет", "срок", "задача", "проект", "звонок", "письмо", "счёт", "цена"]

SETTLE = """
    const done = arguments[arguments.length - 1];
    (function wait() {
      if (!performance.getEntriesByName('meldo-ready')[0]) return setTimeout(wait, 20);
      let frames = 0;
      (function frame() { if (++frames < 30) requestAnimationFrame(frame); else done(true); })();
    })();
"""

# Draws the result view of a new job holding the transcript, as a finished job is drawn.
SHOW_TRANSCRIPT = """
    const done = arguments[arguments.length - 1];
    const words = arguments[0];
    if (!window.benchSegments) {
      benchSegments = [];
      for (let i = 0; i < arguments[1]; i++) {
        const text = [0, 1, 2, 3, 4, 5, 6].map((k) => words[(i * 7 + k * 3) % words.length]).join(' ');
        benchSegments.push({ start: i * 1.8, end: i * 1.8 + 1.6, text,
                             speaker: 1 + (Math.floor(i / 4) % 3), speaker_name: null });
      }
    }
    const id = 'bench' + jobs.length;
    jobs.push({ id, path: '/bench/long.wav', name: 'long.wav', status: 'done', pct: 100,
                duration: 36000, elapsed: 1800, segments: benchSegments.map((s) => ({ ...s })),
                outputs: ['/bench/long — расшифровка.docx'] });
    const start = performance.now();
    selectedId = id;
    renderQueue();
    renderResult();
    requestAnimationFrame(() => setTimeout(() => {
      const shown = performance.now() - start;
      (function wait() {
        if (rowsBuilt < benchSegments.length) return setTimeout(wait, 20);
        done({ shown, all: performance.now() - start });
      })();
    }, 0));
"""

# Each key's time from its event to the frame after the input it makes.
WATCH_KEYS = """
    window.keyFrames = [];
    $('resultText').addEventListener('keydown', (event) => {
      const pressed = event.timeStamp;
      const handled = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        const now = performance.now();
        keyFrames.push([now - pressed, now - handled]);
      }, 0));
    });
"""



OPEN_HISTORY = """
    const done = arguments[arguments.length - 1];
    const list = $('historyList');
    const start = performance.now();
    new MutationObserver((changes, observer) => {
      if (!list.querySelector('.history-item')) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => done({ shown: performance.now() - start,
                                                          cards: list.children.length }), 0));
    }).observe(list, { childList: true });
    $('navHistory').click();
"""

# A search's hits (or its empty list) drawn: the hint line changes with every answer.
SEARCH = """
    const done = arguments[arguments.length - 1];
    const list = $('historyList');
    $('historyQuery').value = arguments[0];
    const start = performance.now();
    new MutationObserver((changes, observer) => {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => done({ shown: performance.now() - start,
                                                          hits: list.children.length }), 0));
    }).observe($('historyHint'), { childList: true, characterData: true, subtree: true });
    $('historySearchBtn').click();
"""


def write_archive(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for job in range(ARCHIVE_JOBS):
        at = 1760000000 + job * 3600
        segments = [{"start": i * 1.8, "end": i * 1.8 + 1.6,
                     "text": " ".join(WORDS[(i * 5 + k * 3 + job) % len(WORDS)] for k in range(8)),
                     "speaker": 1 + i % 2, "speaker_name": None} for i in range(ARCHIVE_PHRASES)]
        entry = {"id": f"{at}-{ARCHIVE_PHRASES}", "name": f"запись {job}.wav",
                 "path": f"/records/запись {job}.wav", "at": at, "duration": 3600.0,
                 "elapsed": 200.0, "outputs": [], "segments": segments}
        (folder / f"{entry['id']}.json").write_text(json.dumps(entry, ensure_ascii=False))


def main():
    with harness.App() as app:
        app.js_async(SETTLE, timeout=60)
        runs = [app.js_async(SHOW_TRANSCRIPT, WORDS, PHRASES, timeout=180) for _ in range(3)]
        print(f"result view, {PHRASES} phrases: first frame "
              f"{statistics.median(r['shown'] for r in runs):.0f} ms (median of {len(runs)}; "
              f"goal < 500 ms); every row in the list after "
              f"{statistics.median(r['all'] for r in runs):.0f} ms, built between frames")

        app.js(WATCH_KEYS)
        row = app.find("#resultText > .seg:nth-child(3) .seg-text")
        app.js_async("""
            const done = arguments[1];
            arguments[0].closest('.seg').scrollIntoView({ block: 'center' });
            requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));
        """, {"element-6066-11e4-a52e-4f735466cecf": row})
        app.click(row)
        for n in range(KEYS):
            app.send_keys(row, " " if n % 8 == 7 else "ж")
        app.wait_for(lambda: app.js("return keyFrames.length") >= KEYS, 20,
                     message="every key's frame")
        frames = app.js("return keyFrames")
        typed = app.js("return benchSegments.length && jobs[jobs.length - 1].segments[2].text")
        from_press = [f[0] for f in frames]
        from_handler = [f[1] for f in frames]
        print(f"key press in a phrase to the next frame, from the page's key handler: median "
              f"{statistics.median(from_handler):.1f} ms, worst {max(from_handler):.1f} ms over "
              f"{len(frames)} keys (goal < 16 ms)")
        print(f"  from the key event's own time stamp (includes the driver's work on each key): "
              f"median {statistics.median(from_press):.1f} ms")
        print(f"  the phrase now ends: {typed[-20:]!r}")

        write_archive(app.home / "config" / "Tovrin" / "meldo" / "history")
        opened = [app.js_async(OPEN_HISTORY, timeout=60) for _ in range(5)]
        print(f"history, {ARCHIVE_JOBS} jobs of {ARCHIVE_PHRASES} phrases: list on screen in "
              f"{statistics.median(o['shown'] for o in opened):.0f} ms "
              f"(median of {len(opened)}, {opened[0]['cards']} cards; goal < 150 ms)")
        for query in ("склад договор", "поставка", "нетакогослова"):
            runs = [app.js_async(SEARCH, query, timeout=60) for _ in range(5)]
            print(f"  search {query!r}: hits on screen in "
                  f"{statistics.median(r['shown'] for r in runs):.0f} ms "
                  f"({runs[0]['hits']} cards; goal < 150 ms)")


if __name__ == "__main__":
    main()
