// The dashboard: reads the helper's display document, snapshot history and
// day history with the token it was given in the address's fragment, and
// draws tiles, per-core bars, charts, process lists and the network
// identity. Every text it shows comes formatted from the helper, in the
// user's language and units; the page only places it.
'use strict';

(() => {
  const TOKEN_KEY = 'twkToken';
  const SVG = 'http://www.w3.org/2000/svg';
  const PASS_SPAN = 600;
  const DAY_SPAN = 86400;
  const DAY_REFRESH_MS = 60000;
  const CHART_W = 300;
  const CHART_H = 90;

  // The token travels only in the fragment, which the browser never sends:
  // it moves into this tab's session storage and out of the address bar.
  function takeToken() {
    const match = /(?:^#|&)token=([^&]*)/.exec(location.hash);
    if (match) {
      let value = match[1];
      try {
        value = decodeURIComponent(value);
      } catch (error) {
        // Not percent-encoded after all: taken as it is.
      }
      sessionStorage.setItem(TOKEN_KEY, value);
      history.replaceState(null, '', location.pathname + location.search);
    }
    return sessionStorage.getItem(TOKEN_KEY);
  }

  const token = takeToken();
  const charts = [
    { id: 'cpu', keys: ['cpu.totalUsage'], max: 1 },
    { id: 'memory', keys: ['memory.usedBytes'] },
    { id: 'network', keys: ['network.downloadBytesPerSecond', 'network.uploadBytesPerSecond'] },
    { id: 'disk', keys: ['disk.readBytesPerSecond', 'disk.writeBytesPerSecond'] },
    { id: 'gpu', keys: ['gpu.utilization'], max: 1 },
    { id: 'power', keys: ['power.totalWatts', 'power.systemWatts'] },
    { id: 'temperatures', keys: ['cpu.temperatureC', 'gpu.temperatureC'] },
    { id: 'load', keys: ['load.value'], max: 1 },
  ];
  const state = {
    range: 'pass',
    interval: 1,
    pass: {},    // series key -> [[t, v], ...]
    day: {},     // series key -> [[t, min, mean, max], ...]
    passLoaded: false,
    dayLoadedAt: 0,
    latest: 0,
    words: {},
  };

  async function getJSON(path) {
    const response = await fetch(path, {
      headers: { 'X-TWK-Token': token },
      cache: 'no-store',
      credentials: 'omit',
    });
    if (!response.ok) throw new Error(path + ' answered ' + response.status);
    return response.json();
  }

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function svgElement(tag, attributes) {
    const e = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes || {})) e.setAttribute(name, value);
    return e;
  }

  function setHelperState(value) {
    document.body.dataset.helper = value;
    document.getElementById('unreachable').hidden = value !== 'unreachable';
  }

  function renderTiles(container, items) {
    // Tiles are kept and updated in place, so nothing flickers.
    const seen = new Set();
    for (const item of items) {
      const key = item.metric;
      seen.add(key);
      let tile = container.querySelector('[data-metric="' + key + '"]');
      if (!tile) {
        tile = element('div', 'tile');
        tile.dataset.metric = key;
        tile.append(element('span', 'label'), element('span', 'value'));
        container.append(tile);
      }
      tile.querySelector('.label').textContent = item.label;
      tile.querySelector('.value').textContent = item.text;
      tile.classList.toggle('absent', !!item.absent);
      tile.classList.toggle('urgent', !!item.urgent);
      tile.classList.toggle('disabled', item.enabled === false);
      container.append(tile); // keeps the document's order
    }
    for (const tile of [...container.children])
      if (!seen.has(tile.dataset.metric)) tile.remove();
  }

  function renderCores(cores) {
    const svg = document.getElementById('cores');
    svg.replaceChildren();
    const n = Math.max(cores.length, 1);
    const width = 600 / n;
    const barHeight = 56;
    cores.forEach((core, i) => {
      const x = i * width + 1;
      const w = Math.max(width - 2, 1);
      const usage = Math.min(Math.max(core.usage || 0, 0), 1);
      const group = svgElement('g', { 'data-core': core.name, 'data-kind': core.kind });
      group.append(
        svgElement('rect', { class: 'track', x, y: 0, width: w, height: barHeight }),
        svgElement('rect', {
          class: core.kind, x, y: barHeight * (1 - usage), width: w, height: barHeight * usage,
        }));
      const label = svgElement('text', { x: x + w / 2, y: 70, 'text-anchor': 'middle' });
      label.textContent = core.name;
      const value = svgElement('text', { x: x + w / 2, y: 79, 'text-anchor': 'middle' });
      value.textContent = core.text;
      const title = svgElement('title');
      title.textContent = core.name + ' ' + core.text;
      group.append(label, value, title);
      svg.append(group);
    });
  }

  function renderProcesses(lists) {
    const container = document.getElementById('processes');
    container.replaceChildren();
    for (const list of lists) {
      const block = element('div');
      block.dataset.category = list.category;
      block.append(element('h2', '', list.title));
      const ol = element('ol');
      for (const row of list.rows) {
        const li = element('li');
        li.dataset.pid = row.pid;
        li.append(element('span', 'name', row.name), element('span', 'text', row.text));
        ol.append(li);
      }
      block.append(ol);
      container.append(block);
    }
  }

  function renderIdentity(rows) {
    const dl = document.getElementById('identity');
    dl.replaceChildren();
    for (const row of rows) dl.append(element('dt', '', row.label), element('dd', '', row.text));
  }

  function chartBlock(chart) {
    let block = document.querySelector('.chart[data-chart="' + chart.id + '"]');
    if (block) return block;
    block = element('div', 'chart');
    block.dataset.chart = chart.id;
    const heading = element('h3');
    heading.append(element('span', 'title'), element('span', 'now'));
    const svg = svgElement('svg', {
      viewBox: '0 0 ' + CHART_W + ' ' + CHART_H, preserveAspectRatio: 'none', role: 'img',
    });
    block.append(heading, svg);
    document.getElementById('charts').append(block);
    return block;
  }

  function scaleMax(chart, seriesList) {
    if (chart.max) return chart.max;
    let max = 0;
    for (const points of seriesList)
      for (const p of points) max = Math.max(max, p[p.length === 4 ? 3 : 1]);
    return max > 0 ? max * 1.1 : 1;
  }

  function renderCharts(captions) {
    const day = state.range === 'day';
    const source = day ? state.day : state.pass;
    const end = state.latest || Date.now() / 1000;
    const start = end - (day ? DAY_SPAN : PASS_SPAN);
    const x = (t) => ((t - start) / (end - start)) * CHART_W;
    for (const chart of charts) {
      const block = chartBlock(chart);
      const caption = (captions || {})[chart.id];
      if (caption) {
        block.querySelector('.title').textContent = caption.title;
        block.querySelector('.now').textContent = caption.text;
      }
      const seriesList = chart.keys.map((k) => (source[k] || []).filter((p) => p[0] >= start));
      const max = scaleMax(chart, seriesList);
      const y = (v) => CHART_H - 2 - (Math.min(Math.max(v, 0), max) / max) * (CHART_H - 4);
      const svg = block.querySelector('svg');
      svg.replaceChildren();
      seriesList.forEach((points, i) => {
        if (day && points.length > 0) {
          const upper = points.map((p) => x(p[0]) + ',' + y(p[3]));
          const lower = points.slice().reverse().map((p) => x(p[0]) + ',' + y(p[1]));
          svg.append(svgElement('polygon', { points: upper.concat(lower).join(' ') }));
        }
        const line = points.map((p) => x(p[0]) + ',' + y(p[day ? 2 : 1])).join(' ');
        svg.append(svgElement('polyline', { points: line, class: i > 0 ? 'second' : '' }));
      });
      block.dataset.points = String(seriesList.reduce((n, s) => n + s.length, 0));
    }
  }

  async function loadPass() {
    const doc = await getJSON('/api/history');
    state.pass = doc.series || {};
    state.passLoaded = true;
  }

  async function loadDay() {
    const doc = await getJSON('/api/history/day');
    state.day = doc.series || {};
    state.dayLoadedAt = Date.now();
  }

  // The newest pass joins the 10-minute series; older points fall off.
  function extendPass(sample) {
    if (!sample || !(sample.time > 0)) return;
    state.latest = Math.max(state.latest, sample.time);
    for (const [key, value] of Object.entries(sample.values || {})) {
      const points = state.pass[key] || (state.pass[key] = []);
      if (points.length === 0 || points[points.length - 1][0] < sample.time)
        points.push([sample.time, value]);
      while (points.length > 0 && points[0][0] < sample.time - PASS_SPAN) points.shift();
    }
  }

  let lastCaptions = null;

  function render(doc) {
    document.documentElement.lang = doc.language || 'en';
    state.words = doc.words || {};
    state.interval = doc.interval > 0 ? doc.interval : 1;
    if (state.words.helperDown)
      document.getElementById('unreachable').textContent = state.words.helperDown;
    document.getElementById('clock').textContent = doc.clock || '';
    document.getElementById('temperatures-title').textContent = state.words.temperatures || '';
    document.getElementById('cores-title').textContent = state.words.cores || '';
    document.getElementById('identity-title').textContent = state.words.addresses || '';
    renderTiles(document.getElementById('tiles'), doc.metrics || []);
    renderTiles(document.getElementById('temperatures'), doc.temperatures || []);
    renderCores(doc.cores || []);
    renderProcesses(doc.processes || []);
    renderIdentity(doc.identity || []);
    extendPass(doc.sample);
    lastCaptions = doc.charts;
    renderCharts(lastCaptions);
  }

  async function update() {
    try {
      const doc = await getJSON('/api/display');
      if (doc.error) {
        // Up, but not sampled yet.
        setHelperState('ok');
        setTimeout(update, 500);
        return;
      }
      if (!state.passLoaded) await loadPass();
      if (state.range === 'day' && Date.now() - state.dayLoadedAt > DAY_REFRESH_MS)
        await loadDay();
      render(doc);
      setHelperState('ok');
    } catch (error) {
      // A helper that went away comes back on its own; start its history
      // afresh then, as a restarted helper has none.
      state.passLoaded = false;
      state.dayLoadedAt = 0;
      setHelperState('unreachable');
    }
    setTimeout(update, Math.max(state.interval, 0.1) * 1000);
  }

  function chooseRange(range) {
    state.range = range;
    for (const button of document.querySelectorAll('[data-range]'))
      button.setAttribute('aria-pressed', String(button.dataset.range === range));
    if (range === 'day') {
      loadDay().then(() => renderCharts(lastCaptions), () => setHelperState('unreachable'));
    } else {
      renderCharts(lastCaptions);
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    for (const button of document.querySelectorAll('[data-range]'))
      button.addEventListener('click', () => chooseRange(button.dataset.range));
    if (!token) {
      // Without a token no data request is made at all.
      setHelperState('unreachable');
      return;
    }
    update();
  });
})();
