// The dashboard page. Every name, text, width, range and unit comes from the
// server (/api/info), and every value shown as text too (the board's library
// formats them: the stream's `text`, a setting's `display`, the output's
// `output_text`); this file only knows which control values go in which plot
// and which parameters the step view tunes, by their constant names.
'use strict';

const $ = (id) => document.getElementById(id);

// The token: in the address's fragment when the page is opened from the
// address that `modelq serve` printed (a browser never sends a fragment), then
// in this tab's storage, which only pages of this origin (scheme, host and
// port) can read, so that a reload keeps it. It leaves the address bar at once.
const token = (() => {
  const found = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem('modelq-token', found[1]);
    history.replaceState(null, '', location.pathname + location.search);
  }
  return sessionStorage.getItem('modelq-token') || '';
})();
const auth = { Authorization: 'Bearer ' + token };

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'dataset') Object.assign(e.dataset, v);
    else if (k === 'style') e.style.cssText = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e[k] = v;
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// ------------------------------------------------------------ messages

// Messages go to their own strip under the header, newest first; it keeps its
// height, so that nothing on the page moves or hides under one. The same text
// again right after counts up on its line instead of taking another.
function say(text, kind = 'note') {
  const box = $('messages');
  const top = box.firstElementChild;
  if (top && top.dataset.text === text && top.dataset.kind === kind) {
    const n = Number(top.dataset.count) + 1;
    top.dataset.count = n;
    top.querySelector('.count').textContent = `×${n}`;
    top.querySelector('time').textContent = clock();
    return;
  }
  const line = element('div', { class: 'message ' + kind, dataset: { text, kind, count: 1 } },
    element('time', { textContent: clock() }), text, element('span', { class: 'count' }));
  box.prepend(line);
  box.scrollTop = 0;
  while (box.childElementCount > 50) box.lastElementChild.remove();
}

function clock() {
  return new Date().toTimeString().slice(0, 8);
}

function describeError(data, status) {
  const e = data && data.error;
  if (!e) return `the server answered ${status}`;
  let text = e.message;
  if (e.code) text += ` [${e.code.name} 0x${e.code.code.toString(16).toUpperCase()}: ${e.code.ja} / ${e.code.en}]`;
  return text;
}

