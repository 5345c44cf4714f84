// ./run bench: the figures the README quotes, each printed with what it is compared to.
// Measured on the machine it runs on. No figure is held to its goal here, but a group that fails
// or measures nothing fails the bench.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Scope, closedPort, finished, running, sleep, spawnChild, startDesktop, startXvfb, stopChild, waitFor, x11 } from './lib/harness.mjs';
import { SETUP, forgetInstalls, runQuietUninstall, runSetup } from './e2e/installer-lib.mjs';
import { chmodSync, writeFileSync } from 'node:fs';
import { DEB, canInstall, dpkg, holdPackageLock, run as runTool } from './e2e/package-lib.mjs';
import { linuxLauncherBuilt, makeLinuxInstall, startLauncher, startWatcher } from './e2e/tray-linux-lib.mjs';
import {
  DIST, LINUX_BUILD, ROOT, TOOLS, WIN_BUILD, httpPeer, makeInstall, startTray, wineSession, winPath,
} from './e2e/tray-lib.mjs';

const only = process.argv[2]; // optional: run one group (size, probe, ready, idle, float, installer, package, quit, tray-linux)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (x, d = 1) => Number(x).toFixed(d);
function report(name, value, comparedTo) {
  console.log(`${name.padEnd(52)} ${String(value).padEnd(22)} ${comparedTo}`);
}

// One probe in a fresh process: natively, or in the Wine session (whose system processes were
// brought up with their streams closed, so the probe's own output ends with it).
async function probe(scope, cli, wine, port) {
  if (wine) {
    const r = await wine.run(cli, [String(port)]);
    return JSON.parse(r.stdout.trim());
  }
  const child = spawnChild(scope, cli, [String(port)], { stdout: 'pipe' });
  await finished(child);
  return JSON.parse(child.outText().trim());
}


// CPU seconds (user + system) and resident kilobytes of a process and all its descendants.
function treeOf(pid) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = new Map();
  for (const d of all) {
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const tree = [pid];
  for (let k = 0; k < tree.length; k++) for (const [c, p] of parent) if (p === tree[k]) tree.push(c);
  return tree;
}
function usage(pids) {
  let cpu = 0, rss = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      cpu += (Number(f[11]) + Number(f[12])) / 100; // utime + stime, in clock ticks of 1/100 s
      rss += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {}
  }
  return { cpu, rss };
}
// Memory of a process tree in KiB, from /proc/<pid>/smaps_rollup: PSS (a shared page split among the
// processes that map it), RSS (counted whole in each), anonymous memory (what the processes
// allocated, no files), and PSS and anonymous memory of each process by name.
function memory(pids) {
  const total = { pss: 0, rss: 0, anon: 0, parts: [] };
  for (const pid of pids) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
      const pss = field('Pss');
      total.pss += pss;
      total.rss += field('Rss');
      total.anon += field('Pss_Anon');
      const argv0 = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      total.parts.push({ name: argv0.split('/').pop(), pss, anon: field('Pss_Anon') });
    } catch {}
  }
  return total;
}
// Where a process tree's PSS lies, in KiB, from /proc/<pid>/smaps: in mapped files (libraries, fonts,
// caches), of which the pages the loader wrote at start (relocations: private to each process, as long
// as the library is loaded), and in anonymous memory (heaps, stacks, the engine's own allocations).
function placement(pids) {
  const total = { files: 0, written: 0, anon: 0 };
  for (const pid of pids) {
    let inFile = false;
    try {
      for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
        const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
        // Shared memory (memfd, SysV, devices and DMA buffers) is the engine's, not a file's.
        if (head) { inFile = /^\/(?!memfd:|SYSV|dev\/|dmabuf:)/.test(head[1]); continue; }
        const field = /^(Pss|Anonymous):\s+(\d+) kB/.exec(line);
        if (!field) continue;
        if (field[1] === 'Pss') total[inFile ? 'files' : 'anon'] += Number(field[2]);
        else if (inFile) total.written += Number(field[2]);
      }
    } catch {}
  }
  return total;
}
// The Linux process of a Windows program under Wine: its command line starts with the program's path.
function linuxPidOf(exeName) {
  for (const d of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const argv0 = readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0')[0].trim();
      if (argv0.split(/[\\/]/).pop().toLowerCase() === exeName.toLowerCase()) return Number(d);
    } catch {}
  }
  return undefined;
}

