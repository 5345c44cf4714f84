// What a run of ./run left running: every process whose environment carries the run's id
// (VELTRO_RUN_ID, which ./run exports to everything it starts) or whose command line or environment
// names the run's scratch folder (TMPDIR: a program started with an environment of its own still
// names its scratch folders). Processes of other runs, with other ids, are never counted.
//   node tests/leftovers.mjs [--windows-programs] RUN_ID SCRATCH
// Prints one line per process left ("[run] left running: pid PID (NAME): COMMAND LINE"), ends them,
// and exits with 1 when there was one. This process and those that started it are not counted.
// With --windows-programs (the check after the Windows layer, while the layers beside it still
// build and run), only Windows programs count, and of them not Wine's own server and services (the
// run ends them itself): a node.exe or Veltro.exe a test leaked is named and ended. When the processes cannot be listed it says so and exits with 2:
// a list it could not read is not an empty one.
import fs from 'node:fs';

const args = process.argv.slice(2);
const windowsProgramsOnly = args[0] === '--windows-programs';
if (windowsProgramsOnly) args.shift();
const [id, scratch] = args;
if (!id) {
  console.error('usage: node tests/leftovers.mjs [--windows-programs] RUN_ID [SCRATCH]');
  process.exit(2);
}

// Wine's server and the services every Wine session has (by the name of the process, or of the
// Windows program it runs).
const WINE_SYSTEM = new Set(['wineserver', 'services.exe', 'winedevice.exe', 'plugplay.exe', 'svchost.exe', 'rpcss.exe',
  'explorer.exe', 'conhost.exe']);
const programName = (command) => (command.split(' ')[0] ?? '').split(/[\\/]/).pop().toLowerCase();
const isWineSystem = (name, command) => WINE_SYSTEM.has(name.toLowerCase()) || WINE_SYSTEM.has(programName(command));
// Wine names a process after the Windows program it runs, and so does its command line.
const isWindowsProgram = (name, command) => name.toLowerCase().endsWith('.exe') || programName(command).endsWith('.exe');

let entries;
try {
  entries = fs.readdirSync(process.env.VELTRO_PROC ?? '/proc');
} catch (e) {
  console.log(`[run] the processes could not be listed: ${e.message}`);
  process.exit(2);
}

const read = (pid, what) => {
  try {
    return fs.readFileSync(`/proc/${pid}/${what}`, 'utf8');
  } catch {
    return null; // gone, or a kernel thread
  }
};
const parentOf = (pid) => {
  const stat = read(pid, 'stat');
  return stat ? Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) : 0;
};

// This process and its ancestors (./run itself) carry the id too.
const own = new Set();
for (let pid = process.pid; pid > 1; pid = parentOf(pid)) own.add(pid);

const left = [];
for (const entry of entries) {
  const pid = Number(entry);
  if (!Number.isInteger(pid) || own.has(pid)) continue;
  const environ = read(pid, 'environ');
  const cmdline = read(pid, 'cmdline');
  if (environ === null || cmdline === null) continue;
  const ours = environ.split('\0').includes(`VELTRO_RUN_ID=${id}`) ||
    (scratch && (environ.includes(scratch) || cmdline.includes(scratch)));
  if (!ours) continue;
  const stat = read(pid, 'stat') ?? '';
  if (/\) Z /.test(stat)) continue; // ended; only its parent has not read its status yet
  const name = (read(pid, 'comm') ?? '?').trim();
  const command = cmdline.split('\0').filter(Boolean).join(' ');
  if (windowsProgramsOnly && (isWineSystem(name, command) || !isWindowsProgram(name, command))) continue;
  left.push({ pid, name, command });
}

for (const p of left) console.log(`[run] left running: pid ${p.pid} (${p.name}): ${p.command.slice(0, 300)}`);
for (const p of left) {
  try {
    process.kill(p.pid, 'SIGKILL');
  } catch {}
}
process.exit(left.length ? 1 : 0);
