// A fake code host speaking TLS under the real host names, reached through
// KESTROVA_CONNECT_TO and trusted through KESTROVA_EXTRA_CA.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';

export const CODE_HOSTS = ['api.github.com', 'github.com', 'objects.githubusercontent.com', 'raw.githubusercontent.com'];

export function makeCertificate(dir) {
  const key = path.join(dir, 'fake-host.key');
  const cert = path.join(dir, 'fake-host.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=api.github.com',
    '-addext', `subjectAltName=${CODE_HOSTS.map((h) => `DNS:${h}`).join(',')}`,
    '-keyout', key, '-out', cert,
  ], { stdio: 'ignore' });
  return { key, cert };
}

// routes: (req) => { status, headers, body } or undefined for 404.
export async function startCodeHost(dir, routes) {
  const { key, cert } = makeCertificate(dir);
  const requests = [];
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    requests.push({ host: req.headers.host, url: req.url, headers: req.headers });
    const answer = routes(req);
    if (!answer) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"message":"Not Found"}');
      return;
    }
    const body = Buffer.isBuffer(answer.body) ? answer.body : Buffer.from(
      typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {}));
    res.writeHead(answer.status ?? 200, { 'content-length': body.length, ...(answer.headers ?? {}) });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    cert,
    requests,
    env: {
      KESTROVA_CONNECT_TO: CODE_HOSTS.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
      KESTROVA_EXTRA_CA: cert,
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
