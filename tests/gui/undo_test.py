"""Undo and redo from the keyboard in the real window, with real X keys: Ctrl+Z undoes typing,
Ctrl+Shift+Z and Ctrl+Y redo it, in a transcript's phrase (whose record follows) and in the
text boxes, under a Latin and under a Russian keyboard layout. Typing in a box that no longer
has the caret is not undone, nor is anything where the page takes the key itself."""

import subprocess
import unittest

import harness
from page_support import (phrases_script, read_settings, set_script, tone, transcribe,
                          wait_until)

PHRASES = [(0.7, 1.5, "Добрый день"), (1.6, 2.5, "Начнём с поставки"), (2.6, 3.5, "Согласен")]


def use_layouts(app, layouts):
    """Sets the keyboard's layouts ("ru,us": Russian first, and so active) for the display."""
    subprocess.run(["setxkbmap", "-display", app.display, "-layout", layouts], check=True,
                   timeout=30)


def box_text(app, element_id):
    return app.js("const box = $(arguments[0]);"
                  "return 'value' in box ? box.value : box.textContent", element_id)


def wait_box_text(app, element_id, expected):
    wait_until(lambda: box_text(app, element_id) == expected, 10,
               message=f"#{element_id} to hold {expected!r} (now {box_text(app, element_id)!r})")


