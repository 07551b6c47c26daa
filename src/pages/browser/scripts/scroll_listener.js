// Reports the scroll direction ("hide" / "show") so that the app bar can slide away. Passive
// listeners, once per document.
(function () {
  if (window.__kovraScrollInstalled) return;
  window.__kovraScrollInstalled = true;
  var startOffset = 0, moved = false, lastSent = null, wheelTimer = null, wheelDelta = 0;
  function offset() { return window.pageYOffset || document.documentElement.scrollTop || 0; }
  function direction(delta, current) {
    if (delta > 0 && current > 80) return 'hide';
    if (delta < 0 || current <= 50) return 'show';
    return null;
  }
  function send(dir) {
    if (!dir || dir === lastSent) return;
    lastSent = dir;
    window.callHandler('scrollEvent', dir);
  }
  window.addEventListener('touchstart', function () { startOffset = offset(); moved = false; }, { passive: true });
  window.addEventListener('touchmove', function () { moved = true; }, { passive: true });
  window.addEventListener('touchend', function () {
    if (!moved) return;
    var delta = offset() - startOffset;
    if (Math.abs(delta) < 30) return;
    send(direction(delta, offset()));
  }, { passive: true });
  window.addEventListener('wheel', function (event) {
    wheelDelta = event.deltaY;
    clearTimeout(wheelTimer);
    wheelTimer = setTimeout(function () { send(direction(wheelDelta, offset())); }, 100);
  }, { passive: true });
})();
