// Preloaded into the service (node --import) by state.test.mjs: records, in order, when the
// server starts listening and every version of state.json at the moment it is renamed into
// place, so the test sees each version the launcher could ever read.
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';

const record = process.env.VELTRO_TEST_RECORD;
const note = (ev) => fs.appendFileSync(record, `${JSON.stringify(ev)}\n`);

const rename = fsp.rename;
fsp.rename = async (from, to) => {
  if (path.basename(String(to)) === 'state.json') {
    note({ event: 'write', from: String(from), to: String(to), text: fs.readFileSync(from, 'utf8') });
  }
  return rename(from, to);
};

const listen = net.Server.prototype.listen;
net.Server.prototype.listen = function (...args) {
  this.once('listening', () => note({ event: 'listening', port: this.address().port }));
  return listen.apply(this, args);
};