class UndoTest(unittest.TestCase):
    def test_a_phrase_edit_is_undone_and_redone_and_its_record_follows(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            transcribe(app, [tone(app.work / "встреча.wav", 4.0)])
            # What the page keeps of the phrase, and what its row shows.
            state = ("const text = $('resultText').querySelectorAll('.seg-text')[1];"
                     "return [text.textContent.replace(/\\u00a0/g, ' '), jobs[0].segments[1].text,"
                     "        Boolean(jobs[0].edited)]")

            def wait_phrase(expected):
                wait_until(lambda: app.js(state)[:2] == [expected, expected], 10,
                           message=f"the phrase and its record to read {expected!r} "
                                   f"(now {app.js(state)!r})")

            app.click(app.find("#resultText .seg:nth-child(2) .seg-text"))
            app.keys("End", "space", "a", "b", "c")
            wait_phrase("Начнём с поставки abc")
            self.assertTrue(app.js(state)[2])
            app.screenshot("undo-phrase-typed")

            for key, expected in [("ctrl+z", "Начнём с поставки"),
                                  ("ctrl+shift+z", "Начнём с поставки abc"),
                                  ("ctrl+z", "Начнём с поставки"),
                                  ("ctrl+y", "Начнём с поставки abc"),
                                  ("ctrl+z", "Начнём с поставки")]:
                with self.subTest(key=key):
                    app.keys(key)
                    wait_phrase(expected)
            self.assertFalse(app.js("return $('saveAgainBtn').hidden"))
            self.assertEqual(app.js("return jobs[0].segments.map((s) => s.text)"),
                             [text for _, _, text in PHRASES])

    def test_text_boxes_undo_under_a_latin_and_a_russian_layout(self):
        cases = [  # screen, box, layouts, keys typed, text typed
            ("navSettings", "setDict", "us", ["a", "b", "c"], "abc"),
            ("navTts", "ttsText", "ru,us", ["g", "h", "b", "d", "t", "n"], "привет"),
            ("navDictation", "dictateText", "ru,us", ["l", "f", "Return", "l", "f"], "да\nда"),
        ]
        with harness.App() as app:
            for screen, box, layouts, typed, text in cases:
                with self.subTest(box=box, layouts=layouts):
                    use_layouts(app, layouts)
                    app.click(app.find("#" + screen))
                    app.click(app.find("#" + box))
                    app.keys(*typed)
                    wait_box_text(app, box, text)
                    app.keys("ctrl+z")
                    wait_box_text(app, box, "")
                    app.keys("ctrl+shift+z")
                    wait_box_text(app, box, text)
                    app.keys("ctrl+z")
                    wait_box_text(app, box, "")
                    app.keys("ctrl+y")
                    wait_box_text(app, box, text)
                    app.screenshot(f"undo-{box}")

    def test_a_deletion_of_all_the_text_and_the_typing_after_it_are_two_steps(self):
        with harness.App() as app:
            use_layouts(app, "us")
            for screen, box in [("navHistory", "historyQuery"), ("navTts", "ttsText")]:
                with self.subTest(box=box):
                    app.click(app.find("#" + screen))
                    app.click(app.find("#" + box))
                    app.keys("a", "b", "c")
                    wait_box_text(app, box, "abc")
                    app.keys("ctrl+a", "BackSpace", "x", "y")
                    wait_box_text(app, box, "xy")
                    for key, expected in [("ctrl+z", ""), ("ctrl+z", "abc"), ("ctrl+y", ""),
                                          ("ctrl+y", "xy")]:
                        app.keys(key)
                        wait_box_text(app, box, expected)

    def test_a_history_keeps_only_its_latest_steps_of_long_pastes(self):
        # Two pastes of 600,000 characters each are more than a box's history keeps: the
        # later one is undone, the earlier one stays.
        long_text = "слово " * 100000
        with harness.App() as app:
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.js("window.addEventListener('copy', (event) => {"
                   "  event.clipboardData.setData('text/plain', arguments[0]);"
                   "  event.preventDefault(); event.stopPropagation();"
                   "}, { once: true, capture: true })", long_text)
            app.keys("ctrl+c")
            length = "return $('ttsText').value.length"
            for key, expected in [("ctrl+v", 600000), ("ctrl+v", 1200000), ("ctrl+z", 600000),
                                  ("ctrl+z", 600000), ("ctrl+y", 1200000)]:
                app.keys(key)
                wait_until(lambda: app.js(length) == expected, 20,
                           message=f"{expected} characters after {key} (now {app.js(length)})")
            self.assertEqual(app.js("return $('ttsText').value === arguments[0].repeat(2)",
                                    long_text), True)

    def test_nothing_is_undone_away_from_the_text_or_when_the_page_takes_the_key(self):
        with harness.App() as app:
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.keys("a", "b", "c")
            wait_box_text(app, "ttsText", "abc")
            # Keys reach the page one after another, each once the one before has been dealt
            # with: once the page has seen the key after Ctrl+Z, an undo would have been done.
            app.js("window.seen = []; document.addEventListener('keydown', (e) => seen.push(e.key))")

            # The caret is no longer in the box: the key undoes nothing out of sight.
            app.click(app.find("#ttsView h1"))
            app.keys("ctrl+z", "x")
            wait_until(lambda: "x" in app.js("return seen"), 10, message="the key after Ctrl+Z")
            self.assertEqual(box_text(app, "ttsText"), "abc")

            # The caret in a box on another screen: the typing left behind stays, and so does
            # the caret.
            app.click(app.find("#navSettings"))
            app.click(app.find("#setDict"))
            app.keys("ctrl+z", "y")
            wait_box_text(app, "setDict", "y")
            self.assertEqual(box_text(app, "ttsText"), "abc")

            # The page has the first say: a key it takes is not undone as well.
            app.js("seen = []; document.addEventListener('keydown', (e) => {"
                   "  if (e.ctrlKey && e.code === 'KeyZ') e.preventDefault(); })")
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.keys("ctrl+z", "x")
            wait_until(lambda: "x" in app.js("return seen"), 10, message="the key after Ctrl+Z")
            wait_box_text(app, "ttsText", "abcx")

    def test_each_box_undoes_its_own_steps_whichever_box_was_typed_in_last(self):
        with harness.App() as app:
            use_layouts(app, "us")
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.keys("o", "n", "e")
            wait_box_text(app, "ttsText", "one")
            app.click(app.find("#navDictation"))
            app.click(app.find("#dictateText"))
            app.keys("t", "w", "o")
            wait_box_text(app, "dictateText", "two")

            # Back in the speech text, the first Ctrl+Z takes back its own typing, the only
            # one; the dictation box keeps what it has.
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.keys("ctrl+z")
            wait_box_text(app, "ttsText", "")
            app.keys("ctrl+z", "ctrl+shift+z")
            wait_box_text(app, "ttsText", "one")
            self.assertEqual(box_text(app, "dictateText"), "two")

            # The dictation box's step is still there, and so is the speech text's redo.
            app.click(app.find("#navDictation"))
            app.click(app.find("#dictateText"))
            app.keys("ctrl+z")
            wait_box_text(app, "dictateText", "")
            app.screenshot("undo-dictation-box-own-step")
            app.keys("ctrl+y")
            wait_box_text(app, "dictateText", "two")
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            app.keys("ctrl+z")
            wait_box_text(app, "ttsText", "")
            self.assertEqual(box_text(app, "dictateText"), "two")

            # A settings field undone is saved as it now reads, as typing there is.
            app.click(app.find("#navSettings"))
            app.click(app.find("#setDict"))
            app.keys("a", "space", "equal", "space", "b")
            wait_box_text(app, "setDict", "a = b")
            app.click(app.find("#settingsView h1"))  # leaving the field saves it
            wait_until(lambda: read_settings(app)["replacements"] == [{"from": "a", "to": "b"}],
                       message="the typed rule saved")
            app.click(app.find("#setDict"))
            app.keys("ctrl+z")
            wait_box_text(app, "setDict", "")
            wait_until(lambda: read_settings(app)["replacements"] == [],
                       message="the undone rule saved")


if __name__ == "__main__":
    unittest.main()
