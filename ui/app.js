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
const { listen } = window.meldo;

// Every command goes after what the page has kept up to then (see sendKeeps), so that the
// program's record never lags behind the work the command does: a transcript being saved is
// kept as being saved before its save begins.
function invoke(command, args) {
  if (command !== 'keep_page_text') sendKeeps();
  return window.meldo.invoke(command, args);
}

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

const MISSING_COMPONENTS = 'Не найдены компоненты программы в папке ';
const MISSING_HOW_TO = '. Как их установить — в README, раздел «The runtime folder». Подробности: ';
const NO_SPEAKER_MODELS = 'Модели разделения по собеседникам не установлены';
// Said when the window loaded the page again after the web process under it had ended.
const PAGE_RESTARTED = 'Страница окна перезапущена после сбоя. Начатые расшифровки продолжаются, готовые появятся в «Истории».';
// The window marks the address of a page it loads again after a crash. The mark is taken off at
// once, so that a reload of this page (which is no crash) does not bear it.
const RESTARTED = location.search === '?restarted';
if (RESTARTED) history.replaceState(null, '', location.pathname);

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

// Sets an element's text only when it differs, and then in its one text node where it has
// one. WebKit makes a click only when the press and the release land on the same node, so a
// label rewritten while the button is held down would swallow the click.
function setText(node, text) {
  const only = node.firstChild;
  if (only && only.nodeType === Node.TEXT_NODE && !only.nextSibling) {
    if (only.data !== text) only.data = text;
  } else if (node.textContent !== text) {
    node.textContent = text;
  }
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

// Shows the warning box with this text, replacing any earlier one; it stays shown. The box
// stands under the transcription screen's title, and in a narrow window that screen scrolls.
// A warning follows something the person did, perhaps far down the screen: when the box lies
// above the part in view, the screen goes back to its top.
function showWarning(text) {
  const box = $('runtimeWarning');
  box.textContent = text;
  box.hidden = false;
  const screen = $('mainView');
  if (box.getBoundingClientRect().top < screen.getBoundingClientRect().top) screen.scrollTop = 0;
}

// Shows the screen of this view name, hides the others and moves the navigation marks. A
// hidden screen keeps its layout but not the keyboard's focus.
function showView(name) {
  for (const view of VIEWS) {
    const on = view.name === name;
    const screen = $(view.screen);
    screen.hidden = !on;
    if (!on && screen.contains(document.activeElement)) document.activeElement.blur();
    const nav = $(view.nav);
    nav.classList.toggle('active', on);
    if (on) nav.setAttribute('aria-current', 'page');
    else nav.removeAttribute('aria-current');
  }
}

// The notes of a page loaded again (why it was loaded, what did not come back, what ended
// meanwhile) stand above the warning box, each until the person closes it (onClose hears it);
// a later note goes under the earlier ones. The cross is drawn by the style sheet. `actions`
// are buttons under the text: { label, run(note) }. Answers the note's text element.
function addNote(text, { onClose = null, actions = [] } = {}) {
  const note = el('div', 'warning note');
  const close = el('button', 'warning-close');
  close.type = 'button';
  close.title = 'Закрыть';
  close.setAttribute('aria-label', 'Закрыть');
  close.addEventListener('click', () => {
    note.remove();
    if (onClose) onClose();
  });
  const body = el('span', 'note-text', text);
  note.append(close, body);
  if (actions.length) {
    const row = el('div', 'note-actions');
    for (const action of actions) {
      const button = el('button', 'btn btn-outline btn-small', action.label);
      button.type = 'button';
      button.addEventListener('click', () => action.run(note));
      row.append(button);
    }
    note.append(row);
  }
  $('pageNotes').append(note);
  const screen = $('mainView');
  if (note.getBoundingClientRect().top < screen.getBoundingClientRect().top) screen.scrollTop = 0;
  return body;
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
    showWarning(MISSING_COMPONENTS + info.root + MISSING_HOW_TO + (info.missing || []).join('; '));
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

function isWaitingOrRunning(job) {
  return job.status === 'queued' || job.status === 'running';
}

// Runs the oldest waiting job; only one transcription is outstanding at a time.
async function processNext() {
  if (busy) return;
  const job = jobs.find((j) => j.status === 'queued');
  if (!job) return;
  busy = true;
  job.status = 'running';
  job.stage = 'prepare';
  job.pct = 1;
  if (selectedId === null) selectedId = job.id;
  renderQueue();
  const args = {
    jobId: job.id,
    path: job.path,
    denoise: $('optDenoise').checked,
    diarize: $('optDiarize').checked,
    formats: [$('optFormat').value],
  };
  try {
    const result = await invoke('transcribe', args);
    job.status = 'done';
    job.pct = 100;
    job.duration = result.duration;
    job.elapsed = result.elapsed;
    job.segments = result.segments;
    job.outputs = result.outputs;
    job.historyId = result.history_id || null;
    selectedId = job.id;
    if (settings && settings.open_folder_after && job.outputs && job.outputs.length) {
      invoke('reveal', { path: job.outputs[0] }).catch(() => {});
    }
  } catch (err) {
    const text = errorText(err);
    if (text.includes(CANCELED)) {
      job.status = 'canceled';
    } else {
      job.status = 'error';
      job.error = text;
    }
  }
  busy = false;
  renderQueue();
  renderResult();
  processNext();
}

function stopJob(job) {
  if (job.status === 'running') {
    if (job.stage === 'stopping') return;
    job.stage = 'stopping';
    renderQueue();
    invoke('cancel_job', { jobId: job.id }).catch(() => {});
  } else if (job.status === 'queued') {
    jobs.splice(jobs.indexOf(job), 1);
    renderQueue();
  }
}

function clearFinished() {
  for (let i = jobs.length - 1; i >= 0; i--) {
    if (!isWaitingOrRunning(jobs[i])) jobs.splice(i, 1);
  }
  if (!jobs.some((job) => job.id === selectedId)) selectedId = null;
  renderQueue();
  renderResult();
}

function selectJob(id) {
  selectedId = id;
  renderQueue();
  renderResult();
}

function onJobProgress(event) {
  const report = event && event.payload;
  if (!report) return;
  const job = jobs.find((j) => j.id === report.id);
  if (!job || job.status !== 'running' || job.stage === 'stopping') return;
  job.stage = report.stage;
  if (typeof report.pct === 'number') job.pct = report.pct;
  job.eta = report.eta;
  if (report.duration) job.duration = report.duration;
  renderQueue();
}

// The chip's class and text for the job's status.
function statusChip(job) {
  switch (job.status) {
    case 'queued': return ['status status-queued', 'В очереди'];
    case 'running': return ['status status-running', Math.round(job.pct) + '%'];
    case 'done': return ['status status-done', 'Готово'];
    case 'canceled': return ['status status-queued', 'Отменено'];
    default: return ['status status-error', 'Ошибка'];
  }
}

function stageLabel(stage) {
  return Object.hasOwn(STAGE_LABEL, stage) ? STAGE_LABEL[stage] : 'Обработка';
}

function jobMeta(job) {
  if (job.status === 'running') {
    if (job.stage === 'stopping') return 'Останавливаю…';
    const parts = [stageLabel(job.stage)];
    if (job.duration) parts.push('запись ' + clock(job.duration));
    const eta = etaText(job.eta);
    if (eta) parts.push(eta);
    return parts.join(' · ');
  }
  if (job.status === 'done') return clock(job.duration) + ' · обработано за ' + clock(job.elapsed);
  return '';
}

// Each job keeps its card from one drawing to the next, and a drawing only rewrites what
// changed in it (setText): progress redraws the list every 300 ms, and a press and release
// on either side of a redraw make a click only when both land on the same nodes.
const jobCards = new WeakMap();

function renderQueue() {
  keepQueue();
  keepEdits();
  $('clearBtn').hidden = jobs.every(isWaitingOrRunning);
  const cards = jobs.slice().reverse().map(jobCard);
  const list = $('queue');
  const same = cards.length === list.children.length &&
    cards.every((card, i) => list.children[i] === card);
  if (!same) list.replaceChildren(...cards);
}

function jobCard(job) {
  let card = jobCards.get(job);
  if (!card) {
    card = buildJobCard(job);
    jobCards.set(job, card);
  }
  const p = card.parts;
  card.classList.toggle('selected', job.id === selectedId);
  const meta = jobMeta(job);
  setText(p.meta, meta);
  showChild(p.open, p.meta, meta !== '');
  const [chipClass, chipText] = statusChip(job);
  if (p.chip.className !== chipClass) p.chip.className = chipClass;
  setText(p.chip, chipText);
  const stoppable = isWaitingOrRunning(job);
  if (stoppable) {
    setText(p.stop, job.status === 'running' ? 'Отменить' : 'Убрать');
    p.stop.disabled = job.stage === 'stopping';
  }
  showChild(p.top, p.stop, stoppable);
  const width = job.pct + '%';
  if (p.fill.style.width !== width) p.fill.style.width = width;
  showChild(card, p.bar, job.status === 'running');
  setText(p.error, job.error || '');
  showChild(card, p.error, job.status === 'error');
  return card;
}

function buildJobCard(job) {
  const card = el('div', 'job');
  const top = el('div', 'job-top');
  const open = el('button', 'job-open');
  open.type = 'button';
  open.append(el('span', 'job-name', job.name));
  open.addEventListener('click', () => selectJob(job.id));
  const chip = el('span');
  const stop = el('button', 'btn btn-outline btn-small');
  stop.type = 'button';
  stop.addEventListener('click', () => stopJob(job));
  top.append(open, chip);
  const bar = el('div', 'bar');
  const fill = el('div');
  bar.append(fill);
  card.append(top);
  card.parts = { top, open, meta: el('span', 'job-meta'), chip, stop, bar, fill, error: el('div', 'job-error') };
  return card;
}

// Keeps `child` as the last child of `parent` exactly when `on`.
function showChild(parent, child, on) {
  if (on && child.parentNode !== parent) parent.append(child);
  else if (!on && child.parentNode === parent) child.remove();
}

// The web process under the page may end (a crash, the out-of-memory killer), and the window
// then loads the page again; the program itself may end abnormally, and its next start loads
// it anew. The waiting and running jobs are kept with the program (readKept), so that the page
// loaded again takes them up. A job that was running is asked for again by its id; the program
// answers it when that job ends, without transcribing the file a second time, and after an
// abnormal end of the program it leaves out the jobs that had ended.
const QUEUE_KEY = 'meldo-queue';

function keepQueue() {
  const kept = jobs.filter(isWaitingOrRunning).map((job) => ({ id: job.id, path: job.path }));
  const text = JSON.stringify(kept);
  if (text !== readKept(QUEUE_KEY)) writeKept(QUEUE_KEY, text);
}

// The kept jobs, all waiting again and in their order; the running one comes first.
function restoreQueue() {
  let kept = [];
  try {
    kept = JSON.parse(readKept(QUEUE_KEY)) || [];
  } catch {
    kept = [];
  }
  for (const job of Array.isArray(kept) ? kept : []) {
    if (!job || typeof job.id !== 'string' || typeof job.path !== 'string') continue;
    jobs.push({ id: job.id, path: job.path, name: fileName(job.path), status: 'queued', pct: 0 });
  }
}

// Binds the queue's clear button.
function bindQueue() {
  $('clearBtn').addEventListener('click', clearFinished);
}

/* ========== Transcription screen: result view and transcript editor ========== */

// The phrase rows are built once per shown transcript and afterwards changed one by one; a
// drawing of the same job keeps them, and with them the caret, the focus and the scroll
// position. A long recording has tens of thousands of phrases, more rows than the window can
// lay out, restyle or tear down quickly: the list is a column of blocks of CHUNK_ROWS phrases
// each, and only the blocks within a screen's height of the visible part hold their rows. An
// empty block keeps the height its rows had (an estimate until they were first shown), so the
// scroll bar and the scroll position are those of the whole transcript.
const CHUNK_ROWS = 100;
let shownJob = null;
let shownSegments = null;
let rowHeight = 0;   // a row's height with its spacing, from the first block shown

function selectedJob() {
  return jobs.find((job) => job.id === selectedId) || null;
}

function keptSegments(job) {
  return (job.segments || []).filter((seg) => !seg.deleted);
}

function speakerTitle(job, n) {
  const name = job.speakerNames && job.speakerNames[n];
  return name ? name : 'Собеседник ' + n;
}

function markEdited(job) {
  job.edited = true;
  if (job === selectedJob()) $('saveAgainBtn').hidden = false;
}

function titleOf(name) {
  return name.replace(/\.[^.]+$/, '');
}

function resultMetaText(job) {
  const count = (job.segments || []).length;
  const files = job.outputs ? job.outputs.length : 0;
  return clock(job.duration) + ' · ' + count + ' фраз · сохранено файлов: ' + files;
}

function renderResult() {
  const job = selectedJob();
  if (!job || job.status !== 'done') {
    $('resultEmpty').hidden = false;
    $('resultBody').hidden = true;
    return;
  }
  $('resultEmpty').hidden = true;
  $('resultBody').hidden = false;
  setText($('resultTitle'), titleOf(job.name));
  setText($('resultMeta'), resultMetaText(job));
  if (shownJob !== job || shownSegments !== job.segments) {
    shownJob = job;
    shownSegments = job.segments || [];
    buildPhraseRows();
  }
  $('revealBtn').disabled = !(job.outputs && job.outputs.length);
  $('saveAgainBtn').hidden = !job.edited;
  renderMediaButtons(job);
}

// Each media button shows whether its edit of the job's recording runs now, from this page or
// from one before it (runningWork), and is pressed again only once it has ended.
function renderMediaButtons(job) {
  for (const [command, action] of Object.entries(MEDIA_ACTIONS)) {
    const button = $(action.button);
    const busy = isWorkRunning(command, job.path);
    button.disabled = busy;
    setText(button, busy ? action.working : action.label(job));
  }
  const struck = (job.segments || []).filter((seg) => seg.deleted).length;
  $('cutTextBtn').hidden = struck === 0 && !isWorkRunning('cut_by_text', job.path);
}

function buildPhraseRows() {
  const list = $('resultText');
  const chunks = [];
  for (let first = 0; first < shownSegments.length; first += CHUNK_ROWS) {
    const chunk = el('div', 'seg-chunk');
    chunk.first = first;
    chunks.push(chunk);
  }
  list.replaceChildren(...chunks);
  list.scrollTop = 0;
  rowHeight = 0;
  fillChunks();
}

function chunkRows(chunk) {
  return Math.min(CHUNK_ROWS, shownSegments.length - chunk.first);
}

// Fills the blocks near the visible part of the list and empties the others, except those that
// hold the focus or a part of the selection. Runs after a drawing, on every scroll and when the
// list's size changes; a hidden list is left as it is. In a narrow window the list grows with
// its rows up to a part of the window's height, so the window's height is the least it counts
// on.
function fillChunks() {
  const list = $('resultText');
  const chunks = list.children;
  if (!chunks.length || !list.getClientRects().length) return;
  const view = Math.max(list.clientHeight, innerHeight);
  if (!rowHeight) {
    fillChunk(chunks[0]);
    rowHeight = chunks[0].offsetHeight / chunkRows(chunks[0]) || 1;
    for (let i = 1; i < chunks.length; i++) {
      chunks[i].style.height = Math.round(chunkRows(chunks[i]) * rowHeight) + 'px';
    }
  }
  const top = list.scrollTop - view;
  const bottom = list.scrollTop + 2 * view;
  // The first block that reaches below the top of the range; blocks are in order of position.
  let lo = 0;
  let hi = chunks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (chunks[mid].offsetTop + chunks[mid].offsetHeight > top) hi = mid;
    else lo = mid + 1;
  }
  const wanted = new Set();
  for (let i = lo; i < chunks.length && chunks[i].offsetTop < bottom; i++) {
    const chunk = chunks[i];
    wanted.add(chunk);
    if (chunk.firstChild) continue;
    const before = chunk.offsetHeight;
    const above = chunk.offsetTop + before <= list.scrollTop;
    fillChunk(chunk);
    // A block above the visible rows that turns out taller or shorter than it was kept would
    // move those rows: the scroll position follows them.
    if (above) list.scrollTop += chunk.offsetHeight - before;
  }
  // Rows the user has selected stay, so that a selection dragged over many screens copies
  // every row it passed.
  const selection = getSelection();
  const selected = selection.rangeCount ? selection.getRangeAt(0) : null;
  for (const chunk of chunks) {
    if (!chunk.firstChild || wanted.has(chunk)) continue;
    if (chunk.contains(document.activeElement)) continue;
    if (selected && selected.intersectsNode(chunk)) continue;
    chunk.style.height = chunk.offsetHeight + 'px';
    chunk.replaceChildren();
  }
}

// A row shows its speaker's label where the speaker changes from the row before.
function fillChunk(chunk) {
  const segments = shownSegments;
  const rows = document.createDocumentFragment();
  for (let i = chunk.first; i < chunk.first + chunkRows(chunk); i++) {
    const seg = segments[i];
    const previous = i > 0 ? segments[i - 1].speaker || null : null;
    const speaker = seg.speaker || null;
    rows.append(phraseRow(shownJob, seg, i, speaker !== null && speaker !== previous));
  }
  chunk.style.height = '';
  chunk.append(rows);
}

function phraseRow(job, seg, index, withSpeaker) {
  const row = el('div', seg.deleted ? 'seg deleted' : 'seg');
  row.index = index;
  const head = el('div', 'seg-time', timecode(seg.start));
  const del = el('button', 'seg-del');
  del.type = 'button';
  setStrikeButton(del, seg.deleted);
  head.append(del);
  if (withSpeaker) {
    const label = el('button', 'seg-speaker speaker-' + ((seg.speaker - 1) % 4), speakerTitle(job, seg.speaker));
    label.type = 'button';
    label.title = 'Нажмите, чтобы переименовать собеседника';
    label.speaker = seg.speaker;
    head.append(' ', label);
  }
  const text = el('div', 'seg-text', seg.text);
  text.tabIndex = 0;
  text.spellcheck = false;
  row.append(head, text);
  return row;
}

function setStrikeButton(button, deleted) {
  button.textContent = deleted ? '↩' : '×';
  button.title = deleted ? 'Вернуть фразу' : 'Убрать фразу из текста и из записи';
}

function toggleStrike(row) {
  const seg = shownSegments[row.index];
  seg.deleted = !seg.deleted;
  row.classList.toggle('deleted', seg.deleted);
  setStrikeButton(row.querySelector('.seg-del'), seg.deleted);
  noteChange(shownJob, 'struck', row.index, seg.deleted ? 1 : undefined);
  renderResult();
}

// Gives speaker n this name in every phrase of the job; an empty name gives back the number.
function nameSpeaker(job, n, name) {
  job.speakerNames = job.speakerNames || {};
  if (name) job.speakerNames[n] = name;
  else delete job.speakerNames[n];
  for (const seg of job.segments || []) {
    if (seg.speaker === n) seg.speaker_name = name || null;
  }
}

function renameSpeaker(job, n) {
  const title = speakerTitle(job, n);
  const answer = window.prompt('Как зовут собеседника ' + n + '?', title === 'Собеседник ' + n ? '' : title);
  if (answer === null) return;
  const name = answer.trim();
  nameSpeaker(job, n, name);
  noteChange(job, 'names', n, name);
  if (job === shownJob) {
    for (const label of $('resultText').querySelectorAll('.seg-speaker')) {
      if (label.speaker === n) label.textContent = speakerTitle(job, n);
    }
  }
  renderResult();
}

// One set of handlers for every row, on the list itself.
function onPhraseClick(event) {
  const button = event.target.closest('button');
  if (!button || !shownJob) return;
  if (button.classList.contains('seg-del')) toggleStrike(button.closest('.seg'));
  else if (button.classList.contains('seg-speaker')) renameSpeaker(shownJob, button.speaker);
}

function onPhraseInput(event) {
  const text = event.target.closest('.seg-text');
  if (!text || !shownJob) return;
  // Editing turns a typed blank at a line's end into a no-break space; the text keeps blanks.
  const index = text.parentNode.index;
  shownSegments[index].text = text.textContent.replace(/\u00a0/g, ' ');
  noteChange(shownJob, 'texts', index, shownSegments[index].text);
}

// Only the phrase being edited is editable: the window's editing slows down with every
// editable element in the page, and a transcript has tens of thousands of phrases. A press or
// keyboard focus makes a phrase editable before the caret lands in it.
function onPhraseEditStart(event) {
  const text = event.target.closest && event.target.closest('.seg-text');
  if (text && !text.isContentEditable) text.contentEditable = 'plaintext-only';
}

function onPhraseEditEnd(event) {
  const text = event.target.closest && event.target.closest('.seg-text');
  if (text) text.removeAttribute('contenteditable');
}

// A phrase is one line of the transcript: Enter would show a break that the text never holds.
function onPhraseKey(event) {
  if (event.key === 'Enter' && event.target.closest('.seg-text')) event.preventDefault();
}

// For the same reason a pasted text comes in as one line of plain text: every run of white
// space (line breaks, tabs) one blank. A blank at an end stays where it parts the pasted words
// from the phrase's own, and goes where a blank or the phrase's end is there already.
function onPhrasePaste(event) {
  const phrase = event.target.closest('.seg-text');
  if (!phrase) return;
  event.preventDefault();
  let text = event.clipboardData.getData('text/plain').replace(/\s+/g, ' ');
  const { text: own, start, end } = boxState(phrase);
  if (!/\S$/.test(own.slice(0, start))) text = text.replace(/^ /, '');
  if (!/^\S/.test(own.slice(end))) text = text.replace(/ $/, '');
  if (text) insertTextStep(text);
}

// What a person copies of the transcript is the text of the phrases selected, one line each,
// taken from the records: rows far from the visible part are not built, and a selection
// dragged over many screens passes blocks that never held their rows.

// A point of the page as a place in the transcript: the phrase and how many characters of its
// text lie before the point. A point before the list is the start of the first phrase, one
// after it the end of the last; a point in a row's head or between rows is the start of the
// next phrase's text.
function transcriptPlace(node, offset) {
  const list = $('resultText');
  if (!list.contains(node)) {
    const start = document.createRange();
    start.setStart(list, 0);
    return { index: start.comparePoint(node, offset) > 0 ? shownSegments.length : 0, offset: 0 };
  }
  const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentNode;
  const row = element.closest('.seg');
  if (row) {
    const text = document.createRange();
    text.selectNodeContents(row.querySelector('.seg-text'));
    const side = text.comparePoint(node, offset);
    if (side < 0) return { index: row.index, offset: 0 };
    if (side > 0) return { index: row.index + 1, offset: 0 };
    text.setEnd(node, offset);
    return { index: row.index, offset: text.toString().length };
  }
  // On the list or on a block, before its child number `offset`.
  const next = node.childNodes[offset];
  if (next) return { index: next.first ?? next.index, offset: 0 };
  if (node === list) return { index: shownSegments.length, offset: 0 };
  return { index: node.firstChild ? node.first + chunkRows(node) : node.first, offset: 0 };
}

function selectedTranscript(range) {
  let from = transcriptPlace(range.startContainer, range.startOffset);
  const to = transcriptPlace(range.endContainer, range.endOffset);
  const textOf = (i) => String(shownSegments[i].text ?? '');
  if (from.index < to.index && from.offset > 0 && from.offset >= textOf(from.index).length) {
    from = { index: from.index + 1, offset: 0 };
  }
  const lines = [];
  const last = Math.min(to.offset > 0 ? to.index : to.index - 1, shownSegments.length - 1);
  for (let i = from.index; i <= last; i++) {
    lines.push(textOf(i).slice(i === from.index ? from.offset : 0,
      i === to.index ? to.offset : undefined));
  }
  return lines.join('\n');
}

function onTranscriptCopy(event) {
  const selection = getSelection();
  if (!shownJob || !selection.rangeCount || selection.isCollapsed) return;
  const range = selection.getRangeAt(0);
  const list = $('resultText');
  if (!list.contains(range.startContainer) && !list.contains(range.endContainer)) return;
  event.clipboardData.setData('text/plain', selectedTranscript(range));
  event.preventDefault();
}

// A drag that selects rows may end over a block whose rows were not built yet (the list
// scrolls ahead of them); the block is filled and the selection's end moves to the row under
// the pointer, held within the list. The pointer's place is known from the press in the list
// until the next press or key.
let selectionPointer = null;

function onSelectPress(event) {
  const inList = event.target.closest && event.target.closest('#resultText');
  selectionPointer = event.button === 0 && inList ? { x: event.clientX, y: event.clientY } : null;
}

// A press in a phrase makes it editable, and a selection begun in an editable phrase cannot
// leave it: once the held pointer leaves the phrase, the phrase stops being editable, so that
// the selection reaches the rows the pointer goes over.
function onSelectMove(event) {
  if (!selectionPointer || !(event.buttons & 1)) return;
  selectionPointer = { x: event.clientX, y: event.clientY };
  const phrase = document.activeElement;
  if (phrase && phrase.isContentEditable && phrase.classList.contains('seg-text') &&
      !phrase.contains(event.target)) {
    phrase.removeAttribute('contenteditable');
  }
}

function settleSelectionEnd() {
  const selection = getSelection();
  const list = $('resultText');
  const end = selection.focusNode;
  if (!selectionPointer || !end || (end !== list && end.parentNode !== list)) return;
  fillChunks();
  const box = list.getBoundingClientRect();
  const x = Math.min(Math.max(selectionPointer.x, box.left + 1), box.right - 1);
  const y = Math.min(Math.max(selectionPointer.y, box.top + 1), box.bottom - 1);
  const caret = document.caretRangeFromPoint(x, y);
  if (!caret || !list.contains(caret.startContainer)) return;
  const node = caret.startContainer;
  if ((node.nodeType === Node.ELEMENT_NODE ? node : node.parentNode).closest('.seg')) {
    selection.extend(node, caret.startOffset);
  }
}

// One set of handlers on the list serves every phrase row.
function bindResultText() {
  const list = $('resultText');
  list.addEventListener('click', onPhraseClick);
  list.addEventListener('input', onPhraseInput);
  list.addEventListener('keydown', onPhraseKey);
  list.addEventListener('paste', onPhrasePaste);
  list.addEventListener('mousedown', onPhraseEditStart);
  list.addEventListener('focusin', onPhraseEditStart);
  list.addEventListener('focusout', onPhraseEditEnd);
  list.addEventListener('scroll', fillChunks, { passive: true });
  new ResizeObserver(fillChunks).observe(list);
  document.addEventListener('copy', onTranscriptCopy);
  document.addEventListener('mousedown', onSelectPress, true);
  document.addEventListener('mousemove', onSelectMove, true);
  document.addEventListener('mouseup', settleSelectionEnd, true);
  document.addEventListener('keydown', () => { selectionPointer = null; }, true);
  document.addEventListener('selectionchange', settleSelectionEnd);
}

/* ========== Transcription screen: result actions ========== */

const SAVE_LABEL = 'Сохранить изменения';

function pathName(path) {
  return String(path).split(/[\\/]/).pop();
}

function pauseSaving(result) {
  const saving = Math.max(0, result.before - result.after);
  if (!(result.before > 0)) return 0;
  return Math.round(saving / result.before * 100);
}

function cutMeta(result) {
  return 'Смонтировано: ' + clock(result.before) + ' → ' + clock(result.after) +
    ', файл ' + pathName(result.path);
}

function pausesMeta(result) {
  let text = 'Готово: ' + clock(result.before) + ' → ' + clock(result.after) +
    ' (короче на ' + pauseSaving(result) + '%)';
  if (result.removed_fillers) text += ', убрано пустых фраз: ' + result.removed_fillers;
  return text;
}

function subtitlesMeta(result) {
  return 'Видео с субтитрами готово: ' + pathName(result.path);
}

// The media edits: each one's button, its label while idle and while the edit runs.
const MEDIA_ACTIONS = {
  cut_by_text: {
    button: 'cutTextBtn', working: 'Собираю запись…',
    label: (job) => 'Собрать запись без убранных фраз (' +
      (job.segments || []).filter((seg) => seg.deleted).length + ')',
  },
  remove_pauses: { button: 'cutPausesBtn', working: 'Обрезаю…', label: () => 'Убрать паузы' },
  burn_subtitles: { button: 'burnSubsBtn', working: 'Вшиваю…', label: () => 'Вшить субтитры' },
};

// The long work that runs now: what this page started and awaits, and what the program said
// runs (work an earlier page started, before the web process under it ended), each as
// "<command>\n<path>". The program is asked again at start and whenever a held answer comes.
const startedWork = new Map();   // key -> how many calls of this page await it
let programWork = new Set();

function workKey(command, path) {
  return command + '\n' + (path ?? '');
}

function isWorkRunning(command, path) {
  const key = workKey(command, path);
  return startedWork.has(key) || programWork.has(key);
}

// Runs `call` as this page's work of `command` on `path`, shown as running until it ends.
async function trackWork(command, path, call) {
  const key = workKey(command, path);
  startedWork.set(key, (startedWork.get(key) || 0) + 1);
  renderWork();
  try {
    return await call();
  } finally {
    const left = startedWork.get(key) - 1;
    if (left) startedWork.set(key, left);
    else startedWork.delete(key);
    // The program, asked meanwhile, listed it too; it has ended.
    programWork.delete(key);
    renderWork();
  }
}

async function refreshRunningWork() {
  let items;
  try {
    items = await invoke('running_work');
  } catch {
    return;
  }
  programWork = new Set((Array.isArray(items) ? items : []).map((item) => workKey(item.command, item.path)));
  renderWork();
}

// Every screen's view of the running work: the media buttons of the job shown, the dictation's
// recognition, the speech's save.
function renderWork() {
  const job = selectedJob();
  if (job && job.status === 'done') renderMediaButtons(job);
  const recognising = [...programWork].some((key) => key.startsWith('dictation_stop\n'));
  if (recognising && !dictating && $('dictateStatus').textContent === DICTATION_HINT) {
    $('dictateStatus').textContent = 'Распознаю…';
  }
  const speechSaving = [...startedWork.keys(), ...programWork].some((key) => key.startsWith('tts_speak\n'));
  $('ttsSave').disabled = speechSaving || noVoices;
  if (speechSaving && $('ttsStatus').textContent === SPEECH_HINT) $('ttsStatus').textContent = 'Озвучиваю…';
}

// Runs one media edit for the selected job. The answer belongs to the job of the press; the
// panel shows it only while that job is still the one shown.
async function runMediaAction(command, args, metaText) {
  const job = selectedJob();
  try {
    const result = await trackWork(command, job.path,
      () => invoke(command, Object.assign({ path: job.path }, args)));
    job.outputs = [result.path].concat(job.outputs || []);
    if (selectedJob() === job) {
      setText($('resultMeta'), metaText(result));
      $('revealBtn').disabled = false;
    }
  } catch (err) {
    showWarning(errorText(err));
  }
}

function cutByText() {
  const job = selectedJob();
  if (!job) return;
  const kept = keptSegments(job);
  if (!kept.length) {
    showWarning('Не осталось ни одной фразы — вернитесь и верните хотя бы одну.');
    return;
  }
  runMediaAction('cut_by_text', { segments: kept }, cutMeta);
}

function removePauses() {
  const job = selectedJob();
  if (!job || !job.segments) return;
  runMediaAction('remove_pauses',
    { segments: job.segments, dropFillers: $('cutFillers').checked }, pausesMeta);
}

function burnSubtitles() {
  const job = selectedJob();
  if (!job || !job.segments) return;
  runMediaAction('burn_subtitles', { segments: job.segments }, subtitlesMeta);
}

// While a save runs, the job is kept with the time it began: should the page be loaded again
// before the answer, the save's held answer settles it there (savedMeanwhile).
async function saveAgain() {
  const job = selectedJob();
  if (!job) return;
  const button = $('saveAgainBtn');
  button.disabled = true;
  setText(button, 'Сохраняю…');
  job.saving = Date.now();
  keepEdits();
  try {
    const written = await invoke('save_result', {
      path: job.path,
      segments: keptSegments(job),
      formats: [$('optFormat').value],
      jobId: job.id,
    });
    delete job.saving;
    job.outputs = written;
    job.edited = false;
    keepEdits();
    setText(button, 'Сохранено ✓');
    setTimeout(() => {
      setText(button, SAVE_LABEL);
      button.disabled = false;
      const shown = selectedJob();
      button.hidden = !(shown && shown.status === 'done' && shown.edited);
    }, 1500);
  } catch (err) {
    delete job.saving;
    keepEdits();
    setText(button, 'Не удалось сохранить');
    button.disabled = false;
    showWarning(errorText(err));
  }
}

function revealOutput() {
  const job = selectedJob();
  if (job && job.outputs && job.outputs.length) {
    invoke('reveal', { path: job.outputs[0] }).catch(() => {});
  }
}

async function copyText() {
  const job = selectedJob();
  if (!job || !job.segments) return;
  const button = $('copyBtn');
  try {
    await navigator.clipboard.writeText(job.segments.map((seg) => seg.text).join('\n'));
  } catch (err) {
    return;
  }
  setText(button, 'Скопировано ✓');
  setTimeout(() => setText(button, 'Копировать текст'), 1600);
}

// Binds the buttons under the transcript.
function bindResultActions() {
  bindResultText();
  $('saveAgainBtn').addEventListener('click', saveAgain);
  $('revealBtn').addEventListener('click', revealOutput);
  $('copyBtn').addEventListener('click', copyText);
  $('cutTextBtn').addEventListener('click', cutByText);
  $('cutPausesBtn').addEventListener('click', removePauses);
  $('burnSubsBtn').addEventListener('click', burnSubtitles);
}

/* ========== Speech screen ========== */

// The voice choice is filled once per page life, from the first answer that lists voices.
// The player's source is an object URL of the latest speech; the one before is released.
let ttsAudioUrl = null;
let noVoices = false;
const NO_VOICES = 'Голоса не установлены. Переустановите программу.';
const SPEECH_HINT = $('ttsStatus').textContent;   // the status line before any speech

async function openSpeech() {
  showView('tts');
  const voices = await invoke('tts_voices');
  const select = $('ttsVoice');
  const placeholder = select.options.length === 1 && select.options[0].disabled;
  if (select.options.length > 0 && !placeholder) return;
  if (!Array.isArray(voices) || voices.length === 0) {
    $('ttsStatus').textContent = NO_VOICES;
    noVoices = true;
    $('ttsPlay').disabled = true;
    $('ttsSave').disabled = true;
    // The list shows the same words, rather than an empty choice.
    if (!placeholder) {
      const option = el('option', '', 'Голоса не установлены');
      option.disabled = true;
      select.append(option);
    }
    return;
  }
  select.replaceChildren(...voices.map((voice) => {
    const option = el('option', '', voice.name);
    option.value = voice.id;
    return option;
  }));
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
  try {
    const result = await trackWork('tts_speak', path, () => generateSpeech(path));
    if (result) $('ttsStatus').textContent = savedSpeechText(result);
  } catch (err) {
    $('ttsStatus').textContent = errorText(err);
  }
}

function savedSpeechText(result) {
  return `Сохранено: ${result.path}`;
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
const DICTATION_HINT = $('dictateStatus').textContent;   // the status line before any dictation

function recordingStatus(name) {
  return 'Идёт запись с «' + name + '». Говорите, потом нажмите «Стоп».';
}

// A recording started before the page was loaded again (its web process ended) runs on: the
// screen opens on it, with its stop.
async function takeUpRecording() {
  let name = null;
  try {
    name = await invoke('dictation_state');
  } catch {
    return;
  }
  if (typeof name !== 'string' || dictating) return;
  dictating = true;
  showRecording(true);
  $('dictateStatus').textContent = recordingStatus(name);
  openDictation();
}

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
  setText($('micName'), found ? 'Микрофон: ' + name : NO_MIC);
  $('dictateBtn').disabled = !found;
}

function showRecording(on) {
  $('dictateBtn').classList.toggle('recording', on);
  setText($('dictateLabel'), on ? 'Стоп и распознать' : 'Начать запись');
}

// The phrases go at the end of the box, after one blank when it holds text already that ends
// in neither a blank nor a line break. A last line break shows no line of its own (the editing
// doubles it where the person pressed Enter), so the phrases go on the line where it ends.
function appendDictated(segments) {
  const box = $('dictateText');
  const text = (segments || []).map((seg) => seg.text).join(' ');
  const old = box.textContent.replace(/\n$/, '');
  replaceBoxText(box, old.trim() === '' ? text : old + (/\s$/.test(old) ? '' : ' ') + text);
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

// The recognised text goes at the end of the box, and the status line says how it went; while
// another recording runs, its line stays.
function showDictationResult(result) {
  appendDictated(result.segments);
  if (!dictating) $('dictateStatus').textContent = dictationSummary(result);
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
      status.textContent = recordingStatus(name);
    } else {
      showRecording(false);
      status.textContent = 'Распознаю…';
      dictating = false;
      showDictationResult(await invoke('dictation_stop', { denoise: $('dictateDenoise').checked }));
    }
  } catch (err) {
    dictating = false;
    showRecording(false);
    status.textContent = errorText(err);
    noteFailedRecordings();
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
  setText(button, 'Скопировано ✓');
  setTimeout(() => setText(button, 'Копировать всё'), 1500);
}

// Binds the dictation screen.
function bindDictation() {
  $('navDictation').addEventListener('click', openDictation);
  $('dictationBack').addEventListener('click', () => showView('main'));
  $('dictateBtn').addEventListener('click', toggleDictation);
  $('dictateCopy').addEventListener('click', copyDictated);
  $('dictateClear').addEventListener('click', () => replaceBoxText($('dictateText'), ''));
}

/* ---------- Work that ended while the page was gone ---------- */

// When the web process under the page ends, the work the page started goes on in the program
// and its answer finds no page. The program holds such answers until a page takes them: the
// page asks at its start and whenever the program says that it holds another. Each goes where
// its answer would have gone, and a note says what ended meanwhile. Should the program have held
// too many, it tells how many of a kind it could not keep (`lost`), and the note says so: the
// files of such work are where they would be, only the report is gone.
const HELD_REPORTS = {
  dictation_stop: {
    done: () => 'Диктовка распознана, текст — в разделе «Диктовка»',
    failed: 'Диктовка не распознана: ',
    lost: 'распознавание диктовки',
  },
  dictation_recover: {
    done: () => KEPT_RECORDING_DONE,
    failed: 'Сохранённая запись диктовки не распознана: ',
    lost: 'распознавание сохранённой записи диктовки',
  },
  tts_speak: {
    done: (result) => 'Озвучка сохранена: ' + result.path,
    failed: 'Озвучка не сохранена: ',
    lost: 'сохранение озвучки',
  },
  save_result: {
    done: (paths) => 'Изменения сохранены: ' + paths.map(pathName).join(', '),
    failed: 'Изменения не сохранены: ',
    lost: 'сохранение изменений',
  },
  cut_by_text: { done: cutMeta, failed: 'Запись не собрана: ', lost: 'сборка записи' },
  remove_pauses: {
    done: (result) => 'Паузы убраны: ' + clock(result.before) + ' → ' + clock(result.after) +
      ', файл ' + pathName(result.path),
    failed: 'Паузы не убраны: ',
    lost: 'удаление пауз',
  },
  burn_subtitles: { done: subtitlesMeta, failed: 'Субтитры не вшиты: ', lost: 'вшивание субтитров' },
};
const ENDED_MEANWHILE = 'Пока страница перезапускалась, закончилось:';
let endedNote = null;   // the note on what ended meanwhile, while it is open

// The note's line on `count` reports of one kind that the program could not keep.
function lostReport(command, count) {
  const what = Object.hasOwn(HELD_REPORTS, command) ? HELD_REPORTS[command].lost : command;
  return 'Не сохранилось сообщение о том, чем закончилось ' + what +
    (count > 1 ? ' (таких сообщений: ' + count + ')' : '') + '; готовые файлы — на своих местах';
}

// The note's line on one held answer, after it went where its answer would have gone.
function takeHeldAnswer(item) {
  if (item.lost) {
    // Saves whose end is not known: their transcripts stay unsaved, to be saved again.
    if (item.command === 'save_result') {
      for (const id of Array.isArray(item.jobs) ? item.jobs : []) savedMeanwhile(id, null);
    }
    return lostReport(item.command, item.lost);
  }
  const failure = item.ok ? null : errorText(item.answer);
  if (item.command === 'dictation_stop' || item.command === 'dictation_recover') {
    if (item.ok) showDictationResult(item.answer);
    else if (!dictating) $('dictateStatus').textContent = failure;
    if (!item.ok) noteFailedRecordings();
  } else if (item.command === 'tts_speak') {
    $('ttsStatus').textContent = item.ok ? savedSpeechText(item.answer) : failure;
  } else if (item.command === 'save_result') {
    savedMeanwhile(item.job, item.ok ? item.answer : null);
  }
  const report = HELD_REPORTS[item.command];
  if (!report) return null;
  return item.ok ? report.done(item.answer) : report.failed + failure;
}

// A save of the job `id` that an earlier page started has ended (written: the paths; null: it
// failed, or how it ended is not known). It settles that job alone, whether the job is back
// already or still being read back.
function savedMeanwhile(id, written) {
  const saved = restoring.concat(jobs).find((job) => job.id === id && job.saving);
  if (!saved) return;
  delete saved.saving;
  if (written) {
    saved.outputs = written;
    saved.edited = false;
  }
  keepEdits();
  if (saved === selectedJob()) renderResult();
}

// A save runs on the program's main thread: by the time the program answers the first ask for
// held answers, every save an earlier page started has ended and its answer is among them. A
// mark left after that belongs to a save the program did not finish (it ended meanwhile): the
// job stays unsaved.
function dropUnfinishedSaves() {
  for (const job of restoring.concat(jobs)) {
    if (job.saving && job.saving < performance.timeOrigin) delete job.saving;
  }
  keepEdits();
  renderResult();
}

async function takeHeldAnswers(first = false) {
  let held = [];
  try {
    held = await invoke('held_answers');
  } catch {
    return;
  }
  if (!Array.isArray(held)) held = [];
  // The reports the program could not keep are older than those it kept.
  const lines = held.filter((item) => item.lost).concat(held.filter((item) => !item.lost))
    .map(takeHeldAnswer).filter(Boolean);
  if (first) dropUnfinishedSaves();
  if (!held.length) return;
  refreshRunningWork();
  if (!lines.length) return;
  // Lines go on the open note; once closed, the next ones make a note of their own.
  if (endedNote && endedNote.isConnected) endedNote.textContent += '\n' + lines.join('\n');
  else endedNote = addNote(ENDED_MEANWHILE + '\n' + lines.join('\n'));
}

/* ========== History screen ========== */

const HISTORY_HINT = 'Расшифровки хранятся только на этом компьютере. Отключить или очистить — в настройках, раздел «Приватность».';

// The list box gets the first screenful of cards at once and the rest in the frame after the
// one that shows them; a later drawing drops whatever an earlier one had still to add.
//
// A drawing keeps the reader's place: the first card on screen stays where it stood, or when
// the new list no longer holds it, the next card on screen that it holds takes that place.
// Every card down to a screenful below it is drawn at once. Cards are matched by `key`, the
// archive id of a list card or the id and time of a search hit.
const FIRST_CARDS = 20;
let historyDrawing = 0;

function fillHistoryList(items, card, key = () => undefined) {
  const drawing = ++historyDrawing;
  const list = $('historyList');
  const screen = $('historyView');
  const top = screen.getBoundingClientRect().top;
  const onScreen = [...list.children]
    .filter((old) => old.key !== undefined && old.getBoundingClientRect().bottom > top)
    .map((old) => ({ key: old.key, top: old.getBoundingClientRect().top }));
  const keys = items.map(key);
  const anchor = onScreen.find((old) => keys.includes(old.key));
  const at = anchor ? keys.indexOf(anchor.key) : 0;
  const first = Math.max(FIRST_CARDS, at + FIRST_CARDS);
  const keyed = (item) => Object.assign(card(item), { key: key(item) });
  list.replaceChildren(...items.slice(0, first).map(keyed));
  if (anchor) screen.scrollTop += list.children[at].getBoundingClientRect().top - onScreen[0].top;
  if (items.length <= first) return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (drawing === historyDrawing) list.append(...items.slice(first).map(keyed));
  }));
}

