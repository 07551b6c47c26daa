/*
 * Holds the JavaScript that gives a page its window.kovra functions and hands it out as one text.
 * In the script, a call takes the next id, stores its promise's resolve function under that id in
 * `pending`, and sends id, handler name and JSON arguments over the channel; `answered` finds the
 * function by id and settles the promise. Until the channel is up, calls collect in `queue`, which
 * is sent in order on connection. The second script reports page errors through the same call
 * function, so the two must stay in this order.
 */
#include "services/livepage/LivePageSdk.h"

namespace {

// The calls: window.kovra.kv, ai, fetch and livepage.go over the channel object
// "kovraBridge" (invoke(id, handler, argsJson) answered by answered(id, answerJson)). Calls
// made before the channel connects wait in a queue. The call function is kept as a
// non-enumerable member so that the page sees only the documented globals.
const char *const kApi = R"JS(<script>(function(){
var k = window.kovra = window.kovra || {};
var pending = {}, nextId = 1, bridge = null, queue = [], tries = 0;
function send(id, name, args) { try { bridge.invoke(id, name, args); } catch (e) { var p = pending[id]; delete pending[id]; if (p) p(null); } }
function answered(id, text) {
  var p = pending[id]; if (!p) return; delete pending[id];
  var v = null; try { v = JSON.parse(text); } catch (e) { v = null; } p(v);
}
function connect() {
  if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) {
    if (++tries < 200) setTimeout(connect, 25);
    return;
  }
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var b = channel.objects.kovraBridge; if (!b) return;
    b.answered.connect(answered); bridge = b;
    var q = queue; queue = []; for (var i = 0; i < q.length; i++) send(q[i][0], q[i][1], q[i][2]);
  });
}
function call(name, args) {
  return new Promise(function (resolve) {
    var id = nextId++, text;
    try { text = JSON.stringify(args === undefined ? [] : args); } catch (e) { text = '[]'; }
    if (text === undefined) text = '[]';
    pending[id] = resolve;
    if (bridge) send(id, name, text); else queue.push([id, name, text]);
  });
}
Object.defineProperty(k, '_call', { value: call, enumerable: false });
function cat(c) { return (c === undefined || c === null || c === '') ? 'livepage' : c; }
function orEmpty(v) { return (v === undefined || v === null) ? '' : String(v); }
k.kv = {
  get: function (key, category) { return call('kvdata_get', [key, cat(category)]); },
  set: function (key, value, category) { return call('kvdata_set', [key, value === undefined ? null : value, cat(category)]); },
  'delete': function (key, category) { return call('kvdata_delete', [key, cat(category)]); },
  list: function (category) { return call('kvdata_list', [cat(category)]); }
};
k.ai = {
  chat: function (messages, modelType) { return call('aichat', [messages === undefined ? null : messages, modelType ? modelType : 'chat']); },
  image: function (prompt, options) { return call('aiimage', [{ prompt: orEmpty(prompt), options: options || {} }]); },
  audio: function (text, options) {
    var role = null;
    try {
      if (options && options.roleConfig) role = options.roleConfig;
      else if (k.env && k.env.role) role = k.env.role;
    } catch (e) { role = null; }
    return call('aiaudio', [{ text: orEmpty(text), options: options || {}, roleConfig: role }]);
  }
};
k.fetch = function (input, init) {
  init = init || {};
  var url = typeof input === 'string' ? input : (input && input.url ? String(input.url) : '');
  var req = { url: url, method: init.method || 'GET', headers: init.headers || {},
              body: init.body === undefined ? null : init.body, timeout: init.timeout || 30 };
  return call('kovra_fetch', [req]).then(function (r) {
    if (!r) throw new Error('kovraFetch failed');
    var h = r.headers || {}, body = (r.body === undefined || r.body === null) ? '' : String(r.body);
    var own = function (n) { return Object.prototype.hasOwnProperty.call(h, n); };
    var res = {
      ok: !!r.ok, status: r.status || 0, url: r.url || url,
      headers: { _h: h, get: function (n) { n = String(n); if (own(n)) return h[n]; var l = n.toLowerCase(); return own(l) ? h[l] : null; } },
      text: function () { return Promise.resolve(body); },
      json: function () { try { return Promise.resolve(JSON.parse(body)); } catch (e) { return Promise.resolve(null); } },
      arrayBuffer: function () { try { return Promise.resolve(new TextEncoder().encode(body).buffer); } catch (e) { return Promise.resolve(new ArrayBuffer(0)); } },
      blob: function () { try { return Promise.resolve(new Blob([body], { type: own('content-type') ? h['content-type'] : 'application/octet-stream' })); } catch (e) { return Promise.resolve(new Blob([])); } }
    };
    if (r.error) res.error = String(r.error);
    return res;
  });
};
k.livepage = {
  go: function (slug, data) {
    try {
      if (slug !== null && typeof slug === 'object') {
        var o = slug;
        if (o.data !== undefined) data = o.data;
        slug = (o.slug === undefined || o.slug === null) ? '' : o.slug;
      }
      slug = orEmpty(slug);
      if (!slug) throw new Error('slug required');
      return call('livepage_go', [slug, data === undefined ? null : data]).then(function (r) {
        return r || { ok: false, error: 'livepage_go failed' };
      }, function (e) { return { ok: false, error: String(e && e.message ? e.message : e) }; });
    } catch (e) {
      return Promise.resolve({ ok: false, error: String(e && e.message ? e.message : e) });
    }
  }
};
connect();
})();</script>)JS";

