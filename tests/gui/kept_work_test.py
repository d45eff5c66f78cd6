"""What the program keeps for the person after an abnormal end is given up only once it is back in
their hands: two windows crashed one after the other both come back at one start, item by item;
a dictation is the person's from its stop, whatever a living window cleans up, and every kept
one is recognised, or stays (across a normal close) until it is recognised or discarded; a stop
signal keeps the work as a crash does. Judged by what the window shows and what is on disk."""

import contextlib
import os
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import harness
from editor_test import PHRASES, choose_format, rows
from page_support import (is_hidden, phrases_script, read_settings, record_dictation, set_script,
                          tone, transcribe, video, wait_all_finished, wait_until)
from program_end_test import kept_folder, kept_recordings, kept_texts, kill_program
from pulse_server import PulseServer
from unsaved_work_test import box_text, real_click, type_keys, wait_box
from web_process_test import notes, start_held_burn

CRASHED = "Программа завершилась аварийно. Возвращено: "
RECOGNISED = "Сохранённая запись диктовки распознана, текст — в разделе «Диктовка»."
FAILED_ONCE = harness.recogniser_script("err сбой\nexit 1\n")


class SecondWindow(harness.App):
    """Another copy of the program, on a display of its own, that shares the first one's
    settings folder (and with it the kept records) and temporary folder."""

    def __init__(self, first, env=None, **options):
        shared = {"APPDATA": str(first.home / "config"),
                  "XDG_CONFIG_HOME": str(first.home / "config"),
                  "TOVRIN_TMP": str(first.shared_tmp)}
        shared.update(env or {})
        super().__init__(env=shared, **options)
        self.first = first

    def start(self):
        super().start()
        self.home, self.shared_tmp, self.tmp = self.first.home, self.first.shared_tmp, self.first.tmp


second_window = SecondWindow


def screenshot(app, name):
    """The page as drawn once what changed last is on screen."""
    app.js_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
    app.screenshot(name)


def record_folders(app):
    return sorted(p.name for p in kept_folder(app).iterdir() if p.is_dir())


@contextlib.contextmanager
def small_disk(size="4m"):
    """A tmpfs of its own (root only), unmounted at the end."""
    folder = Path(tempfile.mkdtemp(prefix="meldo-disk-"))
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(folder)],
                   check=True)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=False)
        folder.rmdir()


