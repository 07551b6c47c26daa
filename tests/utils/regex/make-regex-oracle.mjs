// Computes node's answers for the differential table of the regex adapter and writes
// regex-oracle.json beside this script. Run with node 20:  node make-regex-oracle.mjs
//
// A row is [pattern, flags, subject, op, extra?] where op is
//   "exec"     one RegExp.prototype.exec from index 0,
//   "all"      every match, as String.prototype.matchAll with the global flag added,
//   "replace"  String.prototype.replace with the replacement text in `extra`,
// and an optional `known` reason marks a known difference of the adapter:
//   "v-flag"          the unicodeSets flag is refused.

import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const rows = [];
const row = (pattern, flags, subject, op = 'exec', extra = {}) => rows.push({ pattern, flags, subject, op, ...extra });
const rep = (pattern, flags, subject, replacement, extra = {}) =>
  row(pattern, flags, subject, 'replace', { replacement, ...extra });

// ASCII-only \d \w \b, ECMAScript white space
row('\\d', '', '\uFF11');
row('\\d+', '', 'ab 123 c');
row('\\w', '', '中');
row('\\w+', '', 'héllo');
row('\\W', '', 'é');
row('\\D', '', '٣');
row('\\bfoo\\b', '', 'a foo.');
row('\\bé', '', 'é');
row('\\B', 'g', 'ab', 'all');
row('\\b', 'g', 'ab cd', 'all');
row('\\s', '', '\u00A0');
row('\\s', '', '\uFEFF');
row('\\s', '', '\u1680');
row('\\s', '', '\u2005');
row('\\s', '', '\u2028');
row('\\s', '', '\u3000');
row('\\s', '', '\u0085');
row('\\s', '', '\u200B');
row('\\S+', '', '\u00A0ab\u3000');
row('[\\s]', '', '\u202F');
row('[^\\s]', '', '\u205F');
row('[\\S]+', '', ' x ');
row('[\\d\\s]+', '', 'a1 2\u00A03b');

// the dot and line terminators
row('.', '', '\r');
row('.', '', '\n');
row('.', '', '\u2028');
row('.', '', '\u2029');
row('.', '', '\u0085');
row('.', 's', '\n');
row('a.b', 's', 'a\rb');
row('.+', '', 'ab\ncd');
row('[^]', '', '\n');
row('[^]+', '', 'a\n\rb');
row('[]', '', 'a');
row('a[]', '', 'a');
row('[]*b', '', 'b');
row('[^a]', '', '\n');

// anchors
row('a$', '', 'a\n');
row('a$', 'm', 'a\nb');
row('^b', 'm', 'a\rb');
row('^b', 'm', 'a\u2028b');
row('^b', '', 'a\nb');
row('^', 'gm', 'a\nb\r\nc', 'all');
row('$', 'gm', 'a\nb', 'all');
row('^x', 'gm', 'x1\nx2', 'all');
row('x$', 'gm', '1x\r\n2x', 'all');
row('^$', 'm', 'a\n\nb');
row('\\z', '', 'z');
row('\\A', '', 'A');
row('\\Z', '', 'Z');

