"""Figures of the transcription and history screens in the real window, printed, never
asserted (run by build/meldo-bench, or by hand):

  - the result view of transcripts of 60, 2,000, 5,000 and 20,000 phrases (20,000 is a
    ten-hour recording), each drawn after a short one so that no long list is torn down first:
    from the call that draws it to its first frame (goal: under 300 ms) and until its last
    phrase is on screen, scrolled to (goal: within 1 s of the first frame); the first frame of
    a 20,000-phrase transcript drawn over another one is printed apart;
  - editing: the layout forced right after one character is added to a phrase (goal: under
    2 ms), and a key pressed in a phrase (sent by WebKitWebDriver) from the page's key handler
    to the next frame (goal: within 1.5 x the figure at 60 rows, the window's frame floor);
  - leaving the transcription screen for the settings and coming back to it: from the click
    to the next frame (goal for coming back: under 100 ms);
  - the history screen over 300 archived jobs of 2,000 phrases each, with the transcription
    screen empty and with a 20,000-phrase transcript open: from the click on its button to the
    first cards on screen (goal: under 150 ms), the page's part of that (from history_list's
    answer to the frame) and the round trip of history_list alone; searches and their hits on
    screen.
"""

import json
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402

SIZES = [60, 2000, 5000, 20000]
LONG = 20000
KEYS = 40
EDITS = 10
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

# Draws the result view of a new finished job of n phrases, as a finished job is drawn, and
# waits until every row is in the list.
SHOW_TRANSCRIPT = """
    const done = arguments[arguments.length - 1];
    const words = arguments[0], n = arguments[1];
    const segments = [];
    for (let i = 0; i < n; i++) {
      const text = [0, 1, 2, 3, 4, 5, 6].map((k) => words[(i * 7 + k * 3) % words.length]).join(' ');
      segments.push({ start: i * 1.8, end: i * 1.8 + 1.6, text,
                      speaker: 1 + (Math.floor(i / 4) % 3), speaker_name: null });
    }
    const id = 'bench' + jobs.length;
    jobs.push({ id, path: '/bench/long.wav', name: 'long.wav', status: 'done', pct: 100,
                duration: n * 1.8, elapsed: 1800, segments,
                outputs: ['/bench/long — расшифровка.docx'] });
    const list = $('resultText');
    const start = performance.now();
    selectedId = id;
    renderQueue();
    renderResult();
    requestAnimationFrame(() => setTimeout(() => {
      const shown = performance.now() - start;
      // Scrolled to the end, the list shows its last phrase's row.
      (function wait() {
        list.scrollTop = list.scrollHeight;
        requestAnimationFrame(() => setTimeout(() => {
          const last = [...list.querySelectorAll('.seg')].find((row) => row.index === n - 1);
          const box = last && last.getBoundingClientRect(), view = list.getBoundingClientRect();
          if (!last || box.bottom > view.bottom + 1 || box.top < view.top - 1) return setTimeout(wait, 20);
          const all = performance.now() - start;
          const rows = list.querySelectorAll('.seg').length;
          list.scrollTop = 0;
          requestAnimationFrame(() => requestAnimationFrame(() => done({ shown, all, rows })));
        }, 0));
      })();
    }, 0));
"""

# The layout forced right after a character is added to (or taken from) the third phrase, in
# rounds of ten edits: the page's clock counts whole milliseconds.
RELAYOUT = """
    const list = $('resultText');
    const text = list.querySelectorAll('.seg-text')[2].firstChild;
    const times = [];
    for (let round = 0; round < arguments[0]; round++) {
      const start = performance.now();
      for (let i = 0; i < 10; i++) {
        text.data = i % 2 ? text.data.slice(0, -1) : text.data + 'ж';
        void list.scrollHeight;
      }
      times.push((performance.now() - start) / 10);
    }
    return times;
"""

# Each key's time from the page's key handler to the frame after the input it makes.
WATCH_KEYS = """
    window.keyFrames = [];
    if (window.keyWatch) return;
    window.keyWatch = true;
    $('resultText').addEventListener('keydown', () => {
      const handled = performance.now();
      requestAnimationFrame(() => setTimeout(() => keyFrames.push(performance.now() - handled), 0));
    });
"""

SCROLL_TO = """
    const done = arguments[1];
    arguments[0].closest('.seg').scrollIntoView({ block: 'center' });
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));
"""

# A click on a navigation button to the next frame.
CLICK_TO_FRAME = """
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    $(arguments[0]).click();
    requestAnimationFrame(() => setTimeout(() => {
      const took = performance.now() - start;
      requestAnimationFrame(() => requestAnimationFrame(() => done(took)));
    }, 0));
"""

# The click on the history button to the frame after its first cards; the hint line is
# written when history_list has answered.
OPEN_HISTORY = """
    const done = arguments[arguments.length - 1];
    const list = $('historyList');
    let answered = 0;
    new MutationObserver((changes, observer) => {
      observer.disconnect();
      answered = performance.now() - start;
    }).observe($('historyHint'), { childList: true, characterData: true, subtree: true });
    new MutationObserver((changes, observer) => {
      if (!list.querySelector('.history-item')) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => {
        const shown = performance.now() - start;
        const cards = list.querySelectorAll('.history-item').length;
        $('historyBack').click();
        requestAnimationFrame(() => requestAnimationFrame(() => done({ shown, answered, cards })));
      }, 0));
    }).observe(list, { childList: true });
    const start = performance.now();
    $('navHistory').click();
"""