const DATE_FORMAT = new Intl.DateTimeFormat('ru-RU', {
  day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
});

function dateText(unixSec) {
  return DATE_FORMAT.format(new Date(unixSec * 1000));
}

function openHistoryView() {
  showView('history');
  $('historyQuery').value = '';
  renderHistory();
}

function historyOpenButton(name, meta, id) {
  const open = el('button', 'job-open');
  open.type = 'button';
  open.append(el('span', 'job-name', name), el('span', 'job-meta', meta));
  open.addEventListener('click', () => openHistory(id));
  return open;
}

function historyItemMeta(item) {
  const parts = [dateText(item.at), clock(item.duration), item.phrases + ' фраз'];
  if (item.speakers > 1) parts.push(item.speakers + ' собеседника');
  if (!item.exists) parts.push('исходный файл удалён');
  return parts.join(' · ');
}

function historyCard(item) {
  const card = el('div', 'card history-item');
  const head = el('div', 'history-head');
  const remove = el('button', 'btn btn-outline btn-small', 'Удалить');
  remove.type = 'button';
  remove.addEventListener('click', () => deleteHistory(item.id));
  head.append(historyOpenButton(item.name, historyItemMeta(item), item.id), remove);
  card.append(head);
  if (item.preview) card.append(el('div', 'history-preview', item.preview + '…'));
  return card;
}

