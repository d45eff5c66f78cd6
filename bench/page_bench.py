"""Figures of the page, printed, never asserted (run by build/meldo-bench, or by hand):

  - start-up: from the start of the page's navigation to the end of its start-up, when the
    answers of settings_get, about_info and runtime_info have all been handled (the script's
    'meldo-ready' mark), in the real window, over several reloads; goal: under 300 ms;
  - of that, how much is the web view's own: until the page's document has arrived through the
    app:// scheme, and from then to the end of start-up (parsing, style, script, the three
    answers).
"""

import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import harness  # noqa: E402

RELOADS = 20

MEASURE = """
    const done = arguments[arguments.length - 1];
    (function poll() {
      const ready = performance.getEntriesByName('meldo-ready')[0];
      if (!ready) return setTimeout(poll, 10);
      const nav = performance.getEntriesByType('navigation')[0];
      done({ ready: ready.startTime, arrived: nav ? nav.responseEnd : 0 });
    })();
"""


def main():
    figures = []
    with harness.App() as app:
        for _ in range(RELOADS + 1):
            app.js("location.reload()")
            app.wait_for(lambda: app.js("return document.readyState") == "complete", 20)
            figures.append(app.js_async(MEASURE))
    figures = figures[1:]  # the first reload still warms the caches
    ready = statistics.median(f["ready"] for f in figures)
    arrived = statistics.median(f["arrived"] for f in figures)
    own = statistics.median(f["ready"] - f["arrived"] for f in figures)
    print(f"page start-up, navigation to all three start-up answers handled: {ready:.0f} ms "
          f"(median of {len(figures)} reloads, worst {max(f['ready'] for f in figures):.0f} ms; "
          f"goal < 300 ms)")
    print(f"  of which the document's arrival through app://: {arrived:.0f} ms; from its "
          f"arrival to the end of start-up (parse, style, script, answers): {own:.0f} ms")


if __name__ == "__main__":
    main()
