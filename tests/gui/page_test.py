"""The page in the real window: its markup, the screens, the helpers, the start-up check of the
runtime, files dropped on the window, and the look at the window's two breakpoints."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

import harness

VIEWS = {
    "main": ("mainView", "navTranscribe"),
    "dictation": ("dictationView", "navDictation"),
    "tts": ("ttsView", "navTts"),
    "history": ("historyView", "navHistory"),
    "settings": ("settingsView", "navSettings"),
}

# Every id of the page: its tag, its text at load (None: not compared) and whether it is hidden.
MARKUP = [
    ("navTranscribe", "BUTTON", "Расшифровка", False),
    ("navDictation", "BUTTON", "Диктовка", False),
    ("navTts", "BUTTON", "Озвучка", False),
    ("navHistory", "BUTTON", "История", False),
    ("navSettings", "BUTTON", "Настройки", False),
    ("mainView", "MAIN", None, False),
    ("pageNotes", "DIV", "", False),
    ("runtimeWarning", "DIV", "", True),
    ("dropzone", "DIV", None, False),
    ("pickBtn", "BUTTON", "Выбрать файлы", False),
    ("optDiarize", "INPUT", None, False),
    ("optDenoise", "INPUT", None, False),
    ("optFormat", "SELECT", None, False),
    ("clearBtn", "BUTTON", "Очистить список", True),
    ("queue", "DIV", "", False),
    ("resultEmpty", "DIV", "Здесь появится текст расшифровки", False),
    ("resultBody", "DIV", None, True),
    ("resultTitle", "H2", "", False),
    ("resultMeta", "DIV", "", False),
    ("resultText", "DIV", "", False),
    ("editHint", "P", "Текст можно править прямо здесь, имена собеседников — нажав на них, "
                      "а крестик убирает фразу и из текста, и из записи.", False),
    ("cutTextBtn", "BUTTON", "Собрать запись без убранных фраз", True),
    ("saveAgainBtn", "BUTTON", "Сохранить изменения", True),
    ("revealBtn", "BUTTON", "Показать файл в папке", False),
    ("copyBtn", "BUTTON", "Копировать текст", False),
    ("cutPausesBtn", "BUTTON", "Убрать паузы", False),
    ("burnSubsBtn", "BUTTON", "Вшить субтитры", False),
    ("cutFillers", "INPUT", None, False),
    ("ttsView", "SECTION", None, True),
    ("ttsBack", "BUTTON", "Назад к расшифровке", False),
    ("ttsText", "TEXTAREA", "", False),
    ("ttsVoice", "SELECT", "", False),
    ("ttsSpeed", "INPUT", None, False),
    ("ttsSpeedLabel", "SPAN", "обычная", False),
    ("ttsPlay", "BUTTON", "Прослушать", False),
    ("ttsSave", "BUTTON", "Сохранить в файл", False),
    ("ttsStatus", "P", "Голоса работают без интернета, как и всё остальное.", False),
    ("ttsAudio", "AUDIO", None, True),
    ("historyView", "SECTION", None, True),
    ("historyBack", "BUTTON", "Назад к расшифровке", False),
    ("historyQuery", "INPUT", None, False),
    ("historySearchBtn", "BUTTON", "Найти", False),
    ("historyHint", "P", "Расшифровки хранятся только на этом компьютере. Отключить или "
                         "очистить — в настройках, раздел «Приватность».", False),
    ("historyList", "DIV", "", False),
    ("dictationView", "SECTION", None, True),
    ("dictationBack", "BUTTON", "Назад к расшифровке", False),
    ("micName", "P", "Микрофон: проверяю…", False),
    ("dictateBtn", "BUTTON", "Начать запись", False),
    ("dictateLabel", "SPAN", "Начать запись", False),
    ("dictateStatus", "P", "Нажмите, говорите, нажмите снова — текст появится ниже.", False),
    ("dictateDenoise", "INPUT", None, False),
    ("dictateText", "DIV", "", False),
    ("dictateCopy", "BUTTON", "Копировать всё", False),
    ("dictateClear", "BUTTON", "Очистить", False),
    ("settingsView", "SECTION", None, True),
    ("settingsBack", "BUTTON", "Назад к расшифровке", False),
    ("setThreads", "SELECT", None, False),
    ("setDiarize", "INPUT", None, False),
    ("setDenoise", "INPUT", None, False),
    ("setDict", "TEXTAREA", "", False),
    ("setFormat", "SELECT", None, False),
    ("setSaveMode", "SELECT", None, False),
    ("saveDirRow", "DIV", None, True),
    ("setSaveDir", "INPUT", None, False),
    ("pickDirBtn", "BUTTON", "Выбрать", False),
    ("setOpenAfter", "INPUT", None, False),
    ("setSubLine", "INPUT", None, False),
    ("setKeepHistory", "INPUT", None, False),
    ("clearTempBtn", "BUTTON", "Очистить временные файлы", False),
    ("clearHistoryBtn", "BUTTON", "Очистить историю", False),
    ("setCheckUpdates", "INPUT", None, False),
    ("checkUpdateBtn", "BUTTON", "Проверить сейчас", False),
    ("downloadUpdateBtn", "BUTTON", "Скачать новую версию", True),
    ("updateStatus", "P", "", False),
    ("aboutVersion", "P", None, False),
    ("aboutList", "DIV", None, False),
    ("dragOverlay", "DIV", "Отпустите, чтобы добавить в очередь", True),
]

# Captions of the checkboxes (check rows and chips), and which are checked at load.
CHECKBOXES = [
    ("optDiarize", "Разделить по собеседникам", False),
    ("optDenoise", "Очистить от шума", False),
    ("cutFillers", "Убирать и слова-пустышки («ну», «э», «ага»)", True),
    ("dictateDenoise", "Очищать от шума (если вокруг шумно)", False),
    ("setDiarize", "Разделять по собеседникам по умолчанию", False),
    ("setDenoise", "Очищать от шума по умолчанию", False),
    ("setOpenAfter", "Открывать папку с результатом после обработки", False),
    ("setKeepHistory", "Сохранять историю расшифровок на этом компьютере", False),
    ("setCheckUpdates", "Проверять обновления на сайте", False),
]

FORMATS = [["docx", "Word"], ["txt", "Текст"], ["srt", "Субтитры (SRT + VTT)"],
           ["pdf", "Для печати и PDF"], ["json", "JSON (для разработчиков)"],
           ["all", "Все форматы"]]

MISSING_PREFIX = "Не найдены компоненты программы в папке "
MISSING_HOW_TO = ". Как их установить — в README, раздел «The runtime folder». Подробности: "
NO_SPEAKER_MODELS = "Модели разделения по собеседникам не установлены"

# Which screen shows (is visible, and is what a click in the middle of the window hits), which
# screens a button can take the keyboard's focus on, and which navigation buttons carry the
# marks.
SCREEN_STATE = """
    const views = %s;
    const shown = [], reachable = [], active = [], current = [];
    const focused = document.activeElement;
    // Style and layout brought up to date, as the window does before a key moves the focus.
    void document.body.getBoundingClientRect();
    for (const [name, [screen, nav]] of Object.entries(views)) {
      const view = document.getElementById(screen);
      const box = view.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (view.checkVisibility({ visibilityProperty: true }) && view.contains(hit)) shown.push(name);
      const first = view.querySelector('button');
      first.focus();
      if (document.activeElement === first) reachable.push(name);
      const button = document.getElementById(nav);
      if (button.classList.contains('active')) active.push(name);
      if (button.getAttribute('aria-current') === 'page') current.push(name);
    }
    if (focused && focused !== document.body) focused.focus();
    else document.activeElement.blur();
    return { shown, reachable, active, current };
