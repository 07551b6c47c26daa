// Turns tiktoken's compressed cl100k_base table into plain "base64-token rank" lines.
// Each line of the compressed form is "<tag> <first-rank> <token> <token> ...",
// the tokens taking consecutive ranks.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname } from "node:path";

const [input, output] = process.argv.slice(2);
const table = JSON.parse(readFileSync(input, "utf8"));
const out = [];
for (const line of table.bpe_ranks.split("\n")) {
    if (!line) continue;
    const [, first, ...tokens] = line.split(" ");
    const base = Number.parseInt(first, 10);
    tokens.forEach((token, i) => out.push(`${token} ${base + i}`));
}
mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, out.join("\n") + "\n");
