// node parse_powershell.mjs SCRIPT.ps1: parses a PowerShell script with a grammar of the
// language and prints each syntax error with its line and column; exit status 1 if there
// is one. The check for scripts that cannot run here (Wine's powershell.exe is a stub).
// The grammar runs as WebAssembly, so nothing is compiled when npm installs it.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { Language, Parser } from "web-tree-sitter";

const file = process.argv[2];
await Parser.init();
const grammar = createRequire(import.meta.url).resolve(
  "tree-sitter-powershell/tree-sitter-powershell.wasm");
const parser = new Parser();
parser.setLanguage(await Language.load(grammar));
const tree = parser.parse(readFileSync(file, "utf8"));

const errors = [];
(function collect(node) {
  if (node.isError || node.isMissing) {
    const { row, column } = node.startPosition;
    const text = JSON.stringify(node.text.slice(0, 40));
    const what = node.isMissing ? `missing ${node.type}` : `unexpected ${text}`;
    errors.push(`${file}:${row + 1}:${column + 1}: ${what}`);
    return;
  }
  if (node.hasError) node.children.forEach(collect);
})(tree.rootNode);

for (const error of errors) console.log(error);
process.exit(errors.length ? 1 : 0);
