// What the X server and its window manager say about the windows of a display (`desktop`: an object
// with its `display`): the window manager's stacking order, and each window's class, process and
// state.
import { execFileSync } from 'node:child_process';

const hex = (id) => `0x${Number(id).toString(16)}`;

// An X tool's output. Quiet: a window may go away between the listing and the question about it,
// and the tool's complaint then is the caller's to judge (it throws), not the terminal's to show.
export function query(desktop, command, args) {
  return execFileSync(command, args, {
    env: { ...process.env, DISPLAY: desktop.display },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
    timeout: 30_000,
  });
}

// The windows the window manager manages, bottom first (_NET_CLIENT_LIST_STACKING); empty while no
// window manager runs.
export function clientStacking(desktop) {
  const out = query(desktop, 'xprop', ['-root', '-notype', '_NET_CLIENT_LIST_STACKING']);
  const list = /window id # (.*)$/m.exec(out); // "…: window id # 0x400007, 0xa00003"
  return list ? list[1].split(',').map((id) => Number(id.trim())).filter((id) => id > 0) : [];
}

// Whether a window manager runs: it names its check window on the root.
export function windowManagerRuns(desktop) {
  return /_NET_SUPPORTING_WM_CHECK: window id # 0x[0-9a-f]+/.test(
    query(desktop, 'xprop', ['-root', '-notype', '_NET_SUPPORTING_WM_CHECK']));
}

// { id, wmClass: [instance, class] or [], pid (_NET_WM_PID) or null }
export function windowIdentity(desktop, id) {
  const out = query(desktop, 'xprop', ['-id', hex(id), '-notype', 'WM_CLASS', '_NET_WM_PID']);
  const wmClass = /^WM_CLASS = (.*)$/m.exec(out);
  const pid = /^_NET_WM_PID = (\d+)$/m.exec(out);
  return {
    id,
    wmClass: wmClass ? [...wmClass[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]) : [],
    pid: pid ? Number(pid[1]) : null,
  };
}

// Whether the window is mapped and all its ancestors are: it can be seen.
export function viewable(desktop, id) {
  return /Map State: IsViewable/.test(query(desktop, 'xwininfo', ['-id', hex(id)]));
}

// The windows above `id` up to the root, nearest first.
export function ancestors(desktop, id) {
  const out = [];
  for (let at = hex(id); ;) {
    const info = query(desktop, 'xwininfo', ['-tree', '-id', at]);
    const root = /Root window id: (0x[0-9a-f]+)/.exec(info)[1];
    at = /Parent window id: (0x[0-9a-f]+)/.exec(info)[1];
    if (at === root) return out;
    out.push(Number(at));
  }
}

// The managed windows, bottom first, each with its identity.
export function stackedClients(desktop) {
  return clientStacking(desktop).map((id) => windowIdentity(desktop, id));
}

// The managed windows of a process, bottom first.
export function clientsOf(desktop, pid) {
  return clientStacking(desktop).filter((id) => windowIdentity(desktop, id).pid === pid);
}
