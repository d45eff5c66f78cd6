"""What a page loaded again after its web process ended (killed here, as in web_process_test.py)
brings back is the person's own: corrections on their own transcription when a recording was
transcribed twice, a save that ended meanwhile as saved, a half-typed number as typed and unsaved,
and work that runs still as running, not to be started twice. A reload that follows no crash
says nothing of one. (Every note of a reload stays until it is closed: unsaved_work_test.py.)"""

import unittest

import harness
from editor_test import PHRASES, TURNS, choose_format
from page_support import (is_hidden, phrases_script, read_settings, set_script, tone,
                          transcribe, video, wait_until)
from program_end_test import kept_texts, kill_program
from unsaved_work_test import real_click
from web_process_test import (ENDED_MEANWHILE, RESTARTED, kill_web_process, notes, page_back,
                              start_held_burn)

PLAIN = "встреча — расшифровка.txt"


def plain_text(app, name=PLAIN):
    return (app.work / name).read_bytes().decode("utf-8-sig")


def kept_jobs(app):
    """The finished jobs in the queue, oldest first: archive id, phrase texts, unsaved or not."""
    return app.js("""return jobs.filter((job) => job.status === 'done').map((job) => ({
        history: job.historyId, texts: job.segments.map((seg) => seg.text),
        edited: Boolean(job.edited) }))""")


def open_job(app, history_id):
    app.js("selectJob(jobs.find((job) => job.historyId === arguments[0]).id)", history_id)
    wait_until(lambda: app.js("return selectedJob().historyId") == history_id,
               message="the job shown")


def correct_first_phrase(app, typed):
    """Types a blank and `typed` (Latin letters) at the end of the shown transcript's first
    phrase with real keys."""
    real_click(app, "#resultText .seg:nth-child(1) .seg-text")
    app.keys("End", "space", *typed)
    wait_until(lambda: app.js("return selectedJob().segments[0].text.endsWith(arguments[0])",
                              " " + typed), message="the correction")


def save_shown(app):
    real_click(app, "#saveAgainBtn")
    wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the save")


def transcribe_twice(app, between=lambda app: None):
    """Transcribes one recording into plain text twice, `between` done in between; answers the
    two finished jobs (kept_jobs)."""
    set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
    choose_format(app, "txt")
    recording = tone(app.work / "встреча.wav", 4)
    transcribe(app, [recording])
    between(app)
    transcribe(app, [recording])
    return kept_jobs(app)


def add_rule(app, rule):
    """A replacement rule typed into the settings form and saved as leaving the box saves it."""
    app.js("$('setDict').value = arguments[0];"
           "$('setDict').dispatchEvent(new Event('change'))", rule)
    wait_until(lambda: read_settings(app)["replacements"], message="the rule saved")


