// stylelint for the page's style sheet (inside wayfarer.html), which the
// customer's IE engine applies in document modes 7 to 11: every feature is
// checked against caniuse's data for the engines named in package.json's
// browserslist. Run by lint.test.mjs (make test), or from the repository:
//   tests/page/node_modules/.bin/stylelint -c tests/page/stylelint.config.mjs app/res/page/wayfarer.html
import { readFileSync } from 'node:fs';

const browsers = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).browserslist;

export default {
    customSyntax: 'postcss-html',
    plugins: ['stylelint-no-unsupported-browser-features'],
    rules: {
        'plugin/no-unsupported-browser-features': [true, {
            browsers,
            severity: 'error',
            // Features reported for a part the page does not use; the rules
            // below keep it to the part every engine has.
            ignore: [
                // Partial in IE: the two-value form and `clip` are missing;
                // a single keyword (hidden) is CSS 2, in every IE.
                'css-overflow',
                // The CSS 3 shorthand (line, style and colour together) is
                // missing; a single CSS 2 keyword (none, underline) is not.
                'mdn-text-decoration-shorthand',
                // Partial in IE 7: only on elements inline by nature, which
                // resources.test.mjs holds the page to.
                'inline-block',
                // Missing in IE 7 (which draws its own dotted focus rectangle
                // instead, and the page underlines the keyboard's focus too),
                // partial in IE 8-11, which lack outline-offset.
                'outline',
            ],
        }],
        'declaration-property-value-allowed-list': {
            overflow: ['/^(visible|hidden|scroll|auto)$/'],
            'text-decoration': ['/^(none|underline)$/'],
            outline: ['none', '/^\\d+px (solid|dotted) #[0-9a-fA-F]{3,6}$/'],
        },
        'property-disallowed-list': ['outline-offset', 'outline-style', 'outline-width', 'outline-color'],
    },
};
