"""Correcting a transcript in the real window: a phrase's text, a speaker's name, a struck
phrase; saving again writes the corrections and leaves the struck phrase out; a failed save
shows the command's own text."""

import json
import unittest

import harness
from page_support import (alert_answer, alert_dismiss, alert_text, is_hidden, phrases_script,
                          set_script, text_of, tone, transcribe, type_at_end, wait_shown,
                          wait_text, wait_until, watch_texts)

# As the recogniser prints them: its times run half a second ahead, the lead-in of the
# converted sound.
PHRASES = [(0.7, 1.5, "Добрый день"), (1.6, 2.5, "Начнём с поставки"),
           (2.6, 3.5, "Это лишнее"), (3.6, 4.4, "Согласен")]
TURNS = harness.diarizer_script("turn 0.0 2.3 speaker_00\nturn 2.3 3.3 speaker_01\n"
                                "turn 3.3 5.0 speaker_00\n")


def choose_format(app, key):
    app.js("const list = $('optFormat'); list.value = arguments[0];"
           "list.dispatchEvent(new Event('change'));", key)


def rows(app):
    return app.js("""
        return [...document.querySelectorAll('#resultText .seg')].map((row) => ({
          time: row.querySelector('.seg-time').firstChild.textContent,
          speaker: row.querySelector('.seg-speaker') ? row.querySelector('.seg-speaker').textContent : null,
          text: row.querySelector('.seg-text').textContent,
          deleted: row.classList.contains('deleted'),
          del: row.querySelector('.seg-del').textContent,
        }));
    """)


# Every phrase row of the list, scrolled through from top to bottom (rows out of view are built
# only as they come near it), in phrase order, and where the list stood before.
WALK = """
    const done = arguments[arguments.length - 1];
    const list = $('resultText');
    const seen = new Map();
    const from = list.scrollTop;
    list.scrollTop = 0;
    (function step() {
      requestAnimationFrame(() => setTimeout(() => {
        for (const row of list.querySelectorAll('.seg')) {
          seen.set(row.index, {
            index: row.index,
            time: row.querySelector('.seg-time').firstChild.textContent,
            speaker: row.querySelector('.seg-speaker') ? row.querySelector('.seg-speaker').textContent : null,
            text: row.querySelector('.seg-text').textContent,
            deleted: row.classList.contains('deleted'),
          });
        }
        if (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
          list.scrollTop += list.clientHeight;
          return step();
        }
        list.scrollTop = from;
        requestAnimationFrame(() => setTimeout(() => done([...seen.values()].sort((a, b) => a.index - b.index)), 0));
      }, 0));
    })();
"""

# Scrolls the list until the row of phrase n is on screen; answers the list's scroll position.
SCROLL_TO_ROW = """
    const done = arguments[arguments.length - 1];
    const list = $('resultText');
    const n = arguments[0];
    (function step() {
      requestAnimationFrame(() => setTimeout(() => {
        const row = [...list.querySelectorAll('.seg')].find((r) => r.index === n);
        if (row) {
          row.scrollIntoView({ block: 'center' });
          return requestAnimationFrame(() => setTimeout(() => done(list.scrollTop), 0));
        }
        const first = list.querySelector('.seg');
        list.scrollTop += (first && first.index > n ? -1 : 1) * list.clientHeight;
        step();
      }, 0));
    })();
"""

# Answers once the window has painted what the page shows now.
PAINTED = "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));"


def row_part(app, n, css):
    """An element of phrase n's row, which must be built."""
    found = app.js("const row = [...document.querySelectorAll('#resultText .seg')]"
                   "  .find((r) => r.index === arguments[0]);"
                   "return row.querySelector(arguments[1]);", n, css)
    return next(iter(found.values()))


def type_into(app, n, text):
    app.js_async(SCROLL_TO_ROW, n, timeout=60)
    element = row_part(app, n, ".seg-text")
    app.click(element)
    app.send_keys(element, "\ue010" + text)  # End, then the text