class ApiError extends Error {
  constructor(message, status, data) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

// GET, or POST with `body` (null: a POST without one). Notes of the answer go to the messages.
async function api(path, body) {
  const init = { cache: 'no-store', headers: { ...auth } };
  if (body !== undefined) {
    init.method = 'POST';
    if (body !== null) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
  }
  const res = await fetch(path, init);
  let data = null;
  try {
    data = await res.json();
  } catch (_) {
    // no JSON: described by the status
  }
  if (!res.ok) throw new ApiError(describeError(data, res.status), res.status, data);
  for (const n of (data && data.notes) || []) say(n);
  return data;
}

function report(err) {
  say(err.message || String(err), 'error');
  if (err.status === 401) say('the page has no token: open the address that `modelq serve` printed', 'error');
}

// -------------------------------------------------------------- state

const ui = {
  info: null,
  controls: {},   // constant name -> facts (with .index)
  parameters: {}, // constant name -> facts
  values: {},     // constant name -> last value read
  status: null,
  eventSeq: null,
  stats: {
    events: 0, samples: 0, lost: 0, draws: 0, drawMs: 0,
    lastT: NaN, offset: Infinity, lags: [],
  },
};
window.dashboard = ui;  // for the tests and the benchmark

function label(f) {
  return `${f.en} ${f.ja}` + (f.unit ? ` [${f.unit}]` : '');
}

// An axis title: short enough to stand whole beside a plot.
function axisLabel(f) {
  return f.en + (f.unit ? ` [${f.unit}]` : '');
}

function codeLabel(c) {
  return `${c.name} ${c.ja}`;
}

// What a raw value counts and what it is shown in: "Hz → kHz", "ms".
function unitLabel(rawUnit, unit) {
  if (!rawUnit) return unit || '';
  return unit && unit !== rawUnit ? `${rawUnit} → ${unit}` : rawUnit;
}

// A code's constant name, or '' for a number that is no code of the list.
function codeName(codes, value) {
  const c = codes.find((x) => x.code === value);
  return c ? c.name : '';
}

// ------------------------------------------------------------ samples

// The samples of the last minute, one column per control value plus time.
// Every value is written twice, at i and i + capacity, so that any window of
// the last `capacity` samples is one contiguous view, handed to the plots
// without a copy.
class Ring {
  constructor(capacity, columns) {
    this.capacity = capacity;
    this.t = new Float64Array(2 * capacity);
    this.v = Array.from({ length: columns }, () => new Float64Array(2 * capacity));
    this.count = 0; // samples ever written
  }
  push(t, values) {
    const cap = this.capacity;
    for (let i = 0; i < t.length; i++) {
      const at = this.count % cap;
      this.t[at] = this.t[at + cap] = t[i];
      for (let c = 0; c < this.v.length; c++) {
        const v = values[c][i] ?? NaN;
        this.v[c][at] = this.v[c][at + cap] = v;
      }
      this.count++;
    }
  }
  get first() {
    return Math.max(0, this.count - this.capacity);
  }
  // The number of the first sample at or after time `t`.
  find(t) {
    let lo = this.first, hi = this.count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.t[mid % this.capacity] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // Time and the given columns from sample `from` to the last, at most two
  // points in each of `width` equal spans of time: the smallest and the
  // largest value of each column there, which is all a thin line shows.
  // Written into `out` (arrays kept from one redraw to the next, so that a
  // redraw allocates nothing), with the extent of each column.
  window(from, columns, width, t0, t1, out) {
    const start = from % this.capacity;
    const n = this.count - from;
    const t = this.t;
    const cols = columns.map((c) => this.v[c]);
    if (!out.t || out.t.length < 2 * width + 2) {
      const size = 2 * width + 2;
      out.t = new Float64Array(size);
      out.v = cols.map(() => new Float64Array(size));
    }
    out.extents = cols.map(() => [Infinity, -Infinity]);
    if (n <= 2 * width) {
      out.data = [t.subarray(start, start + n), ...cols.map((c) => c.subarray(start, start + n))];
      cols.forEach((c, j) => {
        const e = out.extents[j];
        for (let i = start; i < start + n; i++) {
          const v = c[i];
          if (v < e[0]) e[0] = v;
          if (v > e[1]) e[1] = v;
        }
      });
      return out;
    }
    const per = (t1 - t0) / width;
    let m = 0, i = start;
    const end = start + n;
    while (i < end) {
      const bucket = Math.floor((t[i] - t0) / per);
      const first = i;
      while (i < end && Math.floor((t[i] - t0) / per) === bucket) i++;
      out.t[m] = t[first];
      out.t[m + 1] = t[i - 1];
      for (let j = 0; j < cols.length; j++) {
        const c = cols[j];
        let lo = c[first], hi = lo;
        for (let k = first + 1; k < i; k++) {
          const v = c[k];
          if (v < lo) lo = v;
          else if (v > hi) hi = v;
        }
        out.v[j][m] = lo;
        out.v[j][m + 1] = hi;
        const e = out.extents[j];
        if (lo < e[0]) e[0] = lo;
        if (hi > e[1]) e[1] = hi;
      }
      m += 2;
      if (m + 2 > out.t.length) break;
    }
    out.data = [out.t.subarray(0, m), ...out.v.map((v) => v.subarray(0, m))];
    return out;
  }
}

const live = { ring: null, plots: [], dirty: false, windowS: 5, frame: 0 };
ui.live = live;

const palette = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#17becf'];

// ------------------------------------------------------------- scales

// A round step of about a tenth of `span`: 1, 2 or 5 times a power of ten.
function niceStep(span) {
  const raw = span / 10;
  const p = Math.pow(10, Math.floor(Math.log10(raw)));
  const m = raw / p;
  return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
}

// The smallest and largest finite value of `a`.
function extent(a) {
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < a.length; i++) {
    const v = a[i];
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? [lo, hi] : [0, 0];
}

// A range for values from lo to hi: never narrower than a fifth of their
// magnitude (a constant 900 rpm shows on 800 to 1000, not on 899 to 901) nor
// than `floor`, widened to round steps.
function spanRange(lo, hi, floor = 1) {
  const min = Math.max(floor, 0.2 * Math.max(Math.abs(lo), Math.abs(hi)));
  if (hi - lo < min) {
    const mid = (lo + hi) / 2;
    lo = mid - min / 2;
    hi = mid + min / 2;
  }
  const step = niceStep(hi - lo);
  const round = (v) => Number(v.toPrecision(12));  // no 0.6000000000000001
  return [round(Math.floor(lo / step) * step), round(Math.ceil(hi / step) * step)];
}

// Ranges for several axes of one plot, each with zero, and zero at one height
// on all: each range is [-f s, (1 - f) s] with one fraction f for all. Among
// the fractions the axes' own data call for, the one that widens them least.
function zeroAlignedRanges(extents, floor = 1) {
  const parts = extents.map(([lo, hi]) => {
    const [a, b] = spanRange(Math.min(lo, 0), Math.max(hi, 0), floor);
    return { neg: -a, pos: b };
  });
  let best = null;
  // Half and half is the way out when one axis is all below zero and another all above.
  for (const f of [...parts.map(({ neg, pos }) => neg / (neg + pos)), 0.5]) {
    let cost = 0;
    const spans = parts.map((p) => {
      const s = Math.max(f > 0 ? p.neg / f : (p.neg > 0 ? Infinity : 0), f < 1 ? p.pos / (1 - f) : (p.pos > 0 ? Infinity : 0));
      cost += s / (p.neg + p.pos);
      return s;
    });
    if (Number.isFinite(cost) && (!best || cost < best.cost)) best = { cost, f, spans };
  }
  return best.spans.map((s) => [-best.f * s, (1 - best.f) * s]);
}

// ---------------------------------------------------------------- plots

// A plot in `box` with one axis per series of `facts` (left, then right),
// sized to the box and resized with it; lines `lineWidth` pixels wide.
function makePlot(box, facts, extra = {}, lineWidth = 1.5) {
  const axisFont = '12px system-ui, sans-serif';
  const axes = [{ label: 't [s]', font: axisFont, labelFont: axisFont, labelSize: 18, size: 34 }];
  const scales = { x: { time: false } };
  const series = [{}];
  facts.forEach((f, i) => {
    const scale = 'y' + i;
    scales[scale] = {};
    axes.push({
      scale, label: axisLabel(f), side: i === 0 ? 3 : 1, font: axisFont, labelFont: axisFont,
      labelSize: 18, size: 64, grid: { show: i === 0 },
    });
    series.push({ label: label(f), scale, stroke: palette[i], width: lineWidth, points: { show: false } });
  });
  // The series' names in a line of their own that nothing touches again
  // (uPlot's legend is rewritten at every redraw, which costs the browser a
  // layout each time).
  const legend = element('div', { class: 'legend' }, ...facts.map((f, i) => element('span', {},
    element('span', { class: 'swatch', style: `background:${palette[i]}` }), ' ' + label(f))));
  box.append(legend);
  const opts = {
    width: Math.max(200, box.clientWidth), height: Math.max(150, box.clientHeight - legend.offsetHeight),
    scales, axes, series, cursor: { show: false }, legend: { show: false }, ...extra,
  };
  const plot = new uPlot(opts, [[], ...facts.map(() => [])], box);
  const fit = () => {
    plot.setSize({ width: Math.max(200, box.clientWidth), height: Math.max(120, box.clientHeight - legend.offsetHeight - 4) });
  };
  new ResizeObserver(fit).observe(box);
  fit();
  return plot;
}

// The live plots: output with current, speed, position.
function makeLivePlots() {
  const groups = [
    ['plot-output', ['Output', 'Current'], true],
    ['plot-speed', ['Relative'], false],
    ['plot-position', ['Absolute'], false],
  ];
  live.ring = new Ring(1 << 16, ui.info.controls.length);
  for (const [box, names, zeroAligned] of groups) {
    const facts = names.map((n) => ui.controls[n]).filter(Boolean);
    const ranges = facts.map(() => [0, 1]);
    const entry = { columns: facts.map((f) => f.index), zeroAligned, ranges, range: [0, 1], buffers: {} };
    const extra = { scales: { x: { time: false, range: () => entry.range } } };
    facts.forEach((_, i) => { extra.scales['y' + i] = { range: () => entry.ranges[i] }; });
    // Thin lines: the live plots are drawn 30 times a second and more.
    entry.plot = makePlot($(box), facts, extra, 1);
    live.plots.push(entry);
  }
}

function ingest(batch) {
  const s = ui.stats;
  s.events++;
  s.samples += batch.t.length;
  s.lost += batch.lost;
  if (batch.lost) say(`the page fell behind: ${batch.lost} samples were lost`, 'error');
  if (batch.t.length === 0) return;
  // The server's clock less the page's: the smallest difference seen is the closest to the true one.
  s.offset = Math.min(s.offset, performance.now() / 1000 - batch.now);
  live.ring.push(batch.t, batch.values);
  s.lastT = batch.t[batch.t.length - 1];
  live.lastBatch = batch;
  live.dirty = true;
  scheduleDraw();
}

// The values of the last sample, four times a second: text that changes at
// the rate of the batches would have the browser lay out the page as often.
function showValues() {
  const batch = live.lastBatch;
  if (!batch || batch === live.shownBatch) return;
  live.shownBatch = batch;
  for (const f of ui.info.controls) showValue(f, batch);
}

// The plots are redrawn in the browser's next frame after a batch of samples
// came, at most kDrawsPerS times a second, and not at all while nothing
// comes: every frame costs the browser its drawing. A credit that refills at
// that rate (holding at most two) pays for each redraw, so that of the
// server's 40 batches a second about three in four are drawn.
const kDrawsPerS = 31;

function scheduleDraw() {
  if (live.frame || $('pause').checked) return;
  const now = performance.now();
  live.credit = Math.min(2, (live.credit ?? 1) + (now - (live.creditAt ?? now)) / 1000 * kDrawsPerS);
  live.creditAt = now;
  if (live.credit < 1) return;  // the next batch draws
  live.credit -= 1;
  live.frame = requestAnimationFrame(draw);
}

function draw() {
  live.frame = 0;
  if (!live.dirty || $('pause').checked || !live.ring || live.ring.count === 0) return;
  live.dirty = false;
  const started = performance.now();
  const ring = live.ring;
  const t1 = ring.t[(ring.count - 1) % ring.capacity];
  const t0 = t1 - live.windowS;
  const from = ring.find(t0);
  for (const entry of live.plots) {
    // The lowest and highest value of every two pixels' width: the band of
    // the samples stays whole with half the points to stroke.
    const buckets = Math.max(50, Math.round(entry.plot.bbox.width / devicePixelRatio / 2));
    const { data, extents } = ring.window(from, entry.columns, buckets, t0, t1, entry.buffers);
    for (const e of extents) if (e[0] > e[1]) e[0] = e[1] = 0;
    entry.ranges = entry.zeroAligned ? zeroAlignedRanges(extents) : extents.map(([lo, hi]) => spanRange(lo, hi));
    entry.range = [t0, t1];
    // Drawn now rather than in a later task, so that the time below counts it.
    entry.plot.batch(() => entry.plot.setData(data, true));
  }
  const s = ui.stats;
  s.draws++;
  s.drawMs += performance.now() - started;
  // How far the plot's right edge is behind the board's now.
  if (Number.isFinite(s.offset)) {
    s.lags.push(performance.now() / 1000 - s.offset - t1);
    if (s.lags.length > 600) s.lags.splice(0, s.lags.length - 600);
  }
}

// The rates, each named for what it counts: the board's periodic replies on
// the line (one frame per sample), and the page's redraws of the plots.
function showRates() {
  const s = ui.stats;
  const now = performance.now();
  if (showRates.last) {
    const dt = (now - showRates.last.at) / 1000;
    s.fps = (s.draws - showRates.last.draws) / dt;
    s.rate = (s.samples - showRates.last.samples) / dt;
    const problem = ui.status && ui.status.problem;
    $('rates').textContent = problem ||
      `${s.rate.toFixed(0)} samples/s from the board (reply frames on the line), plots redrawn ${s.fps.toFixed(0)}/s` +
      (s.lost ? `, ${s.lost} samples lost` : '');
  }
  showRates.last = { at: now, draws: s.draws, samples: s.samples };
}

function makeValueTable() {
  const box = $('values');
  for (const f of ui.info.controls) {
    box.append(element('div', {},
      element('div', { class: 'name', textContent: `${f.en} ${f.ja}` }),
      element('div', { class: 'value', id: 'value-' + f.name, textContent: '–' })));
  }
}

// A control value of the last sample, as the board's library writes it.
function showValue(f, batch) {
  const cell = $('value-' + f.name);
  if (cell) cell.textContent = (batch.text && batch.text[f.index]) || '–';
}

// ------------------------------------------------------------- stream

// The stream of status and samples: server-sent events over fetch, which
// carries the token in its header; read again a second after it ends.
async function openStream() {
  const parse = (chunk) => {
    let event = 'message', data = '';
    for (const line of chunk.split('\n')) {
      if (line.startsWith('event: ')) event = line.slice(7);
      else if (line.startsWith('data: ')) data += line.slice(6);
    }
    if (!data) return;
    if (event === 'samples') ingest(JSON.parse(data));
    else if (event === 'status') showStatus(JSON.parse(data));
  };
  for (;;) {
    try {
      const res = await fetch('/api/stream', { cache: 'no-store', headers: auth });
      if (!res.ok) throw new Error(`the server answered ${res.status}`);
      ui.streaming = true;
      showLink();
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
      let pending = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        pending += value;
        let cut;
        while ((cut = pending.indexOf('\n\n')) >= 0) {
          parse(pending.slice(0, cut));
          pending = pending.slice(cut + 2);
        }
      }
    } catch (err) {
      // Shown as the stream being off; tried again below.
    }
    ui.streaming = false;
    showLink();
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// The stream's badge: on, off while the board is lost, or lost itself.
function showLink() {
  const lost = ui.status && ui.status.lost;
  if (lost) setBadge('link', 'stream off', 'bad');
  else if (ui.streaming) setBadge('link', 'stream on', 'ok');
  else setBadge('link', 'stream lost, retrying', 'bad');
}

function setBadge(id, text, kind) {
  const b = $(id);
  b.textContent = text;
  b.className = 'badge ' + (kind || '');
}

function showStatus(st) {
  ui.status = st;
  document.body.classList.toggle('lost', Boolean(st.lost));
  if (st.lost) ui.wasLost = true;
  $('lost').textContent = st.lost ? `board lost: ${st.lost}` : '';
  showLink();
  beating(st.driven || st.stepping);
  if (st.lost) {
    setBadge('mode', 'mode unknown', 'bad');
    setBadge('motor', 'motor unknown', 'bad');
    if (ui.eventSeq !== null && st.event_seq !== ui.eventSeq && st.event) say(st.event, 'error');
    ui.eventSeq = st.event_seq;
    return;
  }
  if (st.mode) {
    setBadge('mode', `${st.mode.name} ${st.mode.ja}`, st.mode.name === 'Control' ? 'warn' : '');
    for (const b of document.querySelectorAll('#modes button')) b.classList.toggle('on', Number(b.dataset.code) === st.mode.code);
  }
  setBadge('motor', st.driven ? `driven ${st.output_text}` + (st.stepping ? ', step' : '') : 'stopped',
    st.driven ? 'warn' : 'ok');
  if (ui.eventSeq !== null && st.event_seq !== ui.eventSeq && st.event) say(st.event, 'error');
  ui.eventSeq = st.event_seq;
  if (!st.driven) showDrive(0);
  // Back after a loss: what the page shows of the board is read again.
  if (ui.wasLost) {
    ui.wasLost = false;
    refreshBoard();
  }
  if (st.problem) $('rates').textContent = st.problem;
}

// Heartbeats come from a worker, whose timers a hidden tab does not slow
// down, while the motor runs (the dead-man stops it a second after the last);
// a standing motor needs none, and the server sleeps meanwhile.
function startHeartbeat() {
  const worker = new Worker('/heartbeat.js');
  worker.addEventListener('message', (e) => {
    if (!e.data.ok) say(`heartbeat failed: ${e.data.error}`, 'error');
  });
  worker.postMessage({ token });
  ui.heartbeat = worker;
}

function beating(on) {
  on = Boolean(on);
  if (!ui.heartbeat || ui.beating === on) return;
  ui.beating = on;
  ui.heartbeat.postMessage({ beat: on });
}

// ------------------------------------------------------- drive, stop

const driving = { busy: false, pending: null };

// The drive range of the board's ControlMethod, from the client library's table.
function driveRange() {
  const d = ui.info.drive;
  const method = ui.values.ControlMethod;
  return (d.ranges || []).find((r) => r.method === method) || d;
}

async function sendDrive(value) {
  driving.pending = value;
  if (value !== 0) beating(true);  // from before the drive reaches the board
  if (driving.busy) return;
  driving.busy = true;
  try {
    while (driving.pending !== null) {
      const v = driving.pending;
      driving.pending = null;
      const r = await api('/api/drive', { value: v });
      $('drive-applied').textContent = r.reply ? `applied ${r.applied_text}` : `${r.applied_text} sent (the board does not answer motor commands)`;
    }
  } catch (err) {
    driving.pending = null;
    report(err);
  } finally {
    driving.busy = false;
  }
}

// The drive box marked as the parameter table marks its fields: an integer
// in the range of the board's ControlMethod, else invalid with the reason.
function validateDrive() {
  const r = driveRange();
  const input = $('drive-value');
  const v = Number(input.value);
  let error = '';
  if (input.value.trim() === '' || !Number.isInteger(v)) error = 'output: an integer, please';
  else if (v < r.min || v > r.max) error = `output: ${v} is outside ${r.min} to ${r.max}` + (r.raw_unit ? ` (${r.raw_unit})` : '');
  input.classList.toggle('invalid', Boolean(error));
  input.title = error || `${r.min} to ${r.max}`;
  return error ? { error } : { value: v };
}

// The slider and the number show `value` without sending it.
function showDrive(value) {
  $('drive').value = value;
  $('drive-value').value = value;
  validateDrive();
}

// The drive's controls follow the range of the board's ControlMethod.
function setupDriveRange() {
  const r = driveRange();
  for (const id of ['drive', 'drive-value', 'step-output']) {
    $(id).min = r.min;
    $(id).max = r.max;
  }
  // In the raw unit; the server says what a value applied reads.
  $('drive-unit').textContent = r.raw_unit;
  $('step-unit').textContent = r.raw_unit;
  validateDrive();
}

async function stop(brake) {
  driving.pending = null;
  showDrive(0);
  try {
    await api('/api/stop', { brake });
  } catch (err) {
    report(err);
  }
}

// A question before an action that cannot be taken back; resolves to the answer.
function confirmFirst(text, yes) {
  const dialog = $('confirm');
  $('confirm-text').textContent = text;
  $('confirm-yes').textContent = yes;
  return new Promise((resolve) => {
    const done = (answer) => {
      $('confirm-yes').onclick = $('confirm-no').onclick = dialog.oncancel = null;
      dialog.close();
      resolve(answer);
    };
    $('confirm-yes').onclick = () => done(true);
    $('confirm-no').onclick = () => done(false);
    dialog.oncancel = () => done(false);
    dialog.showModal();
  });
}

function setupDrive() {
  setupDriveRange();
  let last = 0;
  $('drive').addEventListener('input', () => {
    $('drive-value').value = $('drive').value;
    validateDrive();
    // While dragging, at most ten requests a second.
    const now = performance.now();
    if (now - last > 100) {
      last = now;
      sendDrive(Number($('drive').value));
    }
  });
  $('drive').addEventListener('change', () => sendDrive(Number($('drive').value)));
  $('drive-value').addEventListener('input', validateDrive);
  $('drive-value').addEventListener('change', () => {
    const r = validateDrive();
    if (r.error) {
      say(r.error, 'error');
      return;
    }
    $('drive').value = r.value;
    sendDrive(r.value);
  });
  $('drive-zero').addEventListener('click', () => {
    showDrive(0);
    sendDrive(0);
  });
  $('stop').addEventListener('click', () => stop(false));
  $('brake').addEventListener('click', () => stop(true));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('confirm').open) stop(false);
  });
  // Closing the page stops the motor at once; the dead-man would a second later.
  window.addEventListener('pagehide', () => {
    fetch('/api/stop', { method: 'POST', keepalive: true, headers: auth });
  });

