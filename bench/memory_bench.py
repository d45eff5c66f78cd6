"""Memory of one window used for a long time, printed, never asserted (run by build/meldo-bench,
or by hand):

  - rounds of the busiest calls, each made as the page makes it: opening an archived job of
    2,000 phrases (history_get), «Прослушать» on the speech screen (tts_speak, the WAV in the
    answer) and a transcription of 2,000 phrases with its progress events, the queue cleared
    after it; the resident memory of the program and of its web process before and after, and
    per round once the first rounds are past (goal for the program: under 10 KB a round);
    `--only entry|speech|transcription` (by hand, repeatable) repeats only those calls, to tell
    which of them holds memory;
  - `memory_bench.py --minutes N` (by hand): a mixed run of N minutes, a working day in short.
    Each round drops a recording, edits, strikes, renames and saves its transcript, removes
    pauses, searches, opens and deletes in History, changes a setting, dictates and speaks a
    text; the queue is cleared every second round. The dictation of a second gives a few
    words, as the recogniser hears them in a second of speech, and they go on adding to the
    dictation box. Both processes' memory is printed as it goes, and the drift per round at the
    end.

MELDO_BUILD_DIR picks the program, so that two builds can be compared.
"""

import argparse
import json
import subprocess
import sys
import time
from pathlib import Path

GUI = Path(__file__).resolve().parents[1] / "tests" / "gui"
sys.path.insert(0, str(GUI))
import harness  # noqa: E402
from page_support import phrases_script, set_script, tone  # noqa: E402
from pulse_server import PulseServer  # noqa: E402
from speech_screen_test import install_speech  # noqa: E402

ROUNDS = 200
FIRST_ROUNDS = 20  # allocators and caches settle in these; the drift is counted after them
PHRASES = 2000
WORDS = ["поставка", "склад", "договор", "оплата", "неделя", "клиент", "отчёт", "встреча"]
SPEECH = "Съешь же ещё этих мягких французских булок, да выпей чаю. " * 3

# Each step is run by the page's own functions, waiting until the page's state says it is over;
# it answers what it read there.
WAITING = """
    const done = arguments[arguments.length - 1];
    const step = arguments[0], arg = arguments[1];
    // after(): runs `then` once `test` holds; until(): answers with what `then` gives.
    const after = (test, then) => (function wait() {
      let value;
      try { value = test(); } catch (e) { value = null; }
      if (value) then(value); else setTimeout(wait, 10);
    })();
    const until = (test, then) => after(test, (value) => done(then ? then(value) : value));
"""

STEP = WAITING + """
    const finished = () => jobs.length > 0 && jobs.every((j) => !isWaitingOrRunning(j));
    switch (step) {
      case 'open-entry':
        openHistory(arg);
        return until(() => selectedJob() && selectedJob().historyId === arg &&
                           $('resultText').querySelector('.seg'), () => shownSegments.length);
      case 'speak':
        if ($('ttsView').hidden) openSpeech();
        return after(() => $('ttsVoice').value, () => {
          $('ttsText').value = arg;
          $('ttsStatus').textContent = '';
          playSpeech();
          until(() => $('ttsStatus').textContent.startsWith('Готово') ||
                      $('ttsStatus').textContent.startsWith('Не'),
                () => { showView('main'); return $('ttsStatus').textContent; });
        });
      case 'transcribe':
        addFiles([arg]);
        return until(finished, () => {
          const job = jobs[jobs.length - 1];
          return job.status === 'done' ? job.segments.length : job.status + ': ' + job.error;
        });
      case 'clear':
        clearFinished();
        return done(jobs.length);
    }
"""

