// The floating page in headless Chromium, with a recording stand-in for the window's "tt"
// handler that answers "probe" the way the window does (by evaluating __ttPick).
import { test } from '../../tests/lib/harness.mjs';
import assert from 'node:assert/strict';
import { startService, request, waitFor } from '../test-lib/harness.mjs';
import { hasChromium, launchPage, CHROMIUM } from '../test-lib/cdp.mjs';

const needs = !hasChromium() && `${CHROMIUM} is not installed (./run setup installs it)`;

// The window answers a probe by evaluating exactly this script; the stand-in does the same.
const STUB = `
  window.__ttLog = [];
  window.__ttAnswer = 'up';
  window.webkit = { messageHandlers: { tt: { postMessage(m) {
    const copy = JSON.parse(JSON.stringify(m));
    window.__ttLog.push(copy);
    if (copy && copy.type === 'probe') {
      const answer = window.__ttAnswer;
      setTimeout(() => eval("window.__ttPick && window.__ttPick('" + answer + "')"), 20);
    }
  } } } };
`;

async function events(svc, since = 0) {
  return (await request(`${svc.url}time-tracker/api/float-events?since=${since}`)).json.events;
}

async function waitDemo(svc, since) {
  return waitFor('demo-done', async () => {
    const ev = await events(svc, since);
    return ev.some((e) => e.kind === 'demo-done') ? ev : null;
  }, { timeout: 15000, every: 50 });
}

async function click(page, selector) {
  const { x, y } = await page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await page.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
  await page.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
}

