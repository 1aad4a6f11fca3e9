// The kt5241 panel's page: shows the state the panel serves (/api/state) and
// sends what people set to the API (docs/panel.md).  Every tab polls the
// same state, so a change made in one appears in all.
'use strict';

(() => {
  const POLL_MS = 500;
  const WINDOW_MS = 5 * 60 * 1000;
  const token = new URLSearchParams(location.search).get('token');
  const authorization = token ? { Authorization: 'Bearer ' + token } : {};
  const $ = (id) => document.getElementById(id);

  const UNITS = {
    voltage: [['V', 0], ['mV', -3], ['uV', -6]],
    current: [['mA', -3], ['uA', -6], ['A', 0]],
  };

  let state = null;
  let samples = [];      // [sequence, time_ms, voltage_V, current_mA, questionable]
  let lastSample = 0;
  let shownRevision = -1;
  let serverMode = undefined;
  let pendingPost = false;
  const edited = new Set();  // fields people are editing: the state does not overwrite them
  // What this tab's own request got back when the panel refused it (4xx):
  // shown until an outcome newer than `after` comes for that field.
  const refusedHere = {};
  const FIELD_OF_MESSAGE = {
    'vc-message': 'voltage_config', 'cc-message': 'current_config', 'lock-message': 'lock',
    'local-message': 'local', 'errors-message': 'errors', 'console-message': 'console',
  };

  // ---- talking to the panel ------------------------------------------------

  async function api(path, body) {
    const options = body === undefined
      ? { headers: authorization, cache: 'no-store' }
      : {
          method: 'POST',
          headers: Object.assign({ 'Content-Type': 'application/json' }, authorization),
          body: JSON.stringify(body),
        };
    const response = await fetch(path, options);
    let data = null;
    try { data = await response.json(); } catch (e) { data = { error: 'no answer in JSON (HTTP ' + response.status + ')' }; }
    return { status: response.status, data };
  }

  function banner(text) {
    const element = $('banner');
    element.hidden = !text;
    element.textContent = text || '';
  }

  async function poll() {
    try {
      const { status, data } = await api('/api/state?history_after=' + lastSample);
      if (status === 401) banner('This panel needs its token: open the address it printed at start-up.');
      else if (status !== 200) banner(data.error || ('The panel answered HTTP ' + status));
      else {
        banner('');
        takeState(data);
      }
    } catch (e) {
      banner('The panel does not answer (stopped, or the network is down); trying again.');
    }
    setTimeout(poll, POLL_MS);
  }

  // Sends a request; `messageId` shows what came of it until the state catches up.
  async function send(path, body, messageId) {
    pendingPost = true;
    setBusy(true);
    try {
      const { status, data } = await api(path, body);
      if (status === 200) {
        delete refusedHere[messageId];
        showOutcome(messageId, data);
      } else {
        const outcome = state && state.outcomes[fieldOf(messageId)];
        refusedHere[messageId] = { text: data.error || ('HTTP ' + status), after: outcome ? outcome.time_ms : 0 };
        showText(messageId, refusedHere[messageId].text, false);
      }
      return status === 200 ? data : null;
    } catch (e) {
      showText(messageId, 'the panel does not answer', false);
      return null;
    } finally {
      pendingPost = false;
      setBusy(false);
    }
  }

  function setBusy(busy) {
    document.querySelectorAll('button').forEach((b) => { if (b.id !== 'local' || !b.dataset.serial) b.disabled = busy; });
  }

  // ---- formatting -------------------------------------------------------------

  function clock(ms) {
    return new Date(ms).toLocaleTimeString([], { hour12: false });
  }

  function inUnit(si, power) {
    return String(Number((si / Math.pow(10, power)).toPrecision(10)));
  }

  // 1.5 -> "1.5 V", 0.00025 -> "250 uV" (as the tool prints them).
  function quantity(si, unit) {
    if (si === null || si === undefined) return '\u2013';
    if (si === 0) return '0 ' + unit;
    const prefixes = [[-9, 'n'], [-6, 'u'], [-3, 'm'], [0, ''], [3, 'k']];
    let chosen = prefixes[0];
    for (const p of prefixes) if (Math.abs(si) >= Math.pow(10, p[0]) * 0.9999995) chosen = p;
    return Number((si / Math.pow(10, chosen[0])).toPrecision(7)) + ' ' + chosen[1] + unit;
  }

  function showText(id, text, ok) {
    const element = $(id);
    element.textContent = text || '';
    element.classList.toggle('ok', !!text && ok);
    element.classList.toggle('error', !!text && !ok);
  }

  function fieldOf(messageId) { return FIELD_OF_MESSAGE[messageId] || selectedMode(); }

  // The outcome the state holds for the field, unless this tab's own
  // request was refused since.
  function showFieldOutcome(id, outcome, show) {
    const own = refusedHere[id];
    if (own && (outcome ? outcome.time_ms : 0) === own.after) return showText(id, own.text, false);
    delete refusedHere[id];
    (show || showOutcome)(id, outcome);
  }

  function showDrained(id, outcome) {
    if (!outcome) return showText(id, '', true);
    if (!outcome.ok) return showOutcome(id, outcome);
    const count = outcome.errors.length;
    showText(id, (count ? count + (count === 1 ? ' entry' : ' entries') + ' read' : 'the queue was empty') +
      (outcome.message ? ', ' + outcome.message : '') + ' (' + clock(outcome.time_ms) + ')', true);
  }

  function showOutcome(id, outcome) {
    if (!outcome) return showText(id, '', true);
    const when = outcome.time_ms ? ' (' + clock(outcome.time_ms) + ')' : '';
    if (outcome.ok) showText(id, (outcome.requested ? outcome.requested + ': ' : '') + 'done' + when, true);
    else showText(id, (outcome.requested ? outcome.requested + ': ' : '') + outcome.message + when, false);
  }

  // ---- the state --------------------------------------------------------------

  function selectedMode() { return $('mode-current').checked ? 'current' : 'voltage'; }

  function fillOptions(select, names) {
    if (select.options.length === names.length) return;
    select.innerHTML = '';
    for (const name of names) select.add(new Option(name, name));
  }

  function mirror(id, value) {
    const element = $(id);
    if (edited.has(id) || document.activeElement === element) return;
    if (value !== undefined && value !== null) element.value = value;
  }

  function takeState(s) {
    if (s.history.last < lastSample) { samples = []; lastSample = 0; }  // a new panel
    for (const sample of s.history.samples) samples.push(sample);
    if (samples.length) lastSample = samples[samples.length - 1][0];
    const oldest = s.time_ms - s.history.kept_ms;
    while (samples.length && samples[0][1] < oldest) samples.shift();
    state = s;
    if (s.revision !== shownRevision) {
      shownRevision = s.revision;
      render(s);
    }
    drawChart();
  }

  function render(s) {
    document.body.dataset.revision = String(s.revision);
    $('identification').textContent = s.instrument.identification;
    $('connection').textContent = s.instrument.connection + (s.instrument.simulator ? ' \u2014 ' + s.instrument.simulator : '');
    const reading = $('reading-state');
    reading.className = 'reading ' + s.reading.state;
    reading.textContent = {
      running: 'reading the instrument',
      paused: 'not reading (local)',
      failing: 'no answer: ' + (s.reading.failure ? s.reading.failure.description : ''),
    }[s.reading.state];

    if (s.mode && s.mode !== serverMode) {
      $(s.mode === 'current' ? 'mode-current' : 'mode-voltage').checked = true;
    }
    serverMode = s.mode;
    fillOptions($('vc-range'), s.choices.voltage_ranges);
    fillOptions($('cc-range'), s.choices.current_ranges);
    renderMode(s);

    const vc = s.voltage_config;
    $('vc-readback').textContent = vc ? 'range ' + vc.range + ', current limit ' + vc.current_limit_text + ', sense ' + vc.sense : '\u2013';
    if (vc) { mirror('vc-range', vc.range); mirror('vc-limit', vc.current_limit_text); mirror('vc-sense', vc.sense); }
    const cc = s.current_config;
    $('cc-readback').textContent = cc ? 'range ' + cc.range + ', voltage limit ' + cc.voltage_limit_text : '\u2013';
    if (cc) { mirror('cc-range', cc.range); mirror('cc-limit', cc.voltage_limit_text); }
    if (!pendingPost) {
      for (const id of ['vc-message', 'cc-message', 'lock-message', 'local-message'])
        showFieldOutcome(id, s.outcomes[FIELD_OF_MESSAGE[id]]);
      showFieldOutcome('errors-message', s.outcomes.errors, showDrained);
      // The transcript shows what came of each message.
      showFieldOutcome('console-message', s.outcomes.console, (id) => showText(id, '', true));
    }

    const lamps = s.lamps;
    for (const [id, on] of [['lamp-voltage-limit', lamps.voltage_limit], ['lamp-current-limit', lamps.current_limit],
      ['lamp-execution-error', lamps.execution_error], ['lamp-device-error', lamps.device_error],
      ['lamp-command-error', lamps.command_error], ['lamp-query-error', lamps.query_error]]) {
      $(id).classList.toggle('on', on === true);
      $(id).classList.toggle('unknown', on === null);
      $(id).title = on === null ? 'not read yet' : on ? 'on' : 'off';
    }

    const list = $('errors-list');
    list.innerHTML = '';
    for (const entry of s.errors.slice().reverse()) {
      const item = document.createElement('li');
      const time = document.createElement('span');
      time.className = 'time';
      time.textContent = clock(entry.time_ms);
      item.append(time, entry.entry);
      list.append(item);
    }

    $('lock-state').textContent = s.keys_locked === null ? 'lock state not known (the driver cannot read it)'
      : s.keys_locked ? 'keys locked from this panel' : 'keys unlocked from this panel';
    const local = $('local');
    if (s.instrument.link !== 'gpib') {
      local.dataset.serial = '1';
      local.disabled = true;
      local.title = 'a GPIB command';
    }
    $('resume').hidden = s.reading.state !== 'paused';

    renderConsole(s.console);
  }

  function renderMode(s) {
    const mode = selectedMode();
    const voltage = mode === 'voltage';
    $('level-label').textContent = voltage ? 'Voltage' : 'Current';
    $('level-readback').textContent = voltage ? s.voltage_text : s.current_text;
    const unit = $('level-unit');
    if (unit.dataset.mode !== mode) {
      unit.dataset.mode = mode;
      unit.innerHTML = '';
      for (const [name, power] of UNITS[mode]) unit.add(new Option(name, String(power)));
      edited.delete('level-input');
    }
    const si = voltage ? s.voltage_V : (s.current_mA === null ? null : s.current_mA / 1000);
    if (si !== null) mirror('level-input', inUnit(si, Number(unit.value)));
    $('vc-form').hidden = !voltage;
    $('vc-readback').parentElement.hidden = !voltage;
    $('vc-message').hidden = !voltage;
    $('cc-form').hidden = voltage;
    $('cc-readline').hidden = voltage;
    $('cc-message').hidden = voltage;
    $('chart-series').textContent = voltage ? 'voltage' : 'current';
    $('mode-note').textContent = s.mode === null ? 'mode not known until a level is set'
      : s.mode === mode ? 'the source is a ' + s.mode + ' source' : 'setting a ' + mode + ' makes it a ' + mode + ' source';
    if (!pendingPost) showFieldOutcome('level-message', s.outcomes[mode]);
  }

  let consoleShown = '';
  function renderConsole(entries) {
    const key = entries.map((e) => e.time_ms + e.message).join('|');
    if (key === consoleShown) return;
    consoleShown = key;
    const log = $('console-log');
    log.innerHTML = '';
    for (const e of entries) {
      const sent = document.createElement('div');
      sent.className = 'sent';
      sent.textContent = '> ' + e.message;
      log.append(sent);
      if (e.answer !== null) {
        const answer = document.createElement('div');
        answer.textContent = e.answer;
        log.append(answer);
      }
      if (!e.ok) {
        const failed = document.createElement('div');
        failed.className = 'failed';
        failed.textContent = e.text;
        log.append(failed);
      }
    }
    log.scrollTop = log.scrollHeight;
  }

  // ---- the chart --------------------------------------------------------------

  function drawChart() {
    const canvas = $('chart');
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.clientWidth, height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio)) canvas.width = Math.round(width * ratio);
    if (canvas.height !== Math.round(height * ratio)) canvas.height = Math.round(height * ratio);
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    if (!state) return;

    const voltage = selectedMode() === 'voltage';
    const now = state.time_ms, start = now - WINDOW_MS;
    const points = samples.filter((p) => p[1] >= start - 5000)
      .map((p) => [p[1], voltage ? p[2] : (p[3] === null ? null : p[3] / 1000), p[4]]);
    const left = 64, right = width - 12, top = 10, bottom = height - 24;
    const x = (t) => left + (right - left) * (t - start) / WINDOW_MS;

    const values = points.map((p) => p[1]).filter((v) => v !== null);
    let low = Math.min(0, ...values), high = Math.max(0, ...values);
    if (high - low < 1e-12) high = low + (voltage ? 1 : 0.001);
    const pad = (high - low) * 0.08;
    low -= low < 0 ? pad : 0;
    high += pad;
    const y = (v) => bottom - (bottom - top) * (v - low) / (high - low);

    g.font = '11px system-ui, sans-serif';
    g.lineWidth = 1;
    g.strokeStyle = '#2c3338';
    g.fillStyle = '#9aa4ad';
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    // Grid lines at 1, 2 or 5 times a power of ten.
    const rough = (high - low) / 4;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const step = [1, 2, 5, 10].map((m) => m * power).find((candidate) => candidate >= rough);
    for (let v = Math.ceil(low / step) * step; v <= high + step * 1e-9; v += step) {
      const tick = Number(v.toPrecision(12));
      g.beginPath(); g.moveTo(left, y(tick)); g.lineTo(right, y(tick)); g.stroke();
      g.fillText(quantity(tick, voltage ? 'V' : 'A'), left - 6, y(tick));
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let m = 5; m >= 0; --m) {
      const t = now - m * 60000;
      g.beginPath(); g.moveTo(x(t), top); g.lineTo(x(t), bottom); g.stroke();
      g.fillText(m === 0 ? 'now' : '\u2212' + m + ' min', x(t), bottom + 6);
    }

    g.save();
    g.beginPath(); g.rect(left, top, right - left, bottom - top); g.clip();
    // Limit events: where the instrument reported a limit reached.
    g.fillStyle = 'rgba(255, 107, 107, 0.35)';
    for (let i = 0; i < points.length; ++i) {
      const q = points[i][2];
      if (q === null || !(q & 3)) continue;
      const until = i + 1 < points.length ? points[i + 1][0] : now;
      g.fillRect(x(points[i][0]), top, Math.max(2, x(until) - x(points[i][0])), bottom - top);
    }
    // The output as read back, held until the next reading.
    g.strokeStyle = '#b8f5c4';
    g.lineWidth = 2;
    g.beginPath();
    let drawing = false;
    for (let i = 0; i < points.length; ++i) {
      const [t, v] = points[i];
      if (v === null) { drawing = false; continue; }
      if (!drawing) g.moveTo(x(t), y(v)); else g.lineTo(x(t), y(v));
      const until = i + 1 < points.length ? points[i + 1][0] : now;
      g.lineTo(x(until), y(v));
      drawing = true;
    }
    g.stroke();
    g.restore();
  }

  // ---- what people do -------------------------------------------------------

  function trackEdits(ids) {
    for (const id of ids) {
      const element = $(id);
      element.addEventListener('input', () => edited.add(id));
      element.addEventListener('change', () => edited.add(id));
      element.addEventListener('keydown', (e) => {
        if (e.key === 'Escape') { edited.delete(id); element.blur(); if (state) render(state); }
      });
    }
  }

  function afterSubmit(ids) {
    for (const id of ids) edited.delete(id);
    document.activeElement.blur();
    shownRevision = -1;  // the next state shows what the instrument holds
  }

  function start() {
    trackEdits(['level-input', 'vc-range', 'vc-limit', 'vc-sense', 'cc-range', 'cc-limit']);
    for (const id of ['mode-voltage', 'mode-current']) {
      $(id).addEventListener('change', () => { if (state) { renderMode(state); drawChart(); } });
    }
    $('level-unit').addEventListener('change', () => { edited.delete('level-input'); if (state) renderMode(state); });

    $('level-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const mode = selectedMode();
      const unit = UNITS[mode].find(([, power]) => String(power) === $('level-unit').value)[0];
      const text = $('level-input').value.trim();
      await send('/api/' + mode, { value: text + unit }, 'level-message');
      afterSubmit(['level-input']);
    });
    $('vc-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      await send('/api/voltage-config', {
        range: $('vc-range').value, current_limit: $('vc-limit').value.trim(), sense: $('vc-sense').value,
      }, 'vc-message');
      afterSubmit(['vc-range', 'vc-limit', 'vc-sense']);
    });
    $('cc-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      await send('/api/current-config', { range: $('cc-range').value, voltage_limit: $('cc-limit').value.trim() }, 'cc-message');
      afterSubmit(['cc-range', 'cc-limit']);
    });
    $('errors-drain').addEventListener('click', async () => {
      const outcome = await send('/api/errors/drain', {}, 'errors-message');
      if (outcome) showDrained('errors-message', outcome);
      shownRevision = -1;
    });
    $('lock-on').addEventListener('click', () => send('/api/lock', { locked: true }, 'lock-message'));
    $('lock-off').addEventListener('click', () => send('/api/lock', { locked: false }, 'lock-message'));
    $('local').addEventListener('click', () => send('/api/local', {}, 'local-message'));
    $('resume').addEventListener('click', () => send('/api/refresh', {}, 'local-message'));
    $('console-form').addEventListener('submit', async (e) => {
      e.preventDefault();
      const message = $('console-input').value.trim();
      if (!message) return;
      const outcome = await send('/api/scpi', { message }, 'console-message');
      if (outcome) $('console-input').value = '';
      shownRevision = -1;
    });
    window.addEventListener('resize', drawChart);
    $('chart-minutes').textContent = String(WINDOW_MS / 60000);
    poll();
  }

  start();
})();
