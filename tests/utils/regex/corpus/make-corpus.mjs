// Writes corpus.json beside this script: the patterns and subjects of the differential
// test of the regex adapter against node. Deterministic; run from anywhere:
//   node tests/utils/regex/corpus/make-corpus.mjs
// A rule is {kind, pattern, flags, replacement, subjects}: every subject is one row
// (compile result, every match with its group starts, replace and split).
//   kind "rule":        role-play rules as users import them from other tools;
//   kind "conformance": RegExp literal patterns of the language's own semantics.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

let seed = 20240611;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (items) => items[Math.floor(next() * items.length)];

// Subjects of chat messages.
const texts = [
  '<think>plan the reply\nstep two</think>She smiles. *waves* "Hello!"',
  'Alice: hello there\nBob: hi Alice!\nNarrator: The inn was warm.',
  '*She walks to the window* and looks outside. *sighs softly*\n\n\n*turns around*',
  '「你好」他说。『真的吗？』她问。“好的”',
  'HP: 42/50 MP: 7/10\n[OOC: brb in 5]\n{{char}} looks at {{user}}.',
  '<thinking>\nhidden\n</thinking>\n<reasoning>more</reasoning> visible **bold** and ~~gone~~',
  'He said "yes" and \'no\' and "maybe".\r\nNext line\r\n\r\n\r\nEnd   ',
  '😀 emoji 🎉 party 👨‍👩‍👧 family 🫨 shaking',
  'the the cat sat on on the mat. Wooow!!! sooo good',
  '（笑）没关系【系统】任务完成 火光照亮了房间。',
  'Visit https://example.com/a?b=1 or http://test.org now. `code` here.',
  '# Title\n## Sub title\n- item one\n- item two',
  'a\uD800b lone high, lone low \uDC00 and a pair 😀 end',
  '',
  '   leading and trailing   ',
  'Alice:  \t hi\nalice: lower\nALICE: upper',
  '<status>HP 10</status><memory>met Bob</memory><status>HP 9</status>',
  'İstanbul ſtraße KELVIN \u212A ǅ σς Σ',
];

const rules = [];
const rule = (pattern, flags, replacement, count = 3) => {
  const subjects = new Set();
  while (subjects.size < count) subjects.add(pick(texts));
  rules.push({ kind: 'rule', pattern, flags, replacement, subjects: [...subjects] });
};

