"""Every screen with a full page at the window's three usual sizes: long Russian file names, a
full archive and a queue that waits, runs and has finished. Nothing is cut without an
ellipsis, no button label wraps, no text runs under a button, the edges line up, and each
screen is photographed (build/gui-screenshots/screens-<screen>-<width>x<height>.png) to be
looked at."""

import unittest

import harness
from page_support import (phrases_script, set_script, tone, transcribe, wait_all_finished,
                          wait_until)

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # a WebDriver element reference
SIZES = [(900, 640), (1180, 800), (1440, 900)]
SCREENS = ["main", "dictation", "tts", "history", "settings"]
PHRASES = [(0.7, 1.5, "Добрый день, начнём с итогов квартала"), (1.6, 2.5, "Поставки выросли"),
           (2.6, 3.5, "По клиентам есть вопросы"), (3.6, 4.4, "Обсудим их отдельно")]
TURNS = "out 0.0 -- 2.3 speaker_00\nout 2.3 -- 3.3 speaker_01\nout 3.3 -- 5.0 speaker_00\n"


def long_name(n):
    """An 80-character file name, numbered so that twenty of them differ."""
    stem = f"Планёрка {n:02d} отдела продаж: итоги квартала, новые клиенты и разбор их звонков"
    name = stem[:76] + ".wav"
    assert len(name) == 80, len(name)
    return name


# What a user would call broken, read in one step of the page's thread.
LOOK = """
const rect = (n) => n.getBoundingClientRect();
const shown = (n) => n.getClientRects().length > 0 && !n.closest('[hidden]');
const all = (css) => [...document.querySelectorAll(css)].filter(shown);
const out = { cut: [], wrapped: [], narrowNames: [], underButtons: [], selects: [] };

// Buttons, chips and headings show their whole text.
for (const n of all('.nav-item, .btn, .chip, .check, .status, .drop-title, .drop-hint, ' +
                    '.brand-word, h1, h2:not(#resultTitle)')) {
  if (n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1)
    out.cut.push(n.id || n.className || n.tagName);
}
// A button's label stays on one line: each of its texts lies on a single line box.
for (const n of all('.btn, .nav-item, .chip')) {
  const walker = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (!t.data.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
    if (lines.size > 1) { out.wrapped.push(n.id || n.textContent); break; }
  }
}
// A file name may end in an ellipsis, but keeps a width one can read.
for (const n of all('.job-name')) {
  if (getComputedStyle(n).textOverflow !== 'ellipsis' ||
      rect(n).width < Math.min(n.scrollWidth, 240) - 1)
    out.narrowNames.push([n.textContent, Math.round(rect(n).width)]);
}
// The texts of a card's head row stay clear of the row's chip and buttons. A text that is cut
// (overflow hidden) shows within its box; any other shows as far as its text reaches.
for (const row of all('.job-top, .history-head')) {
  const blocks = [...row.children].filter((n) => n.matches('.btn, .status') && shown(n));
  for (const n of row.querySelectorAll('.job-name, .job-meta')) {
    if (!shown(n)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const box = getComputedStyle(n).overflowX === 'hidden' ? rect(n) : range.getBoundingClientRect();
    for (const b of blocks) {
      const r = rect(b);
      if (box.right > r.left && box.left < r.right && box.bottom > r.top && box.top < r.bottom)
        out.underButtons.push([n.textContent, b.textContent]);
    }
  }
}
// A list shows its chosen entry whole.
const canvas = document.createElement('canvas').getContext('2d');
for (const s of all('select')) {
  const style = getComputedStyle(s);
  canvas.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const text = s.selectedOptions.length ? s.selectedOptions[0].textContent : '';
  const room = s.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (canvas.measureText(text).width > room) out.selects.push([s.id, text]);
}
out.heading = rect(document.querySelector('main:not([hidden]) h1, section:not([hidden]) h1')).left;
out.overflow = document.querySelector('.app').scrollWidth > document.querySelector('.app').clientWidth;
return out;
"""

# Answers once the window has painted what the page shows now.
PAINTED = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));"

# Left and right edges of the drop area, each queue card and the result panel below them.
EDGES = """
const edges = (n) => { const r = n.getBoundingClientRect(); return [r.left, r.right]; };
const result = document.querySelector('.result').getBoundingClientRect();
const work = document.querySelector('.work').getBoundingClientRect();
return { drop: edges($('dropzone')), cards: [...$('queue').children].map(edges),
         result: result.top >= work.bottom ? edges(document.querySelector('.result')) : null };
"""

# The contrast of a disabled primary button's text on its face, as the window paints them:
# colours as the canvas resolves them, the button's opacity laid over the card behind it.
CONTRAST = """
const button = arguments[0];
const canvas = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
const rgb = (colour) => { canvas.clearRect(0, 0, 1, 1); canvas.fillStyle = colour;
                          canvas.fillRect(0, 0, 1, 1);
                          return [...canvas.getImageData(0, 0, 1, 1).data].slice(0, 3); };
let behind = button.parentElement;
while (getComputedStyle(behind).backgroundColor === 'rgba(0, 0, 0, 0)') behind = behind.parentElement;
const under = rgb(getComputedStyle(behind).backgroundColor);
const style = getComputedStyle(button);
const alpha = parseFloat(style.opacity);
const mix = (c) => c.map((v, i) => alpha * v + (1 - alpha) * under[i]);
const face = mix(rgb(style.backgroundColor)), text = mix(rgb(style.color));
const lum = (c) => { const l = c.map((v) => { v /= 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2]; };
const [a, b] = [lum(face), lum(text)].sort((x, y) => y - x);
return (a + 0.05) / (b + 0.05);
"""


