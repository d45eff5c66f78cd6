'use strict';
// Товрин · Мелдо — the page's logic. One classic script, read top to bottom: the bridge,
// constants and page-wide state, helpers, one section per screen, and start-up last.
// Handlers are bound here by element id. Whatever the user's data puts on screen (file
// names, phrases, names, error texts) goes in as text, never as markup.

/* ---------- Bridge ---------- */

// The shell defines window.meldo before this script runs: invoke(command, args) answers a
// promise (rejected with the command's message text), listen(event, handler) calls the
// handler with { event, payload }, and dialog.open / dialog.save answer a path, a list of
// paths or null.
const { invoke, listen } = window.meldo;

/* ---------- Constants and page-wide state ---------- */

// File extensions the page accepts, lower case.
const AUDIO_EXT = ['mp3', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'wav', 'flac', 'wma', 'amr',
  '3gp', 'webm', 'mp4', 'mov', 'avi', 'mkv', 'wmv', 'm4v', 'mpeg', 'mpg'];

// The five screens, each with its navigation button.
const VIEWS = [
  { name: 'main', screen: 'mainView', nav: 'navTranscribe' },
  { name: 'dictation', screen: 'dictationView', nav: 'navDictation' },
  { name: 'tts', screen: 'ttsView', nav: 'navTts' },
  { name: 'history', screen: 'historyView', nav: 'navHistory' },
  { name: 'settings', screen: 'settingsView', nav: 'navSettings' },
];

// What a job card says for each stage of a running job ("Обработка" for any other).
const STAGE_LABEL = {
  prepare: 'Подготовка звука',
  denoise: 'Очистка от шума',
  asr: 'Распознавание',
  diar: 'Определяю собеседников',
  save: 'Сохранение',
  done: 'Готово',
};

// The failure text by which the core says that a job was cancelled.
const CANCELED = '__canceled__';

const MISSING_COMPONENTS = 'Не найдены компоненты программы. Переустановите Товрин · Мелдо. Подробности: ';
const NO_SPEAKER_MODELS = 'Модели разделения по собеседникам не установлены';

let jobs = [];           // the queue, in the order the files were added
let selectedId = null;   // id of the job the result panel shows
let busy = false;        // a transcribe call is outstanding
let settings = null;     // the last Settings record read or saved; null until settings_get answers

/* ---------- Helpers ---------- */

function $(id) {
  return document.getElementById(id);
}

// A new, unattached element. cls is the class attribute as it stands ("status status-done");
// text, when given, becomes plain text content (null gives an empty text).
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text === null ? '' : String(text);
  return node;
}

// "C:\Записи\встреча.mp3" -> "встреча.mp3"; both separators count.
function fileName(path) {
  const s = String(path ?? '');
  return s.slice(Math.max(s.lastIndexOf('\\'), s.lastIndexOf('/')) + 1);
}

// "Встреча.MP3" -> "mp3", "архив.tar.gz" -> "gz"; "имя.", "имя" and "папка.1/имя" -> "".
function extOf(path) {
  const s = String(path ?? '');
  const ext = s.slice(s.lastIndexOf('.') + 1);
  if (s.lastIndexOf('.') < 0 || ext === '' || /[\\/]/.test(ext)) return '';
  return ext.toLowerCase();
}

