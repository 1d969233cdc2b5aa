// The page of velt-view: a pane per view with a list that draws only the
// rows in sight, fed in batches by the server's event stream. Every text of a
// traced program goes in as text (textContent), never as markup.
'use strict';

const TOKEN = new URLSearchParams(location.search).get('token') || '';
const ROW = 18;                 // pixels per line, as in the style
const KEEP = 200000;            // messages a pane holds before the oldest go
const CARD_LINES = 12;          // lines of an error info card
const TIMELINE_SECONDS = 180;

const state = {
  panes: new Map(),             // view index -> pane
  paused: false,
  pending: [],                  // what came while paused
  follow: true,
  filter: null,
  serials: new Map(),           // serial -> first check message
  processes: new Map(),         // pid -> name
  seconds: new Map(),           // second -> Map(pid -> count)
  losses: [],                   // {second, count}
  newest: 0,
  skipped: 0,
  info: null,
};

function $(id) { return document.getElementById(id); }

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function url(path, params) {
  const q = new URLSearchParams(params || {});
  q.set('token', TOKEN);
  return path + '?' + q.toString();
}

async function getJson(path, params) {
  const r = await fetch(url(path, params), { cache: 'no-store' });
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || ('HTTP ' + r.status));
  return body;
}

// A stable colour per process, from its pid.
function processColour(pid) {
  const hue = (pid * 137.508) % 360;
  return 'hsl(' + hue.toFixed(0) + ', 62%, 40%)';
}

// Level bands: 0 the library's own notices, then by order of magnitude.
function levelBand(level) {
  if (level === 0) return 0;
  if (level < 10) return 1;
  if (level < 100) return 2;
  if (level < 1000) return 3;
  return 4;
}

function processLabel(m) {
  return (m.name ? m.name : '?') + ' (' + m.pid + ')';
}

function hexBytes(m) {
  if (!m._bytes) {
    const s = m.bytes || '';
    const b = new Uint8Array(s.length / 2);
    for (let i = 0; i < b.length; i++) b[i] = parseInt(s.substr(i * 2, 2), 16);
    m._bytes = b;
  }
  return m._bytes;
}

function lines(m) {
  if (m.type === 'hex') return 1 + Math.ceil(hexBytes(m).length / 16);
  if (m.type === 'errorinfo') return 1 + CARD_LINES;
  return 1;
}

function haystack(m) {
  if (m.type === 'text' || m.type === 'check') return m.text || '';
  if (m.type === 'errorinfo') {
    return [m.szFunction, m.szSourceFile, m.szSource, m.szKernelText, m.szPmText, m.szCrtText].join(' ');
  }
  if (m.type === 'undecodable') return m.error || '';
  return '';
}

// Hundredths of a second since midnight, from the tracer's time.
function hundredths(m) {
  const t = /^(\d+):(\d+):(\d+)\.(\d+)$/.exec(m.time || '');
  if (!t) return null;
  return ((+t[1] * 60 + +t[2]) * 60 + +t[3]) * 100 + +t[4];
}

// ---- filters ----

function readFilter() {
  const f = {};
  const lo = $('lo').value, hi = $('hi').value, tid = $('tid').value, proc = $('proc').value;
  f.lo = lo === '' ? null : +lo;
  f.hi = hi === '' ? null : +hi;
  f.tid = tid === '' ? null : +tid;
  f.pid = proc === '' ? null : +proc;
  f.text = $('text').value;
  f.regex = $('regex').checked;
  f.re = null;
  f.bad = false;
  if (f.text !== '' && f.regex) {
    try { f.re = new RegExp(f.text, 'i'); } catch (e) { f.bad = true; }
  }
  f.lower = f.text.toLowerCase();
  state.filter = f;
  $('text').classList.toggle('bad', f.bad);
}

