"""What a person has typed and not saved yet outlives the page's web process (killed here, as
in web_process_test.py): the corrections of the open transcript come back on it, still unsaved,
and its save writes them; the text typed in the dictation box, the speech screen and the
settings form comes back in its box. The note about the page loaded again can be closed."""

import unittest

import harness
from editor_test import PHRASES, TURNS, choose_format, rows
from page_support import (alert_answer, cards, is_hidden, phrases_script, read_settings,
                          set_script, tone, transcribe, video, wait_until)
from web_process_test import (ENDED_MEANWHILE, RESTARTED, centre, kill_web_process, notes,
                              page_back, start_held_burn, web_processes)

PLAIN = "встреча — расшифровка.txt"
EDITED = [
    {"time": "00:00:00", "speaker": "Анна", "text": "Добрый день", "deleted": False, "del": "×"},
    {"time": "00:00:01", "speaker": None, "text": "Начнём с поставки ok", "deleted": False,
     "del": "×"},
    {"time": "00:00:02", "speaker": "Собеседник 2", "text": "Это лишнее", "deleted": True,
     "del": "↩"},
    {"time": "00:00:03", "speaker": "Анна", "text": "Согласен", "deleted": False, "del": "×"},
]
KEY_NAMES = {" ": "space", "\n": "Return", "=": "equal"}


def real_click(app, css):
    """Scrolls the element into view, as a person does, and clicks it with the pointer."""
    app.js_async("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' });"
                 "requestAnimationFrame(() => requestAnimationFrame(arguments[1]))", css)
    app.press(*centre(app, css))
    app.release()


def reload_from_note(app, before):
    """Presses Return in the window (on the note's button, once the note shows); answers
    whether a new web process has started."""
    app.type_into(harness.TITLE, "")
    return bool([p for p in web_processes(app) if p not in before])


def type_keys(app, text):
    """Types the text with real keys under the Latin layout."""
    app.keys(*[KEY_NAMES.get(c, c) for c in text])


def box_text(app, element_id):
    return app.js("const box = $(arguments[0]);"
                  "return 'value' in box ? box.value : box.textContent", element_id)


def wait_box(app, element_id, expected):
    wait_until(lambda: box_text(app, element_id) == expected,
               message=f"#{element_id} to hold {expected!r} (now {box_text(app, element_id)!r})")


def plain_text(app):
    return (app.work / PLAIN).read_bytes().decode("utf-8-sig")