# Selects from phrase `from` down to phrase `to` as a held pointer does at the bottom edge of
# the list: the selection reaches the last row on screen and the list scrolls on. Answers the
# phrases whose rows are in the selection once the list is back at its top.
DRAG_SELECT = """
    const done = arguments[arguments.length - 1];
    const from = arguments[0], to = arguments[1];
    const list = $('resultText');
    const text = (row) => row.querySelector('.seg-text').firstChild;
    const rows = () => [...list.querySelectorAll('.seg')];
    const selection = getSelection();
    selection.collapse(text(rows().find((r) => r.index === from)), 0);
    (function step() {
      requestAnimationFrame(() => setTimeout(() => {
        const bottom = list.getBoundingClientRect().bottom;
        const shown = rows().filter((r) => r.getBoundingClientRect().top < bottom);
        const last = shown.find((r) => r.index === to) || shown[shown.length - 1];
        selection.extend(text(last), 1);
        if (last.index < to) {
          list.scrollTop += list.clientHeight / 2;
          return step();
        }
        list.scrollTop = 0;
        requestAnimationFrame(() => setTimeout(() => {
          const range = selection.getRangeAt(0);
          done(rows().filter((r) => range.intersectsNode(r)).map((r) => r.index));
        }, 0));
      }, 0));
    })();
"""

# Whether phrase rows fill the list's visible part (it has no gap of more than a row).
ROWS_ON_SCREEN = """
    const list = $('resultText');
    const view = list.getBoundingClientRect();
    const boxes = [...list.querySelectorAll('.seg')].map((row) => row.getBoundingClientRect())
      .filter((box) => box.bottom > view.top && box.top < view.bottom);
    return boxes.length > 2 && boxes[0].top <= view.top + 60 && boxes[boxes.length - 1].bottom >= view.bottom - 60;
"""

# A long archived transcript: the speaker changes every 150 phrases, so some blocks of rows
# begin with a change of speaker and others in the middle of a turn.
LONG = 1000