LIST_ROUND_TRIP = """
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    window.meldo.invoke('history_list').then((items) => done({ took: performance.now() - start,
                                                               items: items.length }));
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


def median(values):
    return statistics.median(values)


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


def history_figures(app, what):
    opened = [app.js_async(OPEN_HISTORY, timeout=60) for _ in range(5)]
    native = [app.js_async(LIST_ROUND_TRIP, timeout=60) for _ in range(5)]
    shown = median(o["shown"] for o in opened)
    page = median(o["shown"] - o["answered"] for o in opened)
    listed = median(n["took"] for n in native)
    print(f"history, {ARCHIVE_JOBS} jobs of {ARCHIVE_PHRASES} phrases, {what}: first cards on "
          f"screen {shown:.0f} ms after the click (median of {len(opened)}, "
          f"{opened[0]['cards']} cards then; goal < 150 ms); the page's part, from the answer to "
          f"the frame, {page:.0f} ms; history_list alone {listed:.0f} ms")


def editing_figures(app, n):
    relayout = app.js(RELAYOUT, EDITS)
    app.js(WATCH_KEYS)
    row = app.find("#resultText .seg:nth-child(3) .seg-text")
    app.js_async(SCROLL_TO, {"element-6066-11e4-a52e-4f735466cecf": row})
    app.click(row)
    for k in range(KEYS):
        app.send_keys(row, " " if k % 8 == 7 else "ж")
    app.wait_for(lambda: app.js("return keyFrames.length") >= KEYS, 30,
                 message="every key's frame")
    keys = app.js("return keyFrames")
    typed = app.js("return jobs[jobs.length - 1].segments[2].text")
    app.js("document.activeElement.blur()")
    return {"relayout": median(relayout), "relayout_worst": max(relayout),
            "key": median(keys), "key_worst": max(keys), "typed": typed[-12:]}


def main():
    with harness.App() as app:
        app.js_async(SETTLE, timeout=60)
        write_archive(app.home / "config" / "Tovrin" / "meldo" / "history")
        history_figures(app, "transcription screen empty")

        edits = {}
        for n in SIZES:
            if n != SIZES[0]:
                app.js_async(SHOW_TRANSCRIPT, WORDS, SIZES[0], timeout=60)
            drawn = app.js_async(SHOW_TRANSCRIPT, WORDS, n, timeout=300)
            print(f"result view, {n} phrases: first frame {drawn['shown']:.0f} ms (goal < 300 ms); "
                  f"the last phrase on screen, scrolled to, after {drawn['all']:.0f} ms (goal: "
                  f"within 1 s of the first frame; {drawn['rows']} rows in the page then)")
            edits[n] = editing_figures(app, n)
            leave = [app.js_async(CLICK_TO_FRAME, "navSettings", timeout=60)]
            back = [app.js_async(CLICK_TO_FRAME, "navTranscribe", timeout=60)]
            for _ in range(2):
                leave.append(app.js_async(CLICK_TO_FRAME, "navSettings", timeout=60))
                back.append(app.js_async(CLICK_TO_FRAME, "navTranscribe", timeout=60))
            print(f"  leaving for the settings {median(leave):.0f} ms, coming back "
                  f"{median(back):.0f} ms, click to the next frame (medians of 3; goal for "
                  f"coming back < 100 ms)")

        floor = edits[SIZES[0]]["key"]
        for n, e in edits.items():
            print(f"editing at {n} phrases: layout forced after one character {e['relayout']:.2f} ms"
                  f" (worst round {e['relayout_worst']:.2f}; median of {EDITS} rounds of 10; goal < 2 ms); key to next "
                  f"frame {e['key']:.1f} ms (worst {e['key_worst']:.1f}; {KEYS} keys), "
                  f"{e['key'] / floor:.2f} x the {SIZES[0]}-row floor (goal <= 1.5); "
                  f"the phrase ends {e['typed']!r}")

        again = app.js_async(SHOW_TRANSCRIPT, WORDS, LONG, timeout=300)
        print(f"result view, {LONG} phrases drawn over another {LONG}: first frame "
              f"{again['shown']:.0f} ms (the old list torn down too), every row after "
              f"{again['all']:.0f} ms")

        history_figures(app, f"a {LONG}-phrase transcript open")
        app.js_async(OPEN_HISTORY, timeout=60)
        app.js("$('navHistory').click()")
        for query in ("склад договор", "поставка", "нетакогослова"):
            runs = [app.js_async(SEARCH, query, timeout=60) for _ in range(5)]
            print(f"  search {query!r}: hits on screen in {median(r['shown'] for r in runs):.0f} ms "
                  f"({runs[0]['hits']} cards; goal < 150 ms)")


if __name__ == "__main__":
    main()