class UnsavedWorkTest(unittest.TestCase):
    def test_corrections_of_the_open_transcript_come_back_unsaved_and_are_saved(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            set_script(app, harness.DIARIZATION_TOOL, TURNS)
            app.click(app.find("#optDiarize"))
            choose_format(app, "txt")
            transcribe(app, [tone(app.work / "встреча.wav", 4)])
            written = plain_text(app)

            # A renamed speaker, a struck phrase and a typed fix, none of them saved.
            app.click(app.find("#resultText .seg:nth-child(1) .seg-speaker"))
            alert_answer(app, "Анна")
            real_click(app, "#resultText .seg:nth-child(3) .seg-del")
            real_click(app, "#resultText .seg:nth-child(2) .seg-text")
            app.keys("End", "space", "o", "k")
            wait_until(lambda: rows(app) == EDITED, message="the corrections")

            self.assertEqual(page_back(app, kill_web_process(app)), RESTARTED)
            wait_until(lambda: rows(app) == EDITED,
                       message=f"the corrections shown again (now {rows(app)!r})")
            self.assertFalse(is_hidden(app, "saveAgainBtn"))
            self.assertEqual([(c["name"], c["chip"], c["selected"]) for c in cards(app)],
                             [("встреча.wav", "Готово", True)])
            self.assertEqual(plain_text(app), written)
            app.screenshot("unsaved-corrections-restored")

            # The note about the reload closes with its cross.
            real_click(app, "#pageNotes .warning-close")
            wait_until(lambda: notes(app) == [], message="the note to close")

            real_click(app, "#saveAgainBtn")
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the save")
            self.assertEqual(plain_text(app),
                             "Анна: Добрый день\r\nНачнём с поставки ok\r\nСогласен")
            app.screenshot("unsaved-corrections-saved")

            # Saved, the transcript shown comes back as it reads, with nothing left to save.
            # Ended again this soon, the page waits for the person's Return on the window's note.
            again = kill_web_process(app)
            app.wait_for(lambda: reload_from_note(app, again), 30, interval=0.5,
                         message="the page loaded from the note")
            page_back(app, again)
            wait_until(lambda: rows(app) == EDITED,
                       message=f"the saved transcript shown again (now {rows(app)!r})")
            self.assertTrue(is_hidden(app, "saveAgainBtn"))

    def test_corrections_without_a_copy_in_the_history_are_reported_lost_in_a_note_that_stays(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            app.js("$('setKeepHistory').checked = false;"
                   "$('setKeepHistory').dispatchEvent(new Event('change'))")
            wait_until(lambda: read_settings(app)["keep_history"] is False,
                       message="the history switched off")
            transcribe(app, [video(app.work / "ролик.mp4", 4)])
            real_click(app, "#resultText .seg:nth-child(2) .seg-text")
            app.keys("End", "space", "o", "k")
            wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки ok",
                       message="the typed fix")
            gate = start_held_burn(app)

            page_back(app, kill_web_process(app))
            lost = ("Несохранённые правки в «ролик.mp4» вернуть не удалось: этой расшифровки нет "
                    "в «Истории».")
            wait_until(lambda: notes(app) == [RESTARTED, lost],
                       message=f"the lost corrections named (now {notes(app)!r})")
            self.assertFalse(is_hidden(app, "resultEmpty"))
            app.screenshot("unsaved-corrections-lost")

            # The burn ends after the page came back: its report is a note of its own, and the
            # note on the corrections stays until it is closed.
            gate.touch()
            ended = ENDED_MEANWHILE + "Видео с субтитрами готово: ролик — с субтитрами.mp4"
            wait_until(lambda: notes(app) == [RESTARTED, lost, ended],
                       message=f"the burn reported (now {notes(app)!r})")
            for width, height in [(900, 640), (1180, 800), (1440, 900)]:
                app.set_window_rect(width, height)
                wait_until(lambda: app.js("return innerWidth") == width,
                           message=f"a window {width} wide")
                app.js_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
                app.screenshot(f"unsaved-corrections-lost-notes-{width}x{height}")
            real_click(app, "#pageNotes .note:nth-child(2) .warning-close")
            wait_until(lambda: notes(app) == [RESTARTED, ended], message="the middle note closed")

    def test_text_typed_in_the_boxes_comes_back(self):
        with harness.App() as app:
            typed = {"dictateText": "first part\nsecond", "ttsText": "say this",
                     "setDict": "abc = xyz"}
            for screen, box in [("navDictation", "dictateText"), ("navTts", "ttsText"),
                                ("navSettings", "setDict")]:
                app.click(app.find("#" + screen))
                app.click(app.find("#" + box))
                type_keys(app, typed[box])
                wait_box(app, box, typed[box])
            # The rule has the caret still: the form has not saved it.
            self.assertEqual(app.invoke("settings_get")["replacements"], [])

            page_back(app, kill_web_process(app))
            for box, text in typed.items():
                wait_box(app, box, text)
            for screen in ("navDictation", "navTts", "navSettings"):
                app.click(app.find("#" + screen))
                app.screenshot("unsaved-boxes-" + screen)
            # The rule comes back as it was typed, still unsaved, until the person completes it.
            self.assertEqual(app.invoke("settings_get")["replacements"], [])
            app.click(app.find("#setDict"))
            app.keys("End", "space", "Tab")
            wait_until(lambda: app.invoke("settings_get")["replacements"]
                       == [{"from": "abc", "to": "xyz"}], message="the completed rule saved")


if __name__ == "__main__":
    unittest.main()