""" % json.dumps(VIEWS)

# Resolves once all three start-up answers have been handled.
WAIT_FOR_START = """
    const done = arguments[arguments.length - 1];
    (function poll() {
      if (performance.getEntriesByName('meldo-ready').length) done(true);
      else setTimeout(poll, 20);
    })();
"""


def require_commands(test, app, *commands):
    """Skips the test while the dispatcher does not have these commands yet."""
    for command in commands:
        answer = app.call(command)
        if not answer["ok"] and answer["error"] == f"Command {command} not found":
            test.skipTest(f"the dispatcher has no {command} yet")


def reload_page(app):
    app.js("location.reload()")
    app.wait_for(lambda: app.js("return document.readyState === 'complete' && "
                                "performance.getEntriesByName('meldo-ready').length > 0"),
                 20, message="the page to load again")


def start_app(**kwargs):
    app = harness.App(**kwargs)
    app.__enter__()
    app.js_async(WAIT_FOR_START)
    return app


class MarkupAndScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = start_app()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def setUp(self):
        self.app.js("showView('main')")

    def test_every_element_has_its_kind_text_and_state_at_load(self):
        app = self.app
        reload_page(app)
        found = app.js("""
            const out = {};
            for (const id of arguments[0]) {
              const node = document.getElementById(id);
              out[id] = node && [node.tagName, node.textContent.trim(), node.hidden];
            }
            return out;
        """, [row[0] for row in MARKUP])
        for ident, tag, text, hidden in MARKUP:
            with self.subTest(id=ident):
                self.assertIsNotNone(found[ident], "missing")
                self.assertEqual(found[ident][0], tag)
                if text is not None:
                    self.assertEqual(found[ident][1], text)
                self.assertEqual(found[ident][2], hidden)

        page = app.js("""
            const ids = [...document.querySelectorAll('[id]')].map(n => n.id);
            const options = id => [...document.getElementById(id).options]
              .map(o => [o.value, o.textContent]);
            const chipOf = id => document.getElementById(id).closest('label');
            return {
              title: document.title,
              lang: document.documentElement.lang,
              duplicateIds: ids.filter((id, i) => ids.indexOf(id) !== i),
              untypedButtons: [...document.querySelectorAll('button')]
                .filter(b => b.getAttribute('type') !== 'button').length,
              inlineStyles: document.querySelectorAll('[style]').length,
              inlineHandlers: [...document.querySelectorAll('*')].filter(n =>
                [...n.attributes].some(a => a.name.startsWith('on'))).length,
              openIcons: [...document.querySelectorAll('svg')]
                .filter(s => s.getAttribute('aria-hidden') !== 'true').length,
              // The markup's own state: the settings may have filled the controls since.
              checks: arguments[0].map(id => [id, chipOf(id).textContent.trim(),
                document.getElementById(id).defaultChecked, document.getElementById(id).type]),
              optFormat: options('optFormat'),
              setFormat: options('setFormat'),
              setThreads: options('setThreads'),
              setSaveMode: options('setSaveMode'),
              preselected: document.querySelectorAll('option[selected]').length,
              speed: ['min', 'max', 'step', 'value'].map(a => $('ttsSpeed').getAttribute(a)),
              subLine: ['min', 'max', 'step', 'value'].map(a => $('setSubLine').getAttribute(a))
                .concat([$('setSubLine').type]),
              saveDir: [$('setSaveDir').readOnly, $('setSaveDir').placeholder],
              dict: [$('setDict').rows, $('setDict').spellcheck, $('setDict').placeholder],
              ttsText: [$('ttsText').rows, $('ttsText').placeholder],
              query: [$('historyQuery').type, $('historyQuery').spellcheck,
                      $('historyQuery').placeholder],
              dictate: [$('dictateText').isContentEditable, $('dictateText').spellcheck,
                        $('dictateText').dataset.placeholder,
                        getComputedStyle($('dictateText'), '::before').content],
              audio: [$('ttsAudio').controls, $('ttsAudio').getAttribute('src')],
              queueLive: $('queue').getAttribute('aria-live'),
              chipTitle: chipOf('optDiarize').title,
            };
        """, [row[0] for row in CHECKBOXES])

        self.assertEqual(page["title"], "Товрин · Мелдо")
        self.assertEqual(page["lang"], "ru")
        self.assertEqual(page["duplicateIds"], [])
        self.assertEqual(page["untypedButtons"], 0)
        self.assertEqual(page["inlineStyles"], 0)
        self.assertEqual(page["inlineHandlers"], 0)
        self.assertEqual(page["openIcons"], 0)
        self.assertEqual(page["checks"],
                         [[i, caption, checked, "checkbox"] for i, caption, checked in CHECKBOXES])
        self.assertEqual(page["optFormat"], FORMATS)
        self.assertEqual(page["setFormat"], FORMATS)
        self.assertEqual(page["setThreads"], [
            ["0", "Все ядра (быстрее)"], ["1", "1 ядро (компьютер не тормозит)"],
            ["2", "2 ядра"], ["4", "4 ядра"], ["8", "8 ядер"]])
        self.assertEqual(page["setSaveMode"], [["near", "Рядом с записью"],
                                               ["folder", "В выбранную папку"]])
        self.assertEqual(page["preselected"], 0)
        self.assertEqual(page["speed"], ["0.7", "1.4", "0.05", "1"])
        self.assertEqual(page["subLine"], ["20", "120", "1", None, "number"])
        self.assertEqual(page["saveDir"], [True, "Папка не выбрана"])
        self.assertEqual(page["dict"], [6, False, "гибд = ГИБДД\nозон = Ozon"])
        self.assertEqual(page["ttsText"], [8, "Вставьте текст, который нужно озвучить"])
        self.assertEqual(page["query"], ["search", False, "Например: поставка склад"])
        self.assertEqual(page["dictate"], [True, False, "Здесь появится текст. Его можно править.",
                                           '"Здесь появится текст. Его можно править."'])
        self.assertEqual(page["audio"], [True, None])
        self.assertEqual(page["queueLive"], "polite")
        self.assertEqual(page["chipTitle"], "")
        self.assertEqual(app.js(SCREEN_STATE), {"shown": ["main"], "reachable": ["main"],
                                                "active": ["main"], "current": ["main"]})

    def test_a_click_on_a_caption_toggles_its_checkbox(self):
        app = self.app
        # The result actions show only with a finished job; show them for the clicks.
        app.js("$('resultBody').hidden = false")
        self.addCleanup(app.js, "$('resultBody').hidden = true")
        for ident, _, _ in CHECKBOXES:
            screen = app.js("return $(arguments[0]).closest('main, section').id", ident)
            name = next(n for n, (s, _) in VIEWS.items() if s == screen)
            app.js("showView(arguments[0])", name)
            # The caption is the label's own text, away from the box itself.
            app.js("const label = document.getElementById(arguments[0]).closest('label');"
                   "label.scrollIntoView({block: 'center'});", ident)
            before = app.js("return document.getElementById(arguments[0]).checked", ident)
            with self.subTest(id=ident):
                app.click(app.find(f"label:has(> #{ident})"))
                self.assertEqual(app.js("return $(arguments[0]).checked", ident), not before)
                app.click(app.find(f"label:has(> #{ident})"))
                self.assertEqual(app.js("return $(arguments[0]).checked", ident), before)

    def test_show_view_marks_one_screen_and_one_button(self):
        app = self.app
        for name in ["settings", "tts", "history", "dictation", "main", "main", "history"]:
            with self.subTest(view=name):
                app.js("showView(arguments[0])", name)
                self.assertEqual(app.js(SCREEN_STATE), {"shown": [name], "reachable": [name],
                                                        "active": [name], "current": [name]})

    def test_the_navigation_buttons_and_back_buttons_switch_screens(self):
        app = self.app
        for name, (_, nav) in VIEWS.items():
            with self.subTest(view=name):
                app.click(app.find("#" + nav))
                self.assertEqual(app.js(SCREEN_STATE)["shown"], [name])
                if name != "main":
                    back = {"tts": "ttsBack", "history": "historyBack",
                            "dictation": "dictationBack", "settings": "settingsBack"}[name]
                    # The back button keeps no focus on the screen it hides: a key press
                    # cannot reach a button out of view.
                    app.js("$(arguments[0]).focus()", back)
                    app.click(app.find("#" + back))
                    self.assertFalse(app.js("return Boolean(document.activeElement"
                                            ".closest('[hidden]'))"))
                    self.assertEqual(app.js(SCREEN_STATE)["shown"], ["main"])

    def test_switching_screens_keeps_the_queue_as_it_is(self):
        app = self.app
        missing = str(app.work / "нет такого файла.mp3")
        app.js("addFiles([arguments[0]])", missing)
        before = app.js("return [jobs.length, $('queue').children.length]")
        self.assertEqual(before[0], before[1])
        self.assertGreaterEqual(before[0], 1)
        for name in ["settings", "history", "main"]:
            app.js("showView(arguments[0])", name)
        after = app.js("return [jobs.length, $('queue').children.length,"
                       " jobs.map(j => j.name)]")
        self.assertEqual(after[:2], before)
        self.assertIn("нет такого файла.mp3", after[2])

    def test_helpers_follow_their_rules(self):
        cases = [
            # expression, expected
            ("fileName('C:\\\\Записи\\\\Встреча.mp3')", "Встреча.mp3"),
            ("fileName('/home/u/a\\\\b/c.wav')", "c.wav"),
            ("fileName('C:\\\\a/b\\\\c.ogg')", "c.ogg"),
            ("fileName('только имя')", "только имя"),
            ("fileName('/папка/')", ""),
            ("extOf('Встреча.MP3')", "mp3"),
            ("extOf('архив.tar.gz')", "gz"),
            ("extOf('имя.')", ""),
            ("extOf('имя')", ""),
            ("extOf('/дом/папка.1/имя')", ""),
            ("extOf('C:\\\\папка.1\\\\имя')", ""),
            ("clock(undefined)", "0:00"),
            ("clock(null)", "0:00"),
            ("clock(-5)", "0:00"),
            ("clock(NaN)", "0:00"),
            ("clock('61')", "0:00"),
            ("clock(0)", "0:00"),
            ("clock(59.9)", "0:59"),
            ("clock(61)", "1:01"),
            ("clock(3599)", "59:59"),
            ("clock(3600)", "1:00:00"),
            ("clock(3661.7)", "1:01:01"),
            ("clock(45296)", "12:34:56"),
            ("clock(360000)", "100:00:00"),
            ("timecode(undefined)", "00:00:00"),
            ("timecode(-1)", "00:00:00"),
            ("timecode(NaN)", "00:00:00"),
            ("timecode(59.9)", "00:00:59"),
            ("timecode(3600)", "01:00:00"),
            ("timecode(3661.7)", "01:01:01"),
            ("timecode(360000)", "100:00:00"),
            ("etaText(undefined)", ""),
            ("etaText(null)", ""),
            ("etaText(-3)", ""),
            ("etaText(NaN)", ""),
            ("etaText(0)", ""),
            ("etaText(0.5)", ""),
            ("etaText(1)", "осталось меньше минуты"),
            ("etaText(59.9)", "осталось меньше минуты"),
            ("etaText(60)", "осталось ~1 мин"),
            ("etaText(61)", "осталось ~2 мин"),
            ("etaText(3540)", "осталось ~59 мин"),
            ("etaText(3541)", "осталось ~1 ч"),
            ("etaText(3600)", "осталось ~1 ч"),
            ("etaText(3601)", "осталось ~1 ч 1 мин"),
            ("etaText(3660)", "осталось ~1 ч 1 мин"),
            ("etaText(3661.7)", "осталось ~1 ч 2 мин"),
            ("etaText(360000)", "осталось ~100 ч"),
        ]
        got = self.app.js("return arguments[0].map(e => eval(e))", [c[0] for c in cases])
        for (expression, expected), value in zip(cases, got):
            with self.subTest(expression=expression):
                self.assertEqual(value, expected)

    def test_el_puts_text_in_as_text(self):
        made = self.app.js("""
            const a = el('div', 'status status-done', '<b>жирный</b> & <i>x</i>');
            const b = el('span', '', null);
            const c = el('p', null);
            const d = el('span', 'x', 0);
            return [a.className, a.textContent, a.children.length, a.parentNode,
                    b.hasAttribute('class'), b.textContent, c.hasAttribute('class'),
                    c.childNodes.length, d.textContent];
        """)
        self.assertEqual(made, ["status status-done", "<b>жирный</b> & <i>x</i>", 0, None,
                                False, "", False, 0, "0"])

    def test_the_page_may_use_the_clipboard_for_its_copy_buttons(self):
        self.assertTrue(self.app.js(
            "return window.isSecureContext && typeof navigator.clipboard?.writeText === 'function'"))

    def test_a_later_warning_replaces_the_earlier_one(self):
        app = self.app
        app.js("showWarning('первое <b>предупреждение</b>'); showWarning('второе')")
        box = app.js("const b = $('runtimeWarning'); return [b.hidden, b.textContent,"
                     " b.children.length]")
        self.assertEqual(box, [False, "второе", 0])


class StartUpTest(unittest.TestCase):
    """The check of the runtime components at start, against real runtime folders."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="meldo-page-runtime-"))
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, runtime):
        app = start_app(env={"TOVRIN_RUNTIME": str(runtime)})
        self.addCleanup(app.__exit__, None, None, None)
        require_commands(self, app, "settings_get", "runtime_info", "about_info")
        return app

    def state(self, app):
        return app.js("""
            const option = $('optDiarize');
            return { warning: $('runtimeWarning').hidden ? null : $('runtimeWarning').textContent,
                     checked: option.checked, disabled: option.disabled,
                     title: option.closest('.chip').title };
        """)

    def test_missing_components_are_named_in_the_warning(self):
        empty = self.folder / "runtime"
        empty.mkdir()
        app = self.start(empty)
        state = self.state(app)
        info = app.invoke("runtime_info")
        self.assertFalse(info["ok"])
        names = [part.split(": ", 1)[0] for part in info["missing"]]
        self.assertEqual(names, ["FFmpeg", "Движок распознавания", "Модель GigaAM",
                                 "Модель пауз (VAD)"])
        self.assertEqual(state["warning"],
                         MISSING_PREFIX + info["root"] + MISSING_HOW_TO + "; ".join(info["missing"]))
        # Drawn once the window has painted it.
        app.js_async("const done = arguments[0];"
                     "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")
        app.screenshot("runtime-missing")
        # Without the speaker models as well, the option is off at the same time.
        self.assertEqual([state["checked"], state["disabled"], state["title"]],
                         [False, True, NO_SPEAKER_MODELS])
        # Files can still be queued.
        app.js("addFiles(arguments[0])", [str(app.work / "запись.wav")])
        self.assertEqual(app.js("return jobs.length"), 1)

    def test_without_speaker_models_the_option_stays_off_whichever_answer_comes_first(self):
        runtime = self.folder / "runtime"
        harness.build_runtime(runtime)
        shutil.rmtree(runtime / "models" / "diarization")
        app = self.start(runtime)
        saved = dict(app.invoke("settings_get"), diarize=True, denoise=True, formats="srt")
        app.invoke("settings_save", {"value": saved})
        reload_page(app)

        state = self.state(app)
        self.assertEqual(state, {"warning": None, "checked": False, "disabled": True,
                                 "title": NO_SPEAKER_MODELS})
        self.assertEqual(app.js("return [$('optDenoise').checked, $('optFormat').value]"),
                         [True, "srt"])

        # Both orders of the two answers, with the real answers, on a fresh option.
        orders = app.js_async("""
            const done = arguments[arguments.length - 1];
            Promise.all([invoke('settings_get'), invoke('runtime_info')]).then(([s, info]) => {
              const option = $('optDiarize');
              const fresh = () => { option.disabled = false; option.checked = false;
                                    option.closest('.chip').title = ''; };
              const look = () => [option.checked, option.disabled, option.closest('.chip').title];
              fresh(); settings = s; fillSettings(); checkRuntime(info);
              const settingsFirst = look();
              fresh(); checkRuntime(info); settings = s; fillSettings();
              const runtimeFirst = look();
              done([settingsFirst, runtimeFirst]);
            });
        """)
        self.assertEqual(orders, [[False, True, NO_SPEAKER_MODELS]] * 2)

    def test_a_complete_runtime_shows_no_warning_and_the_settings_fill_the_options(self):
        runtime = self.folder / "runtime"
        harness.build_runtime(runtime)
        app = self.start(runtime)
        saved = dict(app.invoke("settings_get"), diarize=True, denoise=False, formats="json")
        app.invoke("settings_save", {"value": saved})
        reload_page(app)
        self.assertEqual(self.state(app), {"warning": None, "checked": True, "disabled": False,
                                           "title": ""})
        self.assertEqual(app.js("return [$('optDenoise').checked, $('optFormat').value,"
                                " settings.formats]"), [False, "json", "json"])
        self.assertTrue(app.js("return $('aboutVersion').textContent")
                        .startswith("Товрин · Мелдо, версия 1.0.2."))


