"""The job queue in the real window: files dropped on it run one after another; a job that
fails or is cancelled ends alone and the next one starts by itself; progress events move the
running card."""

import unittest

import harness
from page_support import (cards, is_hidden, phrases_script, set_script, text_of, tone,
                          wait_all_finished, wait_until)

ONE_PHRASE = [(0.7, 1.5, "первая фраза записи")]


class QueueTest(unittest.TestCase):
    def test_a_failed_and_a_cancelled_job_do_not_stop_the_queue(self):
        with harness.App() as app:
            files = [tone(app.work / f"{name}.wav", 2) for name in ("первая", "вторая", "третья")]
            marks = [app.work / f"started-{n}" for n in range(3)]
            gates = [app.work / f"go-{n}" for n in range(3)]
            # Each recogniser run leaves a mark when it starts and waits for its gate; the next
            # run's script is put in place before the gate opens, so each job meets its own.
            set_script(app, harness.ASR_TOOL, phrases_script(
                ONE_PHRASE, f"write-text {marks[0]} x\nwait-for {gates[0]}"))
            app.drop(files)

            wait_until(marks[0].exists, message="the first recogniser run")
            third, second, first = cards(app)
            self.assertEqual([(c["name"], c["chip"], c["button"]) for c in (third, second)],
                             [("третья.wav", "В очереди", "Убрать"),
                              ("вторая.wav", "В очереди", "Убрать")])
            self.assertEqual((first["name"], first["button"]), ("первая.wav", "Отменить"))
            self.assertRegex(first["chip"], r"^\d+%$")
            self.assertTrue(first["selected"])  # the first job to start takes the panel
            set_script(app, harness.ASR_TOOL,
                       f"write-text {marks[1]} x\nwait-for {gates[1]}\nerr model failed\nexit 1\n")
            gates[0].touch()
            wait_until(marks[1].exists, message="the second recogniser run")
            # The third run waits until it is cancelled.
            set_script(app, harness.ASR_TOOL,
                       phrases_script(ONE_PHRASE, f"write-text {marks[2]} x\nwait-for {gates[2]}"))
            gates[1].touch()
            wait_until(marks[2].exists, message="the third recogniser run")
            # The recogniser's stage shows once its first report has come.
            wait_until(lambda: app.js("return jobs[2].stage") == "asr",
                       message="the third job's recognition report")

            running = cards(app)[0]
            self.assertEqual((running["name"], running["button"]), ("третья.wav", "Отменить"))
            self.assertTrue(running["meta"].startswith("Распознавание"), running["meta"])
            # The stopping state may last only a moment: every state the card passes through
            # is recorded.
            app.js("""
                window.stopStates = [];
                new MutationObserver(() => {
                  const card = document.querySelector('#queue > .job:first-child');
                  const meta = card.querySelector('.job-meta');
                  const button = card.querySelector('.job-top > .btn');
                  stopStates.push([meta && meta.textContent, button && button.disabled]);
                }).observe($('queue'), { subtree: true, childList: true, characterData: true,
                                         attributes: true });
            """)
            app.click(app.find("#queue > .job:first-child .job-top > .btn"))
            wait_all_finished(app, 3, timeout=30)
            self.assertIn(["Останавливаю…", True], app.js("return stopStates"))
            app.screenshot("queue-three-endings")

            third, second, first = cards(app)
            self.assertEqual(third, {"name": "третья.wav", "meta": None, "chip": "Отменено",
                                     "chipClass": "status status-queued", "button": None,
                                     "bar": None, "error": None, "selected": False})
            self.assertEqual(second, {"name": "вторая.wav", "meta": None, "chip": "Ошибка",
                                      "chipClass": "status status-error", "button": None,
                                      "bar": None,
                                      "error": "Движок распознавания завершился с ошибкой",
                                      "selected": False})
            self.assertEqual(first["chip"], "Готово")
            self.assertRegex(first["meta"], r"^0:02 · обработано за \d+:\d\d$")
            self.assertTrue(first["selected"])
            # The finished job is what the result panel shows.
            self.assertEqual(text_of(app, "resultTitle"), "первая")
            self.assertFalse(is_hidden(app, "clearBtn"))

            # Clearing takes every ended job and the panel goes back to its placeholder.
            app.click(app.find("#clearBtn"))
            self.assertEqual(cards(app), [])
            self.assertTrue(is_hidden(app, "clearBtn"))
            self.assertFalse(is_hidden(app, "resultEmpty"))

    def test_progress_moves_the_running_card_and_reports_of_other_ids_are_ignored(self):
        with harness.App() as app:
            path = tone(app.work / "долгая.wav", 30)
            # The recogniser runs until the test has seen what it looks for.
            gate = app.work / "go"
            set_script(app, harness.ASR_TOOL, phrases_script(ONE_PHRASE, f"wait-for {gate}"))
            app.js_async("""
                const subscribed = arguments[arguments.length - 1];
                window.seenReports = [];
                window.meldo.listen('job-progress', (event) => seenReports.push(event.payload))
                  .then(() => subscribed());
            """)
            app.drop([path])

            # Card and last report, read in one step of the page's thread.
            def snapshot():
                return app.js("""
                    const card = document.querySelector('#queue > .job');
                    const fill = card.querySelector('.bar > div');
                    return { report: seenReports[seenReports.length - 1] || null,
                             width: fill ? fill.style.width : null,
                             chip: card.querySelector('.status').textContent,
                             meta: card.querySelector('.job-meta').textContent };
                """)

            seen = []

            def next_report():
                state = snapshot()
                report = state["report"]
                if report and report["stage"] == "asr" and report not in seen:
                    return state
                return None

            while len(seen) < 3:
                state = wait_until(next_report, message="a new report of the recogniser stage")
                report = state["report"]
                seen.append(report)
                self.assertTrue(state["width"].endswith("%"))
                self.assertAlmostEqual(float(state["width"][:-1]), report["pct"], places=4)
                self.assertEqual(state["chip"], f"{int(report['pct'] + 0.5)}%")
                self.assertTrue(state["meta"].startswith("Распознавание · запись 0:30"),
                                state["meta"])
                eta = app.js("return etaText(arguments[0])", report["eta"])
                self.assertEqual(state["meta"].endswith(" · " + eta), bool(eta), state["meta"])

            # Reports of other jobs (the dictation, a job no longer in the list) change nothing.
            app.js("""
                for (const id of ['dictation', 'j1', arguments[0] + 'x']) {
                  onJobProgress({ event: 'job-progress',
                                  payload: { id, stage: 'save', pct: 97, eta: 1, duration: 5 } });
                }
            """, seen[-1]["id"])
            after = app.js("""
                const card = document.querySelector('#queue > .job');
                return { width: card.querySelector('.bar > div').style.width,
                         chip: card.querySelector('.status').textContent };
            """)
            self.assertNotEqual(after["chip"], "97%")
            self.assertNotEqual(after["width"], "97%")
            app.screenshot("queue-progress")
            gate.touch()
            wait_all_finished(app, 1, timeout=30)


if __name__ == "__main__":
    unittest.main()
