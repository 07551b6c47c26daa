// The text around a picture, handed to the image-to-card page: the page title, the picture's
// alt and title texts and the texts of its nearest ancestors. The address arrives as data.
(function (address) {
  var img = null;
  try {
    img = document.querySelector('img[src="' + CSS.escape(address) + '"]');
  } catch (e) {
    img = null;
  }
  // The engine reports the resolved address, escaped its own way; a relative src attribute
  // matches by its resolved property, both read unescaped.
  function plain(u) { try { return decodeURI(u); } catch (e) { return u; } }
  var wanted = plain(address);
  for (var k = 0; !img && k < document.images.length; ++k)
    if (plain(document.images[k].src) === wanted) img = document.images[k];
  if (!img) return null;
  var text = '';
  if (img.alt) text += '图片描述: ' + img.alt + '\n';
  if (img.title) text += '图片标题: ' + img.title + '\n';
  var node = img.parentElement;
  for (var level = 0; node && level < 5; ++level, node = node.parentElement) {
    for (var i = 0; i < node.children.length; ++i) {
      var child = node.children[i];
      if (child === img) continue;
      var t = (child.textContent || '').trim();
      if (t.length > 10 && t.length < 500) text += t + '\n';
    }
    var own = node.textContent || '';
    if (own.trim() && own.length > 20) {
      var rest = (img.alt ? own.replace(img.alt, '') : own).trim();
      if (rest.length > 20 && rest.length < 1000) {
        text += rest + '\n';
        break;
      }
    }
  }
  if (document.title) text = '页面标题: ' + document.title + '\n' + text;
  text = text.trim();
  return text ? text : null;
})(CONFIG);
