"""The program itself ends abnormally (`kill -9` here, standing in for a crash, the
out-of-memory killer or WebKit's own abort when a new web process dies before it reports in):
the next start brings back what the person had: an unsaved correction, a typed box and the
queue, says so in one note, and transcribes nothing twice that had finished. A normal close
leaves nothing for the next start."""

import os
import signal
import unittest

import harness
from editor_test import PHRASES, choose_format, rows
from page_support import (is_hidden, phrases_script, record_dictation, set_script, tone,
                          transcribe, wait_until)
from pulse_server import PulseServer
from unsaved_work_test import box_text, real_click, type_keys, wait_box
from web_process_test import RESTARTED, kill_web_process, notes, page_back, web_processes

NOTE = ("Программа завершилась аварийно. Возвращено: файлов в очереди: 2, несохранённые правки, "
        "набранный текст.")
RECORDING_RECOGNISED = ("Сохранённая запись диктовки распознана, текст — в разделе "
                        "«Диктовка».")


def kill_program(app):
    """Kills the program, unless it has ended already."""
    pid = app.program_pid()
    if pid is not None:
        os.kill(pid, signal.SIGKILL)
    app.wait_for(lambda: app.program_pid() is None, message="the program to end")


def kept_folder(app):
    return app.home / "config" / "Tovrin" / "meldo" / "kept"


def kept_recordings(app):
    """The dictation recordings kept in the records on disk."""
    return sorted(kept_folder(app).glob("*/recording-*.wav"))


def kept_texts(app):
    """What every record on disk holds: the record written whole and the journal of what changed
    since."""
    return "".join(p.read_text() for pattern in ("*/record.json", "*/journal")
                   for p in kept_folder(app).glob(pattern))


class ProgramEndTest(unittest.TestCase):
    def start_with_work(self, app):
        """A finished transcript with a typed fix, a typed speech text, a running job and a
        waiting one; answers the gate that lets the running one go on."""
        set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
        choose_format(app, "txt")
        transcribe(app, [tone(app.work / "встреча.wav", 4)])
        real_click(app, "#resultText .seg:nth-child(2) .seg-text")
        app.keys("End", "space", "o", "k")
        wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки ok", message="the fix")
        gate = app.work / "gate"
        set_script(app, harness.ASR_TOOL, phrases_script(PHRASES, f"wait-for {gate}"))
        app.drop([str(tone(app.work / "первая.wav", 2)), str(tone(app.work / "вторая.wav", 2))])
        app.wait_for(lambda: app.js("return jobs.map((job) => job.status)")
                     == ["done", "running", "queued"], message="one running, one waiting")
        app.click(app.find("#navTts"))
        app.click(app.find("#ttsText"))
        type_keys(app, "say this")
        wait_box(app, "ttsText", "say this")
        app.wait_for(lambda: "say this" in kept_texts(app) and "ok" in kept_texts(app),
                     message="the work kept on disk")
        return gate

    def assert_brought_back(self, app, gate):
        app.wait_for(lambda: notes(app) == [NOTE],
                     message="the note of what came back")
        wait_box(app, "ttsText", "say this")
        app.click(app.find("#navTranscribe"))
        wait_until(lambda: len(rows(app)) > 1 and rows(app)[1]["text"] == "Начнём с поставки ok",
                   message="the fix back")
        self.assertFalse(is_hidden(app, "saveAgainBtn"))
        app.screenshot("program-end-brought-back")
        gate.touch()
        states = lambda: sorted(app.js("return jobs.map((job) => job.name + ' ' + job.status)"))
        app.wait_for(lambda: states() == sorted(["встреча.wav done", "первая.wav done",
                                                 "вторая.wav done"]),
                     message="the queue run to its end")

    def test_work_comes_back_after_the_program_is_killed(self):
        with harness.App() as app:
            gate = self.start_with_work(app)
            kill_program(app)
            app.start_again()
            self.assert_brought_back(app, gate)
            # The note stays until the person closes it, a page loaded again included.
            self.assertEqual(page_back(app, kill_web_process(app)), RESTARTED)
            self.assertEqual(notes(app), [RESTARTED, NOTE])

    def test_work_comes_back_when_a_new_web_process_dies_at_its_start(self):
        # WebKit aborts the whole program (SIGTRAP) when a web process it launches dies before
        # it has sent its process id: each new one is killed the moment it appears. Killed a
        # moment later, it ends as any page does: the window, which lost a page only just
        # before, waits for the person's Return on its note, and the next one is killed in
        # turn, as many times as it takes.
        with harness.App(record_exit=True) as app:
            gate = self.start_with_work(app)
            before = kill_web_process(app)
            for attempt in range(10):
                new = app.wait_for(lambda: [p for p in web_processes(app) if p not in before],
                                   interval=0.002, message="a new web process")
                for pid in new:
                    os.kill(pid, signal.SIGKILL)
                before += new
                try:
                    app.wait_for(lambda: app.exit_status() is not None, 10,
                                 message="WebKit's abort")
                    break
                except harness.HarnessError:
                    app.type_into(harness.TITLE, "")  # the note's button: the page again
            self.assertEqual(app.exit_status(), "signal 5")
            app.start_again()
            self.assert_brought_back(app, gate)

    def test_a_dictation_being_recognised_is_recognised_at_the_next_start(self):
        with PulseServer() as pulse, harness.App(env=pulse.client_env()) as app:
            gate = app.work / "gate"
            set_script(app, harness.ASR_TOOL,
                       harness.recogniser_script(f"wait-for {gate}\nphrase 0.5 1.2 раз два\n"))
            record_dictation(app, 1.0)
            app.click(app.find("#dictateBtn"))
            # From its stop on the recording is the person's: it lies in the kept record, out of
            # the temporary folder, while it is recognised.
            app.wait_for(lambda: kept_recordings(app), message="the recording kept")
            kill_program(app)
            self.assertEqual(list((app.tmp / "mic").glob("*/diktovka.wav")), [])

            gate.touch()
            app.start_again()
            app.wait_for(lambda: notes(app) == [
                         "Программа завершилась аварийно. Возвращено: запись диктовки, она "
                         "распознаётся.", RECORDING_RECOGNISED], message="the notes")
            app.click(app.find("#navDictation"))
            wait_box(app, "dictateText", "раз два")
            app.screenshot("program-end-dictation-recognised")
            # Once the page has the text, nothing of the recording is kept.
            app.wait_for(lambda: not kept_recordings(app), message="the recording to go")

    def test_a_normal_close_leaves_nothing_to_bring_back(self):
        with harness.App() as app:
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            type_keys(app, "say this")
            app.wait_for(lambda: "say this" in kept_texts(app), message="the text kept")
            app.close_window()
            app.wait_for(lambda: app.program_pid() is None, message="the program to end")
            self.assertEqual(kept_texts(app), "")
            app.start_again()
            self.assertEqual(box_text(app, "ttsText"), "")
            self.assertTrue(is_hidden(app, "runtimeWarning"))


if __name__ == "__main__":
    unittest.main()