const ruleFlags = ['g', 'gms', 'gm', 'gi', 'gs', 'gu', 'gmsu', ''];
const tags = ['think', 'thinking', 'reasoning', 'status', 'memory', 'ooc', 'thought', 'plan', 'inner', 'aside'];
for (const t of tags) {
  rule(`<${t}>[\\s\\S]*?</${t}>`, pick(ruleFlags), '');
  rule(`<${t}>(.*?)</${t}>`, 'gs', '[$1]');
  rule(`^<${t}>[\\s\\S]*?<\\/${t}>\\s*`, pick(['', 'g', 'gm']), '');
  rule(`<${t}>(?<body>[\\s\\S]*?)</${t}>`, 'g', '($<body>)');
  rule(`<(${t}|${pick(tags)})>([\\s\\S]*?)<\\/\\1>`, 'g', '$2');
  rule(`(?<=<${t}>)[\\s\\S]*?(?=</${t}>)`, pick(['g', 'gu']), '…');
  rule(`<${t}>[^<]*</${t}>\\n?`, 'gi', '');
  rule(`<${t}>[\\s\\S]*?(?:<\\/${t}>|$)`, pick(ruleFlags), '');
  rule(`\\[${t}\\]([\\s\\S]*?)\\[\\/${t}\\]`, 'g', '$1');
  rule(`<${t}[^>]*>`, 'gi', '');
  rule(`</?${t}>`, 'g', '|');
  rule(`(?<=</${t}>)\\s+`, 'g', '');
}
const actions = [
  ['\\*([^*]+)\\*', '<i>$1</i>'], ['\\*(.+?)\\*', '_$1_'], ['(?<!\\*)\\*(?!\\*)([^*\\n]+)\\*(?!\\*)', '($1)'],
  ['\\*\\*(.+?)\\*\\*', '<b>$1</b>'], ['~~(.+?)~~', ''], ['`([^`]+)`', '<code>$1</code>'],
  ['\\*([^*]*?)\\*\\s*', '$&|'], ['(\\*{1,2})([^*]+)\\1', '[$2]'], ['\\((.*?)\\)', ''], ['（[^）]*）', ''],
  ['【(.+?)】', '[$1]'], ['\\[(?:OOC|ooc):?\\s*(.*?)\\]', ''], ['\\{\\{(char|user)\\}\\}', '<$1>'],
  ['\\{\\{(?<who>char|user)\\}\\}', '$<who>!'], ['"([^"]*)"', '“$1”'], ["(['\"])(.*?)\\1", '«$2»'],
];
for (const [p, r] of actions) for (const f of ['g', 'gms', 'gu', 'gi']) rule(p, f, r);
const speakers = ['Alice', 'Bob', 'Narrator', 'ALICE', 'alice'];
for (const s of speakers) {
  rule(`^${s}:\\s*`, 'gm', '');
  rule(`^(${s}):\\s*(.*)$`, 'gm', '$2 — $1');
  rule(`(?<=^${s}:\\s*)\\S.*$`, 'gm', '<$&>');
  rule(`(?<=\\b(?:${s}|Bob): )\\w+`, 'g', '[$&]');
  rule(`^${s}:`, 'gim', "$`|$'");
}
rule('^(\\w+):\\s*', 'gm', '$1 says: ');
rule('^(?<speaker>[A-Z][a-z]+):\\s*(?<line>.*)$', 'gm', '$<speaker> says "$<line>"');
rule('^(?:Alice|Bob|Narrator): ', 'gm', '');
rule('^[A-Z][a-z]+(?=:)', 'gm', '**$&**');
const cjk = [
  ['(?<=「)[^」]*(?=」)', '…'], ['(?<=“)[^”]+(?=”)', '$&$&'], ['(?<=[「『])([^」』]+)', '<$1>'],
  ['「(.*?)」', '“$1”'], ['『([^』]+)』', '‘$1’'], ['(?<=\\p{Script=Han})\\s+(?=\\p{Script=Han})', ''],
  ['(?<![「“])\\p{sc=Han}+(?![」”])', '[$&]'], ['[\\u3000-\\u303F\\uFF00-\\uFFEF]', ''],
  ['(?<=。)(?!$)', '\n'], ['\\p{Script=Han}{2,}', '<$&>'], ['(?<=[^\\x00-\\x7F])\\s+(?=[^\\x00-\\x7F])', ''],
];
for (const [p, r] of cjk) for (const f of ['g', 'gu', 'gmu']) rule(p, f, r);
const misc = [
  ['\\s+$', 'gm', ''], ['^\\s+', 'gm', ''], ['\\n{3,}', 'g', '\n\n'], ['(?:\\r?\\n){2,}', 'g', '\n'],
  ['[\\u{1F300}-\\u{1FAFF}]', 'gu', ''], ['\\p{Extended_Pictographic}', 'gu', '?'], ['\\p{Emoji_Presentation}+', 'gu', '<e>'],
  ['HP:\\s*(\\d+)\\/(\\d+)', 'g', 'HP $1 of $2'], ['(?<=HP: )\\d+', 'g', '99'], ['(?<=:\\s*)\\d+', 'g', '#'],
  ['^#+\\s*(.*)$', 'gm', '$1'], ['^- (.*)$', 'gm', '• $1'], ['https?:\\/\\/\\S+', 'g', '<link>'],
  ['\\b(\\w+)\\s+\\1\\b', 'gi', '$1'], ['(.)\\1{2,}', 'g', '$1$1'], ['(\\w)\\1+', 'gi', '$1'],
  ['[^\\x20-\\x7E]', 'g', ''], ['.', 'g', '.'], ['[^]', 'g', '_'], ['\\S+', 'g', '<$&>'], ['\\w+', 'gu', '$&'],
  ['\\b', 'g', '|'], ['\\B', 'g', '-'], ['', 'g', '-'], ['(?:)', 'gu', '-'], ['^', 'gm', '> '], ['$', 'gm', ';'],
  ['\\p{L}+', 'gu', 'L'], ['\\p{Lu}', 'gu', '^'], ['\\p{Ll}+', 'giu', 'l'], ['[a-z]+', 'gi', 'w'], ['[A-Z]', 'g', '*'],
  ['\\p{N}+', 'gu', 'N'], ['\\d+(?:\\.\\d+)?', 'g', 'D'], ['\\s{2,}', 'g', ' '], ['[ \\t]+$', 'gm', ''],
  ['(?<=\\s|^)\\w', 'g', '_'], ['(?<!\\w)\\w', 'gu', '^'], ['(?<=(\\w){3})\\w', 'g', '$1'],
  ['(?<=(?<w>\\w+) )\\k<w>', 'g', '[dup]'], ['(?:\\w|\\s)*?!', 'g', '!'], ['(a?b??)*', 'g', '-'],
  ['[\\uD800-\\uDFFF]', 'g', '?'], ['[\\uD800-\\uDBFF][\\uDC00-\\uDFFF]', 'g', 'P'], ['\\uD83D', 'g', 'H'],
  ['[😀-🙏]', 'gu', 'E'], ['😀', 'g', ':)'], ['.', 'gu', '.'], ['^.', 'gmu', '^'], ['.$', 'gm', '$'],
  ['\\S', 'g', 'x'], ['\\W+', 'g', ' '], ['[^a-z\\s]+', 'gi', ''], ['\\p{P}+', 'gu', ''], ['\\p{S}', 'gu', 'S'],
  ['ſ|k', 'gi', 'K'], ['ſ|k', 'giu', 'K'], ['σ', 'gi', 's'], ['σ', 'giu', 's'], ['i̇|İ', 'gi', 'I'], ['\\u212A', 'gi', 'k'],
  ['\\w', 'giu', 'w'], ['\\bk', 'giu', '!'], ['[^k]', 'gi', ''],
];
for (const [p, f, r] of misc) rule(p, f, r, 4);