function passes(m) {
  const f = state.filter;
  if (m.type === 'lost' || m.type === 'relinked') return true; // reports of the reading always show
  if (f.lo !== null && m.level < f.lo) return false;
  if (f.hi !== null && m.level > f.hi) return false;
  if (f.pid !== null && m.pid !== f.pid) return false;
  if (f.tid !== null && m.tid !== f.tid) return false;
  if (f.text !== '' && !f.bad) {
    const h = haystack(m);
    if (f.re ? !f.re.test(h) : h.toLowerCase().indexOf(f.lower) < 0) return false;
  }
  return true;
}

// ---- panes ----

class Pane {
  constructor(view, title) {
    this.view = view;
    this.all = [];       // every message held, in order of id
    this.shown = [];     // those that pass the filter
    this.starts = [];    // first line of each shown message
    this.total = 0;      // lines of the shown messages
    this.mark = 0;       // id of a message to mark
    this.root = el('section', 'pane');
    this.root.dataset.view = String(view);
    const head = el('div', 'pane-head');
    head.append(el('span', '', 'View ' + view), el('span', 'title', title));
    this.count = el('span', 'shown', '');
    head.append(this.count);
    this.scroller = el('div', 'scroller');
    this.older = el('button', 'more', 'older messages');
    this.older.type = 'button';
    this.older.addEventListener('click', () => this.loadOlder());
    this.spacer = el('div', 'spacer');
    this.scroller.append(this.older, this.spacer);
    this.root.append(head, this.scroller);
    this.scroller.addEventListener('scroll', () => this.onScroll());
    this.programmatic = false;
  }

  add(m) {
    this.all.push(m);
    if (passes(m)) this.push(m);
  }

  push(m) {
    this.shown.push(m);
    this.starts.push(this.total);
    this.total += lines(m);
  }

  trim() {
    if (this.all.length <= KEEP) return;
    this.all.splice(0, this.all.length - KEEP * 3 / 4);
    this.refilter();
  }

  refilter() {
    this.shown = [];
    this.starts = [];
    this.total = 0;
    for (const m of this.all) if (passes(m)) this.push(m);
  }

  prepend(list) {
    this.all = list.concat(this.all);
    this.refilter();
  }

  async loadOlder() {
    const before = this.all.length ? this.all[0].id : state.newest + 1;
    try {
      const r = await getJson('/api/history', { before: before, view: this.view, limit: 2000 });
      const list = r.messages.reverse();
      for (const m of list) note(m);
      if (list.length === 0) this.older.textContent = 'nothing older';
      const top = this.scroller.scrollTop;
      const linesBefore = this.total;
      this.prepend(list);
      this.programmatic = true;
      this.scroller.scrollTop = top + (this.total - linesBefore) * ROW;
      this.render();
    } catch (e) {
      status('older messages: ' + e.message);
    }
  }

  onScroll() {
    if (this.programmatic) { this.programmatic = false; this.render(); return; }
    const s = this.scroller;
    const atBottom = s.scrollTop + s.clientHeight >= s.scrollHeight - ROW * 2;
    if (state.follow && !atBottom) setFollow(false);
    this.render();
  }

  // The shown message whose lines hold `line`.
  indexAt(line) {
    let lo = 0, hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= line) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  scrollToIndex(i) {
    const top = this.starts[i] * ROW - this.scroller.clientHeight / 3;
    this.programmatic = true;
    this.scroller.scrollTop = Math.max(0, top + this.older.offsetHeight);
  }