// escapes
row('\\u0041', '', 'A');
row('\\u0041', 'u', 'A');
row('\\u{1F600}', 'u', '😀');
row('\\u{41}', 'u', 'A');
row('\\u{41}', '', 'u'.repeat(41));
row('\\u{110000}', 'u', 'x');
row('\\x41\\x4a', '', 'AJ');
row('\\x4', '', 'x4');
row('\\x4', 'u', 'x4');
row('\\uD83D\\uDE00', '', '😀');
row('\\uD83D\\uDE00', 'u', '😀');
row('\\t\\n\\v\\f\\r', '', '\t\n\v\f\r');
row('\\cJ', '', '\n');
row('\\cj', '', '\n');
row('\\c1', '', '\\c1');
row('[\\c1]', '', '\u0011');
row('[\\c_]', '', '\u001F');
row('\\c', '', '\\c');
row('\\c', 'u', '\\c');
row('\\0', '', '\0');
row('\\0', 'u', '\0');
row('\\01', '', '\u0001');
row('\\01', 'u', '\u0001');
row('\\1', '', '\u0001');
row('\\12', '', '\n');
row('\\123', '', 'S');
row('\\400', '', ' 0');
row('\\8', '', '8');
row('\\9', '', '9');
row('\\8', 'u', '8');
row('\\a', '', 'a');
row('\\a', 'u', 'a');
row('\\-', '', '-');
row('\\-', 'u', '-');
row('[\\-]', 'u', '-');
row('\\/', 'u', '/');
row('\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|\\^\\$\\\\', 'u', '.*+?()[]{}|^$\\');
row('[\\b]', '', '\b');
row('\\', '', '\\');
row('\\k', '', 'k');
row('\\k<a>', '', 'k<a>');
row('\\k<a>(?<b>x)', '', 'k<a>x');
row('(?<a>x)\\k', '', 'xk');
row('\\k<a>', 'u', 'k<a>');
row('[\\k]', '', 'k');
row('(?<a>.)[\\k]', '', 'xk');
row('\\p{L}', '', 'p{L}');
row('\\p{L}', 'u', 'é');
row('\\p{L}+', 'u', '1ab中é2');
row('\\P{L}+', 'u', 'ab12!c');
row('\\p{Lu}', 'u', 'aB');
row('\\p{Letter}', 'u', 'x');
row('\\p{gc=Nd}+', 'u', 'a١٢3');
row('\\p{General_Category=Decimal_Number}', 'u', '٣');
row('\\p{Script=Greek}+', 'u', 'aαβγb');
row('\\p{sc=Han}', 'u', 'a中');
row('\\p{Emoji_Presentation}', 'u', 'a😀');
row('\\p{Any}', 'u', '\n');
row('\\p{ASCII}+', 'u', 'é abc');
row('[\\p{N}\\p{P}]+', 'u', 'a1,2.b');
row('[^\\p{L}]', 'u', 'ab3');
row('\\p{Foo}', 'u', 'x');
row('\\p{L', 'u', 'x');
row('\\p', 'u', 'p');
row('\\P{Any}', 'u', 'x');
row('\\p{sc=Latn}+', 'u', '1abc');
row('\\p{scx=Grek}', 'u', 'aβ');
row('\\p{Lowercase}+', 'u', 'ABcd');
row('\\p{Alpha}+', 'u', '12ab3');
row('\\p{White_Space}+', 'u', 'a \u00A0\u3000b');
row('\\p{L&}', 'u', 'a');
row('\\p{Script=Greek}', '', 'p{Script=Greek}');
row('\\p{Lu}', 'iu', 'a');
row('\\P{Ll}', 'iu', 'a');
row('[^\\p{Lu}]+', 'giu', 'aB1ǅ', 'all');
row('\\p{gc=Ll}+', 'iu', '1AbC2');
row('\\p{Lt}', 'iu', 'ǆ');
row('\\p{L}+', 'iu', 'aΣ中1');
row('\\p{Cs}', 'u', 'a\uD800');
row('\\P{Cs}+', 'u', 'ab\uDC00');
row('\\p{Ll}\\p{Lu}\\p{Lt}\\P{Ll}\\P{Lu}\\p{L}\\p{Ll}\\p{Lu}\\P{Lt}\\P{L}', 'iu', 'aaaaaaaaaa1');
row('\\p{Ll}', 'iu', '\u24B6');
row('[\\P{Lu}]', 'iu', 'a');
row('\\p{Lowercase}', 'iu', 'A', 'exec');

// PCRE2-only syntax is plain text or an error, never passed on
row('\\Qa.\\E', '', 'Qa.E');
row('\\x{2}', '', 'xx');
row('\\h\\R\\K\\X\\C\\N\\G', '', 'hRKXCNG');
row('\\h', 'u', 'h');
row('(*ACCEPT)a', '', 'a');
row('(?R)', '', 'a');
row('(?1)(a)', '', 'a');
row('[[:alpha:]]+', '', ':a]');
row('[[:alpha:]]', '', 'a');
row('a#b', '', 'a#b');
row('a b', '', 'a b');
row('\\g1', '', 'g1');
row('\\o{101}', '', 'o{101}');
row('(?(1)a|b)', '', 'b');
row('\\E', '', 'E');
row('\\ca\\e', '', '\x01e');

