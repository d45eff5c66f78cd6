"""Clicks that last: a real X press held while progress redraws the queue, then released, still
makes its click on a running job's card."""

import unittest

import harness
from page_support import phrases_script, set_script, tone, wait_all_finished, wait_until

ONE_PHRASE = [(0.7, 1.5, "первая фраза записи")]

# What the test sees of a press: the element under it, and how many progress reports (each one
# a redraw of the list) arrived while the button was down.
WATCH_PRESS = """
    const subscribed = arguments[arguments.length - 1];
    window.heldPress = { target: null, reportsWhileDown: 0, down: false };
    window.progressReports = 0;
    window.meldo.listen('job-progress', () => {
      progressReports++;
      if (heldPress.down) heldPress.reportsWhileDown++;
    }).then(() => subscribed());
    document.addEventListener('mousedown', (event) => {
      heldPress.down = true;
      heldPress.target = event.target.className || event.target.tagName;
    }, true);
    document.addEventListener('mouseup', () => { heldPress.down = false; }, true);
    window.metaStates = [];
    new MutationObserver(() => {
      const meta = document.querySelector('#queue > .job:first-child .job-meta');
      metaStates.push(meta && meta.textContent);
    }).observe($('queue'), { subtree: true, childList: true, characterData: true });
"""


def centre(app, css):
    return app.js("""
        const box = document.querySelector(arguments[0]).getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];
    """, css)


class HeldPressTest(unittest.TestCase):
    def hold(self, app, css):
        """Presses on the element, keeps the button down until the list has been redrawn twice
        by progress reports, then releases it."""
        app.js("heldPress.reportsWhileDown = 0; heldPress.target = null")
        app.press(*centre(app, css))
        wait_until(lambda: app.js("return heldPress.reportsWhileDown") >= 2,
                   message="two progress reports while the button is down")
        app.release()
        wait_until(lambda: not app.js("return heldPress.down"),
                   message="the release to reach the page")
        return app.js("return heldPress.target")

    def test_a_running_card_is_selected_and_cancelled_by_held_presses(self):
        with harness.App() as app:
            go = app.work / "go"
            started = app.work / "started"
            # The recogniser starts, says so, and waits until the test lets it go on; meanwhile
            # the pipeline reports progress every 300 ms and the list is redrawn each time.
            set_script(app, harness.ASR_TOOL,
                       phrases_script(ONE_PHRASE, f"write-text {started} x\nwait-for {go}"))
            app.js_async(WATCH_PRESS)
            go.touch()
            app.drop([tone(app.work / "готовая.wav", 2)])
            wait_all_finished(app, 1)
            go.unlink()
            started.unlink()
            app.drop([tone(app.work / "идущая.wav", 30)])
            wait_until(started.exists, message="the second recogniser run")
            wait_until(lambda: app.js("return jobs[1].stage") == "asr",
                       message="the recognition stage")

            # The finished job keeps the selection; the running one is chosen by its meta line.
            self.assertFalse(app.js("return $('queue').firstChild.classList.contains('selected')"))
            target = self.hold(app, "#queue > .job:first-child .job-meta")
            self.assertEqual(target, "job-meta")
            wait_until(lambda: app.js("return selectedId === jobs[1].id && "
                                      "$('queue').firstChild.classList.contains('selected')"),
                       message="the running job to be selected")

            target = self.hold(app, "#queue > .job:first-child .job-top > .btn")
            self.assertEqual(target, "btn btn-outline btn-small")
            wait_all_finished(app, 2)
            self.assertIn("Останавливаю…", app.js("return metaStates"))
            self.assertEqual(app.js("return jobs.map((job) => job.status)"), ["done", "canceled"])


if __name__ == "__main__":
    unittest.main()