async function renderHistory() {
  let items;
  try {
    items = await invoke('history_list');
  } catch (err) {
    items = [];
  }
  $('historyHint').textContent = HISTORY_HINT;
  if (!items.length) {
    fillHistoryList(['Пока пусто. Здесь будут ваши расшифровки.'], (text) => el('p', 'hint', text));
    return;
  }
  fillHistoryList(items, historyCard, (item) => 'item ' + item.id);
}

function hitCard(hit) {
  const parts = [dateText(hit.at), timecode(hit.start)];
  if (hit.speaker) parts.push('собеседник ' + hit.speaker);
  const card = el('div', 'card history-item');
  card.append(historyOpenButton(hit.name, parts.join(' · '), hit.id),
    el('div', 'history-preview', hit.text));
  return card;
}

async function runSearch() {
  const query = $('historyQuery').value.trim();
  if (!query) {
    renderHistory();
    return;
  }
  let hits;
  try {
    hits = await invoke('history_search', { query });
  } catch (err) {
    hits = [];
  }
  $('historyHint').textContent = hits.length
    ? 'Найдено фраз: ' + hits.length + '. Нажмите на любую, чтобы открыть всю расшифровку.'
    : 'Ничего не нашлось. Попробуйте другие слова.';
  fillHistoryList(hits, hitCard, (hit) => 'hit ' + hit.id + ' ' + hit.start);
}