// Conformance-style patterns with chosen subjects.
const conformance = [];
const conf = (pattern, flags, subjects, replacement = '[$&]') =>
  conformance.push({ kind: 'conformance', pattern, flags, replacement, subjects });
conf('a|ab', '', ['abc']);
conf('((a)|(ab))((c)|(bc))', '', ['abc']);
conf('a[a-z]{2,4}', '', ['abcdefghi']);
conf('a[a-z]{2,4}?', '', ['abcdefghi']);
conf('(aa|aabaac|ba|b|c)*', '', ['aabaac']);
conf('(z)((a+)?(b+)?(c))*', '', ['zaacbbbcac']);
conf('(a*)*', '', ['b']);
conf('(a*)b\\1+', '', ['baaaac']);
conf('(?=(a+))', '', ['baaabac']);
conf('(?=(a+))a*b\\1', '', ['baaabac']);
conf('(.*?)a(?!(a+)b\\2c)\\2(.*)', '', ['baaabaac']);
conf('(?<=\\$\\d+\\.)\\d+', '', ['cost $10.53.']);
conf('(?<!\\$\\d+\\.)\\d+', 'g', ['cost $10.53 and 7']);
conf('(?<=(\\d+)(\\d+))$', '', ['1053']);
conf('(?<=\\1(a))b', '', ['aab', 'ab']);
conf('(?<=(?<a>\\w){3})f', '', ['abcdef']);
conf('(?<=([abc])+)x', '', ['abcx']);
conf('(?<!(a))b', '', ['cb', 'ab']);
conf('(?<=a(?=b)b)c', '', ['abc']);
conf('(?<=^|\\s)#\\w+', 'g', ['#one two #three x#four']);
conf('(?<=\\b)\\w', 'g', ['ab cd']);
conf('(?<=.{2,3})x', 'g', ['x1x22x333x']);
conf('(?<=a|bc|def)z', 'g', ['az bcz defz xz']);
conf('(?<=[a-c]*)d', '', ['abcd']);
conf('(?<![a-c]{2})d', 'g', ['abd xd cd']);
conf('(a)|b', '', ['b']);
conf('(a)?b\\1', '', ['b']);
conf('\\1(a)', '', ['aa']);
conf('(?:(a)|b)*', '', ['ab']);
conf('(?:(a)|(b))+', '', ['ab', 'ba']);
conf('(a|b)*?c', '', ['abc']);
conf('(a+)+b', '', ['aaab']);
conf('(?:a|())*', '', ['aa']);
conf('(?:()|a)*', '', ['aa']);
conf('(a|)*b', '', ['aab']);
conf('(?:a*?)*', '', ['aaa']);
conf('(?:a?)*?b', '', ['aab']);
conf('(x?)*y', '', ['xxy']);
conf('((a)|b)+', '', ['ab']);
conf('(a)|\\1b', 'g', ['ab', 'b']);
conf('(?<n>a)\\k<n>', '', ['aa', 'ab']);
conf('(?<year>\\d{4})-(?<month>\\d{2})', 'g', ['2024-01 and 1999-12'], '$<month>/$<year>');
conf('\\k<a>(?<a>x)', '', ['x']);
conf('\\k', '', ['k']);
conf('\\8', '', ['8']);
conf('\\08', '', ['\x008']);
conf('[\\8]', '', ['8']);
conf('\\c', '', ['\\c']);
conf('\\cA', '', ['\x01']);
conf('[\\c_]', '', ['\x1f']);
conf('a{', '', ['a{']);
conf('a{1', '', ['a{1']);
conf('x{2,1}', '', ['xx']);
conf(']', '', [']']);
conf('}', '', ['}']);
conf('{', 'u', ['{']);
conf('\\-', 'u', ['-']);
conf('\\a', '', ['a']);
conf('\\a', 'u', ['a']);
conf('[\\b]', '', ['\b']);
conf('\\u{1F600}', 'u', ['😀']);
conf('\\u{1F600}', '', ['u'.repeat(1) + 'u'.repeat(0)]);
conf('^[\\uD83D\\uDE00]$', 'u', ['😀']);
conf('^[\\uD83D\\uDE00]$', '', ['😀', '\uD83D']);
conf('^.$', 'u', ['😀']);
conf('^..$', '', ['😀']);
conf('\\udf06', 'u', ['\uD834\uDF06']);
conf('\\udf06', '', ['\uD834\uDF06']);
conf('\\ud834', 'u', ['\uD834\uDF06', '\uD834']);
conf('[^x]', 'gu', ['a😀\uD800']);
conf('\\S', 'gu', ['a😀\uDC00']);
conf('\\W', 'g', ['😀']);
conf('[\\s\\S]', 'g', ['😀']);
conf('\\p{Any}', 'gu', ['a\uD800😀']);
conf('\\P{Any}', 'u', ['a']);
conf('\\p{Cs}', 'gu', ['\uD800\uDC00😀']);
conf('\\p{ASCII}+', 'u', ['abc😀']);
conf('\\p{Assigned}+', 'u', ['ab\u0378c']);
conf('\\p{Lu}', 'gi', ['p{Lu}']);
conf('\\p{Lu}', 'giu', ['aBç']);
conf('\\P{Lu}', 'giu', ['aB']);
conf('[^\\p{Lu}]', 'giu', ['aB']);
conf('\\p{Ll}', 'iu', ['A']);
conf('\\p{Script=Greek}+', 'u', ['abc αβγ']);
conf('\\p{sc=Grek}+', 'u', ['αβγ']);
conf('\\p{scx=Grek}+', 'u', ['αβγ\u0342']);
conf('\\p{Script_Extensions=Latin}', 'gu', ['a\u0363']);
conf('\\p{General_Category=Decimal_Number}+', 'u', ['x١٢٣']);
conf('\\p{gc=Nd}', 'u', ['٣']);
conf('\\p{Nd}', 'u', ['\u{1E4F5}']);
conf('\\p{L}', 'u', ['\u{31350}', '\u{2EBF0}', '\u{323B0}']);
conf('\\p{Emoji}', 'u', ['🫨', '🫩']);
conf('\\p{RGI_Emoji}', 'u', ['😀']);
conf('\\p{Lowercase}', 'iu', ['A']);
conf('\\p{Uppercase}', 'iu', ['a']);
conf('\\p{Bidi_M}', 'u', ['∑', '(']);
conf('\\p{scx=Common}', 'u', ['、', 'a', '1']);
conf('\\p{Cn}', 'u', ['\uD800', '\u0378', '\uFFFF']);
conf('\\p{Noncharacter_Code_Point}', 'u', ['\uFFFF']);
conf('\\uFFFF', '', ['\uFFFF', '\uD800']);
conf('[\\uFFFF]', 'u', ['\uFFFF']);
conf('\\p{sc=Kawi}', 'u', ['\u{11F00}']);
conf('\\p{sc=Garay}', 'u', ['\u{10D40}']);
conf('\\p{sc=Todhri}', 'u', ['\u{105C0}']);
conf('\\p{sc=Sidetic}', 'u', ['\u{10940}']);
conf('\\p{sc=Tolong_Siki}', 'u', ['\u{11DB0}']);
conf('\\p{Script=Klingon}', 'u', ['a']);
conf('\\p{IDS_Unary_Operator}', 'u', ['\u2FFE']);
conf('\\p{Letter}', '', ['p{Letter}']);
conf('\\p{L', 'u', ['a']);
conf('\\p', 'u', ['p']);
conf('[\\p{L}--\\p{Lu}]', 'u', ['a']);
conf('a', 'v', ['a']);
conf('a', 'gg', ['a']);
conf('a', 'x', ['a']);
conf('(?i)a', '', ['a']);
conf('(?<a>a)(?<a>b)', '', ['ab']);
conf('(?<𝒜>a)', '', ['a']);
conf('(?<\\u{1d49c}>a)', 'u', ['a']);
conf('(?<a\\uD835\\uDC9C>.)', '', ['x']);
conf('a**', '', ['a']);
conf('a{2}{3}', '', ['aaaaaa']);
conf('(?=a)*', '', ['a']);
conf('(?=a)*', 'u', ['a']);
conf('(?!a)+b', '', ['b']);
conf('(?<=a)?', '', ['a']);
conf('[z-a]', '', ['a']);
conf('[\\d-z]', '', ['-', '5']);
conf('[\\d-z]', 'u', ['-']);
conf('[a-\\d]', '', ['-']);
conf('[\\w-]', 'g', ['a-b']);
conf('[]a]', '', [']a']);
conf('[^]a]', '', ['ba']);
conf('[-a]', 'g', ['-a']);
conf('[a-]', 'g', ['-a']);
conf('\\0', '', ['\0']);
conf('[\\0]', 'u', ['\0']);
conf('\\00', '', ['\0']);
conf('\\377', '', ['\xff']);
conf('\\400', '', ['\x200']);
conf('\\x', '', ['x']);
conf('\\x1', '', ['x1']);
conf('\\u12', '', ['u12']);
conf('\\u{12}', '', ['uuuuuuuuuuuu']);
conf('\\u{0041}', 'u', ['A']);
conf('^\\b$', '', ['']);
conf('\\b', 'gu', ['aé b']);
conf('\\w\\b', 'giu', ['ſ', 'K\u212A']);
conf('\\B', 'giu', ['\u212Ak']);
conf('[\\w]', 'giu', ['\u017F']);
conf('[\\W]', 'giu', ['\u017F', 's']);
conf('\\W', 'giu', ['\u017F']);
conf('[^\\W]', 'giu', ['\u212A']);
conf('ß', 'i', ['ẞ']);
conf('ß', 'iu', ['ẞ']);
conf('\\u0390', 'iu', ['\u1FD3']);
conf('\\u1E9E', 'i', ['\u00DF']);
conf('ǅ', 'i', ['Ǆ', 'ǆ']);
conf('ǅ', 'iu', ['Ǆ', 'ǆ']);
conf('[ǅ-ǆ]', 'i', ['Ǆ']);
conf('ı', 'i', ['I', 'i']);
conf('ı', 'iu', ['I']);
conf('İ', 'iu', ['i']);
conf('ſ', 'i', ['s', 'S']);
conf('ſ', 'iu', ['s', 'S']);
conf('[a-z]', 'i', ['K', '\u212A', 'ſ']);
conf('[a-z]', 'iu', ['\u212A', 'ſ']);
conf('(a)\\1', 'i', ['aA']);
conf('(ſ)\\1', 'iu', ['ſS']);
conf('(ſ)\\1', 'i', ['ſS']);
conf('(σ)\\1\\1', 'iu', ['σςΣ']);
conf('\\u{10400}', 'iu', ['\u{10428}']);
conf('[\\u{10400}-\\u{10410}]', 'iu', ['\u{10430}']);
conf('\\u{10400}', 'i', ['\u{10428}']);
conf('^a', 'gy', ['aab', 'baa']);
conf('a', 'y', ['ba']);
conf('a|b', 'gy', ['abxab']);
conf('', 'gy', ['ab']);
conf('^$', 'gm', ['a\n\nb\r\n\u2028']);
conf('^', 'gmu', ['😀\n😀']);
conf('$', 'gm', ['a\r\nb']);
conf('a$', '', ['a\n']);
conf('\\Ba\\B', 'g', ['aaa']);
conf('.', 'gs', ['\n\r\u2028\u2029']);
conf('.', 'g', ['\n\r\u2028\u2029\u0085']);
conf('\\s+', 'g', ['\t\v\f \u00a0\ufeff\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u180e\u0085\u200b']);
conf('a{0}', 'g', ['aa']);
conf('(a){0}\\1', '', ['a']);
conf('a{2,}?', '', ['aaaa']);
conf('a{,2}', '', ['a{,2}']);
conf('a{99999999999}', '', ['a']);
conf('(?:ab|a)(?:c|bcd)(d*)', '', ['abcd']);
conf('(.)(?=(.))', 'g', ['abc']);
conf('(?!(a)b)\\w', 'g', ['abc']);
conf('(?=(a))?b', '', ['ab']);
conf('(?:(?=(\\w))\\w)+', '', ['abc']);
conf('((?<=(\\w))\\w)+', '', ['abc']);
conf('((?<=a)b|(?<!a)c)+', 'g', ['abcbc']);
conf('(?<=(?:(a)|b)+)c', '', ['abc', 'bac']);
conf('(a?)??b', '', ['ab', 'b']);
conf('(?:x|(y))*?z', '', ['xyz']);
conf('(\\d+?)(\\d*)', 'g', ['12345']);
conf('[^\\d\\s]+', 'g', ['ab 12 cd']);
conf('[\\s\\d]+', 'g', ['a 1 2b']);
conf('(?:\\s|\\S)+', '', ['a b']);
conf('\\p{L}', 'g', ['p{L}']);
conf('^(?:\\s*)*$', '', ['   x']);
conf('(a+|b+)*c', '', ['aabbabc', 'aabbab']);
conf('((a|b)+?)+c', '', ['abc']);
conf('(?:a|b)*?(?:b|c)', '', ['aabc']);
conf('((a)|b)*?c', '', ['abac']);
conf('^(?:(\\w)|\\W)*$', '', ['a,b,']);

// Texts with lone surrogates are written as lists of UTF-16 code units (JSON readers
// refuse lone surrogate escapes).
const hasLone = (s) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
const enc = (s) => (hasLone(s) ? { u16: [...Array(s.length).keys()].map((i) => s.charCodeAt(i)) } : s);
const corpus = {
  rules: [...rules, ...conformance].map((r) => ({ ...r, pattern: enc(r.pattern), subjects: r.subjects.map(enc) })),
};
const here = dirname(fileURLToPath(import.meta.url));
writeFileSync(join(here, 'corpus.json'), JSON.stringify(corpus, null, 1) + '\n');
console.log(`${rules.length} rules, ${conformance.length} conformance patterns`);