  const modes = $('modes');
  for (const m of ui.info.modes) {
    modes.append(element('button', {
      textContent: codeLabel(m), title: m.en, dataset: { code: m.code },
      onclick: async () => {
        if (m.name === 'Reset' &&
            !(await confirmFirst(`${codeLabel(m)}: ${m.en}. The motor stops and the board starts again.`, 'Reset the board'))) {
          return;
        }
        try {
          await api('/api/mode', { mode: m.name });
          await readConfig();
        } catch (err) {
          report(err);
        }
      },
    }));
  }
}

// --------------------------------------------------------- parameters

// An input for a parameter's raw value: a choice of codes, or a number in range.
function parameterInput(p, id) {
  if (p.codes.length) {
    const select = element('select', { id });
    for (const c of p.codes) select.append(element('option', { value: c.code, textContent: `${c.name} ${c.ja}`, title: c.en }));
    return select;
  }
  return element('input', { id, type: 'number', step: 1, min: p.min, max: p.max, title: `${p.min} to ${p.max}` });
}

// The value of a parameter input, or an error text.
function readInput(p, input) {
  const v = Number(input.value);
  if (input.value.trim() === '' || !Number.isInteger(v)) return { error: `${p.name}: an integer, please` };
  if (v < p.min || v > p.max) return { error: `${p.name}: ${v} is outside ${p.min} to ${p.max} (${p.width}-byte field)` };
  return { value: v };
}

