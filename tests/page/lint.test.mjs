// The page against the engines it runs in (IE 7 to 11), checked by tools
// made for it: ESLint with an ECMAScript 3 parser, eslint-plugin-es-x and
// eslint-plugin-compat over its script, stylelint with caniuse's data over
// its style sheet (configurations beside this file). Each tool also has to
// reject a broken fixture, so that a tool that checks nothing cannot pass.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, relative } from 'node:path';
import { ESLint } from 'eslint';
import stylelint from 'stylelint';
import { pagePath, root } from './harness.mjs';

const here = join(root, 'tests/page');
const fixture = (name) => join(here, 'fixtures', name);

const eslint = new ESLint({ cwd: root, overrideConfigFile: join(here, 'eslint.config.mjs') });

// rule → count for one file; a parsing error counts as "parser".
async function eslintFindings(file) {
    const [result] = await eslint.lintFiles([file]);
    assert.equal(result.filePath, file);
    const found = {};
    for (const m of result.messages) {
        const rule = m.fatal ? 'parser' : m.ruleId;
        found[rule] = (found[rule] || 0) + 1;
    }
    return { found, text: result.messages.map((m) => `${m.line}:${m.column} ${m.ruleId ?? 'parser'}: ${m.message}`) };
}

async function stylelintFindings(file) {
    const { results } = await stylelint.lint({ files: [file], configFile: join(here, 'stylelint.config.mjs') });
    const found = {};
    for (const w of results[0].warnings) found[w.rule] = (found[w.rule] || 0) + 1;
    return { found, text: results[0].warnings.map((w) => `${w.line}:${w.column} ${w.text}`) };
}

describe('the page against IE 7 to 11', () => {
    test('its script passes ESLint (ES3 parser, es-x, compat)', async () => {
        const { text } = await eslintFindings(pagePath);
        assert.deepEqual(text, []);
    });

    test('its style sheet passes stylelint (caniuse)', async () => {
        const { text } = await stylelintFindings(pagePath);
        assert.deepEqual(text, []);
    });
});

describe('each tool rejects a fixture made to break it', () => {
    // fixture → tool → the rules that must report it (others may too)
    const cases = [
        ['broken-syntax.html', eslintFindings, ['parser']],
        ['broken-builtins.html', eslintFindings, ['es-x/no-array-prototype-foreach', 'es-x/no-function-prototype-bind',
            'es-x/no-array-prototype-indexof', 'es-x/no-object-keys', 'es-x/no-string-prototype-trim',
            'es-x/no-array-from', 'es-x/no-date-now', 'no-restricted-globals']],
        ['broken-dom.html', eslintFindings, ['compat/compat', 'no-restricted-properties', 'no-restricted-globals']],
        ['broken-style.html', stylelintFindings, ['plugin/no-unsupported-browser-features',
            'declaration-property-value-allowed-list']],
    ];
    for (const [name, lint, rules] of cases) {
        test(`${name}: ${rules.join(', ')}`, async () => {
            const { found, text } = await lint(fixture(name));
            for (const rule of rules) {
                assert.ok(found[rule] > 0, `${relative(root, fixture(name))}: no ${rule} among\n${text.join('\n')}`);
            }
        });
    }

    test('compat names the engines of package.json: the DOM fixture fails for IE 7 and 8', async () => {
        const { text } = await eslintFindings(fixture('broken-dom.html'));
        assert.ok(text.some((t) => /compat: .* IE 7/.test(t)), text.join('\n'));
    });

    test('stylelint reports each IE-less feature of the fixture', async () => {
        const { text } = await stylelintFindings(fixture('broken-style.html'));
        for (const feature of ['flexbox', 'css-opacity', 'border-radius', 'css3-boxsizing', 'css3-colors', 'css-sel3']) {
            assert.ok(text.some((t) => t.includes(`"${feature}"`)), `${feature} not reported:\n${text.join('\n')}`);
        }
    });
});
