import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { sendJson, startRecorder } from './fakes.mjs';
import { launchApp, makeHome, removeHome } from './harness.mjs';

describe('support requests and usage events through the bridge', () => {
  let home;
  let app;
  let support;
  let capture;

  before(async () => {
    support = await startRecorder((req, res) => {
      const body = JSON.parse(req.body || '{}');
      if (body.email === 'bad-address') {
        sendJson(res, 422, {
          ok: false,
          error: { message: 'Enter a valid email address.', field: 'email', fallbackEmail: 'help@example.invalid' },
        });
      } else {
        sendJson(res, 200, { ok: true, message: 'Thanks, we got it.' });
      }
    });
    capture = await startRecorder((req, res) => sendJson(res, 200, { status: 1 }));
    home = makeHome();
    app = await launchApp({ home, env: { SUPPORT_API_BASE_URL: `${support.url}/` } });
  });

  after(async () => {
    if (app) await app.stop();
    removeHome(home);
    await support?.close();
    await capture?.close();
  });

  const request = (email) => ({
    kind: 'bug',
    email,
    subject: '  Crash on start  ',
    message: 'OBS closes when the plugin loads.',
    pluginUrl: null,
    obsVersion: '30.2.3',
    appVersion: '1.1.5',
    installId: 'install-1',
    platform: 'macos',
  });

  test('a support request is posted and answered with a receipt', async () => {
    const reply = await app.invoke('submit_support_request', { request: request('me@example.invalid') });
    assert.deepEqual(reply, { ok: true, value: { ok: true, message: 'Thanks, we got it.' } });
    const sent = support.requests.at(-1);
    assert.equal(sent.method, 'POST');
    assert.equal(sent.url, '/api/support');
    assert.equal(sent.headers.accept, 'application/json');
    const body = JSON.parse(sent.body);
    assert.equal(body.subject, 'Crash on start');
    assert.deepEqual(Object.keys(body), [...Object.keys(body)].sort());
  });

  test('a field error comes back as the JSON text of the error record', async () => {
    const reply = await app.invoke('submit_support_request', { request: request('bad-address') });
    assert.equal(reply.ok, false);
    const error = JSON.parse(reply.error);
    assert.equal(error.message, 'Enter a valid email address.');
    assert.equal(error.field, 'email');
    assert.equal(error.fallbackEmail, 'help@example.invalid');
  });

  test('a usage event is forwarded to the capture API', async () => {
    const reply = await app.invoke('capture_analytics_event', {
      request: {
        apiKey: 'phc_test',
        apiHost: capture.url,
        eventName: 'app_open',
        distinctId: 'install-1',
        properties: { screen: 'dashboard' },
      },
    });
    assert.deepEqual(reply, { ok: true, value: null });
    const sent = capture.requests.at(-1);
    assert.equal(sent.url, '/capture/');
    const body = JSON.parse(sent.body);
    assert.equal(body.event, 'app_open');
    assert.equal(body.distinct_id, 'install-1');
  });
});