class ScreensTest(unittest.TestCase):
    def test_every_screen_fits_at_three_sizes_with_long_names_and_a_full_page(self):
        with harness.App() as app:
            # Twenty archived transcripts of recordings with long names; half of the
            # recordings are gone since, which lengthens their meta lines.
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES[:1]))
            files = [tone(app.work / long_name(n), 1) for n in range(1, 21)]
            transcribe(app, files, timeout=240)
            for path in files[::2]:
                path.unlink()
            app.click(app.find("#clearBtn"))

            # A queue of three: one finished with two speakers (the result panel shows it), one
            # running until the test ends, one waiting.
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            set_script(app, harness.DIARIZATION_TOOL, TURNS)
            app.click(app.find("#optDiarize"))
            transcribe(app, [tone(app.work / long_name(21), 5)])
            started, go = app.work / "started", app.work / "go"
            set_script(app, harness.ASR_TOOL,
                       phrases_script(PHRASES, f"write-text {started} x\nwait-for {go}"))
            app.drop([tone(app.work / long_name(22), 30), tone(app.work / long_name(23), 2)])
            wait_until(started.exists, message="the running job's recogniser")
            wait_until(lambda: app.js("return jobs[1].stage") == "asr",
                       message="the recognition stage")
            app.js("$('optDiarize').checked = false")

            # The speech screen chooses its longest voice; the history screen lists the archive.
            app.click(app.find("#navTts"))
            wait_until(lambda: app.js("return $('ttsVoice').options.length") > 0,
                       message="the voice list")
            app.js("""
                const list = $('ttsVoice');
                const longest = [...list.options].sort((a, b) =>
                  b.textContent.length - a.textContent.length)[0];
                list.value = longest.value;
            """)
            app.click(app.find("#navHistory"))
            wait_until(lambda: app.js("return $('historyList').children.length") >= 20,
                       message="twenty archive cards")
            app.click(app.find("#navDictation"))
            wait_until(lambda: app.js("return $('dictateBtn').disabled"),
                       message="the dictation screen without a microphone")

            headings = {}
            for width, height in SIZES:
                app.set_window_rect(width, height)
                wait_until(lambda: app.js("return [innerWidth, innerHeight]") == [width, height],
                           message=f"a {width} x {height} window")
                for screen in SCREENS:
                    with self.subTest(screen=screen, size=f"{width}x{height}"):
                        app.js("showView(arguments[0])", screen)
                        look = app.js(LOOK)
                        # The window paints the new screen before it is photographed.
                        app.js_async(PAINTED)
                        app.screenshot(f"screens-{screen}-{width}x{height}")
                        if screen == "main" and width <= 1180:
                            # The result panel stands below the queue: its photograph too.
                            app.js("$('mainView').scrollTop = $('mainView').scrollHeight")
                            app.js_async(PAINTED)
                            app.screenshot(f"screens-main-result-{width}x{height}")
                            app.js("$('mainView').scrollTop = 0")
                        headings[(screen, width)] = look["heading"]
                        self.assertEqual(look["cut"], [])
                        self.assertEqual(look["wrapped"], [])
                        self.assertEqual(look["narrowNames"], [])
                        self.assertEqual(look["underButtons"], [])
                        self.assertEqual(look["selects"], [])
                        self.assertFalse(look["overflow"])
                with self.subTest(size=f"{width}x{height}"):
                    app.js("showView('main')")
                    edges = app.js(EDGES)
                    self.assertEqual(len(edges["cards"]), 3)
                    for card in edges["cards"]:
                        self.assertEqual(card, edges["drop"])
                    if width <= 1180:
                        self.assertEqual(edges["result"], edges["drop"])
                    self.assertEqual({headings[(s, width)] for s in SCREENS},
                                     {headings[("main", width)]})

            # A short wide window with the warning shown: the queue keeps the running card in
            # view beside the waiting one, and the screen needs no scrolling of its own.
            app.set_window_rect(1440, 700)
            wait_until(lambda: app.js("return [innerWidth, innerHeight]") == [1440, 700],
                       message="a 1440 x 700 window")
            app.js("showView('main'); showWarning(PAGE_RESTARTED)")
            app.js_async(PAINTED)
            app.screenshot("screens-main-warning-1440x700")
            look = app.js(LOOK)
            self.assertEqual((look["cut"], look["wrapped"], look["underButtons"]), ([], [], []))
            self.assertEqual(app.js("""
                const queue = $('queue').getBoundingClientRect();
                const bar = $('queue').querySelector('.bar').getBoundingClientRect();
                const screen = $('mainView');
                return [queue.top <= bar.top && bar.bottom <= queue.bottom,
                        screen.scrollHeight <= screen.clientHeight];
            """), [True, True])

            # Speaker names show that they can be clicked; a disabled primary button stays
            # readable (3 : 1 for large controls).
            decoration = app.js("""
                const style = getComputedStyle(document.querySelector('.seg-speaker'));
                return [style.textDecorationLine, style.textDecorationStyle];
            """)
            self.assertEqual(decoration, ["underline", "dashed"])
            app.js("showView('dictation')")
            self.assertGreaterEqual(app.js(CONTRAST, {ELEMENT: app.find("#dictateBtn")}),
                                    3.0)
            go.touch()
            wait_all_finished(app, 3, timeout=60)


if __name__ == "__main__":
    unittest.main()