async function deleteHistory(id) {
  try {
    await invoke('history_delete', { id });
  } catch (err) {
    return;
  }
  renderHistory();
}

function speakerNamesOf(segments) {
  const names = {};
  for (const seg of segments) {
    if (seg.speaker && seg.speaker_name) names[seg.speaker] = seg.speaker_name;
  }
  return names;
}

async function openHistory(id) {
  let entry;
  try {
    entry = await invoke('history_get', { id });
  } catch (err) {
    return;
  }
  if (!entry) return;
  let job = jobs.find((j) => j.historyId === id);
  if (!job) {
    const segments = entry.segments || [];
    job = {
      id: 'h' + id,
      historyId: id,
      path: entry.path,
      name: entry.name,
      status: 'done',
      pct: 100,
      duration: entry.duration,
      elapsed: entry.elapsed,
      segments,
      outputs: entry.outputs,
      speakerNames: speakerNamesOf(segments),
    };
    jobs.push(job);
  }
  selectedId = job.id;
  showView('main');
  renderQueue();
  renderResult();
}

async function clearHistory() {
  const button = $('clearHistoryBtn');
  let removed;
  try {
    removed = await invoke('history_clear');
  } catch (err) {
    return;
  }
  setText(button, removed ? 'Удалено записей: ' + removed : 'История пуста');
  setTimeout(() => setText(button, 'Очистить историю'), 2000);
}