class TwiceTranscribedTest(unittest.TestCase):
    """A recording transcribed twice has two History entries; each job's corrections come back
    on its own one, and «Сохранить изменения» writes that job's text with them."""

    def test_with_speakers_then_without_the_first_corrected(self):
        with harness.App() as app:
            set_script(app, harness.DIARIZATION_TOOL, TURNS)
            app.click(app.find("#optDiarize"))
            first, second = transcribe_twice(
                app, lambda app: app.click(app.find("#optDiarize")))
            self.assertNotEqual(first["history"], second["history"])
            open_job(app, first["history"])
            correct_first_phrase(app, "ok")

            self.assertEqual(page_back(app, kill_web_process(app)), RESTARTED)
            wait_until(lambda: [job["texts"][0] for job in kept_jobs(app)] == ["Добрый день ok"],
                       message=f"the corrected job back (now {kept_jobs(app)!r})")
            self.assertEqual(kept_jobs(app)[0]["history"], first["history"])
            self.assertEqual(notes(app), [RESTARTED])
            save_shown(app)
            self.assertEqual(plain_text(app), "Собеседник 1: Добрый день ok\r\nНачнём с поставки"
                             "\r\nСобеседник 2: Это лишнее\r\nСобеседник 1: Согласен")

    def test_twice_with_the_same_settings_both_corrected(self):
        with harness.App() as app:
            first, second = transcribe_twice(app)
            for job, typed in [(first, "a"), (second, "b")]:
                open_job(app, job["history"])
                correct_first_phrase(app, typed)

            page_back(app, kill_web_process(app))
            wait_until(lambda: sorted((job["history"], job["texts"][0], job["edited"])
                                      for job in kept_jobs(app)) ==
                       sorted([(first["history"], "Добрый день a", True),
                               (second["history"], "Добрый день b", True)]),
                       message=f"both corrected jobs back (now {kept_jobs(app)!r})")
            for job, text in [(first, "Добрый день a"), (second, "Добрый день b")]:
                open_job(app, job["history"])
                save_shown(app)
                self.assertEqual(plain_text(app).split("\r\n"),
                                 [text] + [t for _, _, t in PHRASES[1:]])

    def test_the_older_job_keeps_its_text_after_a_rule_changed_the_newer(self):
        with harness.App() as app:
            older, newer = transcribe_twice(app, lambda app: add_rule(app, "лишнее = важное"))
            self.assertEqual(newer["texts"][2], "Это важное")
            open_job(app, older["history"])
            correct_first_phrase(app, "ok")

            page_back(app, kill_web_process(app))
            wait_until(lambda: kept_jobs(app) and kept_jobs(app)[0]["history"] == older["history"],
                       message=f"the older job back (now {kept_jobs(app)!r})")
            self.assertEqual(kept_jobs(app)[0]["texts"],
                             ["Добрый день ok", "Начнём с поставки", "Это лишнее", "Согласен"])
            save_shown(app)
            self.assertEqual(plain_text(app).split("\r\n"),
                             ["Добрый день ok", "Начнём с поставки", "Это лишнее", "Согласен"])


