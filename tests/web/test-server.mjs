// The static server: types the browser insists on (a .wasm file must come as
// application/wasm to be compiled while it streams in) and no way out of the
// site folder.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { mkdtemp, mkdir, rm, symlink, writeFile } from 'node:fs/promises';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startServer } from './server.mjs';

let work;
let server;
before(async () => {
  work = await mkdtemp(join(tmpdir(), 'kivu-server-test-'));
  await mkdir(join(work, 'site'));
  await writeFile(join(work, 'secret.txt'), 'outside the site');
  for (const [name, body] of [['index.html', '<p>page</p>'], ['kivu-updater.wasm', '\0asm'],
    ['kivu-updater.js', '//'], ['page.css', 'p{}'], ['firmware-package.bin', 'KV']]) {
    await writeFile(join(work, 'site', name), body);
  }
  await writeFile(join(work, 'site', 'big.bin'), Buffer.alloc(16 << 20, 7));
  // Links: out of the site, a folder above it, and one that stays inside.
  await symlink(join(work, 'secret.txt'), join(work, 'site', 'outside.txt'));
  await symlink(work, join(work, 'site', 'up'));
  await symlink('page.css', join(work, 'site', 'alias.css'));
  server = await startServer(join(work, 'site'));
});
after(async () => {
  await server?.close();
  await rm(work, { recursive: true, force: true });
});

test('files come with their types, the folder with its index.html', async () => {
  for (const [path, type, body] of [
    ['', 'text/html; charset=utf-8', '<p>page</p>'],
    ['index.html?emulate&mode=update', 'text/html; charset=utf-8', '<p>page</p>'],
    ['kivu-updater.wasm', 'application/wasm', '\0asm'],
    ['kivu-updater.js', 'text/javascript; charset=utf-8', '//'],
    ['page.css', 'text/css; charset=utf-8', 'p{}'],
    ['firmware-package.bin', 'application/octet-stream', 'KV'],
    ['alias.css', 'text/css; charset=utf-8', 'p{}'],
  ]) {
    const response = await fetch(server.url + path);
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('content-type'), type, path);
    assert.equal(await response.text(), body, path);
  }
});

test('nothing outside the site folder is served', async () => {
  assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  for (const path of ['../secret.txt', '%2e%2e/secret.txt', '..%2fsecret.txt', '%2e%2e%5csecret.txt',
    'missing.js', 'index.html%00.js', '%E0%A4%A', 'outside.txt', 'up/secret.txt']) {
    // fetch() would resolve ../ itself; send the path as written.
    const status = await new Promise((done, fail) => {
      const sent = request({ host: '127.0.0.1', port: server.port, path: `/${path}` }, (response) => {
        response.resume();
        done(response.statusCode);
      });
      sent.on('error', fail);
      sent.end();
    });
    assert.equal(status, 404, path);
  }
});

// Downloads the client gives up on leave no file open behind them.
test('an aborted download closes its file', async () => {
  const openFiles = () => readdirSync('/proc/self/fd').length;
  // A file left open is closed at last by the garbage collector, which says so.
  const closedByCollector = [];
  const onWarning = (warning) => {
    if (/garbage collection/.test(warning.message)) closedByCollector.push(warning.message);
  };
  process.on('warning', onWarning);
  const before = openFiles();
  for (let i = 0; i < 20; ++i) {
    await new Promise((done, fail) => {
      const sent = request({ host: '127.0.0.1', port: server.port, path: '/big.bin' }, (response) => {
        response.once('data', () => {
          sent.destroy();
          done();
        });
      });
      sent.on('error', (error) => (error.code === 'ECONNRESET' ? done() : fail(error)));
      sent.end();
    });
  }
  // The server hears of each abort a moment later.
  const until = Date.now() + 5000;
  while (openFiles() > before + 2 && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  process.off('warning', onWarning);
  assert.ok(openFiles() <= before + 2, `${before} open files before, ${openFiles()} after 20 aborts`);
  assert.deepEqual(closedByCollector, []);
});