function validate(p, input, button) {
  const r = readInput(p, input);
  input.classList.toggle('invalid', Boolean(r.error));
  input.title = r.error || `${p.min} to ${p.max}`;
  if (button) button.disabled = Boolean(r.error);
  return r;
}

function makeConfigTable() {
  const body = $('config').querySelector('tbody');
  for (const p of ui.info.parameters) {
    const input = parameterInput(p, 'param-' + p.name);
    const button = element('button', { textContent: 'Set' });
    input.addEventListener('input', () => validate(p, input, button));
    button.addEventListener('click', () => setParameter(p, input));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') setParameter(p, input);
    });
    body.append(element('tr', { dataset: { name: p.name } },
      element('td', { textContent: '0x' + p.index.toString(16).padStart(2, '0').toUpperCase() }),
      element('td', {}, element('span', { class: 'constant', textContent: p.name }),
        element('span', { class: 'en', textContent: p.en })),
      element('td', { textContent: p.ja, lang: 'ja' }),
      element('td', {}, input),
      element('td', { textContent: unitLabel(p.raw_unit, p.unit) }),
      element('td', { id: 'shown-' + p.name }),
      element('td', {}, button)));
  }
}

function showParameter(row) {
  ui.values[row.name] = row.value;
  for (const id of ['param-', 'tune-']) {
    const input = $(id + row.name);
    if (input) {
      input.value = row.value;
      validate(ui.parameters[row.name], input, null);
    }
  }
  const shown = $('shown-' + row.name);
  if (shown) shown.textContent = row.display;
  if (row.name === 'ControlMethod') setupDriveRange();
}

