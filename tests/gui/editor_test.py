"""Correcting a transcript in the real window: a phrase's text, a speaker's name, a struck
phrase; saving again writes the corrections and leaves the struck phrase out; a failed save
shows the command's own text."""

import unittest

import harness
from page_support import (alert_answer, alert_dismiss, alert_text, is_hidden, phrases_script,
                          set_script, text_of, tone, transcribe, type_at_end, wait_shown,
                          wait_text, wait_until, watch_texts)

# As the recogniser prints them: its times run half a second ahead, the lead-in of the
# converted sound.
PHRASES = [(0.7, 1.5, "Добрый день"), (1.6, 2.5, "Начнём с поставки"),
           (2.6, 3.5, "Это лишнее"), (3.6, 4.4, "Согласен")]
TURNS = harness.diarizer_script("turn 0.0 2.3 speaker_00\nturn 2.3 3.3 speaker_01\n"
                                "turn 3.3 5.0 speaker_00\n")


def choose_format(app, key):
    app.js("const list = $('optFormat'); list.value = arguments[0];"
           "list.dispatchEvent(new Event('change'));", key)


def rows(app):
    return app.js("""
        return [...document.querySelectorAll('#resultText > .seg')].map((row) => ({
          time: row.querySelector('.seg-time').firstChild.textContent,
          speaker: row.querySelector('.seg-speaker') ? row.querySelector('.seg-speaker').textContent : null,
          text: row.querySelector('.seg-text').textContent,
          deleted: row.classList.contains('deleted'),
          del: row.querySelector('.seg-del').textContent,
        }));
    """)