// A stand-in for the service, as resources/veltro-run.mjs: the launcher's own child, which it
// knows as its service once the state file names it. After `delayMs` it answers on a port of its
// own, names itself (its pid, as its system gives it) and the port in the state file `statePath`,
// and writes the moment of each request it answers, one line each, to `hitsPath`. Both paths as the
// service's system writes them (a Windows path under Wine).
function standInService(statePath, hitsPath, delayMs = 0) {
  return `import { createServer } from 'node:http';
import { appendFileSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
const state = ${JSON.stringify(statePath)};
setTimeout(() => {
  const server = createServer((req, res) => {
    const at = Date.now();
    res.end('ok');
    appendFileSync(${JSON.stringify(hitsPath)}, at + '\\n');
  });
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    mkdirSync(dirname(state), { recursive: true });
    writeFileSync(state + '.new', JSON.stringify({ pid: process.pid, port, url: 'http://127.0.0.1:' + port + '/' }));
    renameSync(state + '.new', state);
  });
}, ${Math.round(delayMs)});
`;
}
// The moments the stand-in answered, in ms since the epoch.
const hitsIn = (file) => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number) : []);

// Runs a group of figures when `wanted`, in a scope of its own that is closed however the group ends
// (what it started must not outlive it). A group that fails, or that measures nothing, is named at
// the end, and the bench fails.
const failed = [];
async function group(name, wanted, fn) {
  if (!wanted) return;
  const scope = new Scope();
  try {
    await fn(scope);
  } catch (e) {
    failed.push(name);
    console.log(`${name}: FAILED: ${e.stack ?? e}`);
  } finally {
    await scope.close().catch((e) => {
      if (!failed.includes(name)) failed.push(name);
      console.log(`${name}: FAILED to clean up: ${e.message}`);
    });
  }
}
// The values a group measured over `runs` runs; none at all fails the group.
function measured(what, values, runs) {
  if (!values.length) throw new Error(`${what}: measured nothing in ${runs} runs`);
  return values;
}

console.log(`${'figure'.padEnd(52)} ${'measured'.padEnd(22)} compared to`);

await group('size', !only || only === 'size', async (scope) => {
  const size = statSync(join(DIST, 'Veltro.exe')).size;
  const min = statSync(join(TOOLS, 'mintray.exe')).size;
  report('Veltro.exe size', `${fmt(size / 1024)} KiB`, `minimal Win32 tray program: ${fmt(min / 1024)} KiB`);
});

await group('probe', !only || only === 'probe', async (scope) => {
  const wine = await wineSession(scope, { display: false });
  for (const [name, cli, inWine] of [
    ['native', join(LINUX_BUILD, 'tests', 'tools', 'probe_cli'), null],
    ['Windows build under Wine', join(WIN_BUILD, 'tests', 'tools', 'probe_cli.exe'), wine],
  ]) {
    const refused = [];
    for (let i = 0; i < 20; i++) refused.push((await probe(scope, cli, inWine, await closedPort())).ms);
    report(`healthy, refused port (${name}), median/max`, `${fmt(median(refused), 2)}/${fmt(Math.max(...refused), 2)} ms`,
      'goal: under 10 ms');
    const silent = createServer(() => {});
    await new Promise((r) => silent.listen(0, '127.0.0.1', r));
    const times = [];
    for (let i = 0; i < 5; i++) times.push((await probe(scope, cli, inWine, silent.address().port)).ms);
    silent.close();
    report(`healthy, silent peer (${name}), min/max`, `${fmt(Math.min(...times) / 1000, 3)}/${fmt(Math.max(...times) / 1000, 3)} s`,
      'goal: 2.0 s ± 0.1');
  }
});

