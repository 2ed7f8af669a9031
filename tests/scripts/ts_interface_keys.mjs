// Prints, as one JSON object, the keys of every exported interface of a
// TypeScript file, read with the TypeScript compiler of the page:
//
//   node ts_interface_keys.mjs <file.ts> <folder with the page's package.json>
//
// {"InterfaceName": {"key": {"nullable": true}, ...}, ...}
//
// A key is nullable when it may be left out (`key?:`) or its type admits
// null. Index signatures are no keys and are left out.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { resolve } from "node:path";

const [file, pageRoot] = process.argv.slice(2);
if (!file || !pageRoot) {
  process.stderr.write("usage: node ts_interface_keys.mjs <file.ts> <page folder>\n");
  process.exit(2);
}
const ts = createRequire(resolve(pageRoot, "package.json"))("typescript");

const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);

function admitsNull(type) {
  if (!type) return false;
  switch (type.kind) {
    case ts.SyntaxKind.UnknownKeyword:
    case ts.SyntaxKind.AnyKeyword:
      return true;
    case ts.SyntaxKind.LiteralType:
      return type.literal.kind === ts.SyntaxKind.NullKeyword;
    case ts.SyntaxKind.UnionType:
      return type.types.some(admitsNull);
    case ts.SyntaxKind.ParenthesizedType:
      return admitsNull(type.type);
    default:
      return false;
  }
}

const exported = (node) => (node.modifiers ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword);

const out = {};
for (const statement of source.statements) {
  if (!ts.isInterfaceDeclaration(statement) || !exported(statement)) continue;
  if (statement.heritageClauses?.length) {
    process.stderr.write(`${statement.name.text}: an interface that extends another is not read\n`);
    process.exit(1);
  }
  const keys = {};
  for (const member of statement.members) {
    if (!ts.isPropertySignature(member)) continue;
    const name = member.name;
    const key = ts.isIdentifier(name) || ts.isStringLiteral(name) ? name.text : name.getText(source);
    keys[key] = { nullable: member.questionToken !== undefined || admitsNull(member.type) };
  }
  out[statement.name.text] = keys;
}
process.stdout.write(`${JSON.stringify(out)}\n`);
