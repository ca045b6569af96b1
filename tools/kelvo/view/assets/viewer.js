// kelvo view: the page. One multipart stream brings the newest JPEG of every camera; each camera's
// state and features are polled; changes go back as small JSON requests carrying the token.
'use strict';

(() => {
  const token = new URLSearchParams(location.search).get('token') || '';
  const tokenHeader = 'X-Kelvo-Token';
  const boundary = '--kelvoframe';
  const pollMs = 500;
  const keptLatencies = 5000;

  // For tests and measurements: what the page received and showed.
  const view = { ready: false, latencies: {}, shown: {} };
  window.kelvoView = view;

  const now = () => performance.timeOrigin + performance.now();
  const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  async function api(method, path, body) {
    const init = { method, headers: { [tokenHeader]: token }, cache: 'no-store' };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    let data = null;
    try {
      data = await response.json();
    } catch (e) {
      data = null;
    }
    if (!response.ok) {
      throw new Error(data && data.error ? data.error : `${response.status} ${response.statusText}`);
    }
    return data;
  }

  function showMessage(text) {
    const message = document.getElementById('message');
    message.textContent = text;
    message.hidden = !text;
  }

  function setConnection(state, text) {
    const element = document.getElementById('connection');
    element.dataset.state = state;
    element.textContent = text;
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // Splits the multipart stream into parts: headers, then Content-Length bytes of body.
  class PartParser {
    constructor(onPart) {
      this.onPart = onPart;
      this.buffer = new Uint8Array(1 << 20);
      this.start = 0;
      this.end = 0;
      this.part = null;
      this.decoder = new TextDecoder();
    }

    push(chunk) {
      if (this.end + chunk.length > this.buffer.length) {
        const kept = this.end - this.start;
        if (kept + chunk.length <= this.buffer.length) {
          this.buffer.copyWithin(0, this.start, this.end);
        } else {
          let size = this.buffer.length;
          while (kept + chunk.length > size) size *= 2;
          const grown = new Uint8Array(size);
          grown.set(this.buffer.subarray(this.start, this.end));
          this.buffer = grown;
        }
        this.start = 0;
        this.end = kept;
      }
      this.buffer.set(chunk, this.end);
      this.end += chunk.length;
      this.parse();
    }

    headerEnd() {
      const b = this.buffer;
      for (let i = this.start; i + 3 < this.end; ++i) {
        if (b[i] === 13 && b[i + 1] === 10 && b[i + 2] === 13 && b[i + 3] === 10) return i;
      }
      return -1;
    }

    parse() {
      for (;;) {
        if (!this.part) {
          const end = this.headerEnd();
          if (end < 0) return;
          const lines = this.decoder.decode(this.buffer.subarray(this.start, end)).split('\r\n');
          this.start = end + 4;
          const headers = {};
          let sawBoundary = false;
          for (const line of lines) {
            if (line === boundary) {
              sawBoundary = true;
              continue;
            }
            const colon = line.indexOf(':');
            if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
          }
          const length = parseInt(headers['content-length'], 10);
          if (!sawBoundary || !(length >= 0)) throw new Error('the stream is garbled');
          this.part = { headers, length };
        }
        if (this.end - this.start < this.part.length + 2) return;
        const body = this.buffer.slice(this.start, this.start + this.part.length);
        this.start += this.part.length + 2;
        const part = this.part;
        this.part = null;
        this.onPart(part.headers, body);
      }
    }
  }

  // The text that says what a numeric feature takes.
  function rangeHint(row) {
    const parts = [];
    if (row.validValues) parts.push(row.validValues.join(', '));
    else if (row.min !== undefined && row.max !== undefined) parts.push(`${row.min}..${row.max}`);
    if (row.inc !== undefined && row.inc !== 1) parts.push(`step ${row.inc}`);
    if (row.unit) parts.push(row.unit);
    return parts.join(' ');
  }

  class CameraPanel {
    constructor(description, container) {
      this.description = description;
      this.index = description.index;
      this.root = document.getElementById('camera-template').content.firstElementChild.cloneNode(true);
      this.root.dataset.index = String(this.index);
      this.root.dataset.serial = description.serial;
      const find = (selector) => this.root.querySelector(selector);
      this.canvas = find('canvas.live');
      this.context = this.canvas.getContext('2d');
      this.histogram = find('canvas.histogram');
      this.stateElement = find('.state');
      this.runButton = find('button.run');
      this.snapshotButton = find('button.snapshot');
      this.unplugButton = find('button.unplug');
      this.errorElement = find('.camera-error');
      this.featuresElement = find('.features');
      const title = [description.serial, description.userName, `${description.vendor} ${description.model}`.trim()];
      find('.camera-name').textContent = title.filter((text) => text).join(' · ');
      this.unplugButton.hidden = !description.canUnplug;
      this.runButton.addEventListener('click', () => this.toggleRunning());
      this.snapshotButton.addEventListener('click', () => this.snapshot());
      this.unplugButton.addEventListener('click', () => this.write('FirePnPCallback', null));
      this.state = 'stopped';
      this.localError = '';
      this.cameraError = '';
      this.featuresVersion = '';
      this.structure = '';
      this.controls = new Map();
      this.frame = null;
      this.decoding = false;
      this.waiting = null;
      view.latencies[this.index] = [];
      view.shown[this.index] = 0;
      container.appendChild(this.root);
    }

    // A frame from the stream: only the newest waits while one is decoded.
    onFrame(meta, jpeg, receivedAt) {
      const latencies = view.latencies[this.index];
      latencies.push(receivedAt - meta.timestamp / 1000);
      if (latencies.length > keptLatencies) latencies.splice(0, latencies.length - keptLatencies);
      this.waiting = { meta, jpeg };
      if (!this.decoding) this.decodeNext();
    }

    async decodeNext() {
      while (this.waiting) {
        const { meta, jpeg } = this.waiting;
        this.waiting = null;
        this.decoding = true;
        try {
          const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
          if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
            this.canvas.width = bitmap.width;
            this.canvas.height = bitmap.height;
          }
          this.context.drawImage(bitmap, 0, 0);
          bitmap.close();
          this.frame = meta;
          this.canvas.dataset.frameId = String(meta.id);
          view.shown[this.index] += 1;
          this.root.querySelector('.size').textContent = `${meta.width} × ${meta.height} ${meta.pixelFormat}`;
          this.drawHistogram(meta.histogram);
        } catch (e) {
          this.showError(`cannot show frame ${meta.id}: ${e.message}`);
        }
        this.decoding = false;
      }
    }

    drawHistogram(channels) {
      const context = this.histogram.getContext('2d');
      const { width, height } = this.histogram;
      context.clearRect(0, 0, width, height);
      if (!channels || channels.length === 0) return;
      let most = 1;
      for (const bins of channels) for (const count of bins) most = Math.max(most, count);
      const colours = channels.length === 1 ? ['#c8ccd4'] : ['#ff6b6b', '#5cd67a', '#5fa8ff'];
      context.globalCompositeOperation = channels.length === 1 ? 'source-over' : 'lighter';
      channels.forEach((bins, channel) => {
        context.fillStyle = colours[channel];
        bins.forEach((count, value) => {
          // The highest bar stops short of the top, so that a flat histogram still reads as one.
          const bar = count === 0 ? 0 : Math.max(1, Math.round((count / most) * height * 0.8));
          context.fillRect(value * (width / bins.length), height - bar, width / bins.length, bar);
        });
      });
      context.globalCompositeOperation = 'source-over';
    }

    // What went wrong here (a start, a snapshot) and what the camera reports, side by side.
    showError(text) {
      this.localError = text || '';
      this.showErrors();
    }

    showErrors() {
      const text = [this.localError, this.cameraError].filter((part) => part).join(' · ');
      this.errorElement.textContent = text;
      this.errorElement.hidden = !text;
    }

    async toggleRunning() {
      this.runButton.disabled = true;
      try {
        await api('POST', `/api/cameras/${this.index}/acquisition`, { run: this.state !== 'grabbing' });
        this.showError('');
      } catch (e) {
        this.showError(e.message);
      }
      await this.poll();
    }

    async snapshot() {
      const id = this.frame ? this.frame.id : 0;
      try {
        const response = await fetch(`/api/cameras/${this.index}/snapshot.png?frame=${id}`, {
          headers: { [tokenHeader]: token },
          cache: 'no-store',
        });
        if (!response.ok) {
          const data = await response.json().catch(() => null);
          throw new Error(data && data.error ? data.error : `${response.status}`);
        }
        const frameId = response.headers.get('X-Frame-Id') || String(id);
        const url = URL.createObjectURL(await response.blob());
        const link = element('a');
        link.href = url;
        link.download = `${this.description.serial}_${frameId}.png`;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(url), 10000);
      } catch (e) {
        this.showError(`snapshot: ${e.message}`);
      }
    }

    async write(name, value) {
      const control = this.controls.get(name);
      try {
        await api('POST', `/api/cameras/${this.index}/features/${name}`, { value });
        if (control) {
          control.error.textContent = '';
          control.root.classList.remove('refused');
        }
      } catch (e) {
        if (control) {
          control.error.textContent = e.message;
          control.root.classList.add('refused');
        } else {
          this.showError(e.message);
        }
      }
      if (control) control.dirty = false;
      // The whole tree again, also when nothing changed: a refused value goes back to the camera's.
      this.featuresVersion = '';
      await this.poll();
    }

    async poll() {
      let state;
      try {
        state = await api('GET', `/api/cameras/${this.index}/state?features=${encodeURIComponent(this.featuresVersion)}`);
      } catch (e) {
        return false;
      }
      this.state = state.state;
      this.root.dataset.state = state.state;
      this.stateElement.dataset.state = state.state;
      this.stateElement.textContent = state.state;
      this.root.querySelector('.fps').textContent = state.fps.toFixed(1);
      this.root.querySelector('.delivered').textContent = String(state.delivered);
      const failed = this.root.querySelector('.failed');
      failed.textContent = String(state.failed);
      failed.title = state.lastFailure || '';
      const unplugged = state.state === 'unplugged';
      this.root.classList.toggle('unplugged', unplugged);
      this.root.querySelector('.unplugged-note').hidden = !unplugged;
      this.runButton.textContent = state.state === 'grabbing' ? 'Stop' : 'Start';
      this.runButton.disabled = unplugged;
      this.unplugButton.disabled = unplugged;
      this.cameraError = state.error;
      this.showErrors();
      if (state.features) {
        this.featuresVersion = state.featuresVersion;
        this.showFeatures(state.features);
      }
      return true;
    }

    showFeatures(rows) {
      const structure = rows.map((row) => `${row.depth}:${row.name}:${row.type}`).join('|');
      if (structure !== this.structure) {
        this.structure = structure;
        this.buildFeatures(rows);
      }
      for (const row of rows) {
        const control = this.controls.get(row.name);
        if (control) this.updateControl(control, row);
      }
    }

    // The tree: a <details> per category, a row per feature, nested by depth.
    buildFeatures(rows) {
      const errors = new Map([...this.controls].map(([name, control]) => [name, control.error.textContent]));
      this.controls.clear();
      this.featuresElement.replaceChildren();
      if (rows.length === 0 && this.state === 'unplugged') {
        this.featuresElement.appendChild(element('p', 'hint', 'No features: the camera is gone.'));
        return;
      }
      const parents = [this.featuresElement];
      for (const row of rows) {
        if (row.visibility === 'Invisible') continue;
        parents.length = Math.min(parents.length, row.depth + 1);
        const parent = parents[parents.length - 1];
        if (row.type === 'category') {
          const details = element('details');
          details.open = true;
          details.dataset.category = row.name;
          const summary = element('summary', '', row.displayName || row.name);
          summary.title = row.tooltip || '';
          details.appendChild(summary);
          parent.appendChild(details);
          parents.push(details);
          continue;
        }
        const control = this.makeControl(row);
        control.error.textContent = errors.get(row.name) || '';
        this.controls.set(row.name, control);
        parent.appendChild(control.root);
      }
    }

    makeControl(row) {
      const root = element('div', 'feature');
      root.dataset.feature = row.name;
      const label = element('label', '', row.displayName || row.name);
      label.title = `${row.name}${row.tooltip ? ': ' + row.tooltip : ''}`;
      const holder = element('span', 'control');
      const hint = element('span', 'hint');
      const error = element('span', 'error');
      error.dataset.featureError = row.name;
      const control = { root, row, input: null, hint, error, dirty: false };
      const id = `feature-${this.index}-${row.name}`;
      label.htmlFor = id;
      let input;
      switch (row.type) {
        case 'integer':
        case 'float':
          if (row.validValues) {
            input = element('select');
            for (const value of row.validValues) input.appendChild(new Option(String(value), String(value)));
          } else {
            input = element('input');
            input.type = 'number';
            input.step = row.inc !== undefined ? String(row.inc) : row.type === 'integer' ? '1' : 'any';
            if (row.min !== undefined) input.min = String(row.min);
            if (row.max !== undefined) input.max = String(row.max);
          }
          input.addEventListener('input', () => (control.dirty = true));
          input.addEventListener('change', () => this.write(row.name, input.value));
          break;
        case 'enumeration':
          input = element('select');
          input.addEventListener('change', () => this.write(row.name, input.value));
          break;
        case 'boolean':
          input = element('input');
          input.type = 'checkbox';
          input.addEventListener('change', () => this.write(row.name, input.checked));
          break;
        case 'command':
          input = element('button', '', 'Execute');
          input.type = 'button';
          input.addEventListener('click', () => this.write(row.name, null));
          break;
        case 'string':
          input = element('input');
          input.type = 'text';
          if (row.maxLength > 0 && row.maxLength < 1e6) input.maxLength = row.maxLength;
          input.addEventListener('input', () => (control.dirty = true));
          input.addEventListener('change', () => this.write(row.name, input.value));
          break;
        default:
          input = element('span', 'value');
      }
      input.id = id;
      input.dataset.feature = row.name;
      control.input = input;
      holder.append(input, hint);
      root.append(label, holder, error);
      return control;
    }

    updateControl(control, row) {
      const { input } = control;
      control.row = row;
      const editing = control.dirty && document.activeElement === input;
      if ('disabled' in input) input.disabled = !row.writable;
      input.title = row.writable ? '' : `${row.access}: not writable now`;
      control.hint.textContent = rangeHint(row);
      if (row.error) control.hint.textContent = row.error;
      switch (row.type) {
        case 'integer':
        case 'float':
          if (input.tagName === 'INPUT') {
            if (row.min !== undefined) input.min = String(row.min);
            if (row.max !== undefined) input.max = String(row.max);
          }
          if (!editing && row.value !== undefined) input.value = String(row.value);
          break;
        case 'enumeration': {
          const names = (row.entries || []).map((entry) => entry.name);
          if (input.dataset.entries !== names.join('|')) {
            input.replaceChildren(...(row.entries || []).map((entry) => new Option(entry.displayName || entry.name, entry.name)));
            input.dataset.entries = names.join('|');
          }
          if (row.value !== undefined && !names.includes(row.value)) input.appendChild(new Option(row.value, row.value));
          if (row.value !== undefined) input.value = row.value;
          break;
        }
        case 'boolean':
          if (row.value !== undefined) input.checked = row.value;
          break;
        case 'string':
          if (!editing && row.value !== undefined) input.value = row.value;
          break;
        case 'command':
          break;
        default:
          input.textContent = row.value !== undefined ? String(row.value) : '';
      }
    }
  }

  const panels = new Map();

  function onPart(headers, body) {
    if (!headers['x-frame']) return;
    const receivedAt = now();
    const meta = JSON.parse(headers['x-frame']);
    const panel = panels.get(meta.camera);
    if (panel) panel.onFrame(meta, body, receivedAt);
  }

  async function stream() {
    let failures = 0;
    for (;;) {
      try {
        const response = await fetch('/api/stream', { headers: { [tokenHeader]: token }, cache: 'no-store' });
        if (!response.ok) throw new Error(`${response.status}`);
        failures = 0;
        setConnection('live', 'live');
        const parser = new PartParser(onPart);
        const reader = response.body.getReader();
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          parser.push(value);
        }
      } catch (e) {
        failures += 1;
      }
      setConnection('lost', failures > 3 ? 'the viewer does not answer; is kelvo view still running?' : 'reconnecting');
      await delay(Math.min(5000, 250 * 2 ** Math.min(failures, 5)));
    }
  }

  async function pollForever(panel) {
    for (;;) {
      await panel.poll();
      await delay(pollMs);
    }
  }

  async function start() {
    if (!token) {
      showMessage('This page needs its token: open the URL that kelvo view printed.');
      return;
    }
    let cameras;
    try {
      cameras = await api('GET', '/api/cameras');
    } catch (e) {
      showMessage(`The viewer refused the page: ${e.message}`);
      return;
    }
    const container = document.getElementById('cameras');
    for (const description of cameras) panels.set(description.index, new CameraPanel(description, container));
    await Promise.all([...panels.values()].map((panel) => panel.poll()));
    view.ready = true;
    stream();
    for (const panel of panels.values()) pollForever(panel);
  }

  start();
})();
