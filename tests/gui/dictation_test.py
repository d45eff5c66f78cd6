"""The dictation screen in the real window, recording from a PulseAudio server of the test's
own and transcribed by the stand-in recogniser."""

import time
import unittest

import harness
from pulse_server import SINE_DESCRIPTION, PulseServer

NO_MIC_PAGE = "Микрофон не найден. Подключите микрофон и разрешите доступ в настройках системы."
NO_MIC_NATIVE = ("Микрофон не найден. Подключите микрофон и разрешите доступ к нему в настройках "
                 "системы.")
TOO_QUIET = ("очень тихо — говорите ближе к микрофону или прибавьте громкость микрофона в "
             "настройках системы")
PHRASES = harness.recogniser_script("phrase 0.5 1.2 раз два\nphrase 1.4 1.9 три\n")


class DictationScreen(unittest.TestCase):
    def setUp(self):
        self.pulse = PulseServer().__enter__()
        self.addCleanup(self.pulse.__exit__, None, None, None)
        self.app = harness.App(locale="ru_RU.UTF-8", env=self.pulse.client_env()).__enter__()
        self.addCleanup(self.app.__exit__, None, None, None)
        self.app.script(harness.ASR_TOOL, PHRASES)

    def text(self, element_id):
        return self.app.js(f"return document.getElementById('{element_id}').textContent")

    def button_state(self):
        return self.app.js("""
            const b = document.getElementById('dictateBtn');
            return { disabled: b.disabled, recording: b.classList.contains('recording'),
                     label: document.getElementById('dictateLabel').textContent };""")

    def screenshot(self, name):
        # Two frames, so the picture shows what the page holds now.
        self.app.js_async("const done = arguments[0];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        self.app.screenshot(name)

    def open_screen(self):
        self.app.click(self.app.find("#navDictation"))
        self.app.wait_for(lambda: not self.app.js(
            "return document.getElementById('dictationView').hidden"), message="the screen")
        self.app.wait_for(lambda: self.text("micName") != "Микрофон: проверяю…",
                          message="the microphone line")

    def record_and_stop(self, seconds=1.0):
        self.app.click(self.app.find("#dictateBtn"))
        self.app.wait_for(lambda: self.button_state()["recording"], message="the recording")
        time.sleep(seconds)
        self.app.click(self.app.find("#dictateBtn"))
        return self.app.wait_for(
            lambda: (self.text("dictateStatus") != "Распознаю…" and not self.button_state()["disabled"]
                     and self.text("dictateStatus")),
            timeout=30, message="the recognition")

    def test_dictating_appends_the_text_and_reports_the_recording(self):
        self.open_screen()
        self.assertEqual(self.text("micName"), "Микрофон: " + SINE_DESCRIPTION)
        self.assertEqual(self.button_state(),
                         {"disabled": False, "recording": False, "label": "Начать запись"})

        self.app.click(self.app.find("#dictateBtn"))
        self.app.wait_for(lambda: self.button_state()["recording"], message="the recording")
        self.assertEqual(self.button_state(),
                         {"disabled": False, "recording": True, "label": "Стоп и распознать"})
        self.assertEqual(self.text("dictateStatus"),
                         f"Идёт запись с «{SINE_DESCRIPTION}». Говорите, потом нажмите «Стоп».")
        self.screenshot("dictation-recording")

        # The user's own words stay in front of the dictated ones.
        self.app.js("document.getElementById('dictateText').textContent = 'Начало:'")
        self.app.click(self.app.find("#dictateBtn"))
        self.assertEqual(self.button_state()["label"], "Начать запись")
        status = self.app.wait_for(
            lambda: self.text("dictateStatus") if self.text("dictateStatus") != "Распознаю…" else "",
            timeout=30, message="the recognition")
        # A loud tone needs no lift, so no remark follows. How long the recording is depends on
        # the sine source's two-second blocks and on how busy the machine is.
        self.assertRegex(status, r"^Готово: 0:\d\d записи за \d+:\d\d\.$")
        self.assertEqual(self.text("dictateText"), "Начало: раз два три")
        self.assertEqual(self.button_state(),
                         {"disabled": False, "recording": False, "label": "Начать запись"})
        self.screenshot("dictation-done")

        # Nothing is left of the recording once the page has its text.
        self.app.wait_for(lambda: not (self.app.tmp / "mic").exists(),
                          message="the recording to go")

        self.app.click(self.app.find("#dictateClear"))
        self.assertEqual(self.text("dictateText"), "")

    def test_a_dictation_after_a_typed_line_break_starts_that_line(self):
        self.open_screen()
        self.app.click(self.app.find("#dictateText"))
        self.app.keys("a", "b", "Return")
        self.app.wait_for(lambda: self.text("dictateText").startswith("ab\n"),
                          message="the typed line break")
        # The recognition goes on until the person has left the screen, so the text arrives in
        # a box out of view.
        left = self.app.work / "left"
        self.app.script(harness.ASR_TOOL, harness.recogniser_script(
            f"wait-for {left}\nphrase 0.5 1.2 раз два\nphrase 1.4 1.9 три\n"))
        self.app.click(self.app.find("#dictateBtn"))
        self.app.wait_for(lambda: self.button_state()["recording"], message="the recording")
        time.sleep(1.0)
        self.app.click(self.app.find("#dictateBtn"))
        self.app.click(self.app.find("#navTranscribe"))
        left.touch()
        self.app.wait_for(lambda: self.text("dictateStatus").startswith("Готово"), timeout=30,
                          message="the recognition")
        self.open_screen()
        self.assertEqual(self.text("dictateText"), "ab\nраз два три")
        self.assertEqual(self.app.js("return $('dictateText').innerText"), "ab\nраз два три")
        self.screenshot("dictation-after-line-break")

    def test_a_quiet_recording_gets_both_remarks(self):
        self.pulse.add_quiet_source("quiet", amplitude=200)
        self.pulse.set_default_source("quiet")
        self.open_screen()
        status = self.record_and_stop(1.2)
        # The recording lasts a little longer than asked when the machine is busy.
        self.assertRegex(status, r"^Готово: 0:\d\d записи за \d+:\d\d\. запись была тихой, усилил в 20\.0 "
                                 r"раза\. " + TOO_QUIET + r"\.$")
        self.assertEqual(self.text("dictateText"), "раз два три")
        self.screenshot("dictation-quiet")

    def test_failures_are_shown_as_they_are_and_the_screen_returns_to_idle(self):
        # A recognition that fails keeps the recording, out of the temporary folder, and a note
        # names it.
        self.app.script(harness.ASR_TOOL, "err сбой\nexit 3\n")
        self.open_screen()
        status = self.record_and_stop(0.5)
        self.assertEqual(status, "Движок распознавания завершился с ошибкой")
        kept = list((self.app.home / "config" / "Tovrin" / "meldo" / "kept").glob(
            "*/recording-*.wav"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(list((self.app.tmp / "mic").glob("*/diktovka.wav")), [])
        self.app.wait_for(lambda: self.app.js(
            "return [...document.querySelectorAll('#pageNotes .note-text')]"
            ".map((note) => note.textContent)") == [
            "Диктовка не распознана: Движок распознавания завершился с ошибкой. Запись "
            f"сохранена: {kept[0]}. Её можно распознать снова или удалить."],
                          message="the note on the kept recording")
        self.assertEqual(self.text("dictateText"), "")

        # The microphone goes away after the screen was opened: the start's own text.
        self.pulse.stop()
        self.app.click(self.app.find("#dictateBtn"))
        self.app.wait_for(lambda: self.text("dictateStatus") == NO_MIC_NATIVE,
                          message="the start's failure")
        self.assertEqual(self.button_state(),
                         {"disabled": False, "recording": False, "label": "Начать запись"})

        # Opening the screen again finds no microphone.
        self.app.click(self.app.find("#navTranscribe"))
        self.open_screen()
        self.assertEqual(self.text("micName"), NO_MIC_PAGE)
        self.assertTrue(self.button_state()["disabled"])
        self.screenshot("dictation-no-microphone")


if __name__ == "__main__":
    unittest.main()
