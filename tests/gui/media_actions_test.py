"""The media actions under a transcript, in the real window with the real FFmpeg: cutting a
video to its kept phrases and removing its pauses make the files beside it; burning subtitles
into a sound-only recording shows the refusal unchanged, where the person can see it."""

import unittest

import harness
from page_support import (phrases_script, set_script, text_of, tone, transcribe, video,
                          wait_shown, wait_text, wait_until, watch_texts)

PHRASES = [(0.7, 1.5, "первая"), (1.8, 2.6, "вторая"), (2.9, 3.5, "третья")]


def on_screen(app, element_id):
    """Whether the whole element lies within the window's visible part of the page."""
    return app.js("""
        const box = document.getElementById(arguments[0]).getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight;
    """, element_id)


class MediaActionsTest(unittest.TestCase):
    def test_cut_remove_pauses_and_burn_refusal(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            clip = video(app.work / "ролик.mp4", 3.5)
            transcribe(app, [clip])

            # Every phrase struck: the cut is refused in the page and nothing is sent.
            for n in (1, 2, 3):
                app.click(app.find(f"#resultText .seg:nth-child({n}) .seg-del"))
            self.assertEqual(text_of(app, "cutTextBtn"), "Собрать запись без убранных фраз (3)")
            app.click(app.find("#cutTextBtn"))
            self.assertEqual(text_of(app, "runtimeWarning"),
                             "Не осталось ни одной фразы — вернитесь и верните хотя бы одну.")
            self.assertEqual(text_of(app, "cutTextBtn"), "Собрать запись без убранных фраз (3)")

            for n in (1, 3):
                app.click(app.find(f"#resultText .seg:nth-child({n}) .seg-del"))
            app.click(app.find("#cutTextBtn"))
            self.assertEqual(text_of(app, "cutTextBtn"), "Собираю запись…")
            self.assertTrue(app.js("return $('cutTextBtn').disabled"))
            wait_text(app, "cutTextBtn", "Собрать запись без убранных фраз (1)", timeout=60)
            cut = app.work / "ролик — смонтировано.mp4"
            self.assertTrue(cut.exists())
            self.assertRegex(text_of(app, "resultMeta"),
                             r"^Смонтировано: 0:03 → 0:0\d, файл ролик — смонтировано\.mp4$")
            self.assertEqual(app.js("return jobs[0].outputs[0]"), str(cut))

            app.click(app.find("#cutPausesBtn"))
            self.assertEqual(text_of(app, "cutPausesBtn"), "Обрезаю…")
            wait_text(app, "cutPausesBtn", "Убрать паузы", timeout=60)
            self.assertTrue((app.work / "ролик — без пауз.mp4").exists())
            self.assertRegex(text_of(app, "resultMeta"), r"^Готово: 0:03 → 0:0\d \(короче на \d+%\)")
            self.assertFalse(app.js("return $('revealBtn').disabled"))
            app.screenshot("media-actions-done")

            # A sound-only recording: the page sends it and shows the refusal as it comes.
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            transcribe(app, [tone(app.work / "звук.wav", 3.5)])
            self.assertEqual(text_of(app, "resultTitle"), "звук")
            # Up to the window's restored width the result stands under the work column, and
            # the buttons are reached by scrolling the screen down, past the warning box; the
            # refusal brings the box back into view.
            for width, height in [(1180, 800), (900, 640), (1440, 900)]:
                with self.subTest(size=f"{width}x{height}"):
                    app.set_window_rect(width, height)
                    wait_until(lambda: app.js("return innerWidth") == width,
                               message=f"a window {width} wide")
                    app.js("$('burnSubsBtn').scrollIntoView({ block: 'end' })")
                    if width <= 1180:
                        self.assertFalse(on_screen(app, "runtimeWarning"))
                    watch_texts(app, "burnSubsBtn")
                    app.click(app.find("#burnSubsBtn"))
                    wait_shown(app, "burnSubsBtn", "Вшить субтитры", timeout=60)
                    self.assertEqual(text_of(app, "runtimeWarning"),
                                     "Это аудиозапись без картинки — вшивать субтитры не во что")
                    self.assertTrue(on_screen(app, "runtimeWarning"))
                    app.screenshot(f"media-actions-refused-{width}x{height}")
            self.assertEqual(app.js("return jobs[1].outputs.length"), 1)


if __name__ == "__main__":
    unittest.main()
