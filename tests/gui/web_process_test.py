"""The web process under the page ends (killed here, standing in for a WebKit crash, a graphics
fault or the out-of-memory killer): the window loads the page again in a new web process and
says why in one line, the page answers, and work in the program goes on to its end. Should the
page end again at once, the window waits for the person instead of starting it over and over."""

import os
import signal
import time
import unittest

import harness
from page_support import phrases_script, set_script, tone

ONE_PHRASE = [(0.7, 1.5, "первая фраза записи")]
RESTARTED = ("Страница окна перезапущена после сбоя. Начатые расшифровки продолжаются, готовые "
             "появятся в «Истории».")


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
    """Waits for a new web process that serves the page, which says why it was loaded again.
    The driver's session ended with the old one: the test attaches anew."""
    app.wait_for(lambda: [p for p in web_processes(app) if p not in before], 10,
                 message="a new web process")
    app.reattach()
    app.wait_for(lambda: app.js("return document.readyState") == "complete"
                 and not app.js("return $('runtimeWarning').hidden"), 15,
                 message="the page in the new web process")
    # Drawn with its own fonts, for the screenshots.
    app.js_async("document.fonts.ready.then(() => requestAnimationFrame(() =>"
                 " requestAnimationFrame(arguments[0])))")
    return app.js("return $('runtimeWarning').textContent")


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
