// Hands the user's clicks on blob: links to the application as data ("downloadData"); other
// links keep their own behaviour. Once per document, so one click saves once.
(function () {
  if (window.__kovraDownloadsInstalled) return;
  window.__kovraDownloadsInstalled = true;
  document.addEventListener('click', function (event) {
    if (!event.isTrusted) return;
    var link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link) return;
    var href = link.getAttribute('href') || '';
    if (href.indexOf('blob:') !== 0) return;
    var name = link.getAttribute('download') || 'download';
    event.preventDefault();
    fetch(href).then(function (response) { return response.blob(); }).then(function (blob) {
      return new Promise(function (resolve, reject) {
        var reader = new FileReader();
        reader.onload = function () { resolve(reader.result); };
        reader.onerror = function () { reject(reader.error); };
        reader.readAsDataURL(blob);
      });
    }).then(function (dataUrl) {
      var comma = dataUrl.indexOf(',');
      var header = comma < 0 ? dataUrl : dataUrl.slice(0, comma);
      var data = comma < 0 ? '' : dataUrl.slice(comma + 1);
      var match = /^data:(.*?);base64$/.exec(header);
      window.callHandler('downloadData', {
        data: data, filename: name, mimeType: match && match[1] ? match[1] : 'application/octet-stream'
      });
    }).catch(function (error) { console.log('[Kovra] blob download failed: ' + error); });
  }, true);
})();
