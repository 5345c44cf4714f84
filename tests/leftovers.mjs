// What a run of ./run left running: every process whose environment carries the run's id
// (VELTRO_RUN_ID, which ./run exports to everything it starts) or whose command line or environment
// names the run's scratch folder (TMPDIR: a program started with an environment of its own still
// names its scratch folders). Processes of other runs, with other ids, are never counted.
//   node tests/leftovers.mjs RUN_ID SCRATCH
// Prints one line per process left ("[run] left running: pid PID (NAME): COMMAND LINE"), ends them,
// and exits with 1 when there was one. This process and those that started it are not counted.
import fs from 'node:fs';

const [id, scratch] = process.argv.slice(2);
if (!id) {
  console.error('usage: node tests/leftovers.mjs RUN_ID [SCRATCH]');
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
for (const entry of fs.readdirSync('/proc')) {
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
  left.push({ pid, name: (read(pid, 'comm') ?? '?').trim(), command: cmdline.split('\0').filter(Boolean).join(' ') });
}

for (const p of left) console.log(`[run] left running: pid ${p.pid} (${p.name}): ${p.command.slice(0, 300)}`);
for (const p of left) {
  try {
    process.kill(p.pid, 'SIGKILL');
  } catch {}
}
process.exit(left.length ? 1 : 0);