  render() {
    this.count.textContent = this.shown.length + ' of ' + this.all.length;
    this.spacer.style.height = (this.total * ROW) + 'px';
    if (state.follow) {
      const bottom = this.scroller.scrollHeight - this.scroller.clientHeight;
      if (Math.abs(this.scroller.scrollTop - bottom) > 1) {
        this.programmatic = true;
        this.scroller.scrollTop = bottom;
      }
    }
    const frag = document.createDocumentFragment();
    if (this.shown.length) {
      const offset = this.older.offsetHeight;
      const firstLine = Math.max(0, Math.floor((this.scroller.scrollTop - offset) / ROW));
      const lastLine = firstLine + Math.ceil(this.scroller.clientHeight / ROW) + 1;
      for (let i = this.indexAt(firstLine); i < this.shown.length && this.starts[i] <= lastLine; i++) {
        drawMessage(frag, this.shown[i], this.starts[i], this.shown[i].id === this.mark);
      }
    }
    this.spacer.replaceChildren(frag);
  }
}

function cell(cls, text) { return el('span', cls, text); }

function head(m, top, marked) {
  const row = el('div', 'row');
  row.style.top = (top * ROW) + 'px';
  if (marked) row.classList.add('mark');
  row.dataset.id = String(m.id);
  row.append(cell('c-time', m.time || ''));
  const proc = cell('c-proc', processLabel(m));
  proc.style.color = processColour(m.pid);
  row.append(proc, cell('c-tid', 't' + m.tid), cell('c-seq', '#' + m.seq));
  const lv = cell('c-level lv' + levelBand(m.level), String(m.level));
  row.append(lv);
  return row;
}

function drawMessage(frag, m, line, marked) {
  if (m.type === 'lost' || m.type === 'relinked') {
    const row = el('div', 'row ' + m.type);
    row.style.top = (line * ROW) + 'px';
    const d = new Date(m.at);
    const two = (n) => String(n).padStart(2, '0');
    const when = two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds()) + '.' +
                 two(Math.floor(d.getMilliseconds() / 10));
    row.append(cell('c-time', when));
    row.append(cell('c-text', m.type === 'lost'
      ? '\u26a0 view ' + m.view + ': ' + m.count + (m.count === 1 ? ' message' : ' messages') + ' lost'
      : '\u21bb view ' + m.view + ' relinked: the tracers reach it again'));
    frag.append(row);
    return;
  }
  const row = head(m, line, marked);
  const text = cell('c-text', '');
  if (m.type === 'text') {
    text.textContent = m.text.replace(/\n/g, ' \u21b5 ');
  } else if (m.type === 'check') {
    const other = m._link;
    const tag = el('span', 'link', '');
    if (other) {
      const dt = m._dt !== null ? ' ' + (m._dt / 100).toFixed(2) + ' s' : '';
      tag.textContent = m._first ? '\u2192 outcome #' + other.seq + ' after' + dt
                                 : '\u2190 announced #' + other.seq + ',' + dt + ' before';
      tag.addEventListener('click', () => jumpToMessage(other));
    } else {
      tag.textContent = 'serial ' + m.serial;
      tag.className = 'serial';
    }
    // The link first: a long notice must not push it out of sight.
    text.append(tag, document.createTextNode('  ' + m.text));
  } else if (m.type === 'hex') {
    text.textContent = 'hex dump, ' + hexBytes(m).length + ' bytes';
  } else if (m.type === 'errorinfo') {
    text.textContent = 'failed checked call: ' + m.szFunction + ' returned ' + m.lRc;
  } else {
    row.classList.add('undecodable');
    text.textContent = 'cannot read this message (type ' + m.rawType + ', ' + m.payloadLength + ' bytes): ' + m.error;
  }
  row.append(text);
  frag.append(row);
  if (m.type === 'hex') drawHex(frag, m, line + 1);
  if (m.type === 'errorinfo') drawCard(frag, m, line + 1);
}

function drawHex(frag, m, line) {
  const b = hexBytes(m);
  for (let off = 0; off < b.length; off += 16, line++) {
    const row = el('div', 'row hexrow');
    row.style.top = (line * ROW) + 'px';
    let hex = '', chars = '';
    for (let i = off; i < off + 16; i++) {
      if (i % 16 === 8) hex += ' ';
      if (i < b.length) {
        hex += ' ' + b[i].toString(16).padStart(2, '0');
        chars += b[i] >= 0x20 && b[i] < 0x7f ? String.fromCharCode(b[i]) : '.';
      } else {
        hex += '   ';
      }
    }
    row.append(cell('off', off.toString(16).padStart(8, '0')), cell('bytes', hex), cell('chars', '|' + chars + '|'));
    frag.append(row);
  }
}