def long_entry():
    segments = [{"start": i * 2.0, "end": i * 2.0 + 1.5, "text": f"Фраза номер {i}",
                 "speaker": 1 + (i // 150) % 2, "speaker_name": None} for i in range(LONG)]
    return {"id": "1760000000-1000", "name": "длинная.wav", "path": "/records/длинная.wav",
            "at": 1760000000, "duration": LONG * 2.0, "elapsed": 100.0, "outputs": [],
            "segments": segments}


def entry_of(texts):
    """An archived transcript of these phrases, two seconds apart, without speakers."""
    segments = [{"start": i * 2.0, "end": i * 2.0 + 1.5, "text": text, "speaker": None,
                 "speaker_name": None} for i, text in enumerate(texts)]
    return {"id": "1760000000-2000", "name": "фразы.wav", "path": "/records/фразы.wav",
            "at": 1760000000, "duration": len(texts) * 2.0, "elapsed": 10.0, "outputs": [],
            "segments": segments}


def open_archived(app, entry):
    """Puts the transcript in the archive and opens it from the history screen."""
    folder = app.home / "config" / "Tovrin" / "meldo" / "history"
    folder.mkdir(parents=True)
    (folder / f"{entry['id']}.json").write_text(json.dumps(entry, ensure_ascii=False))
    app.click(app.find("#navHistory"))
    wait_until(lambda: app.js("return $('historyList').querySelector('.job-open')"),
               message="the archive card")
    app.click(app.find("#historyList .job-open"))
    wait_text(app, "resultTitle", entry["name"].rsplit(".", 1)[0])


def clipboard_text(app):
    try:
        return app.clipboard()
    except harness.HarnessError:
        return None


def timecode(seconds):
    s = int(seconds)
    return f"{s // 3600:02d}:{s // 60 % 60:02d}:{s % 60:02d}"


class EditorTest(unittest.TestCase):
    def test_edit_rename_strike_and_save_again(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            set_script(app, harness.DIARIZATION_TOOL, TURNS)
            app.click(app.find("#optDiarize"))
            choose_format(app, "txt")
            recording = tone(app.work / "встреча.wav", 4)
            transcribe(app, [recording])

            self.assertEqual(text_of(app, "resultTitle"), "встреча")
            self.assertEqual(text_of(app, "resultMeta"), "0:04 · 4 фраз · сохранено файлов: 2")
            self.assertEqual(rows(app), [
                {"time": "00:00:00", "speaker": "Собеседник 1", "text": "Добрый день",
                 "deleted": False, "del": "×"},
                {"time": "00:00:01", "speaker": None, "text": "Начнём с поставки",
                 "deleted": False, "del": "×"},
                {"time": "00:00:02", "speaker": "Собеседник 2", "text": "Это лишнее",
                 "deleted": False, "del": "×"},
                {"time": "00:00:03", "speaker": "Собеседник 1", "text": "Согласен",
                 "deleted": False, "del": "×"}])
            self.assertTrue(is_hidden(app, "saveAgainBtn"))
            self.assertTrue(is_hidden(app, "cutTextBtn"))

            # Typing into a phrase changes its record at once and offers to save.
            type_at_end(app, "#resultText .seg:nth-child(2) .seg-text", " и оплаты")
            wait_until(lambda: rows(app)[1]["text"] == "Начнём с поставки и оплаты",
                       message="the typed text")
            self.assertEqual(app.js("return jobs[0].segments[1].text"), "Начнём с поставки и оплаты")
            self.assertFalse(is_hidden(app, "saveAgainBtn"))

            # A cancelled prompt changes nothing; a name with blanks around it is kept trimmed,
            # and every label of that speaker shows it.
            app.click(app.find("#resultText .seg:nth-child(1) .seg-speaker"))
            wait_until(lambda: alert_text(app) == "Как зовут собеседника 1?",
                       message="the rename prompt")
            alert_dismiss(app)
            self.assertEqual(rows(app)[0]["speaker"], "Собеседник 1")
            app.click(app.find("#resultText .seg:nth-child(4) .seg-speaker"))
            alert_answer(app, "  Анна  ")
            self.assertEqual([r["speaker"] for r in rows(app)], ["Анна", None, "Собеседник 2", "Анна"])

            app.click(app.find("#resultText .seg:nth-child(3) .seg-del"))
            struck = rows(app)[2]
            self.assertEqual((struck["deleted"], struck["del"]), (True, "↩"))
            self.assertFalse(is_hidden(app, "cutTextBtn"))
            self.assertEqual(text_of(app, "cutTextBtn"), "Собрать запись без убранных фраз (1)")
            app.screenshot("editor-edited")

            watch_texts(app, "saveAgainBtn")
            app.click(app.find("#saveAgainBtn"))
            wait_shown(app, "saveAgainBtn", "Сохранено ✓")
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the save button to hide")
            self.assertEqual(text_of(app, "saveAgainBtn"), "Сохранить изменения")
            plain = (app.work / "встреча — расшифровка.txt").read_bytes().decode("utf-8-sig")
            self.assertEqual(plain, "Анна: Добрый день\r\nНачнём с поставки и оплаты\r\n"
                                    "Согласен")
            self.assertEqual(app.js("return jobs[0].outputs.length"), 2)

            # Saved again as subtitles: the edits travel, the struck phrase stays out.
            choose_format(app, "srt")
            type_at_end(app, "#resultText .seg:nth-child(4) .seg-text", "!")
            app.click(app.find("#saveAgainBtn"))
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the second save")
            srt = (app.work / "встреча — субтитры.srt").read_bytes().decode("utf-8-sig")
            self.assertIn("Анна:", srt)
            self.assertIn("оплаты", srt)
            self.assertIn("Согласен!", srt)
            self.assertNotIn("лишнее", srt)
            self.assertTrue((app.work / "встреча — субтитры.vtt").exists())

            # A failing save: the button says so, the job stays edited, the warning box holds
            # exactly what the command answers.
            # (A folder stands where the subtitle file should go.)
            srt_path = app.work / "встреча — субтитры.srt"
            srt_path.unlink()
            srt_path.mkdir()
            type_at_end(app, "#resultText .seg:nth-child(1) .seg-text", ".")
            app.click(app.find("#saveAgainBtn"))
            wait_text(app, "saveAgainBtn", "Не удалось сохранить")
            segments = app.js("return keptSegments(jobs[0])")
            expected = app.invoke_error("save_result", {"path": str(recording),
                                                         "segments": segments,
                                                         "formats": ["srt"]})
            self.assertTrue(expected.startswith("Не удалось"), expected)
            self.assertEqual(text_of(app, "runtimeWarning"), expected)
            self.assertFalse(is_hidden(app, "runtimeWarning"))
            self.assertTrue(app.js("return jobs[0].edited"))
            self.assertFalse(app.js("return $('saveAgainBtn').disabled"))
            app.screenshot("editor-failed-save")

    def test_lines_pasted_into_a_phrase_come_in_as_one_line_with_the_words_apart(self):
        texts = [text for _, _, text in PHRASES]
        phrase = "#resultText .seg:nth-child(3) .seg-text"
        # What the phrase's row shows, as laid out, and the phrase's record.
        shown = ("const text = document.querySelector(arguments[0]);"
                 "return [text.innerText.replace(/\\u00a0/g, ' '), text.children.length,"
                 "        jobs[0].segments[2].text]")

        def wait_phrase(expected):
            wait_until(lambda: app.js(shown, phrase) == [expected, 0, expected],
                       message=f"the phrase to show and keep {expected!r} "
                               f"(now {app.js(shown, phrase)!r})")

        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES))
            choose_format(app, "txt")
            transcribe(app, [tone(app.work / "встреча.wav", 4)])

            # The whole transcript, one phrase a line, pasted at the end of a phrase.
            app.click(app.find("#copyBtn"))
            wait_until(lambda: clipboard_text(app) == "\n".join(texts),
                       message="the copied transcript")
            app.click(app.find(phrase))
            app.keys("End", "space", "ctrl+v")
            pasted = "Это лишнее " + " ".join(texts)
            wait_phrase(pasted)
            app.js_async(PAINTED)
            app.screenshot("editor-pasted-lines")

            # The paste is one step of its own: undone, the typed blank stays.
            app.keys("ctrl+z")
            wait_phrase("Это лишнее ")
            app.keys("ctrl+shift+z")
            wait_phrase(pasted)

            # Line breaks of another system, empty lines, tabs and runs of blanks make one blank
            # each, and none is left at an end where a blank or the phrase's end is already.
            # (Each copy below puts that text on the clipboard, whatever is selected.)
            for clip, added in [("\r\nраз\r\n\r\nдва", " раз два"),
                                ("  Вставка:\tпервая  строка\n\tвторая  \n",
                                 " Вставка: первая строка вторая")]:
                app.js("window.addEventListener('copy', (event) => {"
                       "  event.clipboardData.setData('text/plain', arguments[0]);"
                       "  event.preventDefault(); event.stopPropagation();"
                       "}, { once: true, capture: true })", clip)
                app.keys("shift+Home", "ctrl+c")
                # (The clipboard's own line breaks are LF.)
                wait_until(lambda: clipboard_text(app) == clip.replace("\r\n", "\n"),
                           message=f"the text with its breaks (now {clipboard_text(app)!r})")
                app.keys("End", "space", "ctrl+v")
                pasted += added
                wait_phrase(pasted)

            # A blank at an end stays where it parts the pasted words from the phrase's own:
            # at the phrase's end after a word, before it at its start.
            for clip, place, expected in [(" и ещё\n", "End", pasted + " и ещё"),
                                          ("\tСначала ", "Home", "Сначала " + pasted + " и ещё")]:
                app.js("window.addEventListener('copy', (event) => {"
                       "  event.clipboardData.setData('text/plain', arguments[0]);"
                       "  event.preventDefault(); event.stopPropagation();"
                       "}, { once: true, capture: true })", clip)
                app.keys("shift+Home", "ctrl+c")
                wait_until(lambda: clipboard_text(app) == clip,
                           message=f"the text with its blanks (now {clipboard_text(app)!r})")
                app.keys(place, "ctrl+v")
                pasted = expected
                wait_phrase(pasted)

            app.click(app.find("#saveAgainBtn"))
            wait_until(lambda: is_hidden(app, "saveAgainBtn"), message="the save")
            plain = (app.work / "встреча — расшифровка.txt").read_bytes().decode("utf-8-sig")
            self.assertEqual(plain.split("\r\n"), [texts[0], texts[1], pasted, texts[3]])

    def test_an_edit_in_progress_survives_other_jobs_ending(self):
        with harness.App() as app:
            set_script(app, harness.ASR_TOOL, phrases_script(PHRASES[:2]))
            first = tone(app.work / "первая.wav", 2)
            transcribe(app, [first])
            # The next job fails once the phrase is being typed in; the panel keeps it, with its
            # focus.
            typed = app.work / "typed"
            set_script(app, harness.ASR_TOOL, f"wait-for {typed}\nerr broken\nexit 1\n")
            app.drop([tone(app.work / "вторая.wav", 2)])
            type_at_end(app, "#resultText .seg:nth-child(1) .seg-text", " всем")
            typed.touch()
            wait_until(lambda: app.js("return jobs.length === 2 && jobs[1].status === 'error'"),
                       message="the second job to fail")
            self.assertTrue(app.js("return document.activeElement.classList.contains('seg-text')"))
            type_at_end(app, "#resultText .seg:nth-child(1) .seg-text", "!")
            self.assertEqual(app.js("return jobs[0].segments[0].text"), "Добрый день всем!")
            self.assertEqual(text_of(app, "resultTitle"), "первая")

    def test_a_long_transcript_scrolls_edits_and_keeps_its_place(self):
        with harness.App() as app:
            open_archived(app, long_entry())

            def expected(names=None, struck=(), texts=None):
                names = names or {}
                return [{"index": i, "time": timecode(i * 2.0),
                         "speaker": (names.get(1 + (i // 150) % 2,
                                               f"Собеседник {1 + (i // 150) % 2}")
                                     if i % 150 == 0 else None),
                         "text": (texts or {}).get(i, f"Фраза номер {i}"),
                         "deleted": i in struck} for i in range(LONG)]

            self.assertEqual(app.js_async(WALK, timeout=120), expected())

            # A strike, a rename and typing far down the list; the rows built again after
            # scrolling away show them all.
            app.js_async(SCROLL_TO_ROW, 777, timeout=60)
            app.click(row_part(app, 777, ".seg-del"))
            type_into(app, 778, " и ещё")
            app.js("document.activeElement.blur()")
            app.js_async(SCROLL_TO_ROW, 750, timeout=60)
            app.click(row_part(app, 750, ".seg-speaker"))
            alert_answer(app, "Борис")
            app.js_async(SCROLL_TO_ROW, 777, timeout=60)
            app.screenshot("editor-long-struck-1180x800")
            app.js_async(SCROLL_TO_ROW, 0, timeout=60)
            self.assertEqual(app.js_async(WALK, timeout=120),
                             expected({2: "Борис"}, {777}, {778: "Фраза номер 778 и ещё"}))
            self.assertEqual(app.js("return [selectedJob().segments[777].deleted,"
                                    " selectedJob().segments[800].speaker_name]"),
                             [True, "Борис"])
            self.assertEqual(text_of(app, "cutTextBtn"), "Собрать запись без убранных фраз (1)")

            # The phrase being typed in keeps its row and its focus however far the list
            # scrolls; typing goes on into the same phrase.
            type_into(app, 333, ",")
            app.js_async(SCROLL_TO_ROW, 990, timeout=60)
            self.assertEqual(app.js("return document.activeElement.closest('.seg').index"), 333)
            app.send_keys(row_part(app, 333, ".seg-text"), " да")
            self.assertEqual(app.js("return selectedJob().segments[333].text"),
                             "Фраза номер 333, да")

            # Another screen and back: the list stands where it was, its rows on screen.
            app.js_async(SCROLL_TO_ROW, 990, timeout=60)
            place = app.js("return $('resultText').scrollTop")
            app.screenshot("editor-long-transcript-1180x800")
            app.click(app.find("#navSettings"))
            app.click(app.find("#navTranscribe"))
            app.js_async(PAINTED)
            self.assertEqual(app.js("return $('resultText').scrollTop"), place)
            self.assertTrue(app.js("""
                const view = $('resultText').getBoundingClientRect();
                return [...$('resultText').querySelectorAll('.seg')].some((row) => {
                  const box = row.getBoundingClientRect();
                  return row.index === 990 && box.top >= view.top && box.bottom <= view.bottom;
                });"""))

            # A narrower, lower window: the list wraps its rows anew and still shows rows
            # wherever it stands.
            app.set_window_rect(900, 640)
            app.wait_for(lambda: app.js("return [innerWidth, innerHeight]") == [900, 640],
                         message="a 900 x 640 window")
            app.js("$('resultText').scrollIntoView({ block: 'center' })")
            app.js_async(PAINTED)
            self.assertTrue(app.js(ROWS_ON_SCREEN))
            app.screenshot("editor-long-transcript-900x640")

            # A selection dragged down over many screens holds every row it passed.
            app.js_async(SCROLL_TO_ROW, 5, timeout=60)
            self.assertEqual(app.js_async(DRAG_SELECT, 5, 700, timeout=120),
                             list(range(5, 701)))

    def test_a_blank_or_emptied_phrase_keeps_a_line_to_click_into(self):
        with harness.App() as app:
            open_archived(app, entry_of(["Первая фраза", "   ", "Третья фраза"]))
            height = "return $('resultText').children[0].children[arguments[0]]" \
                     ".querySelector('.seg-text').getBoundingClientRect().height"
            line = app.js(height, 0)
            self.assertEqual(app.js(height, 1), line)

            # Typed away to nothing, the phrase stays a line high and holds an empty text.
            element = row_part(app, 2, ".seg-text")
            app.click(element)
            app.send_keys(element, "\ue009a\ue000\ue003")  # Ctrl+A, then Backspace
            wait_until(lambda: app.js("return selectedJob().segments[2].text") == "",
                       message="the emptied phrase")
            self.assertEqual(app.js(height, 2), line)
            app.js("document.activeElement.blur()")
            app.js_async(PAINTED)
            app.screenshot("editor-blank-phrases")

            # A press low in the blank phrase's line lands in it.
            for n in (1, 2):
                x, y = app.js("const box = $('resultText').children[0].children[arguments[0]]"
                              "  .querySelector('.seg-text').getBoundingClientRect();"
                              "return [box.left + 20, box.bottom - 5];", n)
                app.press(x, y)
                app.release()
                wait_until(lambda: app.js("const t = document.activeElement.closest('.seg');"
                                          "return t && t.index") == n,
                           message=f"the caret in phrase {n}")

    def test_a_selection_copies_the_phrase_texts_it_spans(self):
        # Ends given as (phrase, part, offset): part "text" is a point in the phrase's text,
        # "head" the start of its time line; phrase None with "before" / "after" lies outside
        # the list.
        cases = [
            (((0, "text", 3), (2, "text", 5)), "вая фраза\n   \nТреть"),
            (((1, "head", 0), (None, "after", 0)), "   \nТретья фраза"),
            (((None, "before", 0), (1, "head", 0)), "Первая фраза"),
            (((0, "text", 12), (2, "text", 3)), "   \nТре"),
            (((2, "text", 1), (2, "text", 4)), "рет"),
        ]
        with harness.App() as app:
            open_archived(app, entry_of(["Первая фраза", "   ", "Третья фраза"]))
            for (start, end), expected in cases:
                with self.subTest(start=start, end=end):
                    copied = app.js("""
                        const list = $('resultText');
                        const point = ([n, part, offset]) => {
                          if (part === 'before') return [list, 0, 'before'];
                          if (part === 'after') return [list, 0, 'after'];
                          const row = list.children[0].children[n];
                          return part === 'head' ? [row.firstChild.firstChild, 0]
                                                 : [row.lastChild.firstChild, offset];
                        };
                        const range = document.createRange();
                        const [a, b] = [point(arguments[0]), point(arguments[1])];
                        if (a[2] === 'before') range.setStartBefore(list); else range.setStart(a[0], a[1]);
                        if (b[2] === 'after') range.setEndAfter(list); else range.setEnd(b[0], b[1]);
                        getSelection().removeAllRanges();
                        getSelection().addRange(range);
                        const data = new DataTransfer();
                        document.dispatchEvent(new ClipboardEvent('copy',
                          { clipboardData: data, bubbles: true, cancelable: true }));
                        return data.getData('text/plain');
                    """, list(start), list(end))
                    self.assertEqual(copied, expected)

    def test_a_selection_dragged_past_the_lists_edge_copies_the_phrases_passed(self):
        count, start = 20000, 11250
        texts = [f"Фраза {i} о поставке" for i in range(count)]
        with harness.App() as app:
            open_archived(app, entry_of(texts))
            # A wide window: the list stands beside the queue, the buttons below it.
            app.set_window_rect(1440, 900)
            app.wait_for(lambda: app.js("return innerWidth") == 1440, message="a wide window")
            app.js("$('resultText').children[arguments[0]].scrollIntoView()", start // 100)
            app.js_async(SCROLL_TO_ROW, start, timeout=60)
            app.js("""
                window.released = false;
                document.addEventListener('mouseup', () => { released = true; }, true);
            """)
            # Pressed in the phrase's text, held while the pointer goes down past the list's
            # foot and the buttons below it, where the list scrolls on its own over more than
            # two blocks of rows.
            x, y = app.js("""
                const row = [...document.querySelectorAll('#resultText .seg')]
                  .find((r) => r.index === arguments[0]);
                const box = row.querySelector('.seg-text').getBoundingClientRect();
                return [box.left + 40, box.top + box.height / 2];
            """, start)
            below = app.js("const box = $('copyBtn').getBoundingClientRect();"
                           "return [box.left + box.width / 2, innerHeight - 4];")
            top = app.js("return $('resultText').scrollTop")
            app.press(x, y)
            for step in range(1, 6):
                app.move(x + (below[0] - x) * step / 5, y + (below[1] - y) * step / 5)
            wait_until(lambda: app.js("return $('resultText').scrollTop") > top + 12000,
                       timeout=60, message="the list to scroll under the held pointer")
            app.release()
            wait_until(lambda: app.js("return released"), message="the release")
            app.js_async(PAINTED)
            app.screenshot("editor-drag-selection")
            # The row at the list's foot, where the pointer left it.
            last_shown = app.js("""
                const list = $('resultText');
                const foot = list.getBoundingClientRect().bottom;
                const rows = [...list.querySelectorAll('.seg')]
                  .filter((r) => r.getBoundingClientRect().top < foot);
                return rows[rows.length - 1].index;
            """)

            app.copy()
            copied = wait_until(lambda: clipboard_text(app), message="the copied text")
            lines = copied.split("\n")
            end = start + len(lines) - 1
            self.assertLessEqual(abs(end - last_shown), 1, (end, last_shown))
            self.assertGreater(end - start, 200)
            self.assertTrue(lines[0] and texts[start].endswith(lines[0]), lines[0])
            self.assertEqual(lines[1:-1], texts[start + 1:end])
            self.assertTrue(texts[end].startswith(lines[-1]), lines[-1])


if __name__ == "__main__":
    unittest.main()