def fill(disk):
    """Fills the disk with the file "filler" to its last byte."""
    fd = os.open(disk / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (65536, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)


def type_rule(app, rule):
    """Types the rule into the settings form's own dictionary with real keys, the caret left in
    the box: the form has not saved it."""
    app.click(app.find("#navSettings"))
    real_click(app, "#setDict")
    type_keys(app, rule)
    wait_box(app, "setDict", rule)
    app.wait_for(lambda: rule in kept_texts(app), message="the typed rule kept")


def correct_and_queue(app, name, typed, said):
    """A finished transcript of `name` with a typed fix (real keys), a file whose transcription
    waits for a gate, and a typed speech text; answers the gate."""
    set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
    choose_format(app, "txt")
    transcribe(app, [tone(app.work / f"{name}.wav", 4)])
    real_click(app, "#resultText .seg:nth-child(2) .seg-text")
    app.keys("End", "space", *typed)
    wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки " + typed, message="the fix")
    gate = app.work / "gate"
    set_script(app, harness.ASR_TOOL, phrases_script(PHRASES, f"wait-for {gate}"))
    app.drop([str(tone(app.work / f"{name}-очередь.wav", 2))])
    app.wait_for(lambda: app.js("return jobs.map((job) => job.status)") == ["done", "running"],
                 message="the second file running")
    app.click(app.find("#navTts"))
    app.click(app.find("#ttsText"))
    type_keys(app, said)
    wait_box(app, "ttsText", said)
    app.wait_for(lambda: said in kept_texts(app) and typed in kept_texts(app),
                 message="the work kept on disk")
    return gate


def stop_dictation_held(app, gate):
    """A dictation recorded and stopped while the recogniser waits for `gate`."""
    set_script(app, harness.ASR_TOOL,
               harness.recogniser_script(f"wait-for {gate}\nphrase 0.5 1.2 раз два\n"))
    before = len(kept_recordings(app))
    record_dictation(app, 1.0)
    app.click(app.find("#dictateBtn"))
    app.wait_for(lambda: len(kept_recordings(app)) == before + 1, message="the recording kept")


class KeptWorkTest(unittest.TestCase):
    def test_two_windows_crashed_one_after_the_other_both_come_back_at_one_start(self):
        with harness.App() as first, second_window(first) as second:
            gates = [correct_and_queue(first, "первая", "aa", "say first"),
                     correct_and_queue(second, "вторая", "bb", "say second")]
            kill_program(first)
            kill_program(second)
            self.assertEqual(len(record_folders(first)), 2)

            for gate in gates:
                gate.touch()
            set_script(first, harness.ASR_TOOL, phrases_script(PHRASES))
            first.start_again()
            # Every queued file, both transcripts with their fixes, the later text in the box
            # and the earlier beside it.
            first.wait_for(lambda: notes(first) == [
                CRASHED + "файлов в очереди: 2, несохранённые правки, набранный текст.\n"
                "В поле «Текст для озвучки» два окна оставили разный текст: в поле — более "
                "поздний, а более ранний был таким:\nsay first"],
                           message=f"the note (now {notes(first)!r})")
            wait_box(first, "ttsText", "say second")

            def corrected():
                return sorted(first.js("""return jobs.filter((job) => job.edited).map((job) =>
                    job.name + ': ' + job.segments[1].text)"""))
            first.wait_for(lambda: corrected() == ["вторая.wav: Начнём с поставки bb",
                                                   "первая.wav: Начнём с поставки aa"],
                           message=f"both fixes (now {corrected()!r})")
            screenshot(first, "kept-two-windows")
            finished = lambda: sorted(item["name"] for item in first.invoke("history_list"))
            first.wait_for(lambda: finished() == ["вторая-очередь.wav", "вторая.wav",
                                                  "первая-очередь.wav", "первая.wav"],
                           message=f"both queues transcribed (now {finished()!r})")
            # One record is left, this window's own.
            first.wait_for(lambda: len(record_folders(first)) == 1, message="one record")

    def test_a_living_windows_clean_ups_leave_a_crashed_windows_dictation(self):
        with PulseServer() as pulse, harness.App(env=pulse.client_env()) as first, \
                second_window(first, env=pulse.client_env()) as second:
            gate = first.work / "gate"
            stop_dictation_held(first, gate)
            kill_program(first)
            [kept] = kept_recordings(first)
            sound = kept.read_bytes()

            # The other window dictates, and its clean-up of the temporary folder runs.
            second.script(harness.ASR_TOOL, harness.recogniser_script("phrase 0.5 1.2 три\n"))
            record_dictation(second, 0.5)
            second.click(second.find("#dictateBtn"))
            wait_box(second, "dictateText", "три")
            second.click(second.find("#navSettings"))
            real_click(second, "#clearTempBtn")
            second.wait_for(lambda: second.js("return $('clearTempBtn').textContent")
                            != "Очистить временные файлы", message="the clean-up")
            self.assertEqual(kept.read_bytes(), sound)

            gate.touch()
            first.start_again()
            first.wait_for(lambda: notes(first) == [
                CRASHED + "запись диктовки, она распознаётся.", RECOGNISED],
                           message=f"the notes (now {notes(first)!r})")
            wait_box(first, "dictateText", "раз два")
            first.wait_for(lambda: not kept_recordings(first), message="the recording to go")

    def test_every_kept_dictation_is_recognised(self):
        with PulseServer() as pulse, harness.App(env=pulse.client_env()) as app:
            gate = app.work / "gate"
            stop_dictation_held(app, gate)
            stop_dictation_held(app, gate)
            kill_program(app)
            self.assertEqual(len(kept_recordings(app)), 2)

            gate.touch()
            app.start_again()
            app.wait_for(lambda: notes(app) == [
                CRASHED + "записи диктовки (2), они распознаются.",
                "Сохранённые записи диктовки распознаны (2), текст — в разделе «Диктовка»."],
                         message=f"the notes (now {notes(app)!r})")
            app.click(app.find("#navDictation"))
            wait_box(app, "dictateText", "раз два раз два")
            app.wait_for(lambda: not kept_recordings(app), message="both recordings to go")

    def test_a_dictation_whose_recognition_fails_stays_until_it_is_recognised(self):
        with PulseServer() as pulse, harness.App(env=pulse.client_env()) as app:
            stop_dictation_held(app, app.work / "gate")
            kill_program(app)
            [kept] = kept_recordings(app)

            # The recogniser fails once at the next start: the note names the file.
            set_script(app, harness.ASR_TOOL, FAILED_ONCE)
            app.start_again()
            failed = (f"Диктовка не распознана: Движок распознавания завершился с ошибкой. "
                      f"Запись сохранена: {kept.parent / 'recording-0.wav'}. Её можно "
                      f"распознать снова или удалить.")
            app.wait_for(lambda: notes(app) == [
                CRASHED + "запись диктовки, она распознаётся.", failed],
                         message=f"the notes (now {notes(app)!r})")
            screenshot(app, "kept-dictation-failed")

            # The person closes the window: the recording stays for the next start.
            app.close_window()
            app.wait_for(lambda: app.program_pid() is None, message="the program to end")
            self.assertEqual(len(kept_recordings(app)), 1)

            set_script(app, harness.ASR_TOOL,
                       harness.recogniser_script("phrase 0.5 1.2 раз два\n"))
            app.start_again()
            app.wait_for(lambda: notes(app) == [
                "Сохранено с прошлого раза: запись диктовки, она распознаётся.", RECOGNISED],
                         message=f"the notes (now {notes(app)!r})")
            wait_box(app, "dictateText", "раз два")
            app.wait_for(lambda: not kept_recordings(app), message="the recording to go")

    def test_a_kept_dictation_goes_when_the_person_discards_it(self):
        with PulseServer() as pulse, harness.App(env=pulse.client_env()) as app:
            stop_dictation_held(app, app.work / "gate")
            kill_program(app)
            set_script(app, harness.ASR_TOOL, FAILED_ONCE)
            app.start_again()
            app.wait_for(lambda: len(notes(app)) == 2, message="the failure's note")
            real_click(app, "#pageNotes .note:nth-child(2) .note-actions .btn:nth-child(2)")
            app.wait_for(lambda: len(notes(app)) == 1 and not kept_recordings(app),
                         message="the recording discarded")

    def test_a_stop_signal_keeps_the_work_for_the_next_start(self):
        for stop in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=stop.name), harness.App(record_exit=True) as app:
                set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
                transcribe(app, [tone(app.work / "встреча.wav", 4)])
                real_click(app, "#resultText .seg:nth-child(2) .seg-text")
                app.keys("End", "space", "o", "k")
                wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки ok",
                           message="the fix")
                app.click(app.find("#navTts"))
                app.click(app.find("#ttsText"))
                type_keys(app, "say this")
                wait_box(app, "ttsText", "say this")
                app.wait_for(lambda: "say this" in kept_texts(app) and " ok" in kept_texts(app),
                             message="the work kept on disk")

                os.kill(app.program_pid(), stop)
                app.wait_for(lambda: app.exit_status() is not None, message="the program's end")
                self.assertEqual(app.exit_status(), f"exit {128 + stop}")
                app.start_again()
                app.wait_for(lambda: notes(app) == [
                    "Программу остановили, не закрыв её окно. Возвращено: несохранённые правки, "
                    "набранный текст."], message=f"the note (now {notes(app)!r})")
                wait_box(app, "ttsText", "say this")
                app.click(app.find("#navTranscribe"))
                wait_until(lambda: len(rows(app)) > 1
                           and rows(app)[1]["text"] == "Начнём с поставки ok", message="the fix")
                self.assertFalse(is_hidden(app, "saveAgainBtn"))

    def test_a_half_typed_rule_comes_back_as_typed_and_is_saved_only_once_completed(self):
        with harness.App() as app:
            gate = app.work / "gate"
            said = [(0.5, 1.5, "abc как дела")]
            set_script(app, harness.ASR_TOOL, phrases_script(said, f"wait-for {gate}"))
            app.drop([str(tone(app.work / "вопрос.wav", 2))])
            app.wait_for(lambda: app.js("return jobs.map((job) => job.status)") == ["running"],
                         message="the file running")
            # "abc = xy" on the way to "abc = xyz", the caret still in the box.
            type_rule(app, "abc = xy")
            kill_program(app)

            set_script(app, harness.ASR_TOOL, phrases_script(said))
            app.start_again()
            app.click(app.find("#navSettings"))
            wait_box(app, "setDict", "abc = xy")
            # Nothing saved it: the queued file is written without it.
            wait_all_finished(app, 1)
            self.assertEqual(app.js("return jobs[0].segments[0].text"), "abc как дела")
            self.assertEqual(app.invoke("settings_get")["replacements"], [])
            screenshot(app, "kept-half-typed-rule")

            # Completed and left, it is saved.
            real_click(app, "#setDict")
            app.keys("End", "z", "Tab")
            wait_until(lambda: app.invoke("settings_get")["replacements"]
                       == [{"from": "abc", "to": "xyz"}], message="the completed rule saved")

    def test_a_half_typed_rule_never_overwrites_a_rule_another_window_saved_since(self):
        with harness.App() as first, second_window(first) as second:
            type_rule(first, "abc = xy")
            type_rule(second, "def = uvw")
            second.keys("Tab")
            wait_until(lambda: second.invoke("settings_get")["replacements"]
                       == [{"from": "def", "to": "uvw"}], message="the other window's rule saved")

            kill_program(first)
            first.start_again()
            first.click(first.find("#navSettings"))
            wait_box(first, "setDict", "def = uvw")
            first.wait_for(lambda: "Набранное в поле «Свой словарь» не вернулось в него: настройки "
                           "с тех пор сохранены заново. Набрано было:\nabc = xy" in notes(first),
                           message=f"the typed rule in a note (now {notes(first)!r})")
            self.assertEqual(read_settings(first)["replacements"], [{"from": "def", "to": "uvw"}])
            screenshot(first, "kept-rule-saved-since")

    def test_a_full_config_disk_at_the_start_after_a_crash_loses_nothing_kept(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a disk of its own")
        with small_disk() as disk, harness.App(
                env={"APPDATA": str(disk), "XDG_CONFIG_HOME": str(disk)}) as app:
            kept = disk / "Tovrin" / "meldo" / "kept"
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            transcribe(app, [tone(app.work / "встреча.wav", 4)])
            real_click(app, "#resultText .seg:nth-child(2) .seg-text")
            app.keys("End", "space", "o", "k")
            wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки ok", message="the fix")
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            type_keys(app, "say this")
            wait_box(app, "ttsText", "say this")
            on_disk = lambda: "".join(p.read_text() for p in kept.glob("*/*")
                                      if p.name in ("record.json", "journal"))
            try:
                app.wait_for(lambda: "say this" in on_disk() and " ok" in on_disk(),
                             message="the work kept on disk")
            except harness.HarnessError as error:
                raise AssertionError(f"{error}; the record holds: {on_disk()[-600:]!r}")
            kill_program(app)

            # The disk is full when the program starts again: what the crash kept comes back,
            # and nothing of it is removed; a change that cannot be written is said on the page.
            fill(disk)
            records = sorted(p.name for p in kept.iterdir())
            app.start_again()
            app.wait_for(lambda: notes(app) and notes(app)[0].startswith(CRASHED),
                         message="the note of what came back")
            wait_box(app, "ttsText", "say this")
            app.js("$('ttsText').value = 'x'.repeat(400000);"
                   "$('ttsText').dispatchEvent(new Event('input', { bubbles: true }))")
            failed = ("Несохранённую работу не удаётся записать на диск на случай сбоя: No space "
                      "left on device (os error 28). Освободите место: пока запись не удаётся, "
                      "при сбое последние правки и набранный текст пропадут.")
            app.wait_for(lambda: failed in notes(app), message=f"the failure said ({notes(app)!r})")
            screenshot(app, "kept-disk-full")
            kill_program(app)
            self.assertEqual(sorted(p.name for p in kept.iterdir()), records)

            # With room again, the next start brings the work back; the box's older text does not
            # pass for what was typed.
            (disk / "filler").unlink()
            app.start_again()
            # (The note of the start before stays too, until the person closes it.)
            app.wait_for(lambda: any(note.startswith(CRASHED) and "Не сохранилось набранное в "
                                     "поле «Текст для озвучки»: на диске не было места." in note
                                     for note in notes(app)),
                         message=f"the note (now {notes(app)!r})")
            self.assertEqual(box_text(app, "ttsText"), "")
            wait_until(lambda: len(rows(app)) > 1 and rows(app)[1]["text"] == "Начнём с поставки ok",
                       message="the fix back")

    def test_work_that_was_running_is_said_not_to_have_finished(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            transcribe(app, [video(app.work / "ролик.mp4", 3)])
            start_held_burn(app)
            app.wait_for(lambda: "burn_subtitles" in kept_texts(app), message="the burn kept")
            kill_program(app)
            app.start_again()
            app.wait_for(lambda: notes(app) == [
                "Программа завершилась аварийно.\nНе закончилось до сбоя, запустите снова: "
                "вшивание субтитров в «ролик.mp4»."], message=f"the note (now {notes(app)!r})")

    def test_records_on_a_disk_without_locks_are_left_and_said_to_be(self):
        # Without locks no copy can tell a dead copy's record from a living one's.
        locks = {"LD_PRELOAD": str(harness.BUILD_DIR / "tests" / "libshare-locks.so"),
                 "SHARE_LOCKS": "none"}
        with harness.App(env=locks) as app:
            app.click(app.find("#navTts"))
            app.click(app.find("#ttsText"))
            type_keys(app, "say this")
            app.wait_for(lambda: "say this" in kept_texts(app), message="the text kept")
            kill_program(app)
            app.start_again()
            app.wait_for(lambda: notes(app) and "не поддерживает блокировки файлов" in notes(app)[0],
                         message=f"the note (now {notes(app)!r})")
            self.assertEqual(box_text(app, "ttsText"), "")
            self.assertTrue("say this" in kept_texts(app))


if __name__ == "__main__":
    unittest.main()