// Seconds rounded down; anything that is not a positive finite number counts as 0.
function wholeSeconds(sec) {
  return Number.isFinite(sec) && sec > 0 ? Math.floor(sec) : 0;
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

// A duration for people: "0:00", "1:01", "59:59", "1:00:00", "12:34:56".
function clock(sec) {
  const s = wholeSeconds(sec);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`;
}

// A position in a recording: "00:00:00", "01:01:01", "100:00:00".
function timecode(sec) {
  const s = wholeSeconds(sec);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${pad2(h)}:${pad2(m)}:${pad2(s % 60)}`;
}

// Remaining time in words, minutes rounded up; empty when there is nothing to say.
function etaText(sec) {
  if (!Number.isFinite(sec) || sec < 1) return '';
  if (sec < 60) return 'осталось меньше минуты';
  const minutes = Math.ceil(sec / 60);
  if (minutes < 60) return `осталось ~${minutes} мин`;
  const h = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest ? `осталось ~${h} ч ${rest} мин` : `осталось ~${h} ч`;
}

// The text of a rejected command: the shell rejects with the message itself.
function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Shows the warning box with this text, replacing any earlier one; it stays shown.
function showWarning(text) {
  const box = $('runtimeWarning');
  box.textContent = text;
  box.hidden = false;
}

// Shows the screen of this view name, hides the others and moves the navigation marks.
function showView(name) {
  for (const view of VIEWS) {
    const on = view.name === name;
    $(view.screen).hidden = !on;
    const nav = $(view.nav);
    nav.classList.toggle('active', on);
    if (on) nav.setAttribute('aria-current', 'page');
    else nav.removeAttribute('aria-current');
  }
}

// The drop highlight: the drop area's border and the overlay over the whole window.
function setDragging(on) {
  $('dropzone').classList.toggle('over', Boolean(on));
  $('dragOverlay').hidden = !on;
}

/* ---------- Runtime components, checked once at start ---------- */

function checkRuntime(info) {
  if (!info) return;
  if (info.ok === false) {
    showWarning(MISSING_COMPONENTS + (info.missing || []).join('; '));
  }
  if (info.diarization === false) {
    const option = $('optDiarize');
    option.checked = false;
    option.disabled = true;
    option.closest('.chip').title = NO_SPEAKER_MODELS;
  }
}

/* ---------- Adding files: the picker and drops on the window ---------- */

async function pickFiles() {
  let chosen;
  try {
    chosen = await window.meldo.dialog.open({
      multiple: true,
      title: 'Выберите записи',
      filters: [{ name: 'Аудио и видео', extensions: AUDIO_EXT.slice() }],
    });
  } catch {
    return;
  }
  if (chosen == null) return;
  addFiles(Array.isArray(chosen) ? chosen : [chosen]);
}

function onDragEnter() {
  setDragging(true);
}

function onDragLeave() {
  setDragging(false);
}

// Files dropped on any screen are queued; the screen stays as it is.
function onDrop(event) {
  setDragging(false);
  const paths = event && event.payload ? event.payload.paths : null;
  addFiles(Array.isArray(paths) ? paths : []);
}

/* ========== Transcription screen: job queue and progress ========== */

// Queues the acceptable files of the list and starts the queue. A file that is already
// waiting or running is passed over; one whose extension is not known is named in the warning.
function addFiles(paths) {
  const skipped = [];
  let added = 0;
  for (const path of paths) {
    if (!AUDIO_EXT.includes(extOf(path))) {
      skipped.push(fileName(path));
      continue;
    }
    if (jobs.some((job) => job.path === path && (job.status === 'queued' || job.status === 'running'))) {
      continue;
    }
    jobs.push({
      id: 'j' + Date.now() + Math.floor(Math.random() * 1000000),
      path,
      name: fileName(path),
      status: 'queued',
      pct: 0,
    });
    added++;
  }
  if (skipped.length) {
    showWarning('Не подходят для расшифровки: ' + skipped.join(', ') + '. Нужны аудио- или видеофайлы.');
  }
  if (added) {
    renderQueue();
    processNext();
  }
}

// Starts the next waiting job unless one runs. Stand-in until the job runner is built:
// jobs wait in the queue.
function processNext() {}

// Draws the whole list from jobs, newest first, and the clear button. Stand-in until the
// queue's cards are built: a card with the name and the status.
function renderQueue() {
  $('clearBtn').hidden = !jobs.some((job) => job.status !== 'queued' && job.status !== 'running');
  $('queue').replaceChildren(...jobs.slice().reverse().map((job) => {
    const card = el('div', 'job' + (job.id === selectedId ? ' selected' : ''));
    const top = el('div', 'job-top');
    const open = el('button', 'job-open');
    open.type = 'button';
    open.append(el('span', 'job-name', job.name));
    top.append(open, el('span', 'status status-queued', 'В очереди'));
    card.append(top);
    return card;
  }));
}

// A job-progress report. Stand-in until the job runner is built: no job runs yet.
function onJobProgress(event) {}

// Binds the queue's clear button. Stand-in until the queue is built.
function bindQueue() {}

/* ========== Transcription screen: result view and transcript editor ========== */

/* ========== Transcription screen: result actions ========== */

// Binds the buttons under the transcript. Stand-in until the actions are built.
function bindResultActions() {}

/* ========== Speech screen ========== */

// The voice choice is filled once per page life, from the first answer that lists voices.
// The player's source is an object URL of the latest speech; the one before is released.
let ttsAudioUrl = null;

async function openSpeech() {
  showView('tts');
  const voices = await invoke('tts_voices');
  const select = $('ttsVoice');
  if (select.options.length > 0) return;
  if (!Array.isArray(voices) || voices.length === 0) {
    $('ttsStatus').textContent = 'Голоса не установлены. Переустановите программу.';
    $('ttsPlay').disabled = true;
    $('ttsSave').disabled = true;
    return;
  }
  for (const voice of voices) {
    const option = el('option', '', voice.name);
    option.value = voice.id;
    select.append(option);
  }
}

function speedLabel(v) {
  if (v < 0.95) return 'медленнее';
  if (v > 1.05) return 'быстрее';
  return 'обычная';
}

// Speaks the text into saveTo (a path) or, with null, for listening. Answers the
// SpeechResult, or null when the text is blank (then nothing is sent).
function generateSpeech(saveTo) {
  const text = $('ttsText').value.trim();
  if (!text) {
    $('ttsStatus').textContent = 'Сначала вставьте текст.';
    return Promise.resolve(null);
  }
  $('ttsStatus').textContent = 'Озвучиваю…';
  return invoke('tts_speak', {
    voice: $('ttsVoice').value,
    text,
    speed: Number($('ttsSpeed').value),
    saveTo,
  });
}

async function playSpeech() {
  const button = $('ttsPlay');
  button.disabled = true;
  try {
    const result = await generateSpeech(null);
    if (result) {
      const blob = new Blob([new Uint8Array(result.wav)], { type: 'audio/wav' });
      const player = $('ttsAudio');
      if (ttsAudioUrl) URL.revokeObjectURL(ttsAudioUrl);
      ttsAudioUrl = URL.createObjectURL(blob);
      player.src = ttsAudioUrl;
      player.hidden = false;
      player.play().catch(() => {});
      $('ttsStatus').textContent = `Готово: ${clock(result.seconds)} звучания.`;
    }
  } catch (err) {
    $('ttsStatus').textContent = errorText(err);
  }
  button.disabled = false;
}

async function saveSpeech() {
  let path;
  try {
    path = await window.meldo.dialog.save({
      title: 'Куда сохранить озвучку',
      defaultPath: 'озвучка.wav',
      filters: [{ name: 'Звук', extensions: ['wav'] }],
    });
  } catch {
    return;
  }
  if (!path) return;
  const button = $('ttsSave');
  button.disabled = true;
  try {
    const result = await generateSpeech(path);
    if (result) $('ttsStatus').textContent = `Сохранено: ${result.path}`;
  } catch (err) {
    $('ttsStatus').textContent = errorText(err);
  }
  button.disabled = false;
}

function bindSpeech() {
  $('navTts').addEventListener('click', openSpeech);
  $('ttsBack').addEventListener('click', () => showView('main'));
  $('ttsSpeed').addEventListener('input', () => {
    $('ttsSpeedLabel').textContent = speedLabel(Number($('ttsSpeed').value));
  });
  $('ttsPlay').addEventListener('click', playSpeech);
  $('ttsSave').addEventListener('click', saveSpeech);
}

/* ========== Dictation screen ========== */

const NO_MIC = 'Микрофон не найден. Подключите микрофон и разрешите доступ в настройках системы.';
const TOO_QUIET = 'очень тихо — говорите ближе к микрофону или прибавьте громкость микрофона в настройках системы';

let dictating = false;   // a recording started from this screen runs

// Every opening asks again which microphone there is.
async function openDictation() {
  showView('dictation');
  let name = null;
  try {
    name = await invoke('dictation_mic');
  } catch {
    name = null;
  }
  const found = typeof name === 'string' && name !== '';
  $('micName').textContent = found ? 'Микрофон: ' + name : NO_MIC;
  $('dictateBtn').disabled = !found;
}

function showRecording(on) {
  $('dictateBtn').classList.toggle('recording', on);
  $('dictateLabel').textContent = on ? 'Стоп и распознать' : 'Начать запись';
}

// The phrases go at the end of the box, after one blank when it holds text already.
function appendDictated(segments) {
  const box = $('dictateText');
  const text = (segments || []).map((seg) => seg.text).join(' ');
  const old = box.innerText;
  box.textContent = old.trim() === '' ? text : old + ' ' + text;
}

// "Готово: 0:12 записи за 0:03", then what the level and the gain say, as sentences.
function dictationSummary(result) {
  const parts = ['Готово: ' + clock(result.duration) + ' записи за ' + clock(result.elapsed)];
  if (result.gain > 1.05) {
    parts.push('запись была тихой, усилил в ' + Number(result.gain).toFixed(1) + ' раза');
  }
  if (result.level_db < -38) parts.push(TOO_QUIET);
  return parts.join('. ') + '.';
}

// One button starts the recording and, pressed again, stops it and has it recognised.
async function toggleDictation() {
  const button = $('dictateBtn');
  const status = $('dictateStatus');
  button.disabled = true;
  try {
    if (!dictating) {
      const name = await invoke('dictation_start');
      dictating = true;
      showRecording(true);
      status.textContent = 'Идёт запись с «' + name + '». Говорите, потом нажмите «Стоп».';
    } else {
      showRecording(false);
      status.textContent = 'Распознаю…';
      dictating = false;
      const result = await invoke('dictation_stop', { denoise: $('dictateDenoise').checked });
      appendDictated(result.segments);
      status.textContent = dictationSummary(result);
    }
  } catch (err) {
    dictating = false;
    showRecording(false);
    status.textContent = errorText(err);
  }
  button.disabled = false;
}

async function copyDictated() {
  const button = $('dictateCopy');
  try {
    await navigator.clipboard.writeText($('dictateText').innerText);
  } catch {
    return;
  }
  button.textContent = 'Скопировано ✓';
  setTimeout(() => { button.textContent = 'Копировать всё'; }, 1500);
}

// Binds the dictation screen.
function bindDictation() {
  $('navDictation').addEventListener('click', openDictation);
  $('dictationBack').addEventListener('click', () => showView('main'));
  $('dictateBtn').addEventListener('click', toggleDictation);
  $('dictateCopy').addEventListener('click', copyDictated);
  $('dictateClear').addEventListener('click', () => { $('dictateText').textContent = ''; });
}

/* ========== History screen ========== */

// Binds the history screen. Stand-in until the screen is built: open and back.
function bindHistory() {
  $('navHistory').addEventListener('click', () => showView('history'));
  $('historyBack').addEventListener('click', () => showView('main'));
}

/* ========== Settings screen, update check and about panel ========== */

// Binds the settings form. Stand-in until the form is built: open and back.
function bindSettings() {
  $('navSettings').addEventListener('click', () => showView('settings'));
  $('settingsBack').addEventListener('click', () => showView('main'));
}

// Puts the settings copy into the form and the main screen's options. Stand-in until the
// form is built: the three options only. A speaker option disabled for want of its models
// stays unchecked.
function fillSettings() {
  if (!settings) return;
  $('optFormat').value = settings.formats;
  $('optDenoise').checked = Boolean(settings.denoise);
  const diarize = $('optDiarize');
  if (!diarize.disabled) diarize.checked = Boolean(settings.diarize);
}

// Binds the update check. Stand-in until the check is built.
function bindUpdates() {}

// The about panel: the version line, then one line per open component.
function fillAbout(info) {
  if (!info) return;
  $('aboutVersion').textContent = 'Товрин · Мелдо, версия ' + info.version + '. Программа работает без интернета.';
  const rows = [el('div', '', 'Использованы открытые компоненты:')];
  for (const part of info.components || []) {
    const row = el('div');
    row.append(el('b', '', part.name), ' — ' + part.license);
    rows.push(row);
  }
  $('aboutList').replaceChildren(...rows);
}

/* ---------- Start-up ---------- */

bindResultActions();
bindQueue();

$('pickBtn').addEventListener('click', pickFiles);
listen('drag-enter', onDragEnter);
listen('drag-leave', onDragLeave);
listen('drop', onDrop);
listen('job-progress', onJobProgress);

$('navTranscribe').addEventListener('click', () => showView('main'));
bindSpeech();
bindHistory();
bindDictation();
bindSettings();

// The three start-up calls go out together; their answers come in any order.
const startupSettings = invoke('settings_get').then((value) => {
  settings = value;
  fillSettings();
}, () => {});

bindUpdates();
const startupAbout = invoke('about_info').then(fillAbout, () => {});

const startupRuntime = invoke('runtime_info').then(checkRuntime, () => {});

renderQueue();

// A mark for measuring how long start-up takes, once all three answers are handled.
Promise.all([startupSettings, startupAbout, startupRuntime]).then(() => {
  performance.mark('meldo-ready');
});