// The failure report writes its log file just after the block is sent, and
// the block does not name it: the server looks for it, a few times.
function logFileOf(m) {
  if (m._log) return m._log;
  if (!m._logAsked && (m._logTries || 0) < 5) {
    m._logAsked = true;
    m._logTries = (m._logTries || 0) + 1;
    getJson('/api/logfile', { pid: m.ulPid, tid: m.ulTid, function: m.szFunction }).then((r) => {
      if (r.name) {
        m._log = r.name;
        scheduleRender();
      } else {
        setTimeout(() => { m._logAsked = false; scheduleRender(); }, 1000);
      }
    }).catch(() => { m._logAsked = false; });
  }
  return (m._logTries || 0) >= 5 && !m._logAsked ? 'none found on drive C:' : 'looking on drive C:\u2026';
}

function drawCard(frag, m, line) {
  const card = el('div', 'card');
  card.style.top = (line * ROW) + 'px';
  card.style.height = (CARD_LINES * ROW - 4) + 'px';
  const hex = (v) => (v >>> 0).toString(16).padStart(8, '0');
  const fields = [
    ['Function', m.szFunction],
    ['Module (line)', m.szSourceFile + ' (' + m.lLine + ')'],
    ['Source line', m.szSource],
    ['Return code', m.lRc + ' (dec) ' + hex(m.lRc) + ' (hex)'],
    ['C runtime rc', String(m.lCrtRc)],
    ['System error', String(m.ulDosErr)],
    ['Kernel text', m.szKernelText],
    ['PM text', m.szPmText],
    ['C runtime text', m.szCrtText],
    ['Process, thread', m.ulPid + ', ' + m.ulTid],
    ['Log file', logFileOf(m)],
  ];
  for (const [name, value] of fields) {
    const f = el('div', 'field');
    f.append(el('span', 'name', name), el('span', 'value', value));
    card.append(f);
  }
  frag.append(card);
}

// ---- arrivals ----

// What every message tells the page besides its pane: its process, its
// second on the timeline, its check serial.
function note(m) {
  if (m.pid !== undefined && !state.processes.has(m.pid)) {
    state.processes.set(m.pid, m.name || '');
    const o = el('option', '', processLabel(m));
    o.value = String(m.pid);
    $('proc').append(o);
  }
  const second = Math.floor(m.at / 1000);
  if (!state.lastSecond || second > state.lastSecond) state.lastSecond = second;
  if (m.type === 'lost') {
    state.losses.push({ second: second, count: m.count });
  } else if (m.type !== 'relinked') {
    let s = state.seconds.get(second);
    if (!s) { s = new Map(); state.seconds.set(second, s); }
    s.set(m.pid, (s.get(m.pid) || 0) + 1);
  }
  if (m.type === 'check' && m.serial !== 0) {
    const first = state.serials.get(m.serial);
    if (!first) {
      if (state.serials.size > 100000) state.serials.clear(); // announcements long past
      state.serials.set(m.serial, m);
    } else if (first !== m && !first._link) {
      const a = hundredths(first), b = hundredths(m);
      const dt = a !== null && b !== null ? b - a : null;
      first._link = m; first._first = true; first._dt = dt;
      m._link = first; m._first = false; m._dt = dt;
    }
  }
}

function paneFor(view) {
  let p = state.panes.get(view);
  if (!p) {
    p = new Pane(view, 'view ' + view);
    state.panes.set(view, p);
    $('panes').append(p.root);
  }
  return p;
}