# The hand-made steps of the mixed run, on the shown transcript and the other screens.
MIXED = WAITING + """
    switch (step) {
      case 'edit': {
        // Types into a phrase, strikes another and renames the first speaker.
        const text = $('resultText').querySelector('.seg-text');
        text.textContent = text.textContent + ' ' + arg;
        text.dispatchEvent(new InputEvent('input', { bubbles: true }));
        $('resultText').querySelectorAll('.seg-del')[2].click();
        window.prompt = () => 'Анна ' + arg;
        const label = $('resultText').querySelector('.seg-speaker');
        if (label) label.click();
        return done(shownJob.edited);
      }
      case 'save':
        saveAgain();
        return until(() => !shownJob.edited && $('saveAgainBtn').textContent === 'Сохранено ✓');
      case 'pauses':
        removePauses();
        return until(() => !$('cutPausesBtn').disabled, () => $('resultMeta').textContent);
      case 'history': {
        openHistoryView();
        return after(() => $('historyList').querySelector('.history-item'), () => {
          $('historyQuery').value = arg;
          runSearch();
          after(() => $('historyHint').textContent.startsWith('Найдено'), () => {
            $('historyList').querySelector('.job-open').click();
            after(() => !$('mainView').hidden && selectedJob() && selectedJob().historyId, () => {
              openHistoryView();
              after(() => $('historyList').querySelector('.history-item .btn'), () => {
                // Once a few are kept, the oldest card shown goes; the list is drawn anew.
                const items = $('historyList').querySelectorAll('.history-item');
                const card = items[items.length - 1];
                if (items.length > 3) card.querySelector('.btn').click();
                until(() => items.length <= 3 || !card.isConnected,
                      () => { showView('main'); return items.length; });
              });
            });
          });
        });
      }
      case 'settings':
        showSettings(true);
        $('setThreads').value = arg;
        $('setThreads').dispatchEvent(new Event('change'));
        showSettings(false);
        fillSettings();
        return done(settings.threads);
      case 'dictate':
        openDictation();
        return after(() => !$('dictateBtn').disabled, () => {
          toggleDictation();
          after(() => dictating && !$('dictateBtn').disabled, () => {
            setTimeout(() => {
              toggleDictation();
              until(() => !$('dictateBtn').disabled && !dictating &&
                          $('dictateStatus').textContent !== 'Распознаю…',
                    () => { showView('main'); return $('dictateStatus').textContent; });
            }, 1000);
          });
        });
    }
"""


