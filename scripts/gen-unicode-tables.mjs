// Writes the Unicode tables of the ECMAScript regex adapter (EcmaUnicodeData.cpp) from the
// Unicode Character Database of the pinned npm package, so that property escapes and case
// folding are those of the Unicode version node's RegExp uses, not of the system PCRE2.
// Run by the build:  node scripts/gen-unicode-tables.mjs <node_modules dir> <output .cpp>
//
// Every name written is checked against the running node's RegExp: a name node refuses is
// left out, so the accepted names are node's own.

import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [modulesArg, output] = process.argv.slice(2);
const modules = modulesArg && resolve(modulesArg);
if (!modules || !output) {
  console.error('usage: gen-unicode-tables.mjs <node_modules dir> <output .cpp>');
  process.exit(2);
}
const ucdVersion = '17.0';
const ucdDir = join(modules, `@unicode/unicode-${ucdVersion}.0`);
// Debian 12's node (18) knows an older Unicode than the pinned data: its case mapping is
// then no reference for the data's, and only the names it accepts are checked against it.
const nodeHasDataVersion = process.versions.unicode === ucdVersion;
const require = createRequire(join(modules, 'package.json'));
const valueAliases = require(join(modules, 'unicode-property-value-aliases-ecmascript'));
const load = async (path) => (await import(pathToFileURL(join(ucdDir, path)).href)).default;

const index = await load('index.mjs');
const nodeAccepts = (body) => {
  try {
    new RegExp(`\\p{${body}}`, 'u');
    return true;
  } catch {
    return false;
  }
};

// The binary properties of ECMAScript with their aliases.
const binary = [
  ['ASCII'], ['ASCII_Hex_Digit', 'AHex'], ['Alphabetic', 'Alpha'], ['Any'], ['Assigned'],
  ['Bidi_Control', 'Bidi_C'], ['Bidi_Mirrored', 'Bidi_M'], ['Case_Ignorable', 'CI'], ['Cased'],
  ['Changes_When_Casefolded', 'CWCF'], ['Changes_When_Casemapped', 'CWCM'],
  ['Changes_When_Lowercased', 'CWL'], ['Changes_When_NFKC_Casefolded', 'CWKCF'],
  ['Changes_When_Titlecased', 'CWT'], ['Changes_When_Uppercased', 'CWU'], ['Dash'],
  ['Default_Ignorable_Code_Point', 'DI'], ['Deprecated', 'Dep'], ['Diacritic', 'Dia'], ['Emoji'],
  ['Emoji_Component', 'EComp'], ['Emoji_Modifier', 'EMod'], ['Emoji_Modifier_Base', 'EBase'],
  ['Emoji_Presentation', 'EPres'], ['Extended_Pictographic', 'ExtPict'], ['Extender', 'Ext'],
  ['Grapheme_Base', 'Gr_Base'], ['Grapheme_Extend', 'Gr_Ext'], ['Hex_Digit', 'Hex'],
  ['IDS_Binary_Operator', 'IDSB'], ['IDS_Trinary_Operator', 'IDST'], ['IDS_Unary_Operator', 'IDSU'],
  ['ID_Continue', 'IDC'], ['ID_Start', 'IDS'], ['Ideographic', 'Ideo'], ['Join_Control', 'Join_C'],
  ['Logical_Order_Exception', 'LOE'], ['Lowercase', 'Lower'], ['Math'],
  ['Noncharacter_Code_Point', 'NChar'], ['Pattern_Syntax', 'Pat_Syn'], ['Pattern_White_Space', 'Pat_WS'],
  ['Quotation_Mark', 'QMark'], ['Radical'], ['Regional_Indicator', 'RI'], ['Sentence_Terminal', 'STerm'],
  ['Soft_Dotted', 'SD'], ['Terminal_Punctuation', 'Term'], ['Unified_Ideograph', 'UIdeo'],
  ['Uppercase', 'Upper'], ['Variation_Selector', 'VS'], ['White_Space', 'space'], ['XID_Continue', 'XIDC'],
  ['XID_Start', 'XIDS'],
];

const sets = []; // {kind, name, ranges: [[first, last], ...]}
const aliases = []; // {kind, alias, name}
const toPairs = (ranges) => ranges.map((r) => [r.begin, r.end - 1]);

for (const name of index.General_Category) {
  if (!nodeAccepts(`General_Category=${name}`)) continue;
  sets.push({ kind: 'GeneralCategory', name, ranges: toPairs(await load(`General_Category/${name}/ranges.mjs`)) });
}
for (const [alias, name] of valueAliases.get('General_Category')) {
  if (alias !== name && nodeAccepts(`gc=${alias}`)) aliases.push({ kind: 'GeneralCategory', alias, name });
}
for (const [name, ...short] of binary) {
  if (!nodeAccepts(name) || !index.Binary_Property.includes(name)) continue;
  sets.push({ kind: 'Binary', name, ranges: toPairs(await load(`Binary_Property/${name}/ranges.mjs`)) });
  for (const alias of short) if (nodeAccepts(alias)) aliases.push({ kind: 'Binary', alias, name });
}
// Scripts grow with each Unicode: a node that knows an older one refuses the new names, so
// there the ECMAScript alias list of the data's scripts decides, as the same node would with
// the data's Unicode. The tables are then the same on every machine.
const ecmaScripts = new Set([...valueAliases.get('Script')].flat());
const scriptAccepted = (key, name) => (nodeHasDataVersion ? nodeAccepts(`${key}=${name}`) : ecmaScripts.has(name));
for (const [kind, dir, key] of [['Script', 'Script', 'sc'], ['ScriptExtensions', 'Script_Extensions', 'scx']]) {
  for (const name of index[dir]) {
    if (!scriptAccepted(key, name)) continue;
    sets.push({ kind, name, ranges: toPairs(await load(`${dir}/${name}/ranges.mjs`)) });
  }
  for (const [alias, name] of valueAliases.get('Script')) {
    if (alias !== name && scriptAccepted(key, alias) && index[dir].includes(name))
      aliases.push({ kind, alias, name });
  }
}