class DropTest(unittest.TestCase):
    """Files dragged onto the window from another client."""

    def setUp(self):
        self.app = start_app()
        self.addCleanup(self.app.__exit__, None, None, None)

    def test_a_drop_on_another_screen_queues_the_supported_files(self):
        app = self.app
        files = [app.work / "интервью.mp3", app.work / "заметки.txt", app.work / "ЗВОНОК.WAV",
                 app.work / "архив.tar.gz"]
        for path in files:
            path.write_bytes(b"")
        app.click(app.find("#navSettings"))
        app.drop(files)
        app.wait_for(lambda: app.js("return jobs.length") == 2, message="two jobs")
        state = app.js("""
            return { names: jobs.map(j => j.name), paths: jobs.map(j => j.path),
                     warning: $('runtimeWarning').textContent,
                     over: $('dropzone').classList.contains('over'),
                     overlay: $('dragOverlay').hidden, url: location.href };
        """)
        self.assertEqual(state["names"], ["интервью.mp3", "ЗВОНОК.WAV"])
        self.assertEqual(state["paths"], [str(files[0]), str(files[2])])
        self.assertEqual(state["warning"], "Не подходят для расшифровки: заметки.txt, "
                                           "архив.tar.gz. Нужны аудио- или видеофайлы.")
        self.assertEqual([state["over"], state["overlay"]], [False, True])
        self.assertEqual(app.js(SCREEN_STATE)["shown"], ["settings"])
        self.assertTrue(state["url"].startswith("app://"), state["url"])

    def test_closing_the_file_picker_without_a_choice_changes_nothing(self):
        app = self.app
        app.click(app.find("#pickBtn"))
        # The dialog is the desktop's own window; closing it is the user's cancel.
        app.wait_for(lambda: self._close("Выберите записи"), message="the file picker")
        app.js_async("setTimeout(arguments[0], 300)")
        self.assertEqual(app.js("return [jobs.length, $('runtimeWarning').hidden]"), [0, True])

    def _close(self, title):
        try:
            self.app._x_user("close", title)
            return True
        except harness.HarnessError:
            return False

    def test_a_drag_that_passes_over_shows_and_hides_the_highlight(self):
        app = self.app
        app.js("""
            window.seen = [];
            new MutationObserver(() => seen.push([$('dragOverlay').hidden,
                                                  $('dropzone').classList.contains('over')]))
              .observe(document.body, { attributes: true, subtree: true,
                                        attributeFilter: ['hidden', 'class'] });
        """)
        app.drag_over_and_leave()
        app.wait_for(lambda: app.js("return seen.length >= 2"), message="the highlight to change")
        seen = app.js("return seen")
        self.assertIn([False, True], seen)
        self.assertEqual(seen[-1], [True, False])
        self.assertEqual(app.js("return jobs.length"), 0)


