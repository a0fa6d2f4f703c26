// The parser helper is what every PowerShell check of the tests stands on: if it stopped seeing
// errors, or took text inside a string for a command, those checks would pass on broken or
// injectable scripts. These cases pin down that it does neither.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { analyse, loadParser } from './powershell_parse.mjs';

const parser = await loadParser();

test('broken PowerShell is reported with an error node', () => {
    const broken = [
        ['unclosed block', 'function F {\n    if ($x) {\n        1\n    }\n'],
        ['unterminated single quote', "$a = 'open\n"],
        ['unterminated sub-expression', '$b = "x$(Get-Item"\n'],
        ['switch clause without a body', 'switch ($x) {\n    1\n}\n'],
    ];
    for (const [name, text] of broken) {
        const result = analyse(parser, text);
        assert.equal(result.hasError, true, name);
        assert.ok(result.errors.length > 0, name);
    }
    assert.equal(analyse(parser, "try {\n    Get-Item 'a'\n} finally {\n    Remove-Item 'b'\n}\n").hasError,
                 false);
});

test('text inside single quotes stays one literal and runs nothing', () => {
    const text = "Write-Host 'It''s $(Remove-Item x); `Stop-Computer` \u2018\u2018q\u2019\u2019 \u00e9\u{1F600}'\n" +
                 'Get-Item "$env:TEMP\\a"\n';
    const result = analyse(parser, text);
    assert.equal(result.hasError, false);
    assert.deepEqual(result.commands.map((c) => c.name), ['Write-Host', 'Get-Item']);
    const [literal, expandable] = result.strings;
    assert.equal(literal.value, "It's $(Remove-Item x); `Stop-Computer` \u2018q\u2019 \u00e9\u{1F600}");
    assert.equal(expandable.value, null);
    // Offsets are UTF-8 bytes, so the C++ side can cut its own copy of the text with them.
    const bytes = Buffer.from(text, 'utf8');
    assert.equal(bytes.subarray(literal.start, literal.end).toString('utf8'), literal.text);
    assert.equal(bytes.subarray(expandable.start, expandable.end).toString('utf8'), expandable.text);
});

test('typographic quotes open and close strings, as in PowerShell', () => {
    const escaped = analyse(parser, "Write-Host 'a\u2019\u2019 ; Remove-Item x ; \u2018\u2018b'\n");
    assert.deepEqual(escaped.commands.map((c) => c.name), ['Write-Host']);
    assert.equal(escaped.strings[0].value, 'a\u2019 ; Remove-Item x ; \u2018b');
    const broken = analyse(parser, "Write-Host 'a\u2019 ; Remove-Item x ; \u2019b'\n");
    assert.ok(broken.commands.some((c) => c.name === 'Remove-Item'));
    const doubled = analyse(parser, 'Write-Host "a\u201D; Stop-Computer; \u201Cb"\n');
    assert.ok(doubled.commands.some((c) => c.name === 'Stop-Computer'));
});

test('a sub-expression in double quotes is a command, with its enclosing structure', () => {
    const text = "function Clean {\n    try {\n        Get-Item 'a'\n    } finally {\n" +
                 '        Write-Output "x$(Remove-Item b)"\n    }\n}\n';
    const result = analyse(parser, text);
    const removal = result.commands.find((c) => c.name === 'Remove-Item');
    assert.ok(removal);
    assert.deepEqual(removal.elements, ['b']);
    assert.ok(removal.ancestors.includes('finally_clause'));
    assert.ok(removal.ancestors.includes('function:Clean'));
    assert.ok(!result.commands.find((c) => c.name === 'Get-Item').ancestors.includes('finally_clause'));
});

test('the shape ignores literal contents and sees everything else', () => {
    const template = "$a = ConvertFrom-Hex '__X__'\n";
    const same = analyse(parser, "$a = ConvertFrom-Hex '00ff'\n").shape;
    assert.equal(analyse(parser, template).shape, same);
    assert.notEqual(analyse(parser, "$a = ConvertFrom-Hex ''; Remove-Item x\n").shape, same);
});