// Annex B literals without the unicode flag
row('a{', '', 'a{');
row('a{', 'u', 'a{');
row('a{1', '', 'a{1');
row('a{1,', '', 'a{1,');
row('a{,2}', '', 'a{,2}');
row('{', '', '{');
row('}', '', '}');
row(']', '', ']');
row('}', 'u', '}');
row(']', 'u', ']');
row('{1}', '', '{1}');
row('x{2,1}', '', 'xx');
row('a{2}', '', 'aaa');
row('a{2,}', '', 'aaaa');
row('a{1,2}', '', 'aaa');
row('a{1,2}?', '', 'aaa');
row('a{0,100000}', '', 'aaa');

// back-references and groups
row('(?<n>a)\\k<n>', '', 'aa');
row('(?<n>a)\\k<n>', 'u', 'aa');
row('(?<n>a)|\\k<n>b', '', 'b');
row('(a)|\\1b', '', 'b');
row('\\1(a)', '', 'aa');
row('(a\\1)', '', 'aa');
row('(a)\\1', 'i', 'aA');
row('(\\w)\\1', '', 'xabbc');
row('(a)?b\\1', '', 'b');
row('(a)\\2', '', 'a\u0002');
row('(a)\\2', 'u', 'a');
row('(?:(a)|b)+', '', 'ab');
row('(?:(a)|(b))+', '', 'ab');
row('(?:(a)|(b))+', '', 'ba');
row('(?:(a)|b)*', '', 'aab');
row('(?:(a)|b){2}', '', 'ab');
row('(?:(a)|b)?', '', 'a');
row('((a)|b)+', '', 'ab');
row('(?:(?:(a)|b)c)+', '', 'acbc');
row('(?:(a)(?:(b)|c))+', '', 'abac');
row('(?:x(?=(y)))+', '', 'xy');
row('(?:(a)|b)+\\1', '', 'abc', 'exec');
row('(?:(a)|b)+\\1', '', 'aba', 'exec');
row('(?:\\1(a)|b)+', '', 'aab', 'exec');
row('(a)(?:(b)|c)+', '', 'abc');
row('(?:(\\d+)|([a-z]+))+', 'g', '12ab 3', 'all');
row('(a)|(b)', '', 'b');
row('(?<year>\\d{4})-(?<month>\\d\\d)', '', 'on 2024-03');
row('(?<$x>a)', '', 'a');
row('(?<_1>a)\\k<_1>', '', 'aa');
row('(?<é>a)', '', 'a');
row('(?<a>x)(?<a>y)', '', 'xy');
row('(?<1a>x)', '', 'x');
row('(?<a>x)\\k<b>', '', 'x');
row('(?<a', '', 'a');
row('(?:ab)+', '', 'ababx');
row('((a)(b))', '', 'ab');
row('(', '', 'a');
row(')', '', 'a');
row('a)', '', 'a');
row('(?', '', 'a');
row('(?i)a', '', 'A');
row('(?i:a)', '', 'A');
row('(?>a)', '', 'a');
row('(?#c)a', '', 'a');
row('(?P<n>a)', '', 'a');
row('(?|a)', '', 'a');
row('a*+', '', 'aaa');
row('a++', '', 'aaa');
row('a?+', '', 'a');
row('a{2}+', '', 'aa');
row('*a', '', 'a');
row('a**', '', 'a');
row('^*', '', 'a');
row('\\b+', '', 'a');
row('[z-a]', '', 'a');
row('[a', '', 'a');
row('[\\d-z]', '', '-');
row('[\\d-z]', 'u', '-');
row('[a-\\d]', '', '-');
row('[-a]', '', '-');
row('[a-]', '', '-');
row('[\\w-]+', '', 'a-b c');
row('[%--]', '', ',');
row('a|', '', 'b');
row('|a', 'g', 'a', 'all');
row('()', '', 'a');
row('(?:)', 'g', 'ab', 'all');

