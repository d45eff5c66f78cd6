"""The media actions under a transcript, in the real window with the real FFmpeg: cutting a
video to its kept phrases and removing its pauses make the files beside it; burning subtitles
into a sound-only recording shows the refusal unchanged, where the person can see it."""

import shutil
import subprocess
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

    def test_two_recordings_that_would_be_cut_into_one_file_are_cut_one_at_a_time(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            wav = tone(app.work / "rec.wav", 3.5)
            mp3 = app.work / "rec.mp3"
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(wav), str(mp3)], check=True)
            transcribe(app, [wav, mp3])
            # FFmpeg as the program finds it, but a cut (an MP3 written) notes that it began and
            # waits for the gate.
            started, gate = app.work / "cuts", app.work / "gate"
            real = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
            wrapper = app.runtime / "engines" / "ffmpeg" / "ffmpeg"
            wrapper.unlink()
            wrapper.write_text(f"""#!/bin/sh
case "$*" in *libmp3lame*)
    echo cut >> '{started}'
    while [ ! -e '{gate}' ]; do sleep 0.05; done;;
esac
exec '{real}' "$@"
""")
            wrapper.chmod(0o755)

            def show(name):
                app.js("selectJob(jobs.find((job) => job.name === arguments[0]).id)", name)
            for name in ("rec.wav", "rec.mp3"):
                show(name)
                app.click(app.find("#resultText .seg:nth-child(2) .seg-del"))
            show("rec.wav")
            app.click(app.find("#cutTextBtn"))
            app.wait_for(started.exists, 30, message="rec.wav's cut")
            # rec.mp3 would be cut into the same «rec — смонтировано.mp3»: refused meanwhile.
            show("rec.mp3")
            app.click(app.find("#cutTextBtn"))
            wait_text(app, "runtimeWarning",
                      "Эта запись уже собирается без убранных фраз: дождитесь конца")

            gate.touch()
            show("rec.wav")
            wait_text(app, "cutTextBtn", "Собрать запись без убранных фраз (1)", timeout=60)
            self.assertEqual(started.read_text(), "cut\n")
            self.assertEqual(app.js("return jobs.find((job) => job.name === 'rec.wav').outputs[0]"),
                             str(app.work / "rec — смонтировано.mp3"))


if __name__ == "__main__":
    unittest.main()