test('the floating page posts every "tt" message as the window expects', { needs, timeout: 60000 }, async (t) => {
  const svc = await startService(t);
  const page = await launchPage(t);
  await page.send('Page.enable');
  const { identifier } = await page.send('Page.addScriptToEvaluateOnNewDocument', { source: STUB });
  await page.send('Page.navigate', { url: `${svc.url}time-tracker/float?demo=all&step=30` });
  const reported = await waitDemo(svc, 0);
  const log = await page.evaluate('window.__ttLog');

  const [miniCursor, normalCursor] = log.filter((m) => m.type === 'cursor').slice(0, 2);
  const expected = [
    { type: 'resize', width: 360, height: 56 },
    { type: 'resize', width: 360, height: 56, mode: 'compact', anchor: 'top' },
    { type: 'resize', width: 360, height: 56, mode: 'compact', anchor: 'bottom' },
    { type: 'resize', width: 360, height: 56 },
    { type: 'probe', height: 276 },
    // The stand-in answered "up": the window grows upward, the band lies along the top.
    { type: 'resize', width: 360, height: 276, mode: 'compact', anchor: 'bottom' },
    { type: 'backdrop', height: 220, edge: 'top' },
    { type: 'backdrop', height: 0 },
    { type: 'resize', width: 360, height: 56, anchor: 'bottom' },
    { type: 'resize', width: 300, height: 48, anchor: 'top' },
    miniCursor,
    { type: 'resize', width: 360, height: 56, anchor: 'top' },
    normalCursor,
    { type: 'drag', dx: 40, dy: 30 },
    { type: 'backdrop', height: 40, edge: 'bottom' },
    { type: 'cursor', x: 180, y: 28 },
  ];
  assert.deepEqual(log, expected);
  for (const [c, w, h] of [[miniCursor, 300, 48], [normalCursor, 360, 56]]) {
    assert.ok(Number.isInteger(c.x) && c.x > 0 && c.x < w && c.y > 0 && c.y < h, JSON.stringify(c));
  }
  assert.notEqual(miniCursor.x, normalCursor.x, 'the toggle moved with the width');
  const toggle = await page.evaluate(`(() => { const r = document.getElementById('miniBtn').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })()`);
  assert.deepEqual({ x: normalCursor.x, y: normalCursor.y }, toggle, 'the cursor goes onto the toggle');

  // What the page told the service: load with a handler, each message, and the probe's answer.
  assert.deepEqual(reported.filter((e) => e.kind === 'sent').map((e) => e.msg), expected);
  assert.deepEqual(reported.filter((e) => e.kind === 'pick').map((e) => e.answer), ['up']);
  assert.equal(reported.find((e) => e.kind === 'load')?.handler, true);
  assert.ok(!reported.find((e) => e.kind === 'demo-done').error);

  // Transparent where the backdrop shows through.
  const bg = await page.evaluate(`[getComputedStyle(document.documentElement).backgroundColor,
    getComputedStyle(document.body).backgroundColor]`);
  assert.deepEqual(bg, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);

  // A user: opens the panel with the window answering "down", drags the bar, closes the window.
  await page.evaluate(`window.__ttLog.length = 0; window.__ttAnswer = 'down'`);
  const seq = reported.at(-1).seq;
  await click(page, '#panelBtn');
  await waitFor('panel opened down', () => page.evaluate(`document.body.classList.contains('panel-down')`));
  const grip = await page.evaluate(`(() => { const r = document.getElementById('grip').getBoundingClientRect();
    return { x: Math.round(r.left + 10), y: Math.round(r.top + r.height / 2) }; })()`);
  const mouse = (type, dx, dy, buttons) => page.send('Input.dispatchMouseEvent', {
    type, x: grip.x + dx, y: grip.y + dy, button: 'left', buttons, clickCount: 1,
  });
  await mouse('mousePressed', 0, 0, 1);
  await mouse('mouseMoved', 15, 10, 1);
  await mouse('mouseMoved', 25, 30, 1);
  await mouse('mouseReleased', 25, 30, 0);
  await mouse('mouseMoved', 60, 40, 0); // after release: no drag
  await click(page, '#closeBtn');
  await waitFor('close', () => page.evaluate(`window.__ttLog.some((m) => m.type === 'close')`));
  const user = await page.evaluate('window.__ttLog');
  assert.deepEqual(user.slice(0, 3), [
    { type: 'probe', height: 276 },
    { type: 'resize', width: 360, height: 276, mode: 'compact', anchor: 'top' },
    { type: 'backdrop', height: 220, edge: 'bottom' },
  ]);
  const drags = user.filter((m) => m.type === 'drag');
  assert.ok(drags.length >= 1);
  assert.deepEqual(drags.reduce((s, d) => ({ dx: s.dx + d.dx, dy: s.dy + d.dy }), { dx: 0, dy: 0 }), { dx: 25, dy: 30 },
    `drags follow the pointer, dy downward: ${JSON.stringify(drags)}`);
  assert.deepEqual(user.at(-1), { type: 'close' });
  const picks = (await events(svc, seq)).filter((e) => e.kind === 'pick').map((e) => e.answer);
  assert.deepEqual(picks, ['down']);

  // Raw sequences from ?tt= are posted as they are, odd bodies included.
  await page.evaluate(`window.__ttLog.length = 0`);
  const raw = ['just text', {}, { type: 'Resize', width: 400 }, { type: 'cursor' }];
  const seq2 = (await events(svc)).at(-1).seq;
  await page.send('Page.navigate', { url: `${svc.url}time-tracker/float?step=10&tt=${encodeURIComponent(JSON.stringify(raw))}` });
  await waitDemo(svc, seq2);
  assert.deepEqual(await page.evaluate('window.__ttLog'), raw);

  // In an ordinary browser (no handler) the page still works and posts nothing anywhere.
  await page.send('Page.removeScriptToEvaluateOnNewDocument', { identifier });
  const seq3 = (await events(svc)).at(-1).seq;
  await page.send('Page.navigate', { url: `${svc.url}time-tracker/float?demo=panel,drag,mini&step=10` });
  const plain = await waitDemo(svc, seq3);
  assert.equal(plain.find((e) => e.kind === 'load').handler, false);
  assert.equal(plain.find((e) => e.kind === 'demo-done').error, undefined);
  assert.equal(await page.evaluate(`typeof window.webkit`), 'undefined');
  // Without an answer the panel opens downward.
  assert.equal(await page.evaluate(`document.body.classList.contains('panel-down')`), false, 'mini closed it');
  assert.ok(plain.some((e) => e.kind === 'sent' && e.msg.type === 'resize' && e.msg.anchor === 'top' && e.msg.mode === 'compact'));
});

test('the main page shows the timer and the floating-window entry', { needs, timeout: 60000 }, async (t) => {
  const svc = await startService(t);
  const page = await launchPage(t);
  await page.send('Page.enable');
  await page.send('Page.navigate', { url: svc.url });
  await waitFor('list rendered', () => page.evaluate(`document.querySelector('#list li') !== null`));
  await click(page, '#toggle');
  await waitFor('running', async () => (await request(`${svc.url}time-tracker/api/timer`)).json.running);
  await waitFor('stop button', () => page.evaluate(`document.getElementById('toggle').textContent === '停止计时'`));
  await click(page, '#navFloat');
  await waitFor('float section', () => page.evaluate(`!document.getElementById('float').hidden`));
  const cmd = await page.evaluate(`document.getElementById('cmd').textContent`);
  assert.ok(cmd.startsWith(`KorviTimeFloat --url ${svc.url}time-tracker/float`), cmd);
});
