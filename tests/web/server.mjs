// A static file server for the web page: plain files, their types, nothing
// else, so the page is tested exactly as any static host would serve it.
// Listens on 127.0.0.1 only (a secure context for Web MIDI without TLS).
//
//   node server.mjs [--root DIR] [--port N]
import { createServer } from 'node:http';
import { constants } from 'node:fs';
import { open, realpath } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const types = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.json', 'application/json'],
  ['.wasm', 'application/wasm'],
  ['.png', 'image/png'],
  ['.svg', 'image/svg+xml'],
  ['.ico', 'image/x-icon'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.map', 'application/json'],
]);

export function contentType(path) {
  return types.get(extname(path).toLowerCase()) ?? 'application/octet-stream';
}

// The file under root that a request path names, or null when the path
// leaves root or cannot be decoded.
export function fileFor(root, requestUrl) {
  let path;
  try {
    path = decodeURIComponent(new URL(requestUrl, 'http://127.0.0.1').pathname);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  if (path.endsWith('/')) path += 'index.html';
  const full = normalize(join(root, path));
  return full === root || full.startsWith(root + sep) ? full : null;
}

// The open file a request names, or null: its real path (every link
// followed) must lie under the real root too, and it must be a regular file.
async function openUnder(root, requestUrl) {
  const file = fileFor(root.named, requestUrl);
  if (!file) return null;
  let real;
  try {
    real = await realpath(file);
  } catch {
    return null;
  }
  if (!real.startsWith(root.real + sep)) return null;
  let handle;
  try {
    // The path checked is the path opened: a link put there meanwhile fails.
    handle = await open(real, constants.O_RDONLY | constants.O_NOFOLLOW);
  } catch {
    return null;
  }
  const info = await handle.stat().catch(() => null);
  if (!info || !info.isFile()) {
    await handle.close();
    return null;
  }
  return { handle, size: info.size, path: real };
}

async function answer(root, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD' }).end();
    return;
  }
  const opened = await openUnder(root, request.url);
  if (!opened) {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
    return;
  }
  response.writeHead(200, { 'Content-Type': contentType(opened.path), 'Content-Length': opened.size });
  if (request.method === 'HEAD') {
    await opened.handle.close();
    response.end();
    return;
  }
  const stream = opened.handle.createReadStream();  // closes the file when it ends or is destroyed
  stream.on('error', () => response.destroy());
  // A download the client gave up on ends the stream too, and with it the file.
  response.on('close', () => stream.destroy());
  stream.pipe(response);
}

// Starts serving root; port 0 picks a free one. Resolves to
// { url, port, close() }, url ending in '/'.
export async function startServer(root, { port = 0, host = '127.0.0.1' } = {}) {
  const base = { named: resolve(root), real: await realpath(resolve(root)) };
  const server = createServer((request, response) => {
    answer(base, request, response).catch(() => {
      if (!response.headersSent) response.writeHead(500).end();
      else response.destroy();
    });
  });
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      const actual = server.address().port;
      resolvePromise({
        url: `http://${host}:${actual}/`,
        port: actual,
        close: () => new Promise((done) => {
          server.closeAllConnections?.();
          server.close(() => done());
        }),
      });
    });
  });
}

function readArguments(argv) {
  const options = { root: null, port: 8080 };
  for (let i = 0; i < argv.length; ++i) {
    const value = argv[i + 1];
    if (argv[i] === '--root' && value !== undefined) {
      options.root = value;
      ++i;
    } else if (argv[i] === '--port' && value !== undefined && /^\d{1,5}$/.test(value) &&
               Number(value) <= 65535) {
      options.port = Number(value);
      ++i;
    } else {
      return null;
    }
  }
  return options.root ? options : null;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const options = readArguments(process.argv.slice(2));
  if (!options) {
    console.error('usage: node server.mjs --root DIR [--port N]');
    process.exit(2);
  }
  startServer(options.root, { port: options.port }).then(
    (server) => {
      console.log(`serving ${resolve(options.root)}`);
      console.log(`open ${server.url}?emulate (the emulated device) or ${server.url}`);
    },
    (error) => {
      console.error(`server.mjs: ${error.message}`);
      process.exit(1);
    });
}
