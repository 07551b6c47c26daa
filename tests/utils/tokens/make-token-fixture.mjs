// Writes token-fixture.json: strings with their cl100k_base token counts from npm
// js-tiktoken (the development pin in third_party/npm). Run from the repository root:
//   node tests/utils/tokens/make-token-fixture.mjs
// A row holds "text", or "units" (UTF-16 code units) for texts that JSON cannot carry
// as a string (lone surrogates).
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../../third_party/npm/package.json'));
const { getEncoding } = require('js-tiktoken');
const enc = getEncoding('cl100k_base');

// A small deterministic generator, so the fixture is the same on every run.
let seed = 12345;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
const pick = (items) => items[next() % items.length];

const words = ['the', 'quick', 'brown', 'fox', 'jumps', 'over', 'lazy', 'dog', 'Kovra', 'role-play', 'character',
  '你好', '世界', '角色', '扮演', '😀', '🎉', '12345', '3.14159', 'don\'t', 'I\'M', '\n', '  ', '\t', '(smiles)', '「台词」',
  'naïve', 'café', 'Ελληνικά', 'русский', 'العربية', 'हिन्दी', '한국어', 'ひらがな', '<think>', '</think>', '{"a":1}'];

const rows = [
  '', 'hello', 'Hello', ' hello', 'hello world', 'Hello, World!', 'user', 'assistant', 'system',
  "It's", "it'S", "we'LL", "they'Re", "I'd", "'ſ", "don't stop", "O'Neil's 'k'",
  '你好', '你好，世界！', '我今天很开心，因为天气很好。', '「你好」他说。', '（笑）没关系',
  '日本語のテキストです', '한국어 텍스트', 'Привет, мир', 'مرحبا بالعالم', 'नमस्ते दुनिया',
  '😀', '😀😀😀', '👨‍👩‍👧‍👦', '🇨🇳🇺🇸', 'a😀b', '✅ done ☀️', '❤️', '🫠',
  'function f(x) { return x * 2; }', 'for (let i = 0; i < 10; i++) {\n  console.log(i);\n}',
  'def main():\n    print("hi")\n', '<div class="a">Hi</div>', '{"name": "Bob", "age": 30}',
  'SELECT * FROM chats WHERE id = ?;', '#include <QString>\nint main() {}\n', 'a->b && c || !d',
  ' ', '  ', '   ', '    ', ' '.repeat(17), ' '.repeat(100), 'a' + ' '.repeat(20) + 'b', ' '.repeat(10) + 'x',
  '\n', '\n\n', '\n\n\n\n', ' \n ', 'a\n\nb', 'line1\r\nline2\r\n', '\t\tindent', 'x \n\n y',
  'end with spaces   ', '   start with spaces', 'mixed \t \n \r\n spaces',
  '1', '12', '123', '1234', '12345678901234567890', '3.14159265358979', '1,000,000', '2025-01-09 08:05:03',
  '0x1F600', '٣٤٥', '１２３４', '一二三',
  '\u00a0', 'a\u00a0b', '\u3000全角空格', 'x\ufeffy', '\u0085', 'a\u0085b', 'a\u180eb', '\u2028\u2029',
  'a\u2003\u2003b', '\u200bzero\u200bwidth', 'Ωmega ſtraße ǅ', 'ﬁnal ﬂow', 'A̐éö̲', 'e\u0301',
  'https://example.com/path?q=1&r=two', 'user@example.com', 'C:\\Users\\kovra\\file.txt', '$1 {{match}} \\$2',
  '<|endoftext', 'endoftext|>', '<|fim|>', '!!!???...', '---===+++', '"""', "'''", '``` json\n[1]\n```',
  // letters and numbers of Unicode 15 to 17 before contractions
  "\u{1E4D0}'s", "a\u{11F04}'s", "\u{10D4A}\u{16D43}'re", "\u{10940}'ll", "\u{31350}'s 漢\u{2EBF0}'d",
  "\u{323B0}'ve", " \u{1E5D0}'M", "\u{1E4F0}\u{11F50}\u{10D40}\u{11BF0}'s", "\u{16D70}\u{11DE0}\u{1CCF0}1'T",
  "x\u{1E4F0}\u{1E4F1}\u{1E4F2}\u{1E4F3}'s", "(\u{1E4D0}\u{1E4D1})'s!",
];

const fixture = rows.map((text) => ({ text, count: enc.encode(text).length }));

for (const units of [[0x61, 0xd800, 0x62], [0xdc00], [0xd83d], [0x20, 0xd800, 0xd800, 0x20], [0xd83d, 0xde00, 0xde00]]) {
  const text = String.fromCharCode(...units);
  fixture.push({ units, count: enc.encode(text).length });
}

const parts = [];
let size = 0;
while (size < 20 * 1024) {
  const w = pick(words);
  const sep = pick([' ', ' ', ' ', '', '\n', ', ', '. ', '  ']);
  parts.push(w + sep);
  size += w.length + sep.length;
}
const long = parts.join('');
fixture.push({ text: long, count: enc.encode(long).length });

writeFileSync(join(here, 'token-fixture.json'), JSON.stringify(fixture, null, 1) + '\n');
console.log(`${fixture.length} rows`);
