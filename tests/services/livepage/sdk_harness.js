// A fake Qt WebChannel for the SDK test: records every call and answers from `answers`.
global.window = global;
const answers = {}; const invoked = [];
global.qt = { webChannelTransport: {} };
global.QWebChannel = function (transport, cb) {
  const listeners = [];
  const bridge = {
    invoke(id, name, args) {
      invoked.push([name, JSON.parse(args)]);
      const a = answers[name];
      setTimeout(() => listeners.forEach(l => l(id, a === undefined ? 'null' : JSON.stringify(a))), 1);
    },
    answered: { connect(f) { listeners.push(f); } } };
  setTimeout(() => cb({ objects: { kovraBridge: bridge } }), 5);
};
const handlers = {};
global.addEventListener = (name, f) => { handlers[name] = f; };
console.error = () => {};
window.kovra = { env: { role: { name: 'R' } } };
