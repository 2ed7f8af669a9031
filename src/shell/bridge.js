// Gives the page `window.kestrova` before the page's own script runs:
//   invoke(command, args) -> Promise (resolves with the JSON reply, rejects with the error text)
//   listen(event, handler) -> Promise<unlisten> (handler receives { event, id, payload })
//   takeStartupBootstrap() -> the reply of the `bootstrap` call this script made
//     when the document was created (a Promise, as from invoke), the first
//     time only; undefined afterwards. The shell has run the command as the
//     window asked for this document, so the reply is mostly back before the
//     page's own script has loaded.
//   startupBootstrapSettled() -> whether that reply (or its failure) has come
//     back already and is still there to take, so the page can take it before
//     it draws anything.
//   takeStartupUpdateCheck(), startupUpdateCheckSettled() -> the same for the
//     `check_app_update` call this script makes once that bootstrap reply has
//     come back as a success (none when it failed).
// With start-up tracing on, the page's performance marks are reported as
// console messages "startup-trace: <mark>", which the shell times.
(function () {
  'use strict';
  if (window.kestrova) return;

  var pending = new Map();
  // For each command, the last of its replies that the shell keeps too
  // ({ id, text }): large replies come as the change from it.
  var held = new Map();
  var listeners = new Map();
  var nextCallId = 1;
  var nextListenerId = 1;
  var backend = null;
  var queued = [];
  // Start-up timing: the shell turns this on when asked to trace start-up.
  var traceStartup = false;
  if (traceStartup) console.info('startup-trace: document created');
  // The page marks its own start-up steps (performance.mark, such as "first
  // screen painted"); with tracing on, each mark is reported as it is set. (A
  // performance observer would hear of it only a low-priority task later.)
  if (traceStartup && window.performance && typeof window.performance.mark === 'function') {
    var setMark = window.performance.mark;
    window.performance.mark = function (name) {
      var entry = setMark.apply(this, arguments);
      console.info('startup-trace: ' + name);
      return entry;
    };
  }

  function withBackend(fn) {
    if (backend) fn(backend);
    else queued.push(fn);
  }

  function parseOr(text, fallback) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return fallback;
    }
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    backend = channel.objects.kestrovaBridge;
    function takeCall(callId) {
      var call = pending.get(callId);
      if (call) pending.delete(callId);
      return call;
    }
    function resolveKept(call, id, text) {
      held.set(call.command, { id: id, text: text });
      call.resolve(parseOr(text, null));
    }
    backend.replied.connect(function (callId, ok, text) {
      var call = takeCall(callId);
      if (!call) return;
      if (ok) call.resolve(parseOr(text, null));
      else call.reject(text);
    });
    backend.repliedKept.connect(function (callId, id, text) {
      var call = takeCall(callId);
      if (call) resolveKept(call, id, text);
    });
    backend.repliedChange.connect(function (callId, id, prefix, suffix, middle) {
      var call = takeCall(callId);
      if (!call) return;
      // The shell sends a change only from the reply that the call named.
      var base = call.base ? call.base.text : '';
      resolveKept(call, id, base.slice(0, prefix) + middle + base.slice(base.length - suffix));
    });
    backend.eventEmitted.connect(function (name, payloadText) {
      var handlers = listeners.get(name);
      if (!handlers) return;
      var payload = parseOr(payloadText, null);
      handlers.forEach(function (handler, id) {
        try {
          handler({ event: name, id: id, payload: payload });
        } catch (e) {
          console.error(e);
        }
      });
    });
    var work = queued;
    queued = [];
    work.forEach(function (fn) { fn(backend); });
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      var callId = String(nextCallId++);
      var name = String(command);
      var base = held.get(name);
      pending.set(callId, { resolve: resolve, reject: reject, command: name, base: base });
      withBackend(function (b) { b.invoke(callId, name, text, base ? base.id : ''); });
    });
  }

  function listen(event, handler) {
    var name = String(event);
    var id = nextListenerId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var handlers = listeners.get(name);
      if (handlers) handlers.delete(id);
    });
  }

  // Only the application's own page starts with a bootstrap.
  var startupBootstrap = location.protocol === 'kestrova:' ? invoke('bootstrap', {}) : null;
  // The page's first use of its local storage, and of its session storage,
  // waits on the window's busy UI thread while the engine opens that storage.
  // Its script reads saved choices as it starts, and the router of its first
  // screen reads the session storage as it is made; opening both now, while
  // that script is still on its way, keeps the waits out of the first screen.
  if (startupBootstrap) {
    try {
      void window.localStorage.length;
    } catch (e) {
      // No storage for this page: its script finds that out on its own.
    }
    try {
      void window.sessionStorage.length;
    } catch (e) {
      // Likewise.
    }
  }
  var startupSettled = false;
  // A failure reaches the page when it takes the reply; until then it is not
  // an unhandled rejection.
  if (startupBootstrap) {
    var settle = function () { startupSettled = true; };
    startupBootstrap.then(settle, settle);
  }
  // The page's first update check follows a bootstrap that succeeded. It is
  // asked for as soon as that reply is here, while the page's script is still
  // being compiled, so that its answer is mostly back before the page draws
  // anything; the page takes it as its first check.
  var startupCheck = null;
  var startupCheckSettled = false;
  if (startupBootstrap) {
    startupBootstrap.then(function () {
      startupCheck = invoke('check_app_update', {});
      var settleCheck = function () { startupCheckSettled = true; };
      startupCheck.then(settleCheck, settleCheck);
    }, function () {});
  }

  function takeStartupUpdateCheck() {
    var reply = startupCheck;
    startupCheck = null;
    return reply || undefined;
  }

  function startupUpdateCheckSettled() {
    return startupCheckSettled && startupCheck !== null;
  }

  function startupBootstrapSettled() {
    return startupSettled && startupBootstrap !== null;
  }

  function takeStartupBootstrap() {
    var reply = startupBootstrap;
    startupBootstrap = null;
    if (!reply) return undefined;
    if (traceStartup) {
      var mark = function () { console.info('startup-trace: first bootstrap reply in page'); };
      reply.then(mark, mark);
    }
    return reply;
  }

  Object.defineProperty(window, 'kestrova', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      takeStartupBootstrap: takeStartupBootstrap,
      startupBootstrapSettled: startupBootstrapSettled,
      takeStartupUpdateCheck: takeStartupUpdateCheck,
      startupUpdateCheckSettled: startupUpdateCheckSettled,
    }),
    writable: false,
    configurable: false,
  });
})();
