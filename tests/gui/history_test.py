"""The history screen over an archive made by real transcriptions: the list, opening an entry
as a finished job, search with and without hits, deleting one entry, emptying the archive, and
an entry whose recording is gone."""

import json
import unittest

import harness
from page_support import (phrases_script, set_script, text_of, tone, transcribe, type_at_end,
                          wait_shown, wait_text, wait_until, watch_texts)

HINT = ("Расшифровки хранятся только на этом компьютере. Отключить или очистить — в настройках, "
        "раздел «Приватность».")


def history_cards(app):
    return app.js("""
        return [...document.querySelectorAll('#historyList > .history-item')].map((card) => ({
          name: card.querySelector('.job-name').textContent,
          meta: card.querySelector('.job-meta').textContent,
          preview: card.querySelector('.history-preview') ? card.querySelector('.history-preview').textContent : null,
          remove: Boolean(card.querySelector('.btn')),
        }));
    """)


def write_archive(app, count):
    """An archive of `count` transcripts, one phrase each, numbered newest first."""
    folder = app.home / "config" / "Tovrin" / "meldo" / "history"
    folder.mkdir(parents=True)
    for n in range(count):
        at = 1760000000 + (count - n) * 60
        entry = {"id": f"{at}-{n}", "name": f"запись {n:03d}.wav", "path": f"/records/{n}.wav",
                 "at": at, "duration": 60.0, "elapsed": 5.0, "outputs": [],
                 "segments": [{"start": 0.0, "end": 2.0, "text": f"Первая фраза записи {n}",
                               "speaker": None, "speaker_name": None}]}
        (folder / f"{at}-{n}.json").write_text(json.dumps(entry, ensure_ascii=False))


# The cards wholly or partly on the history screen, by name, with their tops on screen.
ON_SCREEN = """
    const view = $('historyView').getBoundingClientRect();
    return [...$('historyList').children].map((card) => [card, card.getBoundingClientRect()])
      .filter(([, box]) => box.bottom > view.top && box.top < view.bottom)
      .map(([card, box]) => [card.querySelector('.job-name').textContent, Math.round(box.top)]);
"""


def search(app, query):
    app.js("$('historyQuery').value = arguments[0];", query)
    app.click(app.find("#historySearchBtn"))


