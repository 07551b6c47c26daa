// What the SDK test's page does; prints the results and the calls as JSON.
const out = [];
(async () => {
  answers.kvdata_get = '10';
  out.push(await kovra.kv.get('k'));
  await kovra.kv.set('n', undefined);
  await kovra.kv.list('');
  out.push(await kovra.livepage.go(''));
  out.push(await kovra.livepage.go({ slug: 'b', data: { k: 2 } }));
  answers.kovra_fetch = { ok: false, status: 404, url: 'u', headers: { 'content-type': 'text/plain' }, body: 'nf' };
  const r = await kovra.fetch('u', { method: 'post', body: { a: 1 } });
  out.push([r.ok, r.status, r.headers.get('Content-Type'), await r.text(), await r.json()]);
  answers.kovra_fetch = null;
  try { await kovra.fetch({ url: 'v' }); } catch (e) { out.push(e.message); }
  await kovra.ai.audio('hi');
  await kovra.ai.chat([{ role: 'user', content: 'x' }]);
  console.error('x', { y: 1 });
  handlers.error({ message: 'boom', filename: 'p.html', lineno: 3 });
  handlers.unhandledrejection({ reason: { code: 7 } });
  out.push(Object.keys(kovra));
  await new Promise(f => setTimeout(f, 20));
  process.stdout.write(JSON.stringify({ out, invoked }));
})();
