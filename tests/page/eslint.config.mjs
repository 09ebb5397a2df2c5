// ESLint for the page's script, which runs in the customer's IE engine in
// document modes 7 to 11 (JScript: ECMAScript 3 and the IE 7 DOM).
// - the parser reads ECMAScript 3 only, so later syntax does not parse;
// - eslint-plugin-es-x forbids every ES5 and later built-in and syntax, in
//   its aggressive mode: without types it cannot tell an array's forEach
//   from anything else's, so every such call counts;
// - eslint-plugin-compat checks browser APIs against MDN's data for the
//   engines named in package.json's browserslist;
// - the DOM members an instance carries (which no plugin can see without
//   types) and that IE 7 or 8 lack are forbidden by name below.
// Run by lint.test.mjs (make test), or: npx eslint ../../app/res/page/wayfarer.html
import { readFileSync } from 'node:fs';
import html from 'eslint-plugin-html';
import esx from 'eslint-plugin-es-x';
import compat from 'eslint-plugin-compat';

const browsers = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).browserslist;

// [member, why]: not in every engine from IE 7 on.
const missingDomMembers = [
    ['textContent', 'IE 8 and older: use jQuery .text() or text nodes'],
    ['innerText', 'not a standard member; use jQuery .text()'],
    ['classList', 'IE 9 and older: use jQuery class methods'],
    ['dataset', 'IE 10 and older'],
    ['firstElementChild', 'IE 8 and older'],
    ['lastElementChild', 'IE 8 and older'],
    ['nextElementSibling', 'IE 8 and older'],
    ['previousElementSibling', 'IE 8 and older'],
    ['childElementCount', 'IE 8 and older'],
    ['addEventListener', 'IE 8 and older: use jQuery or on<event> properties'],
    ['removeEventListener', 'IE 8 and older'],
    ['dispatchEvent', 'IE 8 and older'],
    ['preventDefault', 'IE 8 and older: return false from a jQuery handler'],
    ['stopPropagation', 'IE 8 and older: return false from a jQuery handler'],
    ['getElementsByClassName', 'IE 8 and older'],
    ['querySelector', 'IE 7'],
    ['querySelectorAll', 'IE 7'],
    ['getComputedStyle', 'IE 8 and older'],
    ['matches', 'not in IE'],
    ['closest', 'not in IE'],
    ['remove', 'not in IE: use jQuery .remove()'],
];

export default [
    {
        files: ['**/*.html'],
        plugins: { html, 'es-x': esx, compat },
        languageOptions: {
            ecmaVersion: 3,
            sourceType: 'script',
            globals: {
                window: 'readonly',
                document: 'readonly',
                jQuery: 'readonly',
                $: 'readonly',
            },
        },
        settings: {
            browsers,
            'es-x': { aggressive: true },
        },
        linterOptions: { reportUnusedDisableDirectives: 'error' },
        rules: {
            ...esx.configs['flat/restrict-to-es3'].rules,
            'compat/compat': 'error',
            'no-restricted-properties': ['error',
                ...missingDomMembers.map(([property, why]) => ({ property, message: `${property}: ${why}` }))],
            'no-restricted-globals': ['error',
                { name: 'console', message: 'undefined in IE 8 and 9 unless the developer tools are open' },
                { name: 'getComputedStyle', message: 'IE 8 and older' },
                { name: 'JSON', message: 'IE 7' }],
            // JScript counts a trailing comma in an array literal as one more
            // element, and refuses one in an object literal.
            'comma-dangle': ['error', 'never'],
            // ES3 does not allow keywords as property names after a dot
            // (x.class, x.default): JScript refuses them in IE 7 and 8 modes.
            'dot-notation': ['error', { allowKeywords: false }],
            'no-undef': 'error',
            // A failed call to the dialog is dropped on purpose (send()).
            'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
            'no-redeclare': 'error',
            'no-dupe-keys': 'error',
            // A named function expression leaks its name into the enclosing
            // scope in JScript; declarations and anonymous expressions only.
            'func-names': ['error', 'never'],
        },
    },
];
