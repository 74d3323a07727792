// node parse_powershell.mjs SCRIPT.ps1: parses a PowerShell script with a grammar of the
// language and prints each syntax error with its line and column; exit status 1 if there
// is one. The check for scripts that cannot run here (Wine's powershell.exe is a stub).
import { readFileSync } from "node:fs";
import Parser from "tree-sitter";
// The binding by its file: the package's "main" names a folder, which ES modules warn of.
import PowerShell from "tree-sitter-powershell/bindings/node/index.js";

const file = process.argv[2];
const parser = new Parser();
parser.setLanguage(PowerShell);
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
