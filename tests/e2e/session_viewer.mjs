import fs from 'node:fs';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, serve_page } from './harness.mjs';

// Headless Chromium for bare viewers, on a blank page of the loopback origin (Chromium lets only such
// a page reach the relay on loopback; the relay's certificate comes from a CA of the run, which this
// browser does not know). open(id): a viewer page of its own context, logged in to the relay as `id`,
// its console lines in `lines`; done() closes it.
export async function start_viewers(dir, relay) {
  fs.mkdirSync(`${dir}/blank`);
  fs.writeFileSync(`${dir}/blank/index.html`, '<!doctype html><title>viewer</title>');
  const blank = await serve_page(`${dir}/blank`);
  const server = await chromium.launchServer({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, '--ignore-certificate-errors'] });
  const browser = await chromium.connect(server.wsEndpoint());
  return {
    server,
    browser,
    async open(id) {
      const context = await browser.newContext({ ignoreHTTPSErrors: true });
      const page = await context.newPage();
      page.lines = [];
      page.on('console', (m) => page.lines.push(m.text()));
      await page.goto(blank.url);
      await page.evaluate(viewer_script);
      await page.evaluate(([url, id]) => window.viewer.login(url, id), [relay.url, id]);
      page.done = () => context.close();
      return page;
    },
    async close() {
      if (browser.isConnected()) await browser.close().catch(() => undefined);
      await server.close().catch(() => undefined);
      blank.close();
    },
  };
}

// Keeps the host page's session events (state and candidate) in window.__events as [name, payload].
export async function record_host_events(host) {
  await host.cdp.eval(`(async () => {
    window.__events = [];
    for (const name of ['native-webrtc-state', 'native-ice-candidate'])
      await window.__OVRA_IPC__.listen(name, (e) => window.__events.push([name, e.payload ?? e]));
    return true;
  })()`);
  return () => host.cdp.eval('window.__events');
}

// A bare viewer calls `host` as the page would: its offer to handle_remote_offer_as_host, the answer
// applied, its candidates passed on with add_ice_candidate_to_native in order, every 50 ms until
// clearInterval(page.feed). Resolves with the offer, the answer and the host's answer time.
export async function call_host(host, page, remote_id) {
  const offer = await page.evaluate(() => window.viewer.offer());
  const t0 = performance.now();
  const answered = await host.invoke('handle_remote_offer_as_host', { offerSdp: offer, remoteId: remote_id, turnServers: [] });
  const answer_ms = performance.now() - t0;
  if (!answered.ok) throw new Error(`the host refused the offer: ${JSON.stringify(answered.value)}`);
  await page.evaluate((sdp) => window.viewer.answer(sdp), answered.value).catch((e) => {
    throw new Error(`${e.message}\nanswer:\n${answered.value}`);
  });
  let sent = 0;
  page.feed = setInterval(async () => {
    const list = await page.evaluate(() => window.viewer.local_candidates).catch(() => []);
    for (; sent < list.length; sent++) await host.invoke('add_ice_candidate_to_native', { candidateStr: list[sent] });
  }, 50);
  page.feed.unref(); // a test that fails before clearing it must not keep its file running
  return { offer, answer: answered.value, answer_ms };
}