class LookTest(unittest.TestCase):
    """Tokens, fonts and the two breakpoints, with a screenshot of each."""

    @classmethod
    def setUpClass(cls):
        cls.app = start_app()

    @classmethod
    def tearDownClass(cls):
        cls.app.__exit__(None, None, None)

    def size(self, width, height):
        self.app.set_window_rect(width, height)
        self.app.wait_for(lambda: self.app.js("return [innerWidth, innerHeight]")
                          == [width, height], message=f"a {width} x {height} window")

    def layout(self):
        return self.app.js("""
            const box = s => document.querySelector(s).getBoundingClientRect();
            const work = box('.work'), result = box('.result'), sidebar = box('.sidebar');
            const clipped = [...document.querySelectorAll(
                '.nav-item, .btn, .chip, .check, .drop-title, .drop-hint, .brand-word, h1, h2')]
              .filter(n => n.offsetParent !== null && !n.closest('[hidden]'))
              .filter(n => n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1)
              .map(n => n.id || n.className || n.tagName);
            return { sidebar: sidebar.width, work: [work.left, work.top, work.bottom, work.width],
                     result: [result.left, result.top, result.width, result.height],
                     title: parseFloat(getComputedStyle(document.querySelector('.work h1')).fontSize),
                     overflow: document.querySelector('.app').scrollWidth >
                               document.querySelector('.app').clientWidth,
                     clipped };
        """)

    def test_the_computed_style_follows_the_tokens(self):
        self.app.js("showView('main')")
        self.app.js_async("const done = arguments[arguments.length - 1];"
                          "Promise.all(document.getAnimations().map(a => a.finished))"
                          ".then(() => done(true));")
        style = self.app.js("""
            const cs = (s, p) => getComputedStyle(document.querySelector(s)).getPropertyValue(p);
            return {
              jade: cs(':root', '--jade').trim(),
              body: [cs('body', 'background-color'), cs('body', 'color'), cs('body', 'font-size'),
                     cs('body', 'font-family')],
              h1: [cs('.work h1', 'font-family'), cs('.work h1', 'font-weight')],
              active: [cs('.nav-item.active', 'background-color'), cs('.nav-item.active', 'color')],
              primary: [cs('#revealBtn', 'background-color'), cs('#revealBtn', 'color')],
              outline: [cs('#pickBtn', 'border-top-color'), cs('#pickBtn', 'background-color')],
              dropzone: [cs('#dropzone', 'border-top-style'), cs('#dropzone', 'border-top-color')],
              hiddenBody: cs('#resultBody', 'display'),
              overlay: cs('#dragOverlay', 'pointer-events'),
            };
        """)
        self.assertEqual(style["jade"].upper(), "#23705F")
        self.assertEqual(style["body"][:3], ["rgb(245, 241, 234)", "rgb(28, 34, 48)", "15px"])
        self.assertTrue(style["body"][3].startswith("Inter"), style["body"][3])
        self.assertTrue(style["h1"][0].startswith("Unbounded"), style["h1"][0])
        self.assertEqual(style["h1"][1], "600")
        self.assertEqual(style["active"], ["rgb(228, 239, 236)", "rgb(23, 78, 66)"])
        self.assertEqual(style["primary"], ["rgb(35, 112, 95)", "rgb(255, 255, 255)"])
        self.assertEqual(style["outline"], ["rgb(28, 34, 48)", "rgb(255, 255, 255)"])
        self.assertEqual(style["dropzone"], ["dashed", "rgb(185, 176, 162)"])
        self.assertEqual(style["hiddenBody"], "none")
        self.assertEqual(style["overlay"], "none")

    def test_both_font_families_load(self):
        faces = self.app.js_async("""
            const done = arguments[arguments.length - 1];
            document.fonts.ready.then(() => {
              const loaded = [];
              document.fonts.forEach(f => {
                if (f.status === 'loaded') loaded.push(f.family.replace(/"/g, '') + ' ' + f.weight);
              });
              done({ loaded: [...new Set(loaded)].sort(),
                     display: document.fonts.check('600 26px Unbounded', 'Расшифровка'),
                     text: document.fonts.check('400 15px Inter', 'Записи и тексты') });
            });
        """)
        self.assertTrue(faces["display"])
        self.assertTrue(faces["text"])
        for face in ["Inter 400", "Inter 500", "Inter 600", "Unbounded 500", "Unbounded 600"]:
            self.assertIn(face, faces["loaded"])

    def test_the_restored_width_puts_the_result_under_the_work_column(self):
        self.size(1180, 800)
        layout = self.layout()
        self.app.screenshot("page-1180x800")
        self.assertEqual(layout["sidebar"], 236)
        self.assertGreaterEqual(layout["result"][1], layout["work"][2])
        self.assertEqual(layout["result"][0], layout["work"][0])
        self.assertEqual(layout["result"][2], layout["work"][3])
        self.assertGreaterEqual(layout["result"][3], 280)
        self.assertEqual(layout["title"], 26)
        self.assertFalse(layout["overflow"])
        self.assertEqual(layout["clipped"], [])

    def test_the_minimum_width_narrows_the_sidebar(self):
        self.size(900, 640)
        layout = self.layout()
        self.app.screenshot("page-900x640")
        self.assertEqual(layout["sidebar"], 196)
        self.assertEqual(layout["title"], 22)
        self.assertGreaterEqual(layout["result"][1], layout["work"][2])
        self.assertFalse(layout["overflow"])
        self.assertEqual(layout["clipped"], [])

    def test_a_wide_window_puts_the_result_beside_the_work_column(self):
        self.size(1440, 900)
        layout = self.layout()
        self.app.screenshot("page-1440x900")
        self.assertEqual(layout["result"][1], layout["work"][1])
        self.assertGreater(layout["result"][0], layout["work"][0] + layout["work"][3])
        self.assertEqual(layout["clipped"], [])

    def test_every_screen_fits_at_both_breakpoints(self):
        for width, height in [(1180, 800), (900, 640)]:
            self.size(width, height)
            for name in ["dictation", "tts", "history", "settings"]:
                with self.subTest(view=name, width=width):
                    self.app.js("showView(arguments[0])", name)
                    layout = self.layout()
                    self.app.screenshot(f"page-{name}-{width}x{height}")
                    self.assertFalse(layout["overflow"])
                    self.assertEqual(layout["clipped"], [])
        self.app.js("showView('main')")


if __name__ == "__main__":
    unittest.main()