async function setParameter(p, input) {
  const r = validate(p, input, null);
  if (r.error) {
    say(r.error, 'error');
    return false;
  }
  try {
    const answer = await api('/api/config', { name: p.name, value: r.value });
    showParameter(answer.parameter);
    say(`${p.name} = ${answer.parameter.display}`);
    return true;
  } catch (err) {
    report(err);
    return false;
  }
}

async function readConfig() {
  try {
    const config = await api('/api/config');
    for (const row of config.parameters) showParameter(row);
  } catch (err) {
    report(err);
  }
}

function setupConfigButtons() {
  $('reload').addEventListener('click', readConfig);
  for (const [id, path, done] of [
    ['save', '/api/config/save', 'user settings saved'],
    ['load', '/api/config/load', 'user settings loaded'],
    ['defaults', '/api/config/defaults', 'initial settings loaded'],
  ]) {
    $(id).addEventListener('click', async () => {
      try {
        await api(path, null);
        say(done);
        await readConfig();
      } catch (err) {
        report(err);
      }
    });
  }
}

// ---------------------------------------------------------------- step

const tuned = ['ControlMethod', 'ControlPeriod', 'ProportionalGain', 'IntegralGain', 'DerivativeGain',
  'PositiveMax', 'NegativeMax'];
const shownInStep = ['Relative', 'Absolute', 'Output', 'Current'];
// Shown from where the run began rather than as the board counts it.
const fromStart = ['Absolute'];
const step = { runs: [], plot: null, busy: false };
ui.steps = step;