class EditorTest(unittest.TestCase):
    def test_edit_rename_strike_and_save_again(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            set_script(app, harness.DIARIZATION_TOOL, TURNS)
            app.click(app.find("#optDiarize"))
            choose_format(app, "txt")
            recording = tone(app.work / "встреча.wav", 4)
            transcribe(app, [recording])

            self.assertEqual(text_of(app, "resultTitle"), "встреча")
            self.assertEqual(text_of(app, "resultMeta"), "0:04 · 4 фраз · сохранено файлов: 2")
            self.assertEqual(rows(app), [
                {"time": "00:00:00", "speaker": "Собеседник 1", "text": "Добрый день",
                 "deleted": False, "del": "×"},
                {"time": "00:00:01", "speaker": None, "text": "Начнём с поставки",
                 "deleted": False, "del": "×"},
                {"time": "00:00:02", "speaker": "Собеседник 2", "text": "Это лишнее",
                 "deleted": False, "del": "×"},
                {"time": "00:00:03", "speaker": "Собеседник 1", "text": "Согласен",
                 "deleted": False, "del": "×"}])
            self.assertTrue(is_hidden(app, "saveAgainBtn"))
            self.assertTrue(is_hidden(app, "cutTextBtn"))

            # Typing into a phrase changes its record at once and offers to save.
            type_at_end(app, "#resultText > .seg:nth-child(2) .seg-text", " и оплаты")
            wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки и оплаты",
                       message="the typed text")
            self.assertEqual(app.js("return jobs[0].segments[1].text"), "Начнём с поставки и оплаты")
            self.assertFalse(is_hidden(app, "saveAgainBtn"))

            # A cancelled prompt changes nothing; a name with blanks around it is kept trimmed,
            # and every label of that speaker shows it.
            app.click(app.find("#resultText > .seg:nth-child(1) .seg-speaker"))
            wait_until(lambda: alert_text(app) == "Как зовут собеседника 1?",
                       message="the rename prompt")
            alert_dismiss(app)
            self.assertEqual(rows(app)[0]["speaker"], "Собеседник 1")
            app.click(app.find("#resultText > .seg:nth-child(4) .seg-speaker"))
            alert_answer(app, "  Анна  ")
            self.assertEqual([r["speaker"] for r in rows(app)], ["Анна", None, "Собеседник 2", "Анна"])

            app.click(app.find("#resultText > .seg:nth-child(3) .seg-del"))
            struck = rows(app)[2]
            self.assertEqual((struck["deleted"], struck["del"]), (True, "↩"))
            self.assertFalse(is_hidden(app, "cutTextBtn"))
            self.assertEqual(text_of(app, "cutTextBtn"), "Собрать запись без убранных фраз (1)")
            app.screenshot("editor-edited")

            watch_texts(app, "saveAgainBtn")
            app.click(app.find("#saveAgainBtn"))
            wait_shown(app, "saveAgainBtn", "Сохранено ✓")
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the save button to hide")
            self.assertEqual(text_of(app, "saveAgainBtn"), "Сохранить изменения")
            plain = (app.work / "встреча — расшифровка.txt").read_bytes().decode("utf-8-sig")
            self.assertEqual(plain, "Анна: Добрый день\r\nНачнём с поставки и оплаты\r\n"
                                    "Согласен")
            self.assertEqual(app.js("return jobs[0].outputs.length"), 2)

            # Saved again as subtitles: the edits travel, the struck phrase stays out.
            choose_format(app, "srt")
            type_at_end(app, "#resultText > .seg:nth-child(4) .seg-text", "!")
            app.click(app.find("#saveAgainBtn"))
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the second save")
            srt = (app.work / "встреча — субтитры.srt").read_bytes().decode("utf-8-sig")
            self.assertIn("Анна:", srt)
            self.assertIn("оплаты", srt)
            self.assertIn("Согласен!", srt)
            self.assertNotIn("лишнее", srt)
            self.assertTrue((app.work / "встреча — субтитры.vtt").exists())

            # A failing save: the button says so, the job stays edited, the warning box holds
            # exactly what the command answers.
            # (A folder stands where the subtitle file should go.)
            srt_path = app.work / "встреча — субтитры.srt"
            srt_path.unlink()
            srt_path.mkdir()
            type_at_end(app, "#resultText > .seg:nth-child(1) .seg-text", ".")
            app.click(app.find("#saveAgainBtn"))
            wait_text(app, "saveAgainBtn", "Не удалось сохранить")
            segments = app.js("return keptSegments(jobs[0])")
            expected = app.invoke_error("save_result", {"path": str(recording),
                                                         "segments": segments,
                                                         "formats": ["srt"]})
            self.assertTrue(expected.startswith("Не удалось"), expected)
            self.assertEqual(text_of(app, "runtimeWarning"), expected)
            self.assertFalse(is_hidden(app, "runtimeWarning"))
            self.assertTrue(app.js("return jobs[0].edited"))
            self.assertFalse(app.js("return $('saveAgainBtn').disabled"))
            app.screenshot("editor-failed-save")

    def test_an_edit_in_progress_survives_other_jobs_ending(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES[:2]))
            first = tone(app.work / "первая.wav", 2)
            transcribe(app, [first])
            # The next job fails once the phrase is being typed in; the panel keeps it, with its
            # focus.
            typed = app.work / "typed"
            set_script(app, harness.ASR_TOOL, f"wait-for {typed}\nerr broken\nexit 1\n")
            app.drop([tone(app.work / "вторая.wav", 2)])
            type_at_end(app, "#resultText > .seg:nth-child(1) .seg-text", " всем")
            typed.touch()
            wait_until(lambda: app.js("return jobs.length === 2 && jobs[1].status === 'error'"),
                       message="the second job to fail")
            self.assertTrue(app.js("return document.activeElement.classList.contains('seg-text')"))
            type_at_end(app, "#resultText > .seg:nth-child(1) .seg-text", "!")
            self.assertEqual(app.js("return jobs[0].segments[0].text"), "Добрый день всем!")
            self.assertEqual(text_of(app, "resultTitle"), "первая")


if __name__ == "__main__":
    unittest.main()