// quantifiers and laziness
row('a*', '', 'baaa');
row('a+', '', 'baaa');
row('a+?', '', 'aaa');
row('a*?b', '', 'aaab');
row('a??', 'g', 'aa', 'all');
row('a??b', '', 'ab');
row('(a|ab)(c|bcd)(d*)', '', 'abcd');
row('(a*)*', '', 'b');
row('(a*)+', '', 'b');
row('(?:(a)|(b?))*', '', 'a');
row('(a*)+', '', 'b');
row('(a|b)*c', '', 'abac');
row('<.*?>', 'g', '<a><b>', 'all');
row('x*', 'g', 'axxb', 'all');
row('(?:a|b)*?c', '', 'abc');
row('\\d{3,}', 'g', '12 1234 123', 'all');

// classes
row('[a-z]+', '', 'ABcdE');
row('[A-Fa-f0-9]+', '', 'zzBEEFy');
row('[^a-z]+', '', 'abC1d');
row('[.]', '', 'a.');
row('[$^]', '', 'x^');
row('[\\]]', '', ']');
row('[\\\\]', '', '\\');
row('[\\u0041-\\u0043]+', '', 'ABCD');
row('[\\x41-\\x43]+', '', 'ABCD');
row('[😀]', '', '😀', 'exec');
row('[😀]', 'u', '😀');
row('[😀-😂]', 'u', 'x😁');
row('[\\u{1F600}-\\u{1F64F}]+', 'u', 'hi😀😃!');
row('[\\uD83D\\uDE00]', 'u', '😀');
row('[^a]', 'u', '😀');
row('[^a]', '', '😀', 'exec');
row('[一-龥]+', '', 'abc中文def');
row('[\\0]', '', '\0');
row('[\\01]', '', '\u0001');
row('[\\8]', '', '8');

// case-insensitive
row('abc', 'i', 'xABC');
row('[a-z]+', 'i', 'ABc');
row('é', 'i', 'É');
row('[à-ÿ]+', 'i', 'ÀÉÎ');
row('σ', 'i', 'ς');
row('Σ', 'i', 'σ');
row('ß', 'i', 'ẞ');
row('ß', 'iu', 'ẞ');
row('k', 'i', '\u212A');
row('k', 'iu', '\u212A');
row('s', 'i', '\u017F');
row('s', 'iu', '\u017F');
row('[a-z]', 'i', '\u212A');
row('[a-z]', 'iu', '\u212A');
row('\\w', 'i', '\u017F');
row('\\w', 'iu', '\u017F');
row('\\W', 'iu', '\u017F');
row('\\W', 'i', '\u017F');
row('[^k]', 'i', 'K');
row('[^k]', 'i', '\u212A');
row('[^k]', 'iu', '\u212A');
row('ı', 'i', 'I');
row('i', 'i', 'İ');
row('µ', 'i', 'Μ');
row('ǅ', 'i', 'ǆ');
row('Ǆ', 'i', 'ǅ');
row('ᾀ', 'i', 'ᾈ');
row('ᾀ', 'iu', 'ᾈ');
row('\\u{10400}', 'iu', '\u{10428}');
row('𐐀', 'i', '𐐨');
row('ПРИВЕТ', 'i', 'привет');
row('x', '', 'X');
row('X', 'ms', 'x');
row('(?<n>a)\\k<n>', 'i', 'aA');

// lookaround
row('a(?=b)', '', 'acab');
row('a(?!b)', '', 'abac');
row('(?<=\\$)\\d+', '', 'cost $42');
row('(?<!\\$)\\b\\d+', '', '$4 5');
row('(?<=a|bc)x', 'g', 'axbcx', 'all');
row('(?<=a+)x', '', 'aax', 'exec');
row('(?<=a.*)x', '', 'abx', 'exec');
row('(?<=(?:a|bc))x', '', 'bcx', 'exec');
row('(?=a)*b', '', 'b');
row('(?=a)*b', 'u', 'b');
row('(?<=a)*b', '', 'b');
row('(?=(a))a', '', 'a');
row('(?!(a))b', '', 'b');
row('foo(?=bar)', 'g', 'foobar foobaz', 'all');

// alternation
row('cat|dog', 'g', 'hotdog cat', 'all');
row('a|ab', '', 'ab');
row('(x|xy)z', '', 'xyz');

