// The comparison side of bench_tokens: encodes text files with one npm tokenizer loaded with
// the project's own cl100k_base rank table, and prints per file its median time and a hash of
// the id list, in the bench's form:
//
//   node tokens-peer.mjs <peer> <node_modules dir> <rank table> <runs> <text file>...
//
// <peer> is "js-tiktoken" or "tiktoken" (the WASM build). The first line is
//   version <package version> <node version>
// then one line a file:
//   file <path> <median ms> <id count> <id hash>
// A peer that is not installed prints "missing <reason>" and exits with 3.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [peer, modules, rankFile, runsText, ...files] = process.argv.slice(2);
const runs = Math.max(1, Number.parseInt(runsText, 10) || 1);

// The pattern and special tokens of cl100k_base; the ranks come from the table file. The
// WASM build takes the pattern as tiktoken writes it; JavaScript regexes have no (?i:...)
// group, so js-tiktoken gets the contractions spelt out in both cases, as its own copy has them.
const rest = "|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
const rustPattern = "(?i:'s|'t|'re|'ve|'m|'ll|'d)" + rest;
const jsPattern = "('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)" + rest;
const special = {
    '<|endoftext|>': 100257,
    '<|fim_prefix|>': 100258,
    '<|fim_middle|>': 100259,
    '<|fim_suffix|>': 100260,
    '<|endofprompt|>': 100276,
};

const require = createRequire(join(modules, 'package.json'));
const resolveIn = (name) => {
    try {
        return require.resolve(name, { paths: [modules] });
    } catch {
        return null;
    }
};

const versionOf = (name) => {
    try {
        return JSON.parse(readFileSync(join(modules, name, 'package.json'), 'utf8')).version;
    } catch {
        return '?';
    }
};

// "<base64 token> <rank>" lines, as the project's table holds them.
const table = readFileSync(rankFile, 'utf8');

let encode;
if (peer === 'js-tiktoken') {
    const path = resolveIn('js-tiktoken/lite');
    if (!path) {
        console.log(`missing js-tiktoken is not installed in ${modules}`);
        process.exit(3);
    }
    const { Tiktoken } = require(path);
    // js-tiktoken reads "<tag> <first rank> <token>..." lines: one token a line here.
    const lines = [];
    for (const line of table.split('\n')) {
        const space = line.indexOf(' ');
        if (space > 0) lines.push(`! ${line.slice(space + 1).trim()} ${line.slice(0, space)}`);
    }
    const enc = new Tiktoken({ pat_str: jsPattern, special_tokens: special, bpe_ranks: lines.join('\n') });
    encode = (text) => enc.encode(text);
} else if (peer === 'tiktoken') {
    const path = resolveIn('tiktoken/lite');
    if (!path) {
        console.log(`missing tiktoken is not installed in ${modules}`);
        process.exit(3);
    }
    const { Tiktoken } = require(path);
    const enc = new Tiktoken(table, special, rustPattern);
    encode = (text) => enc.encode(text);
} else {
    console.log(`missing no peer named ${peer}`);
    process.exit(2);
}

console.log(`version ${versionOf(peer)} ${process.version}`);

// FNV-1a (32 bits) over the ids as four little-endian bytes each; the bench hashes alike.
const hashOf = (ids) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < ids.length; ++i) {
        let v = ids[i];
        for (let b = 0; b < 4; ++b) {
            h = Math.imul(h ^ (v & 0xff), 0x01000193) >>> 0;
            v >>>= 8;
        }
    }
    return h.toString(16).padStart(8, '0');
};

for (const file of files) {
    const text = readFileSync(file, 'utf8');
    let ids = encode(text); // the first run warms the JIT and is not counted
    const times = [];
    for (let r = 0; r < runs; ++r) {
        const start = process.hrtime.bigint();
        ids = encode(text);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    const mid = times.length >> 1;
    const median = times.length % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    console.log(`file ${file} ${median.toFixed(3)} ${ids.length} ${hashOf(ids)}`);
}