class HistoryTest(unittest.TestCase):
    def test_list_open_search_delete_and_clear(self):
        with harness.App() as app:
            first = tone(app.work / "склад.wav", 2)
            second = tone(app.work / "совещание.wav", 3)
            set_script(app, harness.ASR_TOOL, phrases_script(
                [(0.7, 1.4, "Поставка на склад задерживается"), (1.5, 2.2, "Ждём до пятницы")]))
            transcribe(app, [first])
            set_script(app, harness.ASR_TOOL, phrases_script([(0.7, 1.4, "Короткая")]))
            transcribe(app, [second])

            app.click(app.find("#navHistory"))
            wait_until(lambda: len(history_cards(app)) == 2, message="two archive cards")
            self.assertEqual(text_of(app, "historyHint"), HINT)
            newest, oldest = history_cards(app)
            self.assertEqual((newest["name"], newest["preview"], newest["remove"]),
                             ("совещание.wav", "Короткая…", True))
            self.assertRegex(newest["meta"], r"^\d{1,2} [а-я]+,? (в )?\d\d:\d\d · 0:03 · 1 фраз$")
            self.assertEqual(oldest["preview"], "Поставка на склад задерживается…")
            self.assertTrue(oldest["meta"].endswith(" · 0:02 · 2 фраз"), oldest["meta"])
            app.screenshot("history-list")

            # Search: hits name their recording and time; nothing found says so.
            search(app, "  СКЛАД поставка ")
            wait_text(app, "historyHint",
                      "Найдено фраз: 1. Нажмите на любую, чтобы открыть всю расшифровку.")
            hits = history_cards(app)
            self.assertEqual(len(hits), 1)
            self.assertEqual((hits[0]["name"], hits[0]["preview"], hits[0]["remove"]),
                             ("склад.wav", "Поставка на склад задерживается", False))
            self.assertTrue(hits[0]["meta"].endswith(" · 00:00:00"), hits[0]["meta"])
            search(app, "ъъъ")
            wait_text(app, "historyHint", "Ничего не нашлось. Попробуйте другие слова.")
            self.assertEqual(history_cards(app), [])
            search(app, "   ")
            wait_text(app, "historyHint", HINT)
            self.assertEqual(len(history_cards(app)), 2)

            # Opening a hit shows the whole transcript as a finished job: here the job in the
            # queue that wrote the entry, not a second copy of it; opening it again finds the
            # same job with its corrections.
            search(app, "склад")
            wait_until(lambda: len(history_cards(app)) == 1, message="the hit")
            app.click(app.find("#historyList .job-open"))
            wait_until(lambda: not app.js("return $('mainView').hidden"), message="the main view")
            self.assertEqual(text_of(app, "resultTitle"), "склад")
            self.assertEqual(app.js("return [jobs.length, selectedJob().path]"), [2, str(first)])
            self.assertEqual(app.js("return document.querySelector('#queue > .job.selected"
                                    " .job-name').textContent"), "склад.wav")
            type_at_end(app, "#resultText .seg:nth-child(2) .seg-text", "!")
            jobs_before = app.js("return jobs.length")
            app.click(app.find("#navHistory"))
            wait_until(lambda: len(history_cards(app)) == 2, message="the list again")
            app.click(app.find("#historyList > .history-item:nth-child(2) .job-open"))
            wait_until(lambda: not app.js("return $('mainView').hidden"), message="the main view")
            self.assertEqual(app.js("return jobs.length"), jobs_before)
            self.assertEqual(app.js("return selectedJob().segments[1].text"), "Ждём до пятницы!")

            # A recording that is gone is marked in the list and still opens.
            second.unlink()
            app.click(app.find("#navHistory"))
            wait_until(lambda: "исходный файл удалён" in history_cards(app)[0]["meta"],
                       message="the gone-recording mark")
            self.assertNotIn("исходный файл удалён", history_cards(app)[1]["meta"])

            # Deleting one entry redraws the list without it.
            app.click(app.find("#historyList > .history-item:nth-child(1) .btn"))
            wait_until(lambda: [c["name"] for c in history_cards(app)] == ["склад.wav"],
                       message="one card left")

            # Emptying the archive from the settings screen.
            app.click(app.find("#navSettings"))
            watch_texts(app, "clearHistoryBtn")
            app.click(app.find("#clearHistoryBtn"))
            wait_shown(app, "clearHistoryBtn", "Удалено записей: 1")
            wait_text(app, "clearHistoryBtn", "Очистить историю")
            watch_texts(app, "clearHistoryBtn")
            app.click(app.find("#clearHistoryBtn"))
            wait_shown(app, "clearHistoryBtn", "История пуста")
            app.click(app.find("#navHistory"))
            wait_until(lambda: app.js("return $('historyList').textContent")
                       == "Пока пусто. Здесь будут ваши расшифровки.", message="the empty list")
            app.screenshot("history-empty")

    def test_deleting_in_a_long_list_keeps_the_cards_on_screen(self):
        with harness.App() as app:
            write_archive(app, 80)
            app.click(app.find("#navHistory"))
            wait_until(lambda: app.js("return $('historyList').children.length") == 80,
                       message="eighty archive cards")
            # At the foot of the list, the card before the last; in the middle, the card at
            # the top of the screen, whose place the next one takes.
            cases = [("the foot", "$('historyView').scrollTop = $('historyView').scrollHeight", -2),
                     ("the middle", "$('historyList').children[40].scrollIntoView()", 0)]
            for where, scroll, pick in cases:
                with self.subTest(where=where):
                    app.js(scroll)
                    before = app.js(ON_SCREEN)
                    gone = before[pick][0]
                    count = app.js("return $('historyList').children.length")
                    button = app.js("return [...$('historyList').children].find((card) =>"
                                    " card.querySelector('.job-name').textContent === arguments[0])"
                                    ".querySelector('.btn')", gone)
                    app.click(next(iter(button.values())))
                    wait_until(lambda: app.js("return $('historyList').children.length")
                               == count - 1, message="the list without the deleted card")
                    after = dict(app.js(ON_SCREEN))
                    self.assertNotIn(gone, after)
                    kept = [name for name, _ in before if name != gone]
                    self.assertEqual([name for name in kept if name not in after], [])
                    if pick == 0:
                        self.assertEqual(after[before[1][0]], before[0][1])
                    app.screenshot(f"history-deleted-at-{where.split()[-1]}")


if __name__ == "__main__":
    unittest.main()