function take(list) {
  for (const m of list) {
    note(m);
    paneFor(m.view).add(m);
    if (m.id > state.newest) state.newest = m.id;
  }
  for (const p of state.panes.values()) p.trim();
  scheduleRender();
}

let renderQueued = false;
function scheduleRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    for (const p of state.panes.values()) p.render();
  });
}

function arrive(list) {
  if (state.paused) {
    for (const m of list) state.pending.push(m);
    $('pausecount').textContent = state.pending.length + ' new while paused';
    return;
  }
  take(list);
}

function setPaused(on) {
  state.paused = on;
  $('pause').textContent = on ? 'Resume' : 'Pause';
  $('pause').classList.toggle('on', on);
  if (!on) {
    const list = state.pending;
    state.pending = [];
    $('pausecount').textContent = '';
    take(list);
  } else {
    $('pausecount').textContent = '0 new while paused';
  }
}

function setFollow(on) {
  state.follow = on;
  $('follow').checked = on;
  if (on) scheduleRender();
}

function status(text) { $('status').textContent = text; }

function jumpToMessage(m) {
  const p = state.panes.get(m.view);
  if (!p) return;
  let i = p.shown.indexOf(m);
  if (i < 0) return;
  setFollow(false);
  p.mark = m.id;
  p.scrollToIndex(i);
  p.render();
}

function jumpToSequence() {
  const seq = $('seq').value;
  if (seq === '') return;
  const n = +seq;
  for (const p of state.panes.values()) {
    const i = p.shown.findIndex((m) => m.seq === n && m.type !== 'lost' && m.type !== 'relinked');
    if (i >= 0) {
      jumpToMessage(p.shown[i]);
      status('sequence ' + n + ' in view ' + p.view);
      return;
    }
  }
  status('sequence ' + n + ' is not among the rows shown');
}

// ---- history search ----

async function searchHistory() {
  const f = state.filter;
  const params = { limit: 500 };
  if (f.text !== '') { params.q = f.text; if (f.regex) params.regex = '1'; }
  if (f.pid !== null) params.pid = f.pid;
  if (f.tid !== null) params.tid = f.tid;
  if (f.lo !== null) params.lo = f.lo;
  if (f.hi !== null) params.hi = f.hi;
  const box = $('results-rows');
  box.replaceChildren();
  $('results').hidden = false;
  try {
    const r = await getJson('/api/search', params);
    $('results-title').textContent = r.messages.length + ' messages found' +
      (state.info && state.info.record ? ' in the recording' : ' in the server\'s memory') + ', newest first';
    const frag = document.createDocumentFragment();
    let line = 0;
    const tmp = document.createDocumentFragment();
    for (const m of r.messages) {
      tmp.replaceChildren();
      drawMessage(tmp, m, line, false);
      for (const row of Array.from(tmp.childNodes)) {
        row.style.top = '';
        if (row.classList.contains('card')) { row.style.position = 'relative'; row.style.top = '0'; }
        frag.append(row);
      }
    }
    box.append(frag);
  } catch (e) {
    $('results-title').textContent = 'search failed: ' + e.message;
  }
}

// ---- timeline ----

