// A loopback HTTP server for page tests: the interface files from web/ and the test pages
// from tests/web/pages/, each answered with the page's content-security policy.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { TESTS_DIR, WEB_DIR } from './paths.mjs';

export const CONTENT_SECURITY_POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "script-src 'self'",
  "connect-src 'self'"
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ttf': 'font/ttf'
};

const PAGES_DIR = path.join(TESTS_DIR, 'pages');

// Test pages shadow nothing of web/: they have names of their own.
function resolve(urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath.split('?')[0]);
  } catch {
    return null;
  }
  rel = path.posix.normalize(rel);
  if (!rel.startsWith('/') || rel.includes('\0') || rel.split('/').includes('..')) return null;
  for (const root of [PAGES_DIR, WEB_DIR]) {
    const file = path.join(root, rel);
    if (file.startsWith(root + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

export async function startServer() {
  const server = http.createServer((req, res) => {
    if (req.url === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const file = req.method === 'GET' ? resolve(req.url) : null;
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': CONTENT_SECURITY_POLICY,
      'Cache-Control': 'no-store'
    });
    res.end(fs.readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((ok) => server.close(ok))
  };
}