function setupStep() {
  const box = $('tuning');
  for (const name of tuned) {
    const p = ui.parameters[name];
    if (!p) continue;
    const input = parameterInput(p, 'tune-' + name);
    input.addEventListener('input', () => validate(p, input, null));
    box.append(element('label', { class: 'tune', title: `${p.ja} / ${p.en}` },
      element('span', { textContent: p.name }), input, element('span', { class: 'hint', textContent: unitLabel(p.raw_unit, '') })));
  }
  for (const name of shownInStep) {
    const f = ui.controls[name];
    if (f) $('step-show').append(element('option', { value: name, textContent: label(f) }));
  }
  $('step-duration').max = ui.info.server.step_max_s;
  $('step-before').max = ui.info.server.step_before_max_s;
  $('apply-gains').addEventListener('click', applyGains);
  $('capture').addEventListener('click', capture);
  $('export').addEventListener('click', exportCsv);
  $('clear-runs').addEventListener('click', () => {
    step.runs = [];
    drawRuns();
  });
  $('step-show').addEventListener('change', drawRuns);
  drawRuns();
}

async function applyGains() {
  let changed = 0;
  for (const name of tuned) {
    const p = ui.parameters[name];
    const input = $('tune-' + name);
    if (!p || !input) continue;
    const r = readInput(p, input);
    if (r.error) {
      say(r.error, 'error');
      return;
    }
    if (r.value === ui.values[name]) continue;
    if (!(await setParameter(p, input))) return;
    changed++;
  }
  say(changed ? `${changed} setting(s) applied` : 'nothing to apply: the settings are those of the board');
}