function drawTimeline() {
  const c = $('timeline');
  const w = c.clientWidth;
  if (c.width !== w) c.width = w;
  const h = c.height;
  const g = c.getContext('2d');
  g.clearRect(0, 0, w, h);
  // A replay ends at its last message; a live page now.
  let now = Math.floor(Date.now() / 1000);
  if (state.info && state.info.replay) now = state.lastSecond || now;
  const start = now - TIMELINE_SECONDS + 1;
  let max = 1;
  const pids = new Set();
  for (const [sec, counts] of state.seconds) {
    if (sec < start - 60 && !state.info.replay) { state.seconds.delete(sec); continue; }
    if (sec < start) continue;
    for (const [pid, n] of counts) { pids.add(pid); if (n > max) max = n; }
  }
  const x = (sec) => ((sec - start) / TIMELINE_SECONDS) * (w - 40) + 36;
  const y = (n) => h - 12 - (n / max) * (h - 20);
  g.font = '10px DejaVu Sans, sans-serif';
  g.fillStyle = '#6b6f76';
  g.fillText(String(max) + '/s', 2, 12);
  g.fillText('0', 2, h - 12);
  g.fillText('-' + TIMELINE_SECONDS + ' s', 36, h - 1);
  g.fillText('now', w - 24, h - 1);
  g.strokeStyle = '#d9dbdf';
  g.beginPath(); g.moveTo(36, h - 12); g.lineTo(w - 4, h - 12); g.stroke();
  for (const l of state.losses) {
    if (l.second < start) continue;
    g.strokeStyle = '#c0392b';
    g.lineWidth = 2;
    g.beginPath(); g.moveTo(x(l.second), 4); g.lineTo(x(l.second), h - 12); g.stroke();
    g.fillStyle = '#c0392b';
    g.fillText('lost ' + l.count, Math.min(x(l.second) + 3, w - 60), 10);
  }
  g.lineWidth = 1.5;
  const legend = $('legend');
  legend.replaceChildren();
  for (const pid of pids) {
    g.strokeStyle = processColour(pid);
    g.beginPath();
    let total = 0;
    for (let sec = start; sec <= now; sec++) {
      const s = state.seconds.get(sec);
      const n = s ? (s.get(pid) || 0) : 0;
      total += n;
      if (sec === start) g.moveTo(x(sec), y(n)); else g.lineTo(x(sec), y(n));
    }
    g.stroke();
    const line = el('div', '');
    const sw = el('span', 'swatch');
    sw.style.background = processColour(pid);
    line.append(sw, document.createTextNode(processLabel({ pid: pid, name: state.processes.get(pid) }) + ': ' + total));
    legend.append(line);
  }
}

// ---- start ----

function connect() {
  const es = new EventSource(url('/api/events', { after: state.newest }));
  es.onmessage = (e) => {
    const batch = JSON.parse(e.data);
    if (batch.skipped) {
      state.skipped += batch.skipped;
      status(state.skipped + ' messages went by too fast for this page (the server keeps the newest 262144; the recording has them all)');
    }
    arrive(batch.messages);
  };
  es.onerror = () => {
    if (es.readyState === EventSource.CLOSED) status('the connection to velt-view has ended');
  };
}

async function start() {
  readFilter();
  for (const id of ['lo', 'hi', 'tid', 'text', 'regex', 'proc']) {
    $(id).addEventListener('input', () => {
      readFilter();
      for (const p of state.panes.values()) p.refilter();
      scheduleRender();
    });
  }
  $('pause').addEventListener('click', () => setPaused(!state.paused));
  $('follow').addEventListener('change', () => setFollow($('follow').checked));
  $('jump').addEventListener('click', jumpToSequence);
  $('seq').addEventListener('keydown', (e) => { if (e.key === 'Enter') jumpToSequence(); });
  $('search').addEventListener('click', searchHistory);
  $('results-close').addEventListener('click', () => { $('results').hidden = true; });
  window.addEventListener('resize', scheduleRender);
  try {
    const info = await getJson('/api/info');
    state.info = info;
    for (const v of info.views) {
      const p = new Pane(v.view, v.title);
      state.panes.set(v.view, p);
      $('panes').append(p.root);
    }
    status(info.replay ? 'replay of a recording' : (info.record ? 'live, recording' : 'live'));
    const h = await getJson('/api/history', { limit: 5000 });
    take(h.messages.reverse());
  } catch (e) {
    status('velt-view cannot be reached: ' + e.message);
    return;
  }
  if (!state.info.replay) connect();
  setInterval(drawTimeline, 1000);
  drawTimeline();
}

document.addEventListener('DOMContentLoaded', start);