// unicode flag and surrogates
row('^.$', 'u', '😀');
row('^.$', '', '😀', 'exec');
row('^..$', '', '😀', 'exec');
row('.', 'gu', 'a😀b', 'all');
row('😀+', 'u', '😀😀');
row('😀+', '', '😀😀', 'exec');
row('\\S', '', '😀', 'exec');
row('\\S', 'u', '😀');
row('', 'gu', '😀', 'all');
row('', 'g', '😀', 'all');
row('a', 'u', 'x\uD800a');
row('.', 'g', 'a\uD800b', 'all');
row('[^x]', 'g', '\uDC00', 'all');
row('\\uD800', '', '\uD800', 'exec');
row('.+', '', 'ab\uDC00cd');
rep('[\\uD800-\\uDFFF]', 'gu', 'a\uD800b😀\uDC00', '');
rep('[\\uD800-\\uDFFF]', 'g', 'a\uD800b😀', '');
rep('[^\\uD800-\\uDFFF]+', 'gu', 'ab\uDC00c😀', '_');
rep('\\S', 'gu', '\uD800 \uDBFF', 'x');
rep('\\W', 'gu', 'a\uDFFF', 'x');
row('\\uD800', 'u', '\uD800', 'exec');
row('\\uDC00', 'u', '\uD800\uDC00');
row('\\s', '', '\uD800');
row('\\w', '', '\uD800');

// global and sticky iteration
row('a', 'y', 'ba');
row('a', 'y', 'ab');
row('a', 'gy', 'aab', 'all');
row('a', 'gy', 'aba', 'all');
row('\\d', 'gy', '12a3', 'all');
row('o', 'g', 'foo boo', 'all');
row('', 'g', 'abc', 'all');
row('\\b', 'gu', 'a b', 'all');
row('a|', 'g', 'baa', 'all');

// flags
row('a', 'gg', 'a');
row('a', 'x', 'a');
row('a', 'dgimsuy', 'a');
row('a', 'v', 'a', 'exec', { known: 'v-flag' });

// replacement patterns
rep('(\\w+) (\\w+)', '', 'John Smith', '$2, $1');
rep('a', 'g', 'banana', '[$&]');
rep('n', '', 'banana', '<$`|$\'>');
rep('a', 'g', 'aa', '$$');
rep('a', '', 'a', '$');
rep('a', '', 'a', '$x');
rep('(a)', '', 'a', '$0');
rep('(a)', '', 'a', '$00');
rep('(a)', '', 'a', '$01');
rep('(a)', '', 'a', '$10');
rep('(a)', '', 'a', '$2');
rep('(a)(b)?', '', 'a', '<$1|$2>');
rep('(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)', '', 'abcdefghijk', '$11-$10-$1');
rep('(?<x>a)', '', 'a', '[$<x>]');
rep('(?<x>a)', '', 'a', '[$<y>]');
rep('(?<x>a)', '', 'a', '[$<x]');
rep('(a)', '', 'a', '[$<x>]');
rep('x*', 'g', 'abc', '-');
rep('a??', 'g', 'aa', '-');
rep('', 'g', '😀', '-');
rep('', 'gu', '😀', '-');
rep('\\s+', 'g', ' a \u00A0b\uFEFF', '_');
rep('^x', 'gm', 'x1\nx2', 'y');
rep('a.b', 's', 'a\nb', 'X');
rep('X', 'ms', 'x', 'Y');
rep('o', '', 'foo', '0');
rep('o', 'g', 'foo', '0');
rep('<think>[\\s\\S]*?</think>', 'g', 'a<think>x</think>b<think>y', '');
rep('\\p{Extended_Pictographic}', 'gu', 'hi😀 ☀x', '');
rep('[\\u{1F000}-\\u{1FFFF}\\u2600-\\u27BF]', 'gu', 'a😀☀b', '');
rep('a', 'g', 'x\uD800a\uDC00a', 'b');
rep('.', 'g', '\uD800z', '_');