// The step's own time in a run: the first sample whose Output leaves the
// level it held before the step (the board applied the step there), on the
// samples' own clock. The request's time, which the server's `t` counts from,
// comes a period or more earlier, by as much as the board's line delays it.
function stepTime(run) {
  const out = ui.controls.Output;
  if (!out || !run.t.length) return 0;
  const values = run.values[out.index];
  let k = 0;
  while (k < run.t.length && run.t[k] < 0) k++;
  const before = values[Math.max(0, k - 1)];
  for (let i = Math.max(0, k - 1); i < values.length; i++) if (values[i] !== before) return run.t[i];
  return 0;
}

// A run as it is shown and exported: time from the step's own time, the
// position from where the run began.
function alignRun(run) {
  run.stepAt = stepTime(run);
  run.t = run.t.map((t) => Number((t - run.stepAt).toFixed(6)));
  for (const name of fromStart) {
    const f = ui.controls[name];
    if (!f) continue;
    const v = run.values[f.index];
    const start = v.length ? v[0] : 0;
    run.values[f.index] = v.map((x) => x - start);
  }
  return run;
}

async function capture() {
  if (step.busy) return;
  const d = driveRange();
  const output = Number($('step-output').value);
  const duration = Number($('step-duration').value);
  const before = Number($('step-before').value);
  const max = ui.info.server.step_max_s;
  if (!Number.isInteger(output) || output < d.min || output > d.max) return say(`step output: an integer from ${d.min} to ${d.max}`, 'error');
  if (!(duration > 0 && duration <= max)) return say(`step duration: above 0 and at most ${max} s`, 'error');
  if (!(before >= 0 && before <= ui.info.server.step_before_max_s)) return say(`recording before the step: 0 to ${ui.info.server.step_before_max_s} s`, 'error');
  step.busy = true;
  $('capture').disabled = true;
  $('step-state').textContent = `capturing ${duration} s… STOP ends it`;
  beating(true);
  try {
    const run = alignRun(await api('/api/step', { output, duration, before }));
    run.number = (step.runs.length ? step.runs[step.runs.length - 1].number : 0) + 1;
    step.runs.push(run);
    while (step.runs.length > 5) step.runs.shift();
    $('step-state').textContent = run.stopped ? `ended early: ${run.reason}` : `run ${run.number}: ${run.t.length} samples`;
    drawRuns();
  } catch (err) {
    $('step-state').textContent = '';
    report(err);
  } finally {
    step.busy = false;
    $('capture').disabled = false;
  }
}

function runLabel(run) {
  const p = run.parameters;
  const method = ui.parameters.ControlMethod ? codeName(ui.parameters.ControlMethod.codes, p.ControlMethod) : '';
  return `#${run.number} ${method} P ${p.ProportionalGain} I ${p.IntegralGain} D ${p.DerivativeGain}, step ${run.output}` +
    (run.stopped ? ' (ended early)' : '');
}

// The runs overlaid on one time axis, the step of each at 0.
function drawRuns() {
  const name = $('step-show').value;
  const f = ui.controls[name];
  if (!f) return;
  if (step.plot) step.plot.destroy();
  const box = $('plot-step');
  const facts = step.runs.map(() => f);
  const tables = step.runs.map((run) => [run.t, run.values[f.index]]);
  const data = tables.length ? uPlot.join(tables) : [[], []];
  const all = step.runs.flatMap((run) => run.values[f.index]);
  const yRange = spanRange(...extent(all), 1);
  const axisFont = '12px system-ui, sans-serif';
  const opts = {
    width: Math.max(200, box.clientWidth), height: Math.max(150, box.clientHeight),
    scales: { x: { time: false }, y: { range: () => yRange } },
    axes: [
      { label: 't from the step [s]', font: axisFont, labelFont: axisFont, labelSize: 18, size: 34 },
      { scale: 'y', label: axisLabel(f), font: axisFont, labelFont: axisFont, labelSize: 18, size: 64 },
    ],
    series: [{}, ...(facts.length ? step.runs.map((run, i) => ({
      label: runLabel(run), scale: 'y', stroke: palette[i % palette.length], width: 1.5, spanGaps: true,
      points: { show: false },
    })) : [{ label: label(f), scale: 'y', stroke: palette[0] }])],
    // The runs' list below the plot is its legend.
    legend: { show: false },
  };
  step.plot = new uPlot(opts, data, box);
  if (!step.resize) {
    step.resize = new ResizeObserver(() => step.plot.setSize({ width: Math.max(200, box.clientWidth), height: Math.max(150, box.clientHeight) }));
    step.resize.observe(box);
  }
  showRuns();
}

// A run's metrics as the board's library measured them, for the list and
// the CSV: [name, unit, value] with a value that the run does not show as ''.
function runMetrics(run) {
  const m = run.metrics || {};
  const unit = m.unit || '';
  const fixed = (v, digits, factor = 1) => (v === null || v === undefined ? '' : Number((v * factor).toFixed(digits)));
  return [
    ['rise time', 'ms', fixed(m.rise_time, 1, 1000)],
    ['overshoot', '%', fixed(m.overshoot, 1, 100)],
    ['settling time', 'ms', fixed(m.settling_time, 1, 1000)],
    ['steady-state error', unit, fixed(m.steady_state_error, 1)],
  ];
}

