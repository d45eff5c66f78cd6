"""The web process under the page ends (killed here, standing in for a WebKit crash, a graphics
fault or the out-of-memory killer): the window loads the page again in a new web process and
says why in one line, the page answers, and work in the program goes on to its end. The page
loaded again takes up what the person had going: the queue, with its running job, and a
dictation that still records; work that ends after the page went (a dictation being recognised,
a burn) comes to the page loaded again, where its answer would have gone. Should the page end
again at once, the window waits for the person instead of starting it over and over."""

import os
import shutil
import signal
import time
import unittest

import harness
from page_support import (cards, phrases_script, set_script, tone, transcribe, video,
                          wait_all_finished)
from pulse_server import SINE_DESCRIPTION, PulseServer

ONE_PHRASE = [(0.7, 1.5, "первая фраза записи")]
RESTARTED = ("Страница окна перезапущена после сбоя. Начатые расшифровки продолжаются, готовые "
             "появятся в «Истории».")
ENDED_MEANWHILE = "Пока страница перезапускалась, закончилось:\n"


def notes(app):
    """The texts of the notes over the page, top to bottom."""
    return app.js("return [...document.querySelectorAll('#pageNotes .note-text')]"
                  ".map((note) => note.textContent)")


def web_processes(app):
    return [pid for pid, argv in app.children()
            if argv and os.path.basename(argv[0]) == "WebKitWebProcess"]


def kill_web_process(app):
    """Kills the page's web process; answers the ids of those that lived before."""
    before = app.wait_for(lambda: web_processes(app), message="the web process")
    for pid in before:
        os.kill(pid, signal.SIGKILL)
    return before


def page_back(app, before):
    """Waits for a new web process that serves the page, which says why it was loaded again in
    its first note; answers that note's text. The driver's session ended with the old one: the
    test attaches anew."""
    app.wait_for(lambda: [p for p in web_processes(app) if p not in before],
                 message="a new web process")
    app.reattach()
    app.wait_for(lambda: app.js("return document.readyState") == "complete" and notes(app),
                 15, message="the page in the new web process")
    # Drawn with its own fonts, for the screenshots.
    app.js_async("document.fonts.ready.then(() => requestAnimationFrame(() =>"
                 " requestAnimationFrame(arguments[0])))")
    return notes(app)[0]


def centre(app, css):
    return app.js("""
        const box = document.querySelector(arguments[0]).getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];
    """, css)


def real_click(app, css):
    """A press and release of the pointer on the element, in view first."""
    app.js("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", css)
    app.press(*centre(app, css))
    app.release()


def hold_burns(app, started, gate):
    """FFmpeg as the program finds it, but a burn (the subtitles filter) writes the file
    `started` and waits for the file `gate` before it begins."""
    real = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
    wrapper = app.runtime / "engines" / "ffmpeg" / "ffmpeg"
    wrapper.unlink()
    wrapper.write_text(f"""#!/bin/sh
case "$*" in *subtitles=*)
    : > '{started}'
    while [ ! -e '{gate}' ]; do sleep 0.05; done;;
esac
exec '{real}' "$@"
""")
    wrapper.chmod(0o755)


def start_held_burn(app):
    """Presses «Вшить субтитры» on the transcript shown, with the burn held (hold_burns) once it
    has begun; answers the file that lets it go on."""
    started, gate = app.work / "burning", app.work / "burn"
    hold_burns(app, started, gate)
    real_click(app, "#burnSubsBtn")
    app.wait_for(started.exists, 30, message="the burn")
    return gate