// patterns of the kind users write in rules (multi-line, dot-all)
rep('<[^>]+>', 'gms', '<b>Hi</b> <i>there</i>', '');
rep('\\[.*?\\]', 'gms', 'a [x] b [y\nz] c', '');
rep('（.*?）', 'gms', '他（笑）说（叹气）', '');
rep('[\\u4e00-\\u9fa5]+', 'gms', 'abc中文def汉字', '#');
rep('(\\r\\n|\\r|\\n){2,}', 'gms', 'a\n\n\nb\r\n\r\nc\nd', '\n');
rep('^\\s+|\\s+$', 'gms', '  a  \n  b  ', '');
rep('\\*{1,2}(.+?)\\*{1,2}', 'gms', '**bold** and *it*', '$1');
rep('(?<=「)[^」]*(?=」)', 'gms', '「你好」和「再见」', 'X');
rep('^(.*)$', 'gms', 'l1\nl2', '> $1');
rep('(\\w+)@(\\w+)\\.com', 'gms', 'a@b.com, c@d.com', '$2 at $1');
rep('<status>([\\s\\S]*?)</status>', 'gms', 'x<status>HP 3\nMP 4</status>y', '[$1]');
rep('^', 'gms', 'a\nb\n', '- ');
rep('$', 'gms', 'a\nb', ';');
rep('.', 'gms', 'a\nb', '.');
rep('(\\d+)\\s*(?:HP|hp)', 'gms', '10 HP, 20hp', 'HP=$1');
rep('[\\s\\S]*', 'gms', 'all\ntext', '[$&]');
rep('\\b(\\w)(\\w*)\\b', 'gms', 'hello big world', '$2$1ay');
rep('\\$\\{(\\w+)\\}', 'gms', 'Hi ${name}!', '<$1>');
rep('[“”]', 'gms', '“quoted”', '"');
rep('([.!?])\\s*(?=[A-Z])', 'gms', 'One.Two!  Three', '$1 ');
rep('(?:^|\\n)#+\\s*(.*)', 'gms', '# T\n## S\ntext', '[$1]');
row('(\\d{1,3})(?=(\\d{3})+(?!\\d))', 'g', '1234567', 'all');
rep('(\\d)(?=(\\d{3})+$)', 'g', '1234567', '$1,');
row('([a-z]+)\\s\\1', 'gi', 'The the cat CAT', 'all');
row('(?<word>\\w+)\\s+\\k<word>', 'g', 'is is not not', 'all');
row('^(?:(?!ab).)*$', 'm', 'xaby\nxy');
row('[^\\x00-\\x7F]+', 'g', 'abc中文é', 'all');
row('\\p{Script=Han}+|\\p{L}+', 'gu', '中文abc', 'all');
row('(?:\\r?\\n){2}', 'g', 'a\r\n\r\nb\n\nc', 'all');

