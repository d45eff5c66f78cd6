"""The speech screen in the real window: the voice choice filled once from tts_voices, listening
(the WAV played from memory), saving through the save dialog, the busy state of each button and
failures shown as the native side words them. Synthesis is real: the sherpa-onnx library from
node_modules/ with a small test voice (tests/support/make_test_voice.py), and espeak-ng."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import harness

from page_support import install_speech, make_test_voice, phrases_script, set_script, tone

INTRO = "Голоса работают без интернета, как и всё остальное."
ONE_PHRASE = [(0.7, 1.5, "первая фраза записи")]
DAMAGED = "Голос «Денис» не удалось загрузить: файл голоса повреждён или не подходит"
STOPPED = "Озвучка прервалась: движок озвучки остановлен сигналом SIGKILL (Killed)"


# Records every text of the status line and every disabled state of both buttons, in order.
WATCH = """
(window.watchers || []).forEach(w => w.disconnect());
window.watchers = [];
window.seen = { status: [], play: [], save: [] };
const watch = (id, key, read) => {
  const watcher = new MutationObserver(() => window.seen[key].push(read()));
  watcher.observe(document.getElementById(id), { attributes: true, childList: true,
                                                 characterData: true, subtree: true });
  window.watchers.push(watcher);
};
watch('ttsStatus', 'status', () => document.getElementById('ttsStatus').textContent);
watch('ttsPlay', 'play', () => document.getElementById('ttsPlay').disabled);
watch('ttsSave', 'save', () => document.getElementById('ttsSave').disabled);
"""


class SpeechScreenTest(unittest.TestCase):
    def require_speech(self, app):
        answer = app.call("tts_voices")
        if not answer["ok"] and answer["error"] == "Command tts_voices not found":
            self.skipTest("the dispatcher has no tts_voices yet")

    def open_screen(self, app):
        app.click(app.find("#navTts"))
        app.wait_for(lambda: not app.js("return document.getElementById('ttsView').hidden"))

    def status(self, app):
        return app.js("return document.getElementById('ttsStatus').textContent")

    def voices(self, app):
        return app.js("return [...document.getElementById('ttsVoice').options]"
                      ".map(o => [o.value, o.textContent])")

    def set_text(self, app, text):
        app.js("document.getElementById('ttsText').value = arguments[0]", text)

    def test_listen_save_and_failures(self):
        with harness.App() as app:
            install_speech(app.runtime)
            self.require_speech(app)
            self.open_screen(app)
            expected = [["dmitri", "Дмитрий (мужской)"],
                        ["win:ru", "Русский (мужской, голос системы)"],
                        ["win:ru-lv", "Русский (Латвия) (мужской, голос системы)"]]
            app.wait_for(lambda: self.voices(app) == expected, message="the voice choice")
            self.assertEqual(self.status(app), INTRO)
            # Filled once: another opening leaves the choice as it is.
            app.click(app.find("#ttsBack"))
            self.open_screen(app)
            time.sleep(0.5)
            self.assertEqual(self.voices(app), expected)

            # A blank text is refused on the page; nothing is sent.
            self.set_text(app, "  \n\t ")
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app) == "Сначала вставьте текст.")
            self.assertFalse(app.js("return document.getElementById('ttsPlay').disabled"))

            # Listening: the trimmed text is spoken, the player gets the WAV from memory.
            app.js(WATCH)
            self.set_text(app, "  Привет, мир!  ")
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app).startswith("Готово: "), 30,
                         message="the speech")
            self.assertEqual(self.status(app), "Готово: 0:00 звучания.")
            seen = app.js("return window.seen")
            self.assertEqual(seen["status"], ["Озвучиваю…", "Готово: 0:00 звучания."])
            self.assertEqual(seen["play"], [True, False])
            self.assertEqual(seen["save"], [])
            player = app.js("const a = document.getElementById('ttsAudio');"
                            " return { hidden: a.hidden, src: a.src };")
            self.assertFalse(player["hidden"])
            self.assertTrue(player["src"].startswith("blob:"), player)
            size = app.js_async("fetch(document.getElementById('ttsAudio').src)"
                               ".then(r => r.arrayBuffer()).then(b => arguments[0](b.byteLength))")
            self.assertEqual(size, os.path.getsize(app.tmp / "ozvuchka.wav"))
            app.screenshot("speech-listened")

            # Listening again replaces the source and releases the old one.
            first_url = player["src"]
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: app.js("return document.getElementById('ttsAudio').src")
                         != first_url, 30, message="the second speech")
            released = app.js_async("fetch(arguments[0]).then(() => arguments[1]('kept'),"
                                    " () => arguments[1]('released'))", first_url)
            self.assertEqual(released, "released")

            # Saving with the dialog closed changes nothing.
            app.js(WATCH)
            app.click(app.find("#ttsSave"))
            app.wait_for(lambda: app.has_window("Куда сохранить озвучку"),
                         message="the save dialog")
            app.close_window("Куда сохранить озвучку")
            app.wait_for(lambda: not app.has_window("Куда сохранить озвучку"))
            self.assertEqual(app.js("return window.seen"), {"status": [], "play": [], "save": []})

            # Saving into the file typed into the dialog, with the system voice.
            target = app.work / "speech.wav"
            app.js("document.getElementById('ttsVoice').value = 'win:ru'")
            app.js(WATCH)
            app.click(app.find("#ttsSave"))
            app.wait_for(lambda: app.has_window("Куда сохранить озвучку"),
                         message="the save dialog")
            app.type_into("Куда сохранить озвучку", str(target))
            app.wait_for(lambda: self.status(app).startswith("Сохранено: "), 30,
                         message="the saved speech")
            self.assertEqual(self.status(app), "Сохранено: " + str(target))
            self.assertTrue(target.exists())
            self.assertEqual(open(target, "rb").read(4), b"RIFF")
            seen = app.js("return window.seen")
            self.assertEqual(seen["save"], [True, False])
            self.assertEqual(seen["play"], [])

            # A failure is shown unchanged; text, voice and speed stay.
            app.js("document.getElementById('ttsVoice').value = 'dmitri'")
            self.set_text(app, "ж" * 20001)
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app) != "Озвучиваю…"
                         and not self.status(app).startswith("Сохранено"), 30)
            self.assertEqual(self.status(app),
                             "Слишком длинный текст: за один раз до 20 000 символов")
            self.assertEqual(app.js("return document.getElementById('ttsText').value.length"),
                             20001)
            self.assertFalse(app.js("return document.getElementById('ttsPlay').disabled"))
            app.screenshot("speech-failed")

    def test_a_damaged_voice_fails_one_request_and_the_window_goes_on(self):
        with harness.App() as app:
            install_speech(app.runtime)
            # A voice whose download was cut short: the speech library ends its process on it.
            model = make_test_voice(app.runtime, "denis") / "ru_RU-denis-medium.onnx"
            os.truncate(model, model.stat().st_size // 3)
            # A transcription runs meanwhile, held by its recogniser until the test lets it go.
            started, gate = app.work / "started", app.work / "go"
            set_script(app, harness.ASR_TOOL,
                       phrases_script(ONE_PHRASE, f"write-text {started} x\nwait-for {gate}"))
            recording = tone(app.work / "лекция.wav")
            app.js("window.meldo.invoke('transcribe', arguments[0])"
                   ".then(v => window.done = v, e => window.done = String(e))",
                   {"jobId": "j1", "path": str(recording), "denoise": False, "diarize": False,
                    "formats": ["txt"]})
            app.wait_for(started.exists, 60, message="the recogniser")
            program = app.program_pid()

            self.open_screen(app)
            app.wait_for(lambda: ["denis", "Денис (мужской)"] in self.voices(app))
            app.js("document.getElementById('ttsVoice').value = 'denis'")
            self.set_text(app, "Привет, мир")
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app) == DAMAGED, 60, message="the failure")
            app.screenshot("speech-damaged-voice")
            self.assertEqual(app.program_pid(), program)
            self.assertFalse(app.js("return document.getElementById('ttsPlay').disabled"))

            # The window answers, and a good voice speaks after the damaged one.
            self.assertEqual(app.invoke("settings_get")["formats"], "docx")
            app.js("document.getElementById('ttsVoice').value = 'dmitri'")
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app).startswith("Готово: "), 60,
                         message="the good voice")

            # The transcription goes on to its end.
            self.assertIsNone(app.js("return window.done ?? null"))
            gate.write_text("go")
            app.wait_for(lambda: app.js("return window.done ?? null") is not None, 60,
                         message="the transcription")
            done = app.js("return window.done")
            self.assertIsInstance(done, dict, done)
            self.assertEqual([s["text"] for s in done["segments"]], ["первая фраза записи"])
            self.assertEqual(app.program_pid(), program)

    def test_a_worker_killed_while_speaking_leaves_nothing_and_the_next_request_speaks(self):
        # The speech worker is held once it has spoken and written the file the program handed
        # it, not yet in place (tests/tools/hold_at.c), and killed there.
        marks = harness.Path(tempfile.mkdtemp(prefix="meldo-gui-hold-"))
        self.addCleanup(shutil.rmtree, marks, True)
        reached = marks / "reached"
        env = {"LD_PRELOAD": str(harness.BUILD_DIR / "tests" / "libhold-at.so"),
               "HOLD_AT": "fsync", "HOLD_AT_REACHED": str(reached)}
        with harness.App(env=env) as app:
            install_speech(app.runtime)
            self.require_speech(app)
            self.open_screen(app)
            app.wait_for(lambda: ["dmitri", "Дмитрий (мужской)"] in self.voices(app))
            app.js("document.getElementById('ttsVoice').value = 'dmitri'")
            self.set_text(app, "Привет, мир")
            before = sorted(p.name for p in app.tmp.iterdir())
            app.click(app.find("#ttsPlay"))
            app.wait_for(reached.exists, 60, message="the worker writing its file")
            workers = [pid for pid, argv in harness.children(app.program_pid())
                       if argv and harness.Path(argv[0]).name == "tovrin-meldo-speech"]
            self.assertEqual(len(workers), 1)
            unfinished = sorted(p.name for p in app.tmp.iterdir() if p.name not in before)
            self.assertEqual(len(unfinished), 2, unfinished)
            working = unfinished[0]
            self.assertRegex(working,
                             rf"^ozvuchka\.wav\.tovrin-{app.program_pid()}-[0-9]+\.tmp$")
            self.assertEqual(unfinished, [working, working + ".lock"])
            os.kill(workers[0], signal.SIGKILL)

            app.wait_for(lambda: self.status(app) == STOPPED, 60, message="the failure")
            app.screenshot("speech-worker-killed")
            self.assertEqual(sorted(p.name for p in app.tmp.iterdir()), before)
            self.assertFalse(app.js("return document.getElementById('ttsPlay').disabled"))

            # A fresh worker speaks the next request.
            app.click(app.find("#ttsPlay"))
            app.wait_for(lambda: self.status(app).startswith("Готово: "), 60,
                         message="the next request")
            self.assertTrue((app.tmp / "ozvuchka.wav").exists())

    def test_speed_caption(self):
        with harness.App() as app:
            self.open_screen(app)
            captions = {}
            for value in ("0.7", "0.9", "0.95", "1", "1.05", "1.1", "1.4"):
                captions[value] = app.js(
                    "const s = document.getElementById('ttsSpeed'); s.value = arguments[0];"
                    " s.dispatchEvent(new Event('input'));"
                    " return document.getElementById('ttsSpeedLabel').textContent;", value)
            self.assertEqual(captions, {"0.7": "медленнее", "0.9": "медленнее",
                                        "0.95": "обычная", "1": "обычная", "1.05": "обычная",
                                        "1.1": "быстрее", "1.4": "быстрее"})

    def test_without_voices_both_buttons_stay_disabled(self):
        # No voice folder, and no espeak-ng on PATH: every other program stays reachable.
        bin_dir = harness.Path(tempfile.mkdtemp(prefix="meldo-gui-bin-"))
        self.addCleanup(shutil.rmtree, bin_dir, True)
        for folder in os.environ.get("PATH", "").split(":"):
            if not folder or not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                if name != "espeak-ng" and not (bin_dir / name).exists():
                    (bin_dir / name).symlink_to(os.path.join(folder, name))
        with harness.App(env={"PATH": str(bin_dir)}) as app:
            self.require_speech(app)
            self.assertEqual(app.invoke("tts_voices"), [])
            self.open_screen(app)
            app.wait_for(lambda: self.status(app)
                         == "Голоса не установлены. Переустановите программу.")
            self.assertTrue(app.js("return document.getElementById('ttsPlay').disabled"))
            self.assertTrue(app.js("return document.getElementById('ttsSave').disabled"))
            # The choice shows the same words as one entry that cannot be chosen, once only
            # however often the screen opens.
            app.js_async("openSpeech().then(arguments[0])")
            self.assertEqual(app.js("return [...$('ttsVoice').options]"
                                    ".map(o => [o.textContent, o.disabled])"),
                             [["Голоса не установлены", True]])
            app.screenshot("speech-no-voices")


if __name__ == "__main__":
    unittest.main()
