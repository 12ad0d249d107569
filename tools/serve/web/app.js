// The dashboard page. Every name, text, width, range and unit comes from the
// server (/api/info), and every value shown as text too (the board's
// library formats them: the stream's `text`, a setting's `display`, the
// output's `output_text`); this file only knows which control values go in
// which plot and which parameters the step view tunes, by their constant names.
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
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e[k] = v;
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c);
  return e;
}

// ------------------------------------------------------------ messages

function say(text, kind = 'note') {
  const line = element('div', { class: 'message ' + kind, textContent: text });
  const box = $('messages');
  box.prepend(line);
  while (box.childElementCount > 6) box.lastElementChild.remove();
  setTimeout(() => line.remove(), kind === 'error' ? 30000 : 12000);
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

function codeLabel(c) {
  return `${c.name} ${c.ja}`;
}

// What a parameter's raw value counts and what it is shown in: "Hz → kHz", "ms".
function unitLabel(rawUnit, unit) {
  if (!rawUnit) return unit || '';
  return unit && unit !== rawUnit ? `${rawUnit} → ${unit}` : rawUnit;
}

// ------------------------------------------------------------ samples

// The samples of the last minute, one ring per control value plus time.
class Ring {
  constructor(capacity, columns) {
    this.capacity = capacity;
    this.t = new Float64Array(capacity);
    this.v = Array.from({ length: columns }, () => new Float64Array(capacity));
    this.count = 0; // samples ever written
  }
  push(t, values) {
    for (let i = 0; i < t.length; i++) {
      const at = this.count % this.capacity;
      this.t[at] = t[i];
      for (let c = 0; c < this.v.length; c++) this.v[c][at] = values[c][i] ?? NaN;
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
  // Points {x, y} of column c from `from` to the end, at most two per pixel column.
  points(c, from, width, t0, t1) {
    const out = [];
    const n = this.count - from;
    if (n <= 0) return out;
    const col = this.v[c];
    if (n <= 2 * width) {
      for (let k = from; k < this.count; k++) {
        const at = k % this.capacity;
        out.push({ x: this.t[at], y: col[at] });
      }
      return out;
    }
    const span = (t1 - t0) / width;
    let bucket = -1, lo = null, hi = null;
    const flush = () => {
      if (lo === null) return;
      if (lo.x <= hi.x) out.push(lo, hi);
      else out.push(hi, lo);
    };
    for (let k = from; k < this.count; k++) {
      const at = k % this.capacity;
      const x = this.t[at], y = col[at];
      const b = Math.floor((x - t0) / span);
      if (b !== bucket) {
        flush();
        bucket = b;
        lo = hi = { x, y };
      } else if (y < lo.y) {
        lo = { x, y };
      } else if (y > hi.y) {
        hi = { x, y };
      }
    }
    flush();
    return out;
  }
}

const live = { ring: null, charts: [], dirty: false, windowS: 5 };
ui.live = live;

const palette = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b', '#e377c2', '#17becf'];

function chartOptions(extra = {}) {
  return {
    animation: false,
    parsing: false,
    normalized: true,
    spanGaps: true,
    responsive: true,
    maintainAspectRatio: false,
    events: [],
    elements: { point: { radius: 0 }, line: { borderWidth: 1.5 } },
    plugins: { legend: { labels: { boxWidth: 12 } }, tooltip: { enabled: false } },
    scales: {
      x: { type: 'linear', title: { display: true, text: 't [s]' }, ticks: { maxRotation: 0, includeBounds: false } },
    },
    ...extra,
  };
}

// The live plots: output with current, speed, position.
function makeLivePlots() {
  const groups = [
    ['plot-output', ['Output', 'Current']],
    ['plot-speed', ['Relative']],
    ['plot-position', ['Absolute']],
  ];
  live.ring = new Ring(1 << 16, ui.info.controls.length);
  for (const [canvas, names] of groups) {
    const facts = names.map((n) => ui.controls[n]).filter(Boolean);
    const scales = { x: chartOptions().scales.x };
    const datasets = facts.map((f, i) => {
      const axis = i === 0 ? 'y' : 'y' + i;
      scales[axis] = {
        type: 'linear',
        position: i === 0 ? 'left' : 'right',
        title: { display: true, text: label(f) },
        grid: { drawOnChartArea: i === 0 },
      };
      return { label: label(f), data: [], yAxisID: axis, borderColor: palette[i], backgroundColor: palette[i] };
    });
    const chart = new Chart($(canvas), { type: 'line', data: { datasets }, options: chartOptions({ scales }) });
    live.charts.push({ chart, columns: facts.map((f) => f.index) });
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
  for (const f of ui.info.controls) showValue(f, (batch.text || [])[f.index]);
  live.dirty = true;
}

function draw() {
  requestAnimationFrame(draw);
  if (!live.dirty || $('pause').checked || !live.ring || live.ring.count === 0) return;
  live.dirty = false;
  const started = performance.now();
  const ring = live.ring;
  const t1 = ring.t[(ring.count - 1) % ring.capacity];
  const t0 = t1 - live.windowS;
  const from = ring.find(t0);
  for (const { chart, columns } of live.charts) {
    const width = Math.max(100, chart.chartArea ? Math.round(chart.chartArea.width) : 600);
    columns.forEach((c, i) => {
      chart.data.datasets[i].data = ring.points(c, from, width, t0, t1);
    });
    chart.options.scales.x.min = t0;
    chart.options.scales.x.max = t1;
    chart.update('none');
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

function showRates() {
  const s = ui.stats;
  const now = performance.now();
  if (showRates.last) {
    const dt = (now - showRates.last.at) / 1000;
    const fps = (s.draws - showRates.last.draws) / dt;
    const rate = (s.samples - showRates.last.samples) / dt;
    s.fps = fps;
    s.rate = rate;
    const problem = ui.status && ui.status.problem;
    $('rates').textContent = problem || `${rate.toFixed(0)} samples/s, ${fps.toFixed(0)} frames/s` +
      (s.lost ? `, ${s.lost} lost` : '');
  }
  showRates.last = { at: now, draws: s.draws, samples: s.samples };
}

function makeValueTable() {
  const table = $('values');
  const head = element('tr');
  const body = element('tr');
  for (const f of ui.info.controls) {
    head.append(element('th', { textContent: `${f.en} ${f.ja}` }));
    body.append(element('td', { id: 'value-' + f.name, textContent: '–' }));
  }
  table.append(head, body);
}

// A control value as the server's text of it.
function showValue(f, text) {
  const cell = $('value-' + f.name);
  if (cell) cell.textContent = text || '–';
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

// Heartbeats come from a worker, whose timers a hidden tab does not slow down.
function startHeartbeat() {
  const worker = new Worker('/heartbeat.js');
  worker.addEventListener('message', (e) => {
    if (!e.data.ok) say(`heartbeat failed: ${e.data.error}`, 'error');
  });
  worker.postMessage({ token });
  ui.heartbeat = worker;
}

// ------------------------------------------------------- drive, stop

const driving = { busy: false, pending: null };

async function sendDrive(value) {
  driving.pending = value;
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

// The slider and the number show `value` without sending it.
function showDrive(value) {
  $('drive').value = value;
  $('drive-value').value = value;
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

function setupDrive() {
  const d = ui.info.drive;
  for (const id of ['drive', 'drive-value', 'step-output']) {
    $(id).min = d.min;
    $(id).max = d.max;
  }
  // In the raw unit; the server says what a value applied reads.
  $('drive-unit').textContent = d.raw_unit;
  $('step-unit').textContent = d.raw_unit;
  let last = 0;
  $('drive').addEventListener('input', () => {
    $('drive-value').value = $('drive').value;
    // While dragging, at most ten requests a second.
    const now = performance.now();
    if (now - last > 100) {
      last = now;
      sendDrive(Number($('drive').value));
    }
  });
  $('drive').addEventListener('change', () => sendDrive(Number($('drive').value)));
  $('drive-value').addEventListener('change', () => {
    const v = Number($('drive-value').value);
    if (!Number.isInteger(v) || v < d.min || v > d.max) {
      say(`output must be an integer from ${d.min} to ${d.max}`, 'error');
      return;
    }
    $('drive').value = v;
    sendDrive(v);
  });
  $('drive-zero').addEventListener('click', () => {
    showDrive(0);
    sendDrive(0);
  });
  $('stop').addEventListener('click', () => stop(false));
  $('brake').addEventListener('click', () => stop(true));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') stop(false);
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
      element('td', { textContent: p.name }),
      element('td', { textContent: p.ja }),
      element('td', { textContent: p.en }),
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
const step = { runs: [], chart: null, busy: false };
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
  step.chart = new Chart($('plot-step'), {
    type: 'line',
    data: { datasets: [] },
    options: chartOptions({
      events: ['mousemove', 'mouseout'],
      plugins: {
        legend: { labels: { boxWidth: 12 } },
        tooltip: { enabled: true, mode: 'nearest', intersect: false },
        decimation: { enabled: true, algorithm: 'min-max' },
      },
    }),
  });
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

async function capture() {
  if (step.busy) return;
  const d = ui.info.drive;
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
  try {
    const run = await api('/api/step', { output, duration, before });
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
  const method = ui.parameters.ControlMethod && ui.parameters.ControlMethod.codes.find((c) => c.code === p.ControlMethod);
  return `#${run.number} ${method ? method.name : ''} P ${p.ProportionalGain} I ${p.IntegralGain} D ${p.DerivativeGain}, step ${run.output}` +
    (run.stopped ? ' (ended early)' : '');
}

function drawRuns() {
  const name = $('step-show').value;
  const f = ui.controls[name];
  if (!f || !step.chart) return;
  step.chart.data.datasets = step.runs.map((run, i) => ({
    label: runLabel(run),
    data: run.t.map((t, k) => ({ x: t, y: run.values[f.index][k] })),
    borderColor: palette[i % palette.length],
    backgroundColor: palette[i % palette.length],
  }));
  step.chart.options.scales.y = { title: { display: true, text: label(f) } };
  step.chart.update('none');
}

function csvField(text) {
  return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

function exportCsv() {
  if (!step.runs.length) return say('no runs to export: capture one first', 'error');
  const controls = ui.info.controls;
  const head = ['run', 'output', ...tuned, 't [s]', ...controls.map((c) => c.name + (c.unit ? ` [${c.unit}]` : ''))];
  const lines = [head.map(csvField).join(',')];
  for (const run of step.runs) {
    const fixed = [run.number, run.output, ...tuned.map((n) => run.parameters[n] ?? '')];
    run.t.forEach((t, k) => lines.push([...fixed, t, ...controls.map((c) => run.values[c.index][k])].join(',')));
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

async function start() {
  try {
    ui.info = await api('/api/info');
  } catch (err) {
    $('board').textContent = 'no board information';
    report(err);
    return;
  }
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
  });
  startHeartbeat();
  openStream();
  requestAnimationFrame(draw);
  setInterval(showRates, 1000);
  await readConfig();
  document.body.dataset.ready = 'yes';
}

start();