// Random short patterns from a seeded generator: the parser must accept and refuse what
// node does, and agree on the matches.
{
  let seed = 20240611;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pieces = ['a', 'b', 'A', '(', ')', '(?:', '(?=', '(?!', '(?<=', '(?<n>', '\\k<n>', '[', ']', '[^', '{', '}',
    '{1}', '{1,2}', '{2,}', '?', '*', '+', '|', '^', '$', '.', '\\', '\\d', '\\w', '\\s', '\\b', '\\B', '\\1',
    '\\2', '\\0', '\\x4', '\\u00', '\\u{61}', '\\c', '\\cA', '\\p{L}', '-', ',', 'k', '\\n', '1', ' '];
  const flagSets = ['', 'u', 'i', 'm', 's', 'iu', 'g'];
  const subject = 'ab\nAB12 _-{}[]()\\ aab k';
  for (let n = 0; n < 400; ++n) {
    const len = 1 + Math.floor(next() * 6);
    let p = '';
    for (let i = 0; i < len; ++i) p += pieces[Math.floor(next() * pieces.length)];
    row(p, flagSets[Math.floor(next() * flagSets.length)], subject, 'all');
  }
  // well-formed patterns, to compare matches and groups
  const pick = (list) => list[Math.floor(next() * list.length)];
  const atoms = ['a', 'b', 'A', 'k', '.', '\\d', '\\w', '\\W', '\\s', '[ab]', '[^a]', '[a-z]', '[\\d_]', '\\n', 'é',
    '\\u00e9', '[^]', '\\1', '\\k<n>', 'x'];
  const quants = ['', '', '', '?', '*', '+', '{2}', '{0,2}', '*?', '+?', '??'];
  const gen = (depth) => {
    let out = '';
    const terms = 1 + Math.floor(next() * 3);
    for (let i = 0; i < terms; ++i) {
      const r = next();
      let atom;
      if (depth < 2 && r < 0.25) atom = '(' + gen(depth + 1) + ')';
      else if (depth < 2 && r < 0.35) atom = '(?:' + gen(depth + 1) + '|' + gen(depth + 1) + ')';
      else if (depth < 2 && r < 0.4) atom = '(?<n>' + gen(depth + 1) + ')';
      else if (depth < 2 && r < 0.45) atom = pick(['(?=', '(?!', '(?<=', '(?<!']) + pick(atoms.slice(0, 10)) + ')';
      else if (r < 0.5) atom = pick(['^', '$', '\\b', '\\B']);
      else atom = pick(atoms);
      const quantifiable = !/^(\^|\$|\\b|\\B|\(\?<[=!])/.test(atom);
      out += atom + (quantifiable ? pick(quants) : '');
    }
    return out;
  };
  // Rows of this generator where PCRE2 accepts an empty last iteration that ECMAScript
  // rejects and backtracks from (see "empty-iteration" above).
  const subjects = ['aab', 'ab\nba', 'AkKb\u212A', 'x aé b_9', 'abab', '\n\na', 'bbb a1', 'kaK'];
  for (let n = 0; n < 400; ++n) {
    const p = gen(0);
    row(p, pick(['', 'i', 'm', 's', 'iu', 'u', 'g', 'y']), pick(subjects), 'all');
  }
  // classes and case folding
  const items = ['a', 'z', 'K', 's', 'k', 'S', 'a-z', 'A-Z', 'K-S', 'é', 'É', 'à-ÿ', 'À-Þ', 'σ', 'Σ', 'ς', 'ß', 'ẞ',
    'ǅ', 'ſ', '\\u212A', '\\w', '\\W', '\\d', '\\s', '\\S', '-', '\\-', '\\]', '^', '\\u017F', 'İ', 'ı', 'i'];
  const caseSubject = 'aAzZkKsSſ\u212Aéɛ ÉàÀÿŸσΣςßẞǄǅǆİıiI_9-]^';
  for (let n = 0; n < 200; ++n) {
    let cls = next() < 0.3 ? '[^' : '[';
    const count = 1 + Math.floor(next() * 3);
    for (let i = 0; i < count; ++i) cls += pick(items);
    cls += ']';
    const flags = pick(['gi', 'giu', 'g', 'gu']);
    row(cls + (next() < 0.3 ? '+' : ''), flags, caseSubject, 'all');
  }
}

// ---------------------------------------------------------------------------

const hasLone = (s) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);
// Texts with lone surrogates are written as lists of UTF-16 code units (JSON readers
// refuse lone surrogate escapes).
const enc = (s) => (s == null ? null : hasLone(s) ? { u16: [...Array(s.length).keys()].map((i) => s.charCodeAt(i)) } : s);

const out = [];
for (const r of rows) {
  const rec = { pattern: enc(r.pattern), flags: r.flags, subject: enc(r.subject), op: r.op };
  if (r.replacement !== undefined) rec.replacement = enc(r.replacement);
  if (r.known) rec.known = r.known;
  let re;
  try {
    re = new RegExp(r.pattern, r.op === 'all' && !r.flags.includes('g') ? r.flags + 'g' : r.flags);
  } catch (e) {
    rec.error = true;
    rec.message = e.message;
    out.push(rec);
    continue;
  }
  const asMatch = (m) => ({
    index: m.index,
    groups: [...m].map(enc),
    ...(m.groups ? { names: Object.fromEntries(Object.entries(m.groups).map(([k, v]) => [k, enc(v)])) } : {}),
  });
  if (r.op === 'exec') {
    const m = re.exec(r.subject);
    rec.matches = m ? [asMatch(m)] : [];
  } else if (r.op === 'all') {
    rec.matches = [...r.subject.matchAll(re)].map(asMatch);
  } else {
    rec.result = enc(r.subject.replace(re, r.replacement));
  }
  out.push(rec);
}

const here = dirname(fileURLToPath(import.meta.url));
// one row per line
const text = `{"node": ${JSON.stringify(process.version)}, "rows": [\n${out.map((r) => JSON.stringify(r)).join(',\n')}\n]}\n`;
writeFileSync(join(here, 'regex-oracle.json'), text);
console.log(`${out.length} rows written (node ${process.version})`);