function onHistoryKey(event) {
  if (event.key === 'Enter') runSearch();
}

function onHistorySearchEvent() {
  if (!$('historyQuery').value.trim()) renderHistory();
}

// Binds the history screen, and the settings screen's button that empties the archive.
function bindHistory() {
  $('navHistory').addEventListener('click', openHistoryView);
  $('historyBack').addEventListener('click', () => showView('main'));
  $('historySearchBtn').addEventListener('click', runSearch);
  $('historyQuery').addEventListener('keydown', onHistoryKey);
  $('historyQuery').addEventListener('search', onHistorySearchEvent);
  $('clearHistoryBtn').addEventListener('click', clearHistory);
}

/* ========== Settings screen, update check and about panel ========== */

let updateUrl = '';

function showSettings(on) {
  showView(on ? 'settings' : 'main');
}

function dictToText(list) {
  return (list || []).map((rule) => rule.from + ' = ' + rule.to).join('\n');
}

function textToDict(text) {
  const rules = [];
  for (const line of text.split('\n')) {
    const parts = line.split('=');
    if (parts.length < 2) continue;
    const from = parts[0].trim();
    const to = parts.slice(1).join('=').trim();
    if (from && to) rules.push({ from, to });
  }
  return rules;
}

// The line length as the settings keep it: a whole number of characters from 20 to 120.
// An empty field, a text that is not a number and 0 mean the usual 42.
function subLineOf(value) {
  const n = Number(value);
  if (!Number.isFinite(n) || n === 0) return 42;
  return Math.round(Math.min(120, Math.max(20, n)));
}

function fillSettings() {
  if (!settings) return;
  $('setThreads').value = String(settings.threads);
  $('setDiarize').checked = settings.diarize;
  $('setDenoise').checked = settings.denoise;
  $('setDict').value = dictToText(settings.replacements);
  $('setFormat').value = settings.formats;
  $('setSaveMode').value = settings.save_mode;
  $('setSaveDir').value = settings.save_dir;
  $('setOpenAfter').checked = settings.open_folder_after;
  $('setSubLine').value = settings.sub_line;
  $('setKeepHistory').checked = settings.keep_history;
  $('setCheckUpdates').checked = settings.check_updates;
  $('saveDirRow').hidden = settings.save_mode !== 'folder';
  fillMainOptions(settings);
}

// The main screen's three options start from the record's defaults; speaker separation stays
// off while its models are missing.
function fillMainOptions(record) {
  $('optFormat').value = record.formats;
  $('optDenoise').checked = record.denoise;
  if (!$('optDiarize').disabled) $('optDiarize').checked = record.diarize;
}

function saveSettings(record) {
  settings = record;
  invoke('settings_save', { value: record }).catch(() => {});
}

// Saves the form. While a box holds a text brought back as it was typed and not completed yet,
// the box keeps its text and the settings keep what they held before.
function collectSettings() {
  const dictFinished = !unfinishedBoxes.has('setDict');
  const finished = !unfinishedBoxes.has('setSubLine');
  const record = Object.assign({}, settings, {
    threads: Number($('setThreads').value),
    diarize: $('setDiarize').checked,
    denoise: $('setDenoise').checked,
    replacements: dictFinished ? textToDict($('setDict').value) : settings.replacements,
    formats: $('setFormat').value,
    save_mode: $('setSaveMode').value,
    save_dir: $('setSaveDir').value,
    open_folder_after: $('setOpenAfter').checked,
    sub_line: finished ? subLineOf($('setSubLine').value) : settings.sub_line,
    keep_history: $('setKeepHistory').checked,
    check_updates: $('setCheckUpdates').checked,
  });
  forgetSettingsBoxes(SETTINGS_BOXES.filter((id) => !unfinishedBoxes.has(id)));
  $('saveDirRow').hidden = record.save_mode !== 'folder';
  // The field shows the length that is saved, not the one typed beyond the limits. The main
  // screen's options follow the form as the form follows them: were they left behind, their
  // next change would save their old defaults over these, whichever way the screen is left.
  if (finished) $('setSubLine').value = record.sub_line;
  fillMainOptions(record);
  saveSettings(record);
}

function saveMainOptions() {
  if (!settings) return;
  // The form shows the same three choices; were it left behind, its next save would undo them.
  $('setDenoise').checked = $('optDenoise').checked;
  $('setDiarize').checked = $('optDiarize').checked;
  $('setFormat').value = $('optFormat').value;
  saveSettings(Object.assign({}, settings, {
    denoise: $('optDenoise').checked,
    diarize: $('optDiarize').checked,
    formats: $('optFormat').value,
  }));
}