// An input packet as the page writes it: sequence, send time, event type, payload (big-endian).
export function input_packet(seq, type, payload = []) {
  const head = new DataView(new ArrayBuffer(13));
  head.setUint32(0, seq);
  head.setUint32(4, 0);
  head.setUint32(8, Date.now() % 2 ** 32);
  head.setUint8(12, type);
  return [...new Uint8Array(head.buffer), ...payload];
}
// A bare viewer for the host-session tests, evaluated in a blank Chromium page: it follows the page's
// call recipe (the nine channels in order with their options, then recvonly video and audio, an
// input_ping every 2 s on the host's control channel once it is open) and leaves every signaling
// step to the test. Host candidates come through the relay as "ice".
export function viewer_script() {
  const wait_open = (c) => (c.readyState === 'open' ? Promise.resolve() : new Promise((r) => c.addEventListener('open', r, { once: true })));
  window.viewer = {
    host_ice: [],
    local_candidates: [],
    host_control: [],
    clipboard: [],
    pending: [],
    channels: {},

    async login(url, id) {
      this.ws = new WebSocket(url);
      await new Promise((resolve, reject) => {
        this.ws.onopen = resolve;
        this.ws.onerror = () => reject(new Error('relay'));
      });
      this.ws.onmessage = (m) => {
        const msg = JSON.parse(m.data);
        if (msg.type !== 'ice') return;
        this.host_ice.push(msg);
        const c = JSON.parse(msg.candidate);
        if (this.pc?.remoteDescription) this.pc.addIceCandidate(c);
        else this.pending.push(c);
      };
      this.ws.send(JSON.stringify({ type: 'login', id }));
    },

    async offer() {
      const pc = new RTCPeerConnection({ iceServers: [] });
      this.pc = pc;
      const make = (label, options) => (this.channels[label] = pc.createDataChannel(label, options));
      make('input-control', { ordered: true, maxPacketLifeTime: 500 });
      make('input-unreliable', { ordered: false, maxRetransmits: 0 });
      make('system-control', { ordered: true });
      for (const label of ['file-transfer', 'file-transfer-control', 'file-transfer-data-0', 'file-transfer-data-1', 'file-transfer-data-2'])
        make(label, { ordered: true });
      make('clipboard', { ordered: true });
      this.channels.clipboard.onmessage = (e) => this.clipboard.push(e.data);
      pc.addTransceiver('video', { direction: 'recvonly' });
      pc.addTransceiver('audio', { direction: 'recvonly' });
      pc.onicecandidate = (e) => {
        if (e.candidate) this.local_candidates.push(JSON.stringify(e.candidate.toJSON()));
      };
      pc.ondatachannel = (e) => {
        if (e.channel.label !== 'system-control') return;
        const c = e.channel;
        this.host_channel = c;
        c.onmessage = (m) => this.host_control.push(m.data);
        const beat = setInterval(() => (c.readyState === 'open' ? c.send(JSON.stringify({ type: 'input_ping', sentAt: Date.now() })) : clearInterval(beat)), 2000);
      };
      pc.ontrack = (e) => {
        // As the page does: no smoothing delay on the receivers.
        try {
          e.receiver.jitterBufferTarget = 0;
          e.receiver.playoutDelayHint = 0;
        } catch {
          // not offered by this browser
        }
        if (e.track.kind !== 'video' || this.video) return;
        const v = document.createElement('video');
        v.muted = true;
        v.autoplay = true;
        v.playsInline = true;
        v.srcObject = new MediaStream([e.track]);
        document.body.append(v);
        v.play().catch(() => undefined);
        this.video = v;
      };
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      return offer.sdp;
    },

    async answer(sdp) {
      await this.pc.setRemoteDescription({ type: 'answer', sdp });
      for (const c of this.pending.splice(0)) await this.pc.addIceCandidate(c);
    },

    frames() {
      return this.video ? this.video.getVideoPlaybackQuality().totalVideoFrames : 0;
    },

    pixel(fx, fy) {
      const v = this.video;
      if (!v || !v.videoWidth) return null;
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d');
      g.drawImage(v, 0, 0);
      const d = g.getImageData(Math.floor(v.videoWidth * fx), Math.floor(v.videoHeight * fy), 1, 1).data;
      return [d[0], d[1], d[2], v.videoWidth, v.videoHeight];
    },

    async inbound(kind, field) {
      const report = await this.pc.getStats();
      let value = 0;
      report.forEach((s) => {
        if (s.type === 'inbound-rtp' && s.kind === kind) value = s[field] ?? 0;
      });
      return value;
    },

    control(on) {
      return on === 'host' ? this.host_channel : this.channels['system-control'];
    },
    async send_control(on, message) {
      const c = this.control(on);
      await wait_open(c);
      c.send(JSON.stringify(message));
    },
    // Sends input_ping on one of the two control channels and resolves with its reply on it.
    async ping(on, sentAt) {
      const c = this.control(on);
      await wait_open(c);
      const reply = new Promise((resolve) =>
        c.addEventListener('message', function got(m) {
          if (typeof m.data === 'string' && m.data.includes('input_pong') && JSON.parse(m.data).sentAt === sentAt) {
            c.removeEventListener('message', got);
            resolve(m.data);
          }
        }),
      );
      c.send(JSON.stringify({ type: 'input_ping', sentAt }));
      return reply;
    },
    // One binary message on an input channel.
    async send_input(label, bytes) {
      const c = this.channels[label];
      await wait_open(c);
      c.send(new Uint8Array(bytes));
    },
    async push_clipboard(text) {
      await wait_open(this.channels.clipboard);
      this.channels.clipboard.send(JSON.stringify({ type: 'clipboard_push', text }));
    },
    // Messages no protocol accepts: not JSON, and 64 KiB of binary noise, on the JSON channels.
    async send_garbage() {
      const noise = new Uint8Array(65536);
      for (let i = 0; i < noise.length; i += 65536 / 16) crypto.getRandomValues(noise.subarray(i, i + 65536 / 16));
      for (const c of [this.host_channel, this.channels['system-control'], this.channels.clipboard]) {
        await wait_open(c);
        c.send('not json {');
        c.send(noise);
      }
    },
  };
}