def rss_kb(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def web_process_pid(program):
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            if int(fields[1]) == program and "WebKitWebProcess" in (entry / "cmdline").read_text():
                return int(entry.name)
        except (OSError, IndexError, ValueError):
            continue
    return None


class Memory:
    """Resident memory of the program and of its web process, in KB, round by round."""

    def __init__(self, app):
        self.program = app.program_pid()
        self.web = web_process_pid(self.program)
        self.samples = []  # (round, program KB, web KB)

    def take(self, round_number):
        sample = (round_number, rss_kb(self.program), rss_kb(self.web))
        self.samples.append(sample)
        return sample

    def report(self, label, rounds):
        first, settled, last = self.samples[0], None, self.samples[-1]
        settled = next((s for s in self.samples if s[0] >= FIRST_ROUNDS), first)
        counted = max(1, last[0] - settled[0])
        for name, column in (("program", 1), ("web process", 2)):
            print(f"{label}, {name}: {first[column] / 1024:.1f} MB before, "
                  f"{settled[column] / 1024:.1f} MB after {settled[0]} rounds, "
                  f"{last[column] / 1024:.1f} MB after {last[0]}; "
                  f"{(last[column] - settled[column]) / counted:+.1f} KB a round over the last "
                  f"{counted}" + (" (goal < 10 KB)" if column == 1 else ""))
        sys.stdout.flush()


def write_entry(folder):
    folder.mkdir(parents=True, exist_ok=True)
    segments = [{"start": i * 1.8, "end": i * 1.8 + 1.6,
                 "text": " ".join(WORDS[(i * 5 + k * 3) % len(WORDS)] for k in range(8)),
                 "speaker": 1 + i % 3, "speaker_name": None} for i in range(PHRASES)]
    entry = {"id": f"1700000000-{PHRASES}", "name": "совещание.wav", "path": "/records/совещание.wav",
             "at": 1700000000, "duration": PHRASES * 1.8, "elapsed": 600.0, "outputs": [],
             "segments": segments}
    (folder / f"{entry['id']}.json").write_text(json.dumps(entry, ensure_ascii=False))
    return entry["id"]


def settle(app):
    app.wait_for(lambda: app.js("return settings !== null && "
                                "!!performance.getEntriesByName('meldo-ready')[0]"), 30,
                 message="the page to start")


CALLS = {"entry": f"history_get ({PHRASES} phrases)", "speech": "«Прослушать»",
         "transcription": f"a transcription of {PHRASES} phrases"}


def busiest_calls(rounds, kinds):
    with harness.App() as app:
        settle(app)
        install_speech(app.runtime)
        entry = write_entry(app.home / "config" / "Tovrin" / "meldo" / "history")
        recording = tone(app.work / "запись.wav", 2.0)
        set_script(app, harness.ASR_TOOL, harness.recogniser_script(f"phrases {PHRASES}\n"))
        steps = {"entry": ("open-entry", entry, PHRASES), "speech": ("speak", SPEECH, None),
                 "transcription": ("transcribe", str(recording), PHRASES)}
        memory = Memory(app)
        memory.take(0)
        started = time.monotonic()
        for number in range(1, rounds + 1):
            for kind in kinds:
                step, arg, expected = steps[kind]
                answer = app.js_async(STEP, step, arg, timeout=120)
                if number == 1 and answer != expected and not str(answer).startswith("Готово"):
                    print(f"{kind} went wrong: {answer}")
                    return
            app.js_async(STEP, "clear", None)
            memory.take(number)
        seconds = time.monotonic() - started
        memory.report(f"{rounds} rounds of " + ", ".join(CALLS[kind] for kind in kinds), rounds)
        print(f"  {seconds / rounds:.2f} s a round")


def mixed_run(minutes):
    with PulseServer() as pulse, harness.App(env=pulse.client_env()) as app:
        settle(app)
        install_speech(app.runtime)
        count = 120
        phrases = [(round(0.3 + i * 0.25, 2), round(0.45 + i * 0.25, 2),
                    " ".join(WORDS[(i + k) % len(WORDS)] for k in range(5))) for i in range(count)]
        meeting = phrases_script(phrases)
        dictated = phrases_script([(0.3, 0.9, "раз два три четыре")])
        set_script(app, harness.ASR_TOOL, meeting)
        set_script(app, harness.DIARIZATION_TOOL,
                   harness.diarizer_script("turn 0.0 15.0 speaker_00\nturn 15.0 31.0 speaker_01\n"))
        app.js("$('optDiarize').checked = true; saveMainOptions();")
        recordings = [tone(app.work / f"встреча {i}.wav", 31.0) for i in range(4)]
        memory = Memory(app)
        memory.take(0)
        started = time.monotonic()
        number = 0
        while time.monotonic() - started < minutes * 60:
            number += 1
            try:
                heard = app.js_async(STEP, "transcribe", str(recordings[number % 4]), timeout=120)
                steps = [app.js_async(MIXED, "edit", str(number)),
                         app.js_async(MIXED, "save", None, timeout=120),
                         app.js_async(MIXED, "pauses", None, timeout=300),
                         app.js_async(MIXED, "history", WORDS[number % len(WORDS)], timeout=120),
                         app.js_async(MIXED, "settings", "1" if number % 2 else "2")]
                set_script(app, harness.ASR_TOOL, dictated)
                try:
                    steps.append(app.js_async(MIXED, "dictate", None, timeout=120))
                finally:
                    set_script(app, harness.ASR_TOOL, meeting)
                steps.append(app.js_async(STEP, "speak", SPEECH, timeout=120))
                if number == 1:
                    print(f"first round: transcription {heard}, then {steps}")
            except harness.ScriptError as error:
                # The driver loses a script's answer now and then on a busy machine; the round
                # is left where it stands and the next one starts from an empty queue.
                print(f"  round {number}: {error}")
                app.wait_for(lambda: app.js("return !busy && !dictating"), 300,
                             message="the page to finish its work")
                app.js("showView('main'); clearFinished()")
            if number % 2 == 0:
                app.js_async(STEP, "clear", None)
            sample = memory.take(number)
            if number % 10 == 0:
                print(f"  {(time.monotonic() - started) / 60:5.1f} min, round {number}: program "
                      f"{sample[1] / 1024:.1f} MB, web process {sample[2] / 1024:.1f} MB")
                sys.stdout.flush()
        memory.report(f"mixed run of {(time.monotonic() - started) / 60:.1f} minutes, {number} "
                      "rounds", number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("--only", choices=sorted(CALLS), action="append",
                        help="a kind of call to repeat (all three when not given)")
    options = parser.parse_args()
    print(f"program: {harness.PROGRAM}; load: "
          + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    if options.minutes:
        mixed_run(options.minutes)
    else:
        busiest_calls(options.rounds, options.only or list(CALLS))


if __name__ == "__main__":
    main()