await group('ready', !only || only === 'ready', async () => {
  // The service is the stand-in, which starts answering at a random moment; the browser is the
  // recording stand-in, which notes when it was created. Both moments are read on the Windows side.
  const lat = [];
  const runs = 20;
  for (let run = 0; run < runs; run++) {
    const scope = new Scope();
    try {
      const wine = await wineSession(scope);
      const hits = join(tmpdir(), `veltro-bench-hits-${process.pid}-${run}`);
      scope.defer(() => rmSync(hits, { force: true }));
      const install = makeInstall(scope, { withRuntime: true });
      writeFileSync(join(install.resources, 'veltro-run.mjs'),
        standInService(winPath(install.statePath), winPath(hits), 2500 + Math.random() * 500)); // random, on purpose
      const pf86 = install.installEdge();
      wine.startWithWinEnv(install.exe, [], { 'ProgramFiles(x86)': winPath(pf86) }, { env: install.env });
      const rec = await waitFor('the browser', () => install.records()[0], { every: 20, timeout: 60_000 });
      const first = hitsIn(hits)[0];
      if (!first) throw new Error('the browser started before the service answered');
      lat.push(rec.created - first);
    } catch (e) {
      console.log(`readiness run ${run + 1}: not measured: ${e.message}`);
    } finally {
      await scope.close();
    }
  }
  measured('readiness latency', lat, runs);
  report('readiness latency, first answer to browser start', `median ${median(lat)} ms, max ${Math.max(...lat)} ms`,
    `goal: median ≤ 300 ms, never above 550 ms (${lat.length} of ${runs} runs)`);
});

await group('idle', !only || only === 'idle', async (scope) => {
  const wine = await wineSession(scope);
  const install = makeInstall(scope, { withRuntime: true });
  const hits = join(install.dir, 'hits');
  writeFileSync(join(install.resources, 'veltro-run.mjs'), standInService(winPath(install.statePath), winPath(hits)));
  const veltroRun = wine.start(install.exe, ['--autostart'], { env: install.env });
  wine.start(join(TOOLS, 'mintray.exe'));
  const gone = () => (running(veltroRun) ? null : `Veltro.exe ended (exit code ${veltroRun.exitCode})`);
  await waitFor('the launcher to find its service answering', () => hitsIn(hits).length >= 1, { timeout: 60_000, stop: gone });
  const veltro = await waitFor('Veltro.exe', () => linuxPidOf('Veltro.exe'));
  const mintray = await waitFor('mintray.exe', () => linuxPidOf('mintray.exe'));
  await sleep(3000); // let both settle before the measured minute
  const v0 = usage([veltro]), m0 = usage([mintray]);
  await sleep(60000);
  if (gone()) throw new Error(gone());
  const v1 = usage([veltro]), m1 = usage([mintray]);
  report('idle launcher, CPU over 60 s', `${fmt(v1.cpu - v0.cpu, 2)} s`,
    `minimal tray program: ${fmt(m1.cpu - m0.cpu, 2)} s; goal: 0.00 s`);
  report('launcher resident memory', `${v1.rss} KiB (${fmt(v1.rss / m1.rss, 2)}×)`,
    `minimal tray program: ${m1.rss} KiB; goal: within 1.3×`);
});

