// Parses PowerShell with the tree-sitter grammar (PowerShell itself does not run here) and
// prints, as one JSON object on stdout, what the tests look at:
//
//   node powershell_parse.mjs FILE
//
//   hasError   true when the tree holds an ERROR or a MISSING node
//   errors     [{type, start, end, row, column, text}]  those nodes ("ERROR" or "MISSING")
//   strings    [{kind, start, end, text, value, ancestors}]  every string literal; `value` is the
//              content of a single-quoted (verbatim) string with its quotes undoubled, null for
//              the expandable kinds
//   commands   [{name, start, end, elements, ancestors}]  every command invocation: its name (or
//              the expression after & or .) and its arguments as written
//   blocks     [{type, start, end}]  every brace-delimited block (script blocks, statement blocks,
//              switch bodies, hash literals)
//   flow       [{text, start, end, ancestors}]  return, exit, throw, break and continue statements
//   shape      a digest of the tree's node types and nesting, literal contents left out: two
//              scripts with the same shape differ only inside their literals
//
// Offsets are UTF-8 byte offsets into the file, end exclusive. `ancestors` lists the enclosing
// nodes innermost first, each "function:NAME" for a function and the node type otherwise
// ("finally_clause", "catch_clause", "try_statement", "switch_clause", ...); the chain of
// expression wrappers that the grammar puts around every value is left out.

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import v8 from 'node:v8';

const require = createRequire(import.meta.url);

// The grammar is a megabyte of WebAssembly. V8 would optimise all of it in the background and
// hold the process at exit until that is done (about ten seconds here); a parse of even the
// largest script is quick with the baseline compiler alone.
v8.setFlagsFromString('--liftoff-only');

async function loadParser() {
    let Parser, Language, wasm;
    try {
        ({ Parser, Language } = await import('web-tree-sitter'));
        wasm = require.resolve('tree-sitter-powershell/tree-sitter-powershell.wasm');
    } catch (error) {
        throw new Error(`the tree-sitter packages are missing (run scripts/setup): ${error.message}`);
    }
    await Parser.init();
    const parser = new Parser();
    parser.setLanguage(await Language.load(wasm));
    return parser;
}

// The grammar wraps every value in a chain of precedence levels; they say nothing about
// structure and would drown the ancestor lists.
const WRAPPERS = new Set([
    'pipeline', 'pipeline_chain', 'logical_expression', 'bitwise_expression',
    'comparison_expression', 'additive_expression', 'multiplicative_expression',
    'format_expression', 'range_expression', 'array_literal_expression', 'unary_expression',
    'statement_list', 'argument_expression', 'logical_argument_expression',
    'bitwise_argument_expression', 'comparison_argument_expression',
    'additive_argument_expression', 'multiplicative_argument_expression',
    'format_argument_expression', 'range_argument_expression', 'argument_expression_list',
    'script_block_body', 'command_elements',
]);
const BLOCKS = new Set(['script_block_expression', 'statement_block', 'switch_body',
                        'hash_literal_expression']);
const QUOTE_PAIR = /(['\u2018\u2019\u201A\u201B])['\u2018\u2019\u201A\u201B]/gu;

export function analyse(parser, text) {
    // web-tree-sitter counts in UTF-16 code units; the C++ side wants UTF-8 bytes.
    const byteAt = new Uint32Array(text.length + 1);
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
        byteAt[i] = bytes;
        const code = text.charCodeAt(i);
        if (code < 0x80) {
            bytes += 1;
        } else if (code < 0x800) {
            bytes += 2;
        } else if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.length) {
            byteAt[++i] = bytes;  // the low half of the pair
            bytes += 4;
        } else {
            bytes += 3;
        }
    }
    byteAt[text.length] = bytes;
    const span = (node) => ({ start: byteAt[node.startIndex], end: byteAt[node.endIndex] });

    // PowerShell also takes the typographic quotes for quotes; the grammar knows only the ASCII
    // ones. Each is one code unit, so the offsets stay those of the original text.
    const tree = parser.parse(text.replace(/[\u2018\u2019\u201A\u201B]/g, "'")
                                  .replace(/[\u201C\u201D\u201E]/g, '"'));
    const original = (node) => text.slice(node.startIndex, node.endIndex);
    const result = {
        hasError: tree.rootNode.hasError, errors: [], strings: [], commands: [], blocks: [],
        flow: [], shape: '',
    };
    const shape = createHash('sha256');

    const visit = (node, ancestors, depth) => {
        shape.update(`${depth}:${node.type};`);
        if (node.isError || node.isMissing) {
            result.errors.push({
                type: node.isMissing ? 'MISSING' : 'ERROR', ...span(node),
                row: node.startPosition.row + 1, column: node.startPosition.column + 1,
                text: original(node).slice(0, 80),
            });
        }
        if (node.type === 'string_literal') {
            const inner = node.namedChildren[0];
            const kind = inner ? inner.type : 'unknown';
            let value = null;
            if (kind === 'verbatim_string_characters') {
                // Inside single quotes any two single-quote characters in a row stand for one.
                value = original(node).slice(1, -1).replace(QUOTE_PAIR, '$1');
            } else if (kind === 'verbatim_here_string_characters') {
                value = original(node).replace(/^@.\r?\n/u, '').replace(/\r?\n.@$/u, '');
            }
            result.strings.push({ kind, ...span(node), text: original(node), value, ancestors });
        }
        if (node.type === 'command') {
            const name = node.childForFieldName('command_name');
            const elements = node.childForFieldName('command_elements');
            result.commands.push({
                name: name ? original(name) : '', ...span(node),
                elements: elements ? elements.namedChildren
                    .filter((e) => e.type !== 'command_argument_sep').map(original) : [],
                ancestors,
            });
        }
        if (BLOCKS.has(node.type)) result.blocks.push({ type: node.type, ...span(node) });
        if (node.type === 'flow_control_statement') {
            result.flow.push({ text: original(node), ...span(node), ancestors });
        }
        let own = ancestors;
        if (node.isNamed && !WRAPPERS.has(node.type) && node.type !== 'program') {
            let label = node.type;
            if (node.type === 'function_statement') {
                const name = node.namedChildren.find((c) => c.type === 'function_name');
                label = `function:${name ? original(name) : ''}`;
            }
            own = [label, ...ancestors];
        }
        for (const child of node.children) visit(child, own, depth + 1);
    };
    visit(tree.rootNode, [], 0);
    result.shape = shape.digest('hex');
    tree.delete();
    return result;
}

export { loadParser };

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
    try {
        if (process.argv.length !== 3) throw new Error('usage: powershell_parse.mjs FILE');
        const parser = await loadParser();
        process.stdout.write(JSON.stringify(analyse(parser, readFileSync(process.argv[2], 'utf8'))));
    } catch (error) {
        process.stderr.write(`powershell_parse: ${error.message}\n`);
        process.exit(2);
    }
}