async function pickSaveDir() {
  let folder;
  try {
    folder = await meldo.dialog.open({ directory: true, title: 'Куда сохранять расшифровки' });
  } catch (err) {
    return;
  }
  if (Array.isArray(folder)) folder = folder[0];
  if (!folder) return;
  $('setSaveDir').value = folder;
  collectSettings();
}

async function clearTemp() {
  const button = $('clearTempBtn');
  let removed = 0;
  try {
    removed = await invoke('clear_temp');
  } catch (err) {
    removed = 0;
  }
  setText(button, removed ? 'Очищено: ' + removed : 'Временных файлов нет');
  setTimeout(() => setText(button, 'Очистить временные файлы'), 2000);
}

async function checkUpdate() {
  const button = $('checkUpdateBtn');
  const status = $('updateStatus');
  button.disabled = true;
  status.textContent = 'Проверяю…';
  try {
    const info = await invoke('check_update');
    if (info.error) {
      status.textContent = info.error;
    } else if (info.available) {
      updateUrl = info.url;
      $('downloadUpdateBtn').hidden = false;
      status.textContent = 'Доступна версия ' + info.latest + '. ' + info.notes;
    } else {
      status.textContent = 'У вас последняя версия (' + info.current + ').';
    }
  } catch (err) {
    status.textContent = errorText(err);
  }
  button.disabled = false;
}

function downloadUpdate() {
  if (updateUrl) invoke('open_url', { url: updateUrl }).catch(() => {});
}

// Binds the settings form and the main screen's three options, which save into the same record.
function bindSettings() {
  $('navSettings').addEventListener('click', () => showSettings(true));
  $('settingsBack').addEventListener('click', () => {
    showSettings(false);
    // A text brought back and left unfinished gives way to what is saved, which the form shows
    // again.
    forgetSettingsBoxes([...unfinishedBoxes]);
    unfinishedBoxes.clear();
    fillSettings();
  });
  for (const id of ['setThreads', 'setDiarize', 'setDenoise', 'setDict', 'setFormat', 'setSaveMode',
    'setOpenAfter', 'setSubLine', 'setKeepHistory', 'setCheckUpdates']) {
    $(id).addEventListener('change', () => {
      // Changed by the person, a box brought back holds what they meant.
      unfinishedBoxes.delete(id);
      collectSettings();
    });
  }
  for (const id of ['optDenoise', 'optDiarize', 'optFormat']) {
    $(id).addEventListener('change', saveMainOptions);
  }
  $('pickDirBtn').addEventListener('click', pickSaveDir);
  $('clearTempBtn').addEventListener('click', clearTemp);
}

// Binds the update check and the download button.
function bindUpdates() {
  $('checkUpdateBtn').addEventListener('click', checkUpdate);
  $('downloadUpdateBtn').addEventListener('click', downloadUpdate);
}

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

/* ---------- Undo and redo ---------- */

// Every text box keeps a history of its own, and the window's undo and redo keys (Ctrl+Z,
// Ctrl+Shift+Z, Ctrl+Y) step through the history of the box with the caret. The web view keeps
// one history for the whole page, in which the last step of another box stands in the way; so
// the page records the changes of its boxes itself and leaves the web view's history unused.
// A step holds what changed in the box's text and the selection before and after it. Typing at
// one place is one step, as in the web view; a paste, a cut, a drop or a deletion of selected
// text is a step of its own. A phrase's history belongs to its record, since its row comes and
// goes as the list scrolls. A history keeps its latest steps, up to UNDO_STEPS of them and
// UNDO_CHARS characters of changed text: a day's dictation in one box holds only what changed.
const UNDO_STEPS = 200;
const UNDO_CHARS = 1000000;
const TYPING = new Set(['insertText', 'insertCompositionText', 'insertLineBreak', 'insertParagraph',
  'deleteContentBackward', 'deleteContentForward', 'deleteWordBackward', 'deleteWordForward']);
const boxHistories = new WeakMap();   // a box, or a phrase's record -> { undo: [], redo: [] }
let openTyping = null;   // the last step, while typing at its caret goes on with it
let pendingEdit = null;  // the box, kind and state before the edit under way

// The text box an element belongs to: a field, a text area or an editable block; else null.
function textBox(node) {
  if (!node || node.nodeType !== Node.ELEMENT_NODE) return null;
  if (node.matches('textarea, input')) return node;
  return node.isContentEditable ? node.closest('[contenteditable]') : null;
}

function historyOf(box) {
  const key = box.classList.contains('seg-text') ? shownSegments[box.parentNode.index] : box;
  let history = boxHistories.get(key);
  if (!history) boxHistories.set(key, history = { undo: [], redo: [] });
  return history;
}

// A box's text and selection, the selection as offsets into the text (null in a field that has
// none, at the end when it lies outside an editable block).
function boxState(box) {
  if (!box.isContentEditable) return { text: box.value, start: box.selectionStart, end: box.selectionEnd };
  const text = box.textContent;
  const selection = getSelection();
  const range = selection.rangeCount ? selection.getRangeAt(0) : null;
  if (!range || !box.contains(range.startContainer) || !box.contains(range.endContainer)) {
    return { text, start: text.length, end: text.length };
  }
  const offset = (node, at) => {
    const before = document.createRange();
    before.selectNodeContents(box);
    before.setEnd(node, at);
    return before.toString().length;
  };
  return { text, start: offset(range.startContainer, range.startOffset),
    end: offset(range.endContainer, range.endOffset) };
}

// Editing writes a blank at a line's end as a no-break space; either is the same text.
function sameText(a, b) {
  return a.replace(/\u00a0/g, ' ') === b.replace(/\u00a0/g, ' ');
}

function setBoxState(box, state) {
  if (!box.isContentEditable) {
    box.value = state.text;
    if (state.start !== null) box.setSelectionRange(state.start, state.end);
    return;
  }
  box.textContent = state.text;
  const node = box.firstChild || box;
  const at = (offset) => Math.min(offset, node === box ? 0 : node.length);
  getSelection().setBaseAndExtent(node, at(state.start), node, at(state.end));
}

// A piece of a text as a string of its own. The engine's slices share the storage of the
// whole text, which a step would otherwise keep alive, however little it changed.
function ownCopy(piece) {
  return piece.length ? JSON.parse(JSON.stringify(piece)) : '';
}

// The change from one state of a box to the next: at `at`, `removed` gave way to `inserted`,
// leaving a text of `length` characters.
function textStep(before, after) {
  const a = before.text;
  const b = after.text;
  const most = Math.min(a.length, b.length);
  let head = 0;
  while (head < most && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < most - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return { at: head, removed: ownCopy(a.slice(head, a.length - tail)),
    inserted: ownCopy(b.slice(head, b.length - tail)), length: b.length,
    before: [before.start, before.end], after: [after.start, after.end] };
}

// The text on the other side of the step (back: before it), or null when `text` is not the
// text on this side of it: the page has set the box's text since.
function stepAcross(step, text, back) {
  const [from, to] = back ? [step.inserted, step.removed] : [step.removed, step.inserted];
  const length = back ? step.length : step.length - step.inserted.length + step.removed.length;
  if (text.length !== length || !sameText(text.slice(step.at, step.at + from.length), from)) return null;
  return text.slice(0, step.at) + to + text.slice(step.at + from.length);
}

function stepChars(step) {
  return step.removed.length + step.inserted.length;
}

function recordStep(box, before, after, typing) {
  const history = historyOf(box);
  const last = history.undo[history.undo.length - 1];
  const origin = typing && last && last === openTyping && last.after[0] === before.start &&
    last.after[1] === before.end ? stepAcross(last, before.text, true) : null;
  if (origin !== null) {
    const [start, end] = last.before;
    history.undo[history.undo.length - 1] = textStep({ text: origin, start, end }, after);
  } else {
    history.undo.push(textStep(before, after));
  }
  let chars = history.undo.reduce((sum, step) => sum + stepChars(step), 0);
  while (history.undo.length > 1 && (history.undo.length > UNDO_STEPS || chars > UNDO_CHARS)) {
    chars -= stepChars(history.undo.shift());
  }
  history.redo = [];
  openTyping = typing ? history.undo[history.undo.length - 1] : null;
}

// Undoes (back) or redoes the box's next step. When the page has set the box's text since
// (the settings form filled again), its history no longer leads back to what it was, and goes.
function stepHistory(box, back) {
  const history = historyOf(box);
  const from = back ? history.undo : history.redo;
  const step = from[from.length - 1];
  if (!step) return;
  const text = stepAcross(step, boxState(box).text, back);
  if (text === null) {
    history.undo = [];
    history.redo = [];
    return;
  }
  from.pop();
  (back ? history.redo : history.undo).push(step);
  openTyping = null;
  const [start, end] = back ? step.before : step.after;
  setBoxState(box, { text, start, end });
  // Whoever follows the box hears of the change as of one typed; a field's change comes at once.
  box.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: back ? 'historyUndo' : 'historyRedo' }));
  if (!box.isContentEditable) box.dispatchEvent(new Event('change', { bubbles: true }));
}

function onEditStart(event) {
  const box = textBox(event.target);
  if (event.inputType === 'historyUndo' || event.inputType === 'historyRedo') {
    // The web view's own undo, from its menu: the box's history steps instead.
    event.preventDefault();
    if (box && box.contains(document.activeElement)) stepHistory(box, event.inputType === 'historyUndo');
    return;
  }
  pendingEdit = box ? { box, type: event.inputType, before: boxState(box) } : null;
}

function onEdit(event) {
  const edit = pendingEdit;
  if (!edit || edit.box !== textBox(event.target) || edit.type !== event.inputType) return;
  pendingEdit = null;
  // Deleting selected text is a step of its own: what is typed next is another one.
  const selectionGone = edit.type.startsWith('delete') && edit.before.start !== edit.before.end;
  recordStep(edit.box, edit.before, boxState(edit.box), TYPING.has(edit.type) && !selectionGone);
}

// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. The letter is the key's own under a Latin layout
// and the key's place under another one (Ctrl+Я is Ctrl+Z), as with the window's other keys.
// A key the page has already taken is left alone.
function onUndoKey(event) {
  if (!event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
  const letter = /^[a-z]$/i.test(event.key) ? event.key.toLowerCase() : { KeyZ: 'z', KeyY: 'y' }[event.code];
  if (letter !== 'z' && !(letter === 'y' && !event.shiftKey)) return;
  event.preventDefault();
  const box = textBox(document.activeElement);
  if (box) stepHistory(box, letter === 'z' && !event.shiftKey);
}

// Inserts text at the caret as a step of its own, apart from any typing around it.
function insertTextStep(text) {
  openTyping = null;
  document.execCommand('insertText', false, text);
  openTyping = null;
}

// Sets an editable block's whole text as a step of its history, so that Ctrl+Z in the block
// brings back what was there.
function replaceBoxText(box, text) {
  const before = boxState(box);
  box.textContent = text;
  recordStep(box, before, boxState(box), false);
  keepBox(box);
}

/* ---------- Kept for a page loaded again ---------- */

// When the web process under the page ends, the window loads the page again (as with the kept
// queue); when the program itself ends abnormally, its next start does. What the person typed
// and has not saved yet is kept with the program as it changes, on disk in a record private to
// the user, so that the page loaded again shows it: the text of the dictation box, of the speech
// screen and of the settings form's text boxes until the form has saved it, and the corrections
// of finished transcripts. Only what changed goes to the program, once the page's handler of the
// moment has run: a box is one key, and a transcript's corrections are one key with a part for
// each phrase, speaker and struck phrase, kept as what changed against the transcript's copy in
// the History, which the page loaded again reads back.
const BOX_KEY = 'meldo-box-';   // then the box's id
const EDITS_KEY = 'meldo-edits/';   // then the job's id
const SHOWN_KEY = 'meldo-shown';
const RECOVERED_KEY = 'meldo-recovered';
const RECOVERED_NEW = 'new';   // its part that a start after an abnormal end fills
const RECORDING_KEY = 'meldo-recording';   // how many dictations such a start brought back
const KEEP_FAILED_KEY = 'meldo-keep-failed';   // why the program cannot write what is kept
const KEPT_BOXES = ['dictateText', 'ttsText', 'setDict', 'setSubLine'];
const SETTINGS_BOXES = ['setDict', 'setSubLine'];
const BOX_TITLES = {
  dictateText: 'Диктовка', ttsText: 'Текст для озвучки', setDict: 'Свой словарь',
  setSubLine: 'Длина строки, символов',
};
// The parts of a transcript's key by the kind of correction, after the phrase's index or the
// speaker's number; the part "job" says what the page knows of the job.
const CHANGE_PARTS = { texts: 't', struck: 's', names: 'n' };
const KEPT_RECORDING_DONE = 'Сохранённая запись диктовки распознана, текст — в разделе «Диктовка»';

let restoring = [];        // kept corrections that the page loaded again is still reading back
let recoveredLines = [];   // what did not come back, for the note on what did
// What the pages before this one kept, as the window handed it over when this page loaded:
// key -> text, or key -> { part: text }.
const keptTexts = new Map(Object.entries(window.__meldoKept || {}));
let unsentKeeps = new Map();   // changes not yet sent to the program, in their order
let keepsQueued = false;
const keptJobs = new Map();    // job id -> its "job" part as last kept
const unfinishedBoxes = new Set();   // settings boxes brought back as typed, not completed
let keepFailedNote = null;

function readKept(key) {
  const value = keptTexts.get(key);
  return typeof value === 'string' ? value : null;
}

function readKeptParts(key) {
  const value = keptTexts.get(key);
  if (typeof value === 'string') return { '': value };
  return value && typeof value === 'object' ? value : null;
}

// Keeps the key's whole text; null forgets the key with all its parts.
function writeKept(key, text) {
  if (text === null) keptTexts.delete(key);
  else keptTexts.set(key, text);
  for (const [id, change] of unsentKeeps) {
    if (change.key === key) unsentKeeps.delete(id);
  }
  queueKeep(key + '\n', { key, text });
}

// Keeps one part of the key; null forgets the part.
function writeKeptPart(key, part, text) {
  let parts = keptTexts.get(key);
  if (!parts || typeof parts !== 'object') {
    parts = typeof parts === 'string' ? { '': parts } : {};
    keptTexts.set(key, parts);
  }
  if (text === null) delete parts[part];
  else parts[part] = text;
  queueKeep(key + '\n.' + part, { key, part, text });
}

// A change waits for the others of the same moment; one of the same part replaces it, after
// whatever came between.
function queueKeep(id, change) {
  unsentKeeps.delete(id);
  unsentKeeps.set(id, change);
  if (!keepsQueued) queueMicrotask(sendKeeps);
  keepsQueued = true;
}

function sendKeeps() {
  keepsQueued = false;
  if (!unsentKeeps.size) return;
  const changes = [...unsentKeeps.values()];
  unsentKeeps = new Map();
  invoke('keep_page_text', { changes }).catch(() => {});
}

// What the settings hold for a settings box, as the box shows it.
function savedBoxText(id) {
  if (!settings) return '';
  return id === 'setDict' ? dictToText(settings.replacements) : String(settings.sub_line);
}

// A settings box keeps besides its text what the settings held when the typing began: a text
// typed against settings saved since (in another window) never comes back over them.
function keepBox(box) {
  if (!KEPT_BOXES.includes(box.id)) return;
  const key = BOX_KEY + box.id;
  const text = 'value' in box ? box.value : box.textContent;
  if (!SETTINGS_BOXES.includes(box.id)) {
    writeKept(key, text);
    return;
  }
  const parts = readKeptParts(key);
  if (!parts || !('base' in parts)) writeKeptPart(key, 'base', savedBoxText(box.id));
  writeKeptPart(key, '', text);
}

// The settings form has saved what these boxes hold.
function forgetSettingsBoxes(ids) {
  for (const id of ids) writeKept(BOX_KEY + id, null);
}

// A kept text that could not be written in its latest form (the disk was full) is older than
// what was typed: it does not come back as the box's text.
function isUnkept(recovered, key, part) {
  return recovered.unkept.has(key + '\n*') || recovered.unkept.has(key + '\n' + part);
}

function dropUnkeptBox(recovered, id) {
  if (!isUnkept(recovered, BOX_KEY + id, '')) return false;
  recoveredLines.push('Не сохранилось набранное в поле «' + BOX_TITLES[id] + '»: на диске не ' +
    'было места.');
  writeKept(BOX_KEY + id, null);
  return true;
}

function restoreTypedText(recovered) {
  for (const id of SETTINGS_BOXES) {
    if (readKeptParts(BOX_KEY + id)) dropUnkeptBox(recovered, id);
  }
  const dictated = readKept(BOX_KEY + 'dictateText');
  if (dictated !== null && !dropUnkeptBox(recovered, 'dictateText')) {
    $('dictateText').textContent = dictated;
  }
  const speech = readKept(BOX_KEY + 'ttsText');
  if (speech !== null && !dropUnkeptBox(recovered, 'ttsText')) $('ttsText').value = speech;
}

// Once the settings have filled the form: the text that was being typed there goes back in as
// it was typed, and waits there, still kept and unsaved, for the person to complete it (a
// change of the box saves it; «Назад» drops it). A text typed against settings saved since
// stays out of the box, which shows what is saved, and is told in a note.
function restoreSettingsBoxes() {
  for (const id of SETTINGS_BOXES) {
    const key = BOX_KEY + id;
    const parts = readKeptParts(key);
    if (!parts || typeof parts[''] !== 'string') continue;
    const typed = parts[''];
    const saved = savedBoxText(id);
    if (typed === saved) {
      writeKept(key, null);
    } else if ('base' in parts && parts.base !== saved) {
      addNote('Набранное в поле «' + BOX_TITLES[id] + '» не вернулось в него: настройки с тех ' +
        'пор сохранены заново. Набрано было:\n' + typed);
      writeKept(key, null);
    } else {
      $(id).value = typed;
      unfinishedBoxes.add(id);
    }
  }
}

// A finished job's corrections, from its first one on: phrase texts by index, struck phrases,
// speakers' names by number. They come back onto the job's own entry in the History, and `mark`
// makes sure that entry is the transcript they were made on.
function noteChange(job, kind, key, value) {
  if (!job.changes) {
    job.changes = { mark: transcriptMark(job.segments), texts: {}, struck: {}, names: {} };
  }
  if (value === undefined) delete job.changes[kind][key];
  else job.changes[kind][key] = value;
  markEdited(job);
  keepJobPart(job);
  writeKeptPart(EDITS_KEY + job.id, CHANGE_PARTS[kind] + key,
    value === undefined ? null : String(value));
}

// What corrections leave as they were (times and speakers), as one number.
function transcriptMark(segments) {
  let hash = 2166136261;
  for (const seg of segments) {
    const line = seg.start + ' ' + seg.end + ' ' + (seg.speaker || 0) + '\n';
    for (let i = 0; i < line.length; i++) hash = Math.imul(hash ^ line.charCodeAt(i), 16777619);
  }
  return hash >>> 0;
}

// The part "job" of a corrected job, or of a kept one still being read back.
function keepJobPart(job) {
  const text = JSON.stringify({
    historyId: job.historyId || null, path: job.path, name: job.name,
    count: job.segments ? job.segments.length : job.count, outputs: job.outputs || [],
    edited: Boolean(job.edited), saving: job.saving || null, mark: job.changes.mark,
  });
  if (keptJobs.get(job.id) === text) return;
  keptJobs.set(job.id, text);
  writeKeptPart(EDITS_KEY + job.id, 'job', text);
}

// The corrected jobs in the queue and those being read back are kept; a job that left the
// queue takes its corrections with it.
function keepEdits() {
  const live = new Set();
  for (const job of restoring.concat(jobs)) {
    if (!job.changes || (job.status && job.status !== 'done')) continue;
    live.add(job.id);
    keepJobPart(job);
  }
  for (const id of [...keptJobs.keys()]) {
    if (live.has(id)) continue;
    keptJobs.delete(id);
    writeKept(EDITS_KEY + id, null);
  }
  if (readKept(SHOWN_KEY) !== selectedId) writeKept(SHOWN_KEY, selectedId);
}

function applyChanges(job) {
  const { texts, struck, names } = job.changes;
  const seg = (index) => job.segments[Number(index)];
  for (const [index, text] of Object.entries(texts)) {
    if (seg(index) && typeof text === 'string') seg(index).text = text;
  }
  for (const index of Object.keys(struck)) {
    if (seg(index)) seg(index).deleted = true;
  }
  for (const [n, name] of Object.entries(names)) nameSpeaker(job, Number(n), String(name || ''));
}

// A kept job from its key's parts; null when its part "job" does not read.
function keptRecord(id, parts, recovered) {
  let job = null;
  try {
    job = JSON.parse(parts.job);
  } catch {
    job = null;
  }
  if (!job || typeof job !== 'object' || typeof job.path !== 'string' ||
      typeof job.name !== 'string' || !Number.isInteger(job.count) || !Array.isArray(job.outputs)) {
    return null;
  }
  const changes = { mark: job.mark, texts: {}, struck: {}, names: {} };
  const kinds = { t: 'texts', s: 'struck', n: 'names' };
  let unkept = false;
  for (const [part, text] of Object.entries(parts)) {
    const kind = kinds[part[0]];
    if (!kind || typeof text !== 'string') continue;
    if (isUnkept(recovered, EDITS_KEY + id, part)) {
      unkept = true;
      continue;
    }
    changes[kind][part.slice(1)] = kind === 'struck' ? 1 : text;
  }
  if (unkept) {
    recoveredLines.push('Не сохранились последние правки в «' + job.name + '»: на диске не было ' +
      'места.');
  }
  return {
    id, historyId: job.historyId || null, path: job.path, name: job.name, count: job.count,
    outputs: job.outputs, edited: Boolean(job.edited), saving: job.saving || null, changes,
  };
}

// The transcripts that had unsaved corrections, and the one shown, come back into the queue
// from their copies in the History with their corrections, unsaved as they were; the one
// shown is shown again.
function restoreEdits(recovered) {
  const shown = readKept(SHOWN_KEY);
  const records = [];
  for (const key of [...keptTexts.keys()]) {
    if (!key.startsWith(EDITS_KEY)) continue;
    const id = key.slice(EDITS_KEY.length);
    const parts = readKeptParts(key) || {};
    const record = isUnkept(recovered, key, '*') ? null : keptRecord(id, parts, recovered);
    if (record && (record.edited || record.id === shown)) {
      records.push(record);
      keptJobs.set(id, parts.job);
    } else {
      writeKept(key, null);
    }
  }
  if (jobs.some((job) => job.id === shown) || records.some((r) => r.id === shown)) {
    selectedId = shown;
  }
  restoring = records;
  for (const record of records) bringBack(record);
}

// The job's own entry in the History: the one its transcription wrote, or the one it was
// opened from. A recording transcribed twice has two entries, each with its own text.
async function archivedCopy(record) {
  return record.historyId ? invoke('history_get', { id: record.historyId }) : null;
}

async function bringBack(record) {
  let entry = null;
  try {
    entry = await archivedCopy(record);
  } catch {
    entry = null;
  }
  restoring = restoring.filter((r) => r !== record);
  const segments = entry && Array.isArray(entry.segments) ? entry.segments : [];
  if (segments.length !== record.count || transcriptMark(segments) !== record.changes.mark) {
    if (selectedId === record.id) selectedId = null;
    renderQueue();
    if (record.edited) {
      addNote('Несохранённые правки в «' + record.name + '» вернуть не удалось: ' +
        'этой расшифровки нет в «Истории».');
    }
    return;
  }
  if (jobs.some((job) => job.id === record.id)) return;
  const job = {
    id: record.id, historyId: entry.id, path: record.path, name: record.name, status: 'done',
    pct: 100, duration: entry.duration, elapsed: entry.elapsed, segments,
    outputs: record.outputs, speakerNames: speakerNamesOf(segments), changes: record.changes,
    edited: Boolean(record.edited),
  };
  if (record.saving) job.saving = record.saving;
  applyChanges(job);
  jobs.unshift(job);
  renderQueue();
  renderResult();
}

// What a start after the program's abnormal end brought back (RECOVERED_NEW), and the notes
// on it that earlier pages showed, each kept until the person closes it.
function takeRecovered() {
  const parts = readKeptParts(RECOVERED_KEY) || {};
  let fresh = null;
  try {
    fresh = RECOVERED_NEW in parts ? JSON.parse(parts[RECOVERED_NEW]) : null;
  } catch {
    fresh = null;
  }
  const unkept = new Set();
  for (const item of fresh && Array.isArray(fresh.unkept) ? fresh.unkept : []) {
    if (Array.isArray(item) && item.length) unkept.add(item[0] + '\n' + (item.length > 1 ? item[1] : '*'));
  }
  const shown = Object.entries(parts).filter(([part, text]) =>
    part !== RECOVERED_NEW && typeof text === 'string');
  return { fresh, shown, unkept };
}

function keptNote(part, text) {
  addNote(text, { onClose: () => writeKeptPart(RECOVERED_KEY, part, null) });
}

// Says once what came back, in a note that stays until the person closes it, should the page
// be loaded again meanwhile.
function showRecoveredNotes(recovered) {
  for (const [part, text] of recovered.shown) keptNote(part, text);
  const fresh = recovered.fresh;
  if (!fresh || typeof fresh !== 'object') return;
  const queued = jobs.filter((job) => job.status === 'queued').length;
  const brought = [];
  if (queued) brought.push('файлов в очереди: ' + queued);
  if (restoring.some((record) => record.edited)) brought.push('несохранённые правки');
  if (KEPT_BOXES.some((id) => (readKeptParts(BOX_KEY + id) || {})[''])) {
    brought.push('набранный текст');
  }
  const recordings = Number(readKept(RECORDING_KEY)) || 0;
  if (recordings === 1) brought.push('запись диктовки, она распознаётся');
  if (recordings > 1) brought.push('записи диктовки (' + recordings + '), они распознаются');
  if (recordings) writeKept(RECORDING_KEY, null);
  const lines = [...(Array.isArray(fresh.notes) ? fresh.notes.map(String) : [])];
  for (const other of Array.isArray(fresh.others) ? fresh.others : []) {
    const title = BOX_TITLES[String(other.key).slice(BOX_KEY.length)] || String(other.key);
    lines.push('В поле «' + title + '» два окна оставили разный текст: в поле — более поздний, ' +
      'а более ранний был таким:\n' + String(other.text));
  }
  lines.push(...recoveredLines);
  const returned = brought.length ? 'Возвращено: ' + brought.join(', ') + '.' : '';
  if (fresh.crashed) {
    lines.unshift(('Программа завершилась аварийно. ' +
      (returned || (lines.length ? '' : 'Вернуть было нечего.'))).trim());
  } else if (fresh.stopped && returned) {
    lines.unshift('Программу остановили, не закрыв её окно. ' + returned);
  } else if (returned) {
    lines.unshift('Сохранено с прошлого раза: ' + brought.join(', ') + '.');
  }
  writeKeptPart(RECOVERED_KEY, RECOVERED_NEW, null);
  if (!lines.length) return;
  const part = 'n' + Date.now();
  const text = lines.join('\n');
  writeKeptPart(RECOVERED_KEY, part, text);
  keptNote(part, text);
}

// While the program cannot write what the page keeps (a full disk), a note says so.
function showKeepFailure(cause) {
  if (!cause) {
    if (keepFailedNote) keepFailedNote.parentNode.remove();
    keepFailedNote = null;
    return;
  }
  const text = 'Несохранённую работу не удаётся записать на диск на случай сбоя: ' + cause +
    '. Освободите место: пока запись не удаётся, при сбое последние правки и набранный текст ' +
    'пропадут.';
  if (keepFailedNote && keepFailedNote.isConnected) keepFailedNote.textContent = text;
  else keepFailedNote = addNote(text);
}

// The dictation recordings the program keeps, one after the other: those not tried since the
// program started are recognised now, and the text goes into the dictation box; one whose
// recognition failed waits for the person, in a note that names its file.
const recordingNotes = new Map();   // path -> its note

async function recogniseKeptRecordings() {
  let kept = [];
  try {
    kept = await invoke('dictation_kept');
  } catch {
    return;
  }
  let recognised = 0;
  for (const recording of Array.isArray(kept) ? kept : []) {
    if (recording.failed !== null) noteKeptRecording(recording.path, recording.failed);
    else if (await recogniseKept(recording.path)) recognised++;
  }
  if (recognised > 1) {
    addNote('Сохранённые записи диктовки распознаны (' + recognised + '), текст — в разделе ' +
      '«Диктовка».');
  } else if (recognised) {
    addNote(KEPT_RECORDING_DONE + '.');
  }
}

// Answers whether the text came.
async function recogniseKept(path) {
  const status = $('dictateStatus');
  if (!dictating) status.textContent = 'Распознаю сохранённую запись диктовки…';
  try {
    showDictationResult(await invoke('dictation_recover',
      { denoise: $('dictateDenoise').checked, path }));
    return true;
  } catch (err) {
    if (!dictating) status.textContent = errorText(err);
    noteKeptRecording(path, errorText(err));
    return false;
  }
}

// After a failed recognition: each kept recording that failed gets its note.
async function noteFailedRecordings() {
  let kept = [];
  try {
    kept = await invoke('dictation_kept');
  } catch {
    return;
  }
  for (const recording of Array.isArray(kept) ? kept : []) {
    if (recording.failed !== null) noteKeptRecording(recording.path, recording.failed);
  }
}

function noteKeptRecording(path, failure) {
  const known = recordingNotes.get(path);
  if (known && known.isConnected) return;
  const forget = (note) => {
    note.remove();
    recordingNotes.delete(path);
  };
  const body = addNote('Диктовка не распознана: ' + failure + '. Запись сохранена: ' + path +
    '. Её можно распознать снова или удалить.', {
    actions: [
      {
        label: 'Распознать снова',
        run: async (note) => {
          forget(note);
          if (await recogniseKept(path)) addNote(KEPT_RECORDING_DONE + '.');
        },
      },
      {
        label: 'Удалить запись',
        run: (note) => invoke('dictation_discard', { path }).then(() => forget(note),
          (err) => { body.textContent = errorText(err); }),
      },
    ],
  });
  recordingNotes.set(path, body.parentNode);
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
document.addEventListener('beforeinput', onEditStart, true);
document.addEventListener('input', onEdit, true);
document.addEventListener('input', (event) => keepBox(event.target));
window.addEventListener('keydown', onUndoKey);
bindSpeech();
bindHistory();
bindDictation();
bindSettings();

const recovered = takeRecovered();
// The three start-up calls go out together; their answers come in any order.
const startupSettings = invoke('settings_get').then((value) => {
  settings = value;
  fillSettings();
  restoreSettingsBoxes();
}, () => {});

bindUpdates();
const startupAbout = invoke('about_info').then(fillAbout, () => {});

const startupRuntime = invoke('runtime_info').then(checkRuntime, () => {});

restoreQueue();
restoreTypedText(recovered);
restoreEdits(recovered);
renderQueue();
if (RESTARTED) addNote(PAGE_RESTARTED);
showRecoveredNotes(recovered);
showKeepFailure(readKept(KEEP_FAILED_KEY));
listen('keep-failed', (event) => showKeepFailure(event.payload && event.payload.error));
recogniseKeptRecordings();
takeUpRecording();
refreshRunningWork();
listen('answer-held', () => takeHeldAnswers());
takeHeldAnswers(true);
// A kept job starts with the options the person chose, once the settings are read.
Promise.all([startupSettings, startupRuntime]).then(processNext);

// A mark for measuring how long start-up takes, once all three answers are handled.
Promise.all([startupSettings, startupAbout, startupRuntime]).then(() => {
  performance.mark('meldo-ready');
});