class WebProcessTest(unittest.TestCase):
    def test_the_page_comes_back_and_a_running_transcription_finishes(self):
        with harness.App() as app:
            started, gate = app.work / "started", app.work / "go"
            set_script(app, harness.ASR_TOOL,
                       phrases_script(ONE_PHRASE, f"write-text {started} x\nwait-for {gate}"))
            recording = tone(app.work / "лекция.wav")
            app.js("window.meldo.invoke('transcribe', arguments[0])",
                   {"jobId": "j1", "path": str(recording), "denoise": False, "diarize": False,
                    "formats": ["txt"]})
            app.wait_for(started.exists, 60, message="the recogniser")
            program = app.program_pid()

            before = kill_web_process(app)
            self.assertEqual(page_back(app, before), RESTARTED)
            app.screenshot("web-process-restarted")
            self.assertEqual(app.program_pid(), program)
            self.assertEqual(app.invoke("settings_get")["formats"], "docx")

            # The transcription that ran meanwhile writes its file and lands in History.
            gate.write_text("go")
            app.wait_for(lambda: any(item["path"] == str(recording)
                                     for item in app.invoke("history_list")), 60,
                         message="the finished job in History")
            self.assertTrue([p for p in app.work.iterdir() if p.suffix == ".txt"])
            app.click(app.find("#navHistory"))
            app.wait_for(lambda: "лекция.wav" in app.js("return $('historyList').textContent"),
                         message="the job on the History screen")
            app.screenshot("web-process-history")

    def test_the_queue_is_taken_up_and_each_file_is_transcribed_once(self):
        with harness.App() as app:
            started, gate = app.work / "started", app.work / "go"
            set_script(app, harness.ASR_TOOL,
                       phrases_script(ONE_PHRASE, f"write-text {started} x\nwait-for {gate}"))
            files = [tone(app.work / "первая.wav"), tone(app.work / "вторая.wav")]
            app.drop(files)
            app.wait_for(started.exists, 60, message="the first recogniser run")
            ids = app.js("return jobs.map((job) => job.id)")

            page_back(app, kill_web_process(app))
            # The same two jobs: the first runs on, the second waits its turn.
            app.wait_for(lambda: app.js("return jobs.map((job) => job.status)")
                         == ["running", "queued"], 15, message="the queue taken up")
            self.assertEqual(app.js("return jobs.map((job) => job.id)"), ids)
            second, first = cards(app)
            self.assertEqual((second["name"], second["chip"], second["button"]),
                             ("вторая.wav", "В очереди", "Убрать"))
            self.assertEqual((first["name"], first["button"]), ("первая.wav", "Отменить"))
            self.assertRegex(first["chip"], r"^\d+%$")
            app.screenshot("web-process-queue")

            set_script(app, harness.ASR_TOOL, phrases_script(ONE_PHRASE))
            gate.touch()
            wait_all_finished(app, 2)
            self.assertEqual([card["chip"] for card in cards(app)], ["Готово", "Готово"])
            # The running job was answered, not transcribed a second time.
            self.assertEqual(app.js("return jobs[0].segments.map((seg) => seg.text)"),
                             ["первая фраза записи"])
            self.assertEqual(sorted(item["path"] for item in app.invoke("history_list")),
                             sorted(str(path) for path in files))

    def test_a_dictation_runs_on_and_its_stop_ends_the_capture(self):
        with PulseServer() as pulse, harness.App(locale="ru_RU.UTF-8",
                                                  env=pulse.client_env()) as app:
            app.script(harness.ASR_TOOL,
                       harness.recogniser_script("phrase 0.5 1.2 раз два\nphrase 1.4 1.9 три\n"))

            def capture_streams():
                return pulse.pactl("list", "short", "source-outputs").splitlines()

            def button():
                return app.js("""const b = $('dictateBtn');
                    return { shown: !$('dictationView').hidden, disabled: b.disabled,
                             recording: b.classList.contains('recording'),
                             label: $('dictateLabel').textContent };""")

            app.click(app.find("#navDictation"))
            app.wait_for(lambda: not button()["disabled"], message="the microphone")
            app.click(app.find("#dictateBtn"))
            app.wait_for(lambda: button()["recording"], message="the recording")
            app.wait_for(lambda: len(capture_streams()) == 1, message="the capture stream")

            page_back(app, kill_web_process(app))
            # The page opens on the recording, with its stop.
            recording = {"shown": True, "disabled": False, "recording": True,
                         "label": "Стоп и распознать"}
            app.wait_for(lambda: button() == recording, message="the recording shown")
            self.assertEqual(app.js("return $('dictateStatus').textContent"),
                             f"Идёт запись с «{SINE_DESCRIPTION}». Говорите, потом нажмите «Стоп».")
            self.assertEqual(len(capture_streams()), 1)
            app.screenshot("web-process-dictation")

            # A real click on the stop: the text arrives and the microphone is let go.
            app.press(*centre(app, "#dictateBtn"))
            app.release()
            app.wait_for(lambda: app.js("return $('dictateStatus').textContent")
                         .startswith("Готово: "), 30, message="the recognition")
            self.assertEqual(app.js("return $('dictateText').textContent"), "раз два три")
            self.assertFalse(button()["recording"])
            app.wait_for(lambda: capture_streams() == [], message="the capture stream to end")
            app.wait_for(lambda: not (app.tmp / "mic").exists(), message="the recording to go")
            app.screenshot("web-process-dictation-stopped")

    def test_a_dictation_recognised_meanwhile_reaches_the_page_loaded_again(self):
        with PulseServer() as pulse, harness.App(locale="ru_RU.UTF-8",
                                                  env=pulse.client_env()) as app:
            started, gate = app.work / "started", app.work / "go"
            app.script(harness.ASR_TOOL, harness.recogniser_script(
                f"write-text {started} x\nwait-for {gate}\n"
                "phrase 0.5 1.2 раз два\nphrase 1.4 1.9 три\n"))

            def recordings():
                kept = app.home / "config" / "Tovrin" / "meldo" / "kept"
                return list(kept.glob("*/recording-*.wav"))

            def sound_written():
                # Half a second at the least, whatever the source's rate and channels.
                return any(path.stat().st_size > 44 + 96000
                           for path in (app.tmp / "mic").glob("*/diktovka.wav.tovrin-*.tmp"))

            real_click(app, "#navDictation")
            app.wait_for(lambda: not app.js("return $('dictateBtn').disabled"),
                         message="the microphone")
            real_click(app, "#dictateBtn")
            app.wait_for(sound_written, 30, message="the recording's sound")
            real_click(app, "#dictateBtn")
            app.wait_for(started.exists, 30, message="the recogniser")
            self.assertEqual(app.js("return $('dictateStatus').textContent"), "Распознаю…")

            # The web process ends while the recording is recognised: the page loaded again
            # says that it still is.
            page_back(app, kill_web_process(app))
            self.assertEqual(app.js("return $('dictateText').textContent"), "")
            self.assertEqual(len(recordings()), 1)
            app.wait_for(lambda: app.js("return $('dictateStatus').textContent") == "Распознаю…",
                         message="the recognition shown running")

            # The text comes to the page loaded again, where it would have gone, and the page
            # says so; the recording goes once the page has it.
            gate.touch()
            app.wait_for(lambda: app.js("return $('dictateText').textContent") == "раз два три",
                         30, message="the recognised text")
            self.assertRegex(app.js("return $('dictateStatus').textContent"),
                             r"^Готово: 0:\d\d записи за \d+:\d\d\.$")
            self.assertEqual(notes(app), [RESTARTED, ENDED_MEANWHILE
                                          + "Диктовка распознана, текст — в разделе «Диктовка»"])
            app.wait_for(lambda: not recordings() and not (app.tmp / "mic").exists(),
                         message="the recording to go")
            app.screenshot("web-process-dictation-taken-note")
            real_click(app, "#navDictation")
            app.wait_for(lambda: app.js("""return !$('dictationView').hidden
                && [...document.querySelectorAll('.nav-item')]
                    .every((item) => !item.getAnimations().length)"""),
                         message="the dictation screen, its navigation mark moved")
            app.screenshot("web-process-dictation-taken")

    def test_a_burn_that_ends_with_no_page_is_reported_by_the_next(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(ONE_PHRASE))
            clip = video(app.work / "ролик.mp4", 3)
            transcribe(app, [clip])
            gate = start_held_burn(app)
            self.assertEqual(app.js("return $('burnSubsBtn').textContent"), "Вшиваю…")

            # The web process ends while FFmpeg burns, and again at once: the note stands in for
            # the page, and the burn ends with no page at all.
            page_back(app, kill_web_process(app))
            again = kill_web_process(app)
            gate.touch()
            burned = app.work / "ролик — с субтитрами.mp4"
            app.wait_for(burned.exists, 60, message="the burnt copy")

            # The page loaded again says what ended while it was gone.
            app.type_into(harness.TITLE, "")
            page_back(app, again)
            app.wait_for(lambda: notes(app) == [
                RESTARTED, ENDED_MEANWHILE + "Видео с субтитрами готово: ролик — с субтитрами.mp4"],
                         30, message="the burn reported")
            app.screenshot("web-process-burn-reported")

    def test_a_page_that_ends_again_at_once_waits_for_the_person(self):
        with harness.App() as app:
            program = app.program_pid()
            page_back(app, kill_web_process(app))

            # Again at once: no new web process starts by itself; a note with a button stands
            # in for the page.
            again = kill_web_process(app)
            # What must not happen has no state to wait for: the window is watched for a while
            # in which one that starts the page over would have done so several times.
            time.sleep(3)
            self.assertEqual([p for p in web_processes(app) if p not in again], [])
            app.window_screenshot("web-process-note")

            # The button has the keyboard: Return loads the page once more.
            app.type_into(harness.TITLE, "")
            self.assertEqual(page_back(app, again), RESTARTED)
            app.screenshot("web-process-reloaded")
            self.assertEqual(app.program_pid(), program)
            self.assertEqual(app.invoke("settings_get")["formats"], "docx")


if __name__ == "__main__":
    unittest.main()
