// node's answers for the differential corpus of the regex adapter, computed at build time:
//   node node-answers.mjs <corpus.json> <answers.json>
// One answer per (rule, subject) in corpus order: {"error": true} when node refuses the
// pattern or flags, else {"matches": [{"index", "groups", "starts"}], "replace", "split"}
// where matches are those of String.prototype.matchAll with the global flag added, starts
// the group starts of the d flag (null: took no part), replace the String.prototype.replace
// result with the rule's replacement and split the String.prototype.split result.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname } from 'node:path';

const [input, output] = process.argv.slice(2);
const corpus = JSON.parse(readFileSync(input, 'utf8'));
const dec = (v) => (typeof v === 'string' ? v : String.fromCharCode(...v.u16));
const hasLone = (s) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
const enc = (s) => (s === undefined ? null : hasLone(s) ? { u16: [...Array(s.length).keys()].map((i) => s.charCodeAt(i)) } : s);

const answers = [];
for (const rule of corpus.rules) {
  const pattern = dec(rule.pattern);
  for (const raw of rule.subjects) {
    const subject = dec(raw);
    let re;
    let all;
    try {
      re = new RegExp(pattern, rule.flags);
      const extra = (rule.flags.includes('g') ? '' : 'g') + (rule.flags.includes('d') ? '' : 'd');
      all = new RegExp(pattern, rule.flags + extra);
    } catch {
      answers.push({ error: true });
      continue;
    }
    const matches = [...subject.matchAll(all)].map((m) => ({
      index: m.index,
      groups: [...m].map(enc),
      starts: m.indices.map((i) => (i ? i[0] : null)),
    }));
    answers.push({ matches, replace: enc(subject.replace(re, rule.replacement)), split: subject.split(re).map(enc) });
  }
}
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, JSON.stringify({ node: process.version, unicode: process.versions.unicode, answers }) + '\n');
