// Puts an "Image to card" button on every picture of at least 600 x 600 pixels. Runs after
// every load; listeners, the observer and the timer are set up once per document.
(function (config) {
  window.__kovraCardifyConfig = config;
  document.querySelectorAll('.cardify-convert-btn').forEach(function (b) { b.remove(); });

  function addButton(img) {
    if (img.naturalWidth < 600 || img.naturalHeight < 600) return;
    var parent = img.parentElement;
    if (parent && parent.querySelector('.cardify-convert-btn')) return;
    var button = document.createElement('div');
    button.className = 'cardify-convert-btn';
    button.textContent = window.__kovraCardifyConfig.label;
    button.style.cssText = 'position:absolute;top:10px;right:10px;z-index:9999;background:#2196F3;color:#fff;' +
      'font:12px sans-serif;padding:4px 8px;border-radius:4px;cursor:pointer;transition:transform .15s;';
    button.addEventListener('mouseenter', function () { button.style.transform = 'scale(1.08)'; });
    button.addEventListener('mouseleave', function () { button.style.transform = ''; });
    button.addEventListener('click', function (event) {
      event.preventDefault();
      event.stopPropagation();
      // Only the user's own click: a page script clicking the button reaches nothing.
      if (!event.isTrusted) return;
      window.callHandler('imageToCard', img.src);
    }, true);
    var host = parent;
    if (host && getComputedStyle(host).position === 'static') host.style.position = 'relative';
    if (!host || getComputedStyle(host).position === 'static') {
      var wrapper = document.createElement('span');
      wrapper.style.cssText = 'display:inline-block;position:relative;';
      if (img.parentNode) img.parentNode.insertBefore(wrapper, img);
      wrapper.appendChild(img);
      host = wrapper;
    }
    host.appendChild(button);
  }

  function pass() {
    document.querySelectorAll('img:not([data-cardify-processed])').forEach(function (img) {
      img.setAttribute('data-cardify-processed', 'true');
      if (img.complete && img.naturalWidth > 0) addButton(img);
      else img.addEventListener('load', function () { addButton(img); }, { once: true });
    });
  }
  window.__kovraCardifyPass = pass;
  pass();

  if (window.__kovraCardifyInstalled) return;
  window.__kovraCardifyInstalled = true;
  var observer = new MutationObserver(function (mutations) {
    for (var i = 0; i < mutations.length; ++i) {
      var added = mutations[i].addedNodes;
      for (var j = 0; j < added.length; ++j) {
        var node = added[j];
        if (node.nodeType === 1 && (node.tagName === 'IMG' || (node.querySelector && node.querySelector('img')))) {
          setTimeout(function () { window.__kovraCardifyPass(); }, 100);
          return;
        }
      }
    }
  });
  if (document.body) observer.observe(document.body, { childList: true, subtree: true });
  // The page's requests ask for a pass through a DOM event (the wrappers run in its world).
  document.addEventListener('kovra-cardify-pass', function () {
    setTimeout(function () { window.__kovraCardifyPass(); }, 500);
  });
  setInterval(function () { window.__kovraCardifyPass(); }, 2000);
})(CONFIG);