class ReloadTest(unittest.TestCase):
    def test_work_running_across_a_reload_shows_as_running_and_is_not_started_twice(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            clip = video(app.work / "ролик.mp4", 4)
            transcribe(app, [clip])
            real_click(app, "#resultText .seg:nth-child(3) .seg-del")
            gate = start_held_burn(app)

            page_back(app, kill_web_process(app))
            button = "return [$('burnSubsBtn').textContent, $('burnSubsBtn').disabled]"
            wait_until(lambda: app.js(button) == ["Вшиваю…", True],
                       message=f"the burn shown running (now {app.js(button)!r})")
            self.assertEqual(app.js("return [$('cutTextBtn').textContent, $('cutTextBtn').disabled]"),
                             ["Собрать запись без убранных фраз (1)", False])
            app.js_async("$('burnSubsBtn').scrollIntoView({ block: 'center' });"
                         "requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
            app.screenshot("page-again-burn-running")
            # Asked again, from whichever page, the same burn is refused while the first runs.
            segments = app.js("return selectedJob().segments")
            self.assertEqual(app.invoke_error("burn_subtitles", {"path": str(clip),
                                                                 "segments": segments}),
                             "В это видео уже вшиваются субтитры: дождитесь конца")

            gate.touch()
            wait_until(lambda: app.js(button) == ["Вшить субтитры", False],
                       message=f"the burn ended (now {app.js(button)!r})")
            self.assertEqual(notes(app), [RESTARTED, ENDED_MEANWHILE + "Видео с субтитрами "
                                          "готово: ролик — с субтитрами.mp4"])
            self.assertEqual(app.invoke("running_work"), [])

    def test_a_save_that_ended_during_the_crash_comes_back_saved(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, harness.recogniser_script("phrases 20000\n"))
            choose_format(app, "all")
            transcribe(app, [tone(app.work / "встреча.wav", 4)])
            correct_first_phrase(app, "ok")

            # The web process ends once the save has begun writing: the save runs on in the
            # program and ends while no page is there.
            # (Pressed a moment after this call, which the busy window would not answer.)
            app.js("setTimeout(() => $('saveAgainBtn').click(), 100)")
            app.wait_for(lambda: any(".tovrin-" in path.name for path in app.work.iterdir()),
                         interval=0.01, message="the save's first file being written")
            page_back(app, kill_web_process(app))
            wait_until(lambda: any(note.startswith(ENDED_MEANWHILE + "Изменения сохранены: ")
                                   for note in notes(app)), message="the save reported")
            wait_until(lambda: [(job["texts"][0], job["edited"]) for job in kept_jobs(app)]
                       == [("фраза 1 ok", False)],
                       message=f"the job back, saved (now {kept_jobs(app)!r})")
            self.assertTrue(is_hidden(app, "saveAgainBtn"))
            self.assertTrue(plain_text(app).startswith("фраза 1 ok\r\nфраза 2\r\n"))

    def test_a_save_cut_short_by_a_crash_settles_nothing_and_a_later_one_only_its_own(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, harness.recogniser_script("phrases 20000\n"))
            choose_format(app, "all")
            transcribe(app, [tone(app.work / "большая.wav", 4)])
            correct_first_phrase(app, "ok")
            # The fix is on disk (a crash may cost the last moment of typing).
            wait_until(lambda: '"фраза 1 ok"' in kept_texts(app), message="the fix kept")

            def saving(name):
                """Presses «Сохранить изменения» and waits until the save writes its first file."""
                app.js("setTimeout(() => $('saveAgainBtn').click(), 100)")
                app.wait_for(lambda: any(p.name.startswith(name) and ".tovrin-" in p.name
                                         for p in app.work.iterdir()),
                             interval=0.01, message=f"the save of {name} writing")

            # The program is killed while большая is saved: it comes back unsaved.
            saving("большая")
            kill_program(app)
            app.start_again()
            wait_until(lambda: [(job["texts"][0], job["edited"]) for job in kept_jobs(app)]
                       == [("фраза 1 ok", True)],
                       message=f"большая back, unsaved (now {kept_jobs(app)!r})")
            self.assertFalse(is_hidden(app, "saveAgainBtn"))

            # вторая is saved while the web process ends: its report settles вторая alone.
            transcribe(app, [tone(app.work / "вторая.wav", 4)])
            correct_first_phrase(app, "two")
            saving("вторая")
            page_back(app, kill_web_process(app))
            wait_until(lambda: any(note.startswith(ENDED_MEANWHILE + "Изменения сохранены: вторая")
                                   for note in notes(app)), message="the save reported")
            wait_until(lambda: sorted((job["texts"][0], job["edited"]) for job in kept_jobs(app))
                       == [("фраза 1 ok", True), ("фраза 1 two", False)],
                       message=f"each job as it is (now {kept_jobs(app)!r})")
            self.assertTrue(plain_text(app, "вторая — расшифровка.txt")
                            .startswith("фраза 1 two\r\nфраза 2\r\n"))

    def test_a_half_typed_number_comes_back_as_typed_and_only_a_finished_one_is_saved(self):
        with harness.App() as app:
            app.click(app.find("#navSettings"))
            box = app.find("#setSubLine")
            app.click(box)
            app.keys("ctrl+a", "6")
            wait_until(lambda: app.js("return $('setSubLine').value") == "6",
                       message="the typed 6")

            page_back(app, kill_web_process(app))
            wait_until(lambda: app.js("return $('setSubLine').value") == "6",
                       message="the 6 back in its box")
            self.assertEqual(app.invoke("settings_get")["sub_line"], 42)

            # A reload that follows no crash says nothing of one; the box still holds its 6.
            app.js("location.reload()")
            wait_until(lambda: app.js("return document.readyState === 'complete' && "
                                      "$('setSubLine').value") == "6",
                       message="the page reloaded")
            self.assertEqual(notes(app), [])

            # Finished and left, the number is saved.
            app.click(app.find("#navSettings"))
            app.click(app.find("#setSubLine"))
            app.keys("End", "0", "Tab")
            wait_until(lambda: app.invoke("settings_get")["sub_line"] == 60,
                       message="the 60 saved")
            app.screenshot("page-again-line-length")


if __name__ == "__main__":
    unittest.main()