// The runs' list: colour, tuning, the step's metrics and where the step was found in each.
function showRuns() {
  const body = $('runs').querySelector('tbody');
  body.replaceChildren(...step.runs.map((run, i) => element('tr', { 'data-run': run.number },
    element('td', {}, element('span', { class: 'swatch', style: `background:${palette[i % palette.length]}` })),
    element('td', { textContent: runLabel(run) }),
    element('td', {
      class: 'metrics',
      textContent: run.metrics
        ? `${run.metrics.quantity}: ` + runMetrics(run).map(([n, u, v]) => `${n} ${v === '' ? '–' : v + (u ? ' ' + u : '')}`).join(', ')
        : 'no metrics (ended early)',
    }),
    element('td', { textContent: `${run.t.length} samples, step seen ${(run.stepAt * 1000).toFixed(0)} ms after the request` }))));
}

function csvField(text) {
  text = String(text);
  return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

// Every run, one row per sample; a coded value has its constant name beside its number.
function exportCsv() {
  if (!step.runs.length) return say('no runs to export: capture one first', 'error');
  const controls = ui.info.controls;
  const coded = (p) => p && p.codes.length > 0;
  const head = ['run', 'output'];
  for (const n of tuned) head.push(n, ...(coded(ui.parameters[n]) ? [n + ' name'] : []));
  // The metrics of each run, in the unit of what it measured (the steady-state error's).
  head.push('measured', 'measured unit');
  for (const [n, u] of runMetrics({})) head.push(u ? `${n} [${u}]` : n);
  head.push('t [s]');
  for (const c of controls) {
    head.push(c.name + (c.unit ? ` [${c.unit}]` : '') + (fromStart.includes(c.name) ? ' from the start' : ''));
    if (c.name === 'State') head.push('State name');
  }
  const lines = [head.map(csvField).join(',')];
  for (const run of step.runs) {
    const fixed = [run.number, run.output];
    for (const n of tuned) {
      const v = run.parameters[n] ?? '';
      fixed.push(v);
      if (coded(ui.parameters[n])) fixed.push(codeName(ui.parameters[n].codes, v));
    }
    fixed.push(run.metrics ? run.metrics.quantity : '', run.metrics ? run.metrics.unit : '');
    for (const [, , v] of runMetrics(run)) fixed.push(v);
    run.t.forEach((t, k) => {
      const row = [...fixed, t];
      for (const c of controls) {
        const v = run.values[c.index][k];
        row.push(v);
        if (c.name === 'State') row.push(codeName(ui.info.states, v));
      }
      lines.push(row.map(csvField).join(','));
    });
  }
  const blob = new Blob([lines.join('\n') + '\n'], { type: 'text/csv' });
  const a = element('a', { href: URL.createObjectURL(blob), download: 'step-response.csv' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---------------------------------------------------------------- start

function showBoard(b) {
  $('board').textContent = `${b.type_name} · serial ${b.serial_number} · hardware ${b.hardware_version} · ` +
    `firmware ${b.firmware_version} · ${b.port} · error ${b.error.name} ${b.error.ja}`;
  $('board').title = b.error.en;
}

async function refreshBoard() {
  try {
    showBoard((await api('/api/info')).board);
    await readConfig();
  } catch (err) {
    report(err);
  }
}

// The board did not answer when the page opened: the page says why instead
// of its sections, and tries again every few seconds and on the button.
const kRetryS = 5;

function showProblem(err) {
  $('board').textContent = 'no board information';
  setBadge('mode', 'mode unknown', 'bad');
  setBadge('motor', 'motor unknown', 'bad');
  $('problem-text').textContent = err.message || String(err);
  $('problem-section').hidden = false;
  let left = kRetryS;
  clearInterval(ui.retryTimer);
  $('retry-state').textContent = `next try in ${left} s`;
  ui.retryTimer = setInterval(() => {
    left--;
    $('retry-state').textContent = `next try in ${left} s`;
    if (left <= 0) start();
  }, 1000);
}

async function start() {
  clearInterval(ui.retryTimer);
  if (ui.info) return;
  $('retry').disabled = true;
  $('retry-state').textContent = 'asking the board…';
  let info;
  try {
    info = await api('/api/info');
  } catch (err) {
    $('retry').disabled = false;
    if (err.status === 401) report(err);
    showProblem(err);
    return;
  }
  ui.info = info;
  $('problem-section').hidden = true;
  for (const s of document.querySelectorAll('.needs-board')) s.hidden = false;
  for (const c of ui.info.controls) ui.controls[c.name] = c;
  for (const p of ui.info.parameters) ui.parameters[p.name] = p;
  showBoard(ui.info.board);
  setupDrive();
  makeValueTable();
  makeLivePlots();
  makeConfigTable();
  setupConfigButtons();
  setupStep();
  $('window').addEventListener('change', () => {
    live.windowS = Number($('window').value);
    live.dirty = true;
    scheduleDraw();
  });
  startHeartbeat();
  openStream();
  $('pause').addEventListener('change', scheduleDraw);
  setInterval(showRates, 1000);
  setInterval(showValues, 250);
  await readConfig();
  document.body.dataset.ready = 'yes';
}

$('retry').addEventListener('click', start);
start();