await group('tray-linux', !only || only === 'tray-linux', async (scope) => {
  if (!linuxLauncherBuilt()) throw new Error('the Linux launcher or its test tools are not built (./run build)');
  // The Linux launcher on a private X server and session bus, with the watcher stand-in as panel.
  const desktop = await startDesktop(scope);
  await startWatcher(scope, desktop);

  // Readiness: the service is the stand-in, which starts answering at a random moment; the browser
  // is a stand-in that notes the time as its first instruction.
  const lat = [];
  const runs = 20;
  for (let run = 0; run < runs; run++) {
    const each = new Scope();
    try {
      const install = makeLinuxInstall(each, desktop, { browser: null });
      const hits = join(install.dir, 'hits');
      writeFileSync(join(install.resources, 'veltro-run.mjs'),
        standInService(install.statePath, hits, 2500 + Math.random() * 500)); // random, on purpose
      const record = join(install.dir, 'created');
      writeFileSync(join(install.bin, 'microsoft-edge'), `#!/bin/bash\necho "$EPOCHREALTIME" >> '${record}'\n`);
      chmodSync(join(install.bin, 'microsoft-edge'), 0o755);
      const launcher = startLauncher(each, install, [], { PATH: `${install.bin}:/bin:/usr/bin` });
      const created = await waitFor('the browser', () => existsSync(record) && Number(readFileSync(record, 'utf8').split('\n')[0]) * 1000,
        { every: 20, timeout: 60_000, stop: () => (running(launcher) ? null : `the launcher ended (exit code ${launcher.exitCode})`) });
      const first = hitsIn(hits)[0];
      if (!first) throw new Error('the browser started before the service answered');
      lat.push(Math.round(created - first));
    } catch (e) {
      console.log(`Linux readiness run ${run + 1}: not measured: ${e.message}`);
    } finally {
      await each.close();
    }
  }
  measured('Linux readiness latency', lat, runs);
  report('Linux: readiness latency, first answer to browser', `median ${median(lat)} ms, max ${Math.max(...lat)} ms`,
    `goal: median ≤ 300 ms, never above 550 ms (${lat.length} of ${runs} runs)`);

  // Idle: the launcher with its service (the stand-in) answering, next to the minimal AppIndicator
  // program.
  const install = makeLinuxInstall(scope, desktop, { browser: null });
  const hits = join(install.dir, 'hits');
  writeFileSync(join(install.resources, 'veltro-run.mjs'), standInService(install.statePath, hits));
  const veltro = startLauncher(scope, install, ['--autostart']);
  const gone = () => (running(veltro) ? null : `the launcher ended (exit code ${veltro.exitCode})`);
  const yardstick = join(LINUX_BUILD, 'tests', 'tools', 'min_appindicator');
  const mini = existsSync(yardstick) ? spawnChild(scope, yardstick, [], { env: { ...process.env, ...desktop.env } }) : null;
  await waitFor('the launcher to find its service answering', () => hitsIn(hits).length >= 1, { timeout: 60_000, stop: gone });
  await sleep(5000); // both registered and settled before the measured minute
  const v0 = usage([veltro.pid]), m0 = mini ? usage([mini.pid]) : null;
  await sleep(60000);
  if (gone()) throw new Error(gone());
  const v1 = usage([veltro.pid]), m1 = mini ? usage([mini.pid]) : null;
  report('Linux: idle launcher, CPU over 60 s', `${fmt(v1.cpu - v0.cpu, 2)} s`,
    mini ? `minimal AppIndicator program: ${fmt(m1.cpu - m0.cpu, 2)} s; goal: 0.00 s` : 'goal: 0.00 s');
  report('Linux: launcher resident memory', mini ? `${v1.rss} KiB (${fmt(v1.rss / m1.rss, 2)}×)` : `${v1.rss} KiB`,
    mini ? `minimal AppIndicator program: ${m1.rss} KiB; goal: within 1.3×` : 'no yardstick built');
});