// The error reporters: window errors, unhandled rejections and console.error go to js_error;
// a failure of a report is ignored.
const char *const kReporters = R"JS(<script>(function(){
var k = window.kovra;
function report(o) { try { k._call('js_error', [o]).catch(function () {}); } catch (e) {} }
function text(v) { if (typeof v === 'string') return v; try { var j = JSON.stringify(v); return j === undefined ? String(v) : j; } catch (e) { return String(v); } }
window.addEventListener('error', function (ev) {
  try {
    var m = ev.message || (ev.error ? String(ev.error) : '');
    report({ type: 'error', message: m || '', source: ev.filename || '', line: ev.lineno || 0, column: ev.colno || 0 });
  } catch (e) {}
});
window.addEventListener('unhandledrejection', function (ev) {
  try {
    var r = ev.reason, m;
    if (r === undefined || r === null) m = '';
    else if (r.message) m = String(r.message);
    else m = text(r);
    report({ type: 'promise', message: m });
  } catch (e) {}
});
var original = console.error;
console.error = function () {
  try {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
    report({ type: 'console', message: parts.join(' ') });
  } catch (e) {}
  return original.apply(console, arguments);
};
})();</script>)JS";

} // namespace

namespace LivePageSdk {
// A worked call: the page's first call, kovra.kv.get('a'), becomes call('kvdata_get', ['a',
// 'livepage']) with id 1 and the text ["a","livepage"]. The answer (1, "\"5\"") is parsed to the
// text 5 and resolves the promise. An answer that is not JSON, or an invoke that throws, resolves
// it with null; kovra.fetch turns that null into a rejection, livepage.go into {ok: false, error}.
// The handler names in the script must match those compared in LivePageSessionAccess::dispatch,
// because an unknown name is answered with null.
const QString &text() {
    // Joined once, on the first call, and kept for the life of the program. Both parts carry their
    // own script tags, so the result goes into HTML as it stands; passing it through scriptJson
    // would escape the tags and operators and break the code. The API part comes first because the
    // reporters read window.kovra when they start and send through its _call member. connect looks
    // for the channel every 25 ms and gives up at the 200th try, about five seconds; calls queued
    // by then stay unanswered.
    static const QString sdk = QString::fromUtf8(kApi) + QString::fromUtf8(kReporters);
    // The reference points at the static string, so it stays valid after the return, and
    // LivePagePreparation::sdkText can hand it on without a copy of the whole script.
    return sdk;
}
} // namespace LivePageSdk
