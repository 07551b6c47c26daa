// Runs in the page's own world, without the bridge: after a completed request the picture
// script in the application's world is asked for a pass through a DOM event.
(function () {
  if (window.__kovraRequestsWrapped) return;
  window.__kovraRequestsWrapped = true;
  function ask() { document.dispatchEvent(new CustomEvent('kovra-cardify-pass')); }
  var send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function () {
    var request = this;
    request.addEventListener('readystatechange', function () {
      if (request.readyState === 4 && request.status >= 200 && request.status <= 299) ask();
    });
    return send.apply(this, arguments);
  };
  if (window.fetch) {
    var fetchOriginal = window.fetch;
    window.fetch = function () {
      return fetchOriginal.apply(this, arguments).then(function (response) { ask(); return response; });
    };
  }
})();