await group('float', !only || only === 'float', async (scope) => {
  // The window and a bare WebKitGTK window (tests/tools/bare_webkit.c, the engine's defaults) on the
  // same page of the same service, side by side under the same Xvfb and session bus, RUNS times
  // (which starts first alternates). Memory is that of the whole process tree: the program and
  // every descendant found by parent pid (its WebKitWebProcess and WebKitNetworkProcess), as the
  // mean of 10 readings 1 s apart once the page has reported its load and settled. PSS counts a
  // shared page once, split among the processes that map it, so other programs on the machine that
  // map the same libraries lower both windows' figures; measured side by side, both are lowered at
  // the same moments. RSS counts a shared page in each process; anonymous memory (Pss_Anon) is what
  // the processes allocated themselves and depends on no other program. The last pair then runs
  // MINUTES with the page's own clock running (a timer started through the service's API) for the
  // growth, and the CPU time of each over the next 60 s.
  const runs = Math.max(1, Number(process.env.VELTRO_FLOAT_RUNS ?? 5));
  const minutes = Number(process.env.VELTRO_FLOAT_MINUTES ?? 10);
  // A session bus of its own too: without one GTK launches one for its accessibility bus, which
  // outlives the window.
  const x = await startDesktop(scope);
  const home = mkdtempSync(join(tmpdir(), 'veltro-bench-'));
  scope.defer(() => rmSync(home, { recursive: true, force: true }));
  spawnChild(scope, process.execPath, [join(ROOT, 'service', 'veltro-run.mjs')], { env: { ...process.env, KORVI_HOME: home } });
  const state = await waitFor('the service', () => {
    const s = JSON.parse(readFileSync(join(home, 'veltro-launcher', 'state.json'), 'utf8'));
    return s.url && s;
  });
  const api = (path) => new URL(`/time-tracker/${path}`, state.url);
  const page = api('float').href;
  const events = async () => (await (await fetch(api('api/float-events'))).json()).events;
  const shots = join(LINUX_BUILD, 'bench-float');
  mkdirSync(shots, { recursive: true });

  async function start(cmd, args) {
    await fetch(api('api/float-events'), { method: 'DELETE' });
    const t0 = Date.now();
    const child = spawnChild(scope, cmd, args, {
      env: { ...process.env, ...x.env, XDG_CONFIG_HOME: join(home, 'cfg'), XDG_DATA_HOME: join(home, 'data'),
        XDG_CACHE_HOME: join(home, 'cache') },
    });
    const load = await waitFor('the page', async () => (await events()).find((e) => e.kind === 'load'), { every: 10, timeout: 60_000 });
    return { child, startMs: Date.parse(load.at) - t0 };
  }
  async function sampled(pair) {
    const sum = {};
    let last = {};
    for (let i = 0; i < 10; i++) {
      if (i) await sleep(1000);
      for (const [key, child] of Object.entries(pair)) {
        last[key] = memory(treeOf(child.pid));
        sum[key] ??= { pss: 0, rss: 0, anon: 0 };
        for (const field of ['pss', 'rss', 'anon']) sum[key][field] += last[key][field] / 10;
      }
    }
    return Object.fromEntries(Object.keys(pair).map((key) => [key, { ...sum[key], parts: last[key].parts }]));
  }
  const windows = {
    float: [join(DIST, '..', 'linux', 'KorviTimeFloat'), ['--url', page]],
    bare: [join(LINUX_BUILD, 'tests', 'tools', 'bare_webkit'), [page, '360', '56']],
  };
  const mib = (k) => `${Math.round(k / 1024)} MiB`;
  const starts = { float: [], bare: [] };
  const mem = { float: [], bare: [] };
  let pair, placed;
  for (let i = 0; i < runs; i++) {
    pair = {};
    for (const key of i % 2 ? ['bare', 'float'] : ['float', 'bare']) {
      const { child, startMs } = await start(...windows[key]);
      starts[key].push(startMs);
      pair[key] = child;
    }
    await sleep(5000); // the page has loaded; its first layout and fetches are done
    const now = await sampled(pair);
    for (const key of ['float', 'bare']) mem[key].push(now[key]);
    if (i === runs - 1) placed = { float: placement(treeOf(pair.float.pid)), bare: placement(treeOf(pair.bare.pid)) };
    if (i < runs - 1 || minutes <= 0) for (const child of Object.values(pair)) await stopChild(child);
  }
  const at = (key, field) => median(mem[key].map((m) => m[field]));
  const ratio = (field) => fmt(at('float', field) / at('bare', field), 2);
  report('KorviTimeFloat start to page loaded, median', `${median(starts.float)} ms (${fmt(median(starts.float) / median(starts.bare), 2)}×)`,
    `bare WebKitGTK window: ${median(starts.bare)} ms; goal: within 1.1×`);
  report(`KorviTimeFloat PSS after start, median of ${runs}`, `${mib(at('float', 'pss'))} (${ratio('pss')}×)`,
    `bare WebKitGTK window: ${mib(at('bare', 'pss'))}; goal: below it`);
  report('KorviTimeFloat RSS after start', `${mib(at('float', 'rss'))} (${ratio('rss')}×)`,
    `bare WebKitGTK window: ${mib(at('bare', 'rss'))}`);
  report('KorviTimeFloat anonymous memory after start', `${mib(at('float', 'anon'))} (${ratio('anon')}×)`,
    `bare WebKitGTK window: ${mib(at('bare', 'anon'))}`);
  for (const key of ['float', 'bare']) {
    const parts = mem[key].at(-1).parts.map((p) => `${p.name} ${mib(p.pss)}/${mib(p.anon)}`).join(', ');
    report(`  PSS/anonymous by process (${key}, last run)`, '', parts);
  }
  // What lies in mapped files stays as long as the same libraries are loaded, whatever the engine
  // allocates; set beside the bare window's whole PSS, it is the least a setting could reach.
  report('KorviTimeFloat PSS in mapped files (last run)',
    `${mib(placed.float.files)} (${fmt(placed.float.files / mem.bare.at(-1).pss, 2)}×)`,
    `of the bare window's whole PSS; written at load ${mib(placed.float.written)}; anonymous ${mib(placed.float.anon)}`);
  report('  the same for the bare window (last run)', mib(placed.bare.files),
    `written at load ${mib(placed.bare.written)}; anonymous ${mib(placed.bare.anon)}`);

  if (minutes > 0) {
    const before = mem.float.at(-1), beforeBare = mem.bare.at(-1);
    const started = await fetch(api('api/timer/start'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"note":"bench"}' });
    if (!started.ok) throw new Error(`the timer did not start: ${started.status}`);
    // What the windows show: their clock must tick. Two pictures of each window, 2 s apart, once
    // the page has fetched the running timer (it does every 5 s), must differ.
    const windowId = (child) => x11(x, 'xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)]).trim().split('\n').pop();
    const shot = (key, name) => {
      const file = join(shots, `${key}-${name}.png`);
      x11(x, 'import', ['-window', windowId(pair[key]), file]);
      return file;
    };
    async function ticking(name) {
      await sleep(7000);
      const a = { float: shot('float', `${name}-a`), bare: shot('bare', `${name}-a`) };
      await sleep(2000);
      const differ = (key) => {
        const r = spawnSync('compare', ['-metric', 'AE', a[key], shot(key, `${name}-b`), 'null:'], { encoding: 'utf8', timeout: 60_000 });
        return Number(r.stderr.trim().split(' ')[0]) > 0;
      };
      return { float: differ('float'), bare: differ('bare') };
    }
    const tickedAtStart = await ticking('start');
    await sleep(minutes * 60_000);
    const after = await sampled(pair);
    const tickedAtEnd = await ticking('end');
    const cpu0 = { float: usage(treeOf(pair.float.pid)).cpu, bare: usage(treeOf(pair.bare.pid)).cpu };
    await sleep(60_000);
    const cpu = { float: usage(treeOf(pair.float.pid)).cpu - cpu0.float, bare: usage(treeOf(pair.bare.pid)).cpu - cpu0.bare };
    const growth = (b, a, field) => `${fmt(((a[field] - b[field]) / b[field]) * 100, 1)} %`;
    report(`KorviTimeFloat PSS after ${minutes} min of a running clock`, `${mib(after.float.pss)} (${fmt(after.float.pss / after.bare.pss, 2)}×)`,
      `bare WebKitGTK window: ${mib(after.bare.pss)}`);
    report(`KorviTimeFloat PSS growth over ${minutes} min`, growth(before, after.float, 'pss'),
      `bare WebKitGTK window: ${growth(beforeBare, after.bare, 'pss')}; goal: at most 5 %`);
    report(`KorviTimeFloat anonymous memory growth over ${minutes} min`, growth(before, after.float, 'anon'),
      `bare WebKitGTK window: ${growth(beforeBare, after.bare, 'anon')} (${mib(before.anon)} to ${mib(after.float.anon)})`);
    report('KorviTimeFloat CPU over 60 s, clock running', `${fmt(cpu.float, 2)} s`,
      `bare WebKitGTK window: ${fmt(cpu.bare, 2)} s; all processes of each`);
    const yes = (t) => (t.float && t.bare ? 'yes' : `NO (float ${t.float}, bare ${t.bare})`);
    report("the page's clock ticks (pictures 2 s apart differ)", `${yes(tickedAtStart)}, ${yes(tickedAtEnd)}`,
      `at the start and the end; pictures in ${shots}`);
  }
});

await group('installer', !only || only === 'installer', async (scope) => {
  // Veltro-Setup.exe next to what it installs, and silent installs and uninstalls under Wine, each
  // from the start of the first process to the end of the last (the uninstaller's copy of itself).
  const wine = await wineSession(scope);
  forgetInstalls(scope, wine);
  const scratch = mkdtempSync(join(tmpdir(), 'veltro-bench-setup-'));
  scope.defer(() => rmSync(scratch, { recursive: true, force: true }));
  const dir = join(scratch, 'app');
  const installs = [], uninstalls = [];
  let installed = 0;
  for (let i = 0; i < 5; i++) {
    let t0 = Date.now();
    if (await runSetup(wine, scratch, 'veltro-bench-setup', ['/S', `/D=${winPath(dir)}`]) !== 0) throw new Error('install failed');
    installs.push(Date.now() - t0);
    installed = readdirSync(dir, { recursive: true }).map((f) => statSync(join(dir, f))).filter((st) => st.isFile())
      .reduce((sum, st) => sum + st.size, 0);
    t0 = Date.now();
    await runQuietUninstall(wine, scratch, 'veltro-bench-setup');
    if (existsSync(dir)) throw new Error('uninstall left the folder');
    uninstalls.push(Date.now() - t0);
  }
  const mib = (bytes) => `${fmt(bytes / 1048576)} MiB`;
  const setupSize = statSync(SETUP).size;
  report('Veltro-Setup.exe size', `${mib(setupSize)} (${fmt(100 * setupSize / installed, 0)}%)`, `installed: ${mib(installed)}`);
  const span = (xs) => `${fmt(median(xs) / 1000, 2)} s (${fmt(Math.min(...xs) / 1000, 2)}–${fmt(Math.max(...xs) / 1000, 2)})`;
  report('silent install, Wine, median (min–max) of 5', span(installs), 'into an empty folder');
  report('silent uninstall, Wine, median (min–max) of 5', span(uninstalls), 'nothing running');
});

await group('package', !only || only === 'package', async (scope) => {
  // The Debian package next to what it installs, and dpkg -i, -r and -P on this machine (as root),
  // each to dpkg's end, triggers included (icon cache, desktop database, manual pages).
  const notHere = canInstall();
  if (notHere) throw new Error(`not measured: ${notHere}`);
  {
    await holdPackageLock(scope);
    const times = { install: [], remove: [], purge: [] };
    for (let i = 0; i < 5; i++) {
      for (const [step, args] of [['install', ['-i', DEB]], ['remove', ['-r', 'veltro']], ['purge', ['-P', 'veltro']]]) {
        const t0 = Date.now();
        await dpkg(args);
        times[step].push(Date.now() - t0);
      }
    }
    const kib = (bytes) => `${fmt(bytes / 1024)} KiB`;
    const installedKiB = Number(runTool('dpkg-deb', ['--field', DEB, 'Installed-Size']).stdout);
    report('veltro_<version>_amd64.deb size', `${kib(statSync(DEB).size)}`, `installed: ${fmt(installedKiB, 0)} KiB (without node, a dependency)`);
    const span = (xs) => `${fmt(median(xs) / 1000, 2)} s (${fmt(Math.min(...xs) / 1000, 2)}–${fmt(Math.max(...xs) / 1000, 2)})`;
    report('dpkg -i, median (min–max) of 5', span(times.install), 'not installed before; triggers included');
    report('dpkg -r, median (min–max) of 5', span(times.remove), 'nothing running');
    report('dpkg -P after -r, median (min–max) of 5', span(times.purge), 'the autostart entry under /etc');
  }
});

await group('quit', only === 'quit', async (scope) => {
  // Start and Quit, again and again, with the real node.exe and service: what is left behind.
  // Not in the default run: 100 cycles take about ten minutes (VELTRO_QUIT_CYCLES to change).
  const wine = await wineSession(scope);
  const cycles = Number(process.env.VELTRO_QUIT_CYCLES ?? 100);
  let left = 0, stateLeft = 0, done = 0;
  const install = makeInstall(scope, { withRuntime: true });
  for (let i = 0; i < cycles; i++) {
    const tray = startTray(wine, install, { args: ['--autostart'], name: `veltro-quit-${i}` });
    try {
      await tray.trayReady();
      await waitFor('the service', () => existsSync(install.statePath) && readFileSync(install.statePath, 'utf8').includes('url'),
        { timeout: 60_000 });
      await tray.pick('quit');
      await tray.ended();
    } catch (e) {
      console.log(`cycle ${i}: ${e.message}`);
      continue;
    }
    done++;
    left += (await wine.processes(tray.name)).filter((p) => /^(node|veltro)\.exe$/i.test(p.exe)).length;
    if (existsSync(install.statePath)) stateLeft++;
    await stopChild(tray.child);
  }
  report(`processes left after ${done} of ${cycles} Quit cycles`, `${left} (state files left: ${stateLeft})`,
    'goal: 0');
});
if (failed.length) {
  console.log(`failed: ${failed.join(', ')}`);
  process.exit(1);
}
process.exit(0);