// Simple case folding (status C and S): Canonicalize with the unicode flag.
const folding = new Map();
for (const status of ['C', 'S']) {
  for (const [from, to] of await load(`Case_Folding/${status}/code-points.mjs`)) folding.set(from, to);
}

// Canonicalize without the unicode flag: the full upper-case mapping of a code unit when it
// is one code unit, unless it maps a non-ASCII unit to ASCII.
const simpleUpper = await load('Simple_Case_Mapping/Uppercase/code-points.mjs');
const specialUpper = await load('Special_Casing/Uppercase/code-points.mjs');
const upperOf = (c) => {
  if (specialUpper.has(c)) {
    const v = specialUpper.get(c);
    const units = typeof v === 'string' ? v : String.fromCodePoint(...[].concat(v));
    return units.length === 1 ? units.charCodeAt(0) : c;
  }
  const u = simpleUpper.has(c) ? simpleUpper.get(c) : c;
  return u > 0xffff ? c : u;
};
const plain = [];
for (let c = 0; c <= 0xffff; ++c) {
  if (c >= 0xd800 && c <= 0xdfff) continue;
  let u = upperOf(c);
  if (c >= 128 && u < 128) u = c;
  if (u !== c) plain.push([c, u]);
  // node's own answer is the reference: the tables must agree with it
  const s = String.fromCharCode(c).toUpperCase();
  const expected = s.length === 1 && !(c >= 128 && s.charCodeAt(0) < 128) ? s.charCodeAt(0) : c;
  if (nodeHasDataVersion && expected !== u)
    throw new Error(`upper-case mapping of U+${c.toString(16)} differs from node`);
}

const hex = (v) => `0x${v.toString(16).toUpperCase()}`;
const lines = [];
lines.push('// Generated by scripts/gen-unicode-tables.mjs from the Unicode Character Database');
lines.push(`// (Unicode ${ucdVersion}, names checked with node ${process.version}). Do not edit.`);
lines.push('#include "utils/regex/EcmaUnicodeData.h"');
lines.push('');
lines.push('namespace {');
lines.push('');
const flat = [];
const entries = [];
for (const s of sets) {
  entries.push({ kind: s.kind, name: s.name, offset: flat.length / 2, count: s.ranges.length });
  for (const [a, b] of s.ranges) flat.push(a, b);
}
const chunk = (values, perLine) => {
  const out = [];
  for (let i = 0; i < values.length; i += perLine) out.push('    ' + values.slice(i, i + perLine).join(', ') + ',');
  return out.join('\n');
};
lines.push(`const char32_t kRanges[] = {\n${chunk(flat.map(hex), 12)}\n};`);
lines.push('');
lines.push('const EcmaUnicodeData::Entry kEntries[] = {');
for (const e of entries) lines.push(`    {EcmaUnicodeData::Kind::${e.kind}, "${e.name}", ${e.offset}, ${e.count}},`);
lines.push('};');
lines.push('');
lines.push('const EcmaUnicodeData::Alias kAliases[] = {');
for (const a of aliases) lines.push(`    {EcmaUnicodeData::Kind::${a.kind}, "${a.alias}", "${a.name}"},`);
lines.push('};');
lines.push('');
const pairs = (name, list) => {
  list.sort((x, y) => x[0] - y[0]);
  lines.push(`const EcmaUnicodeData::Mapping ${name}[] = {\n${chunk(list.map(([a, b]) => `{${hex(a)}, ${hex(b)}}`), 6)}\n};`);
  lines.push('');
};
pairs('kFolding', [...folding.entries()]);
pairs('kPlainUpper', plain);
lines.push('} // namespace');
lines.push('');
lines.push(`const char *EcmaUnicodeData::unicodeVersion() { return "${ucdVersion}"; }`);
lines.push('std::span<const EcmaUnicodeData::Entry> EcmaUnicodeData::entries() { return kEntries; }');
lines.push('std::span<const EcmaUnicodeData::Alias> EcmaUnicodeData::aliases() { return kAliases; }');
lines.push('std::span<const char32_t> EcmaUnicodeData::rangeData() { return kRanges; }');
lines.push('std::span<const EcmaUnicodeData::Mapping> EcmaUnicodeData::folding() { return kFolding; }');
lines.push('std::span<const EcmaUnicodeData::Mapping> EcmaUnicodeData::plainUpper() { return kPlainUpper; }');
lines.push('');
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, lines.join('\n'));
