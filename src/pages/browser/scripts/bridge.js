// The bridge of the application's script world: callHandler(name, ...args) reaches the
// application's named handlers. Page scripts live in another world and cannot see it.
(function () {
  if (window.callHandler) return;
  var queue = [];
  var bridge = null;
  window.callHandler = function (name) {
    var args = Array.prototype.slice.call(arguments, 1);
    if (bridge) bridge.callHandler(name, args);
    else queue.push([name, args]);
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.kovraBridge;
    queue.forEach(function (call) { bridge.callHandler(call[0], call[1]); });
    queue = [];
  });
})();
