// Opens the page the way the dialog shows it: the very file the resource
// script embeds as HTML resource 104, loaded from disk so that its relative
// references resolve to the neighbouring files as they resolve to the
// module's resources on Windows, in a viewport of the dialog's client area,
// with a window.external that records every call instead of a dialog behind
// it.
//
// With WAYFARER_PAGE_ES3=1 (the second run of scripts/test-page.sh) every
// built-in of ECMAScript 5 and later is taken away from the page's own code,
// as in IE 7's JScript: see withoutLaterBuiltins.
import { after, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const root = fileURLToPath(new URL('../../', import.meta.url));
export const resDir = join(root, 'app/res');
export const rcPath = join(resDir, 'page.rc');
export const screenshotDir = join(root, 'build/reports/page-screenshots');

// Resource entries of page.rc: { name, type, file } with file absolute.
export function rcEntries() {
    const entries = [];
    for (const line of readFileSync(rcPath, 'utf8').split('\n')) {
        const m = /^\s*(\S+)\s+(\S+)\s+"([^"]+)"\s*$/.exec(line);
        if (m && !line.trim().startsWith('//')) {
            entries.push({ name: m[1], type: m[2], file: join(resDir, m[3]) });
        }
    }
    return entries;
}

export const pagePath = rcEntries().find((e) => e.name === '104' && e.type === 'HTML').file;
export const pageUrl = pathToFileURL(pagePath).href;

// The client area of the dialog's 836x592 window at 100 %: the smallest of
// Windows 7, 10 and 11 (see the measured and documented numbers in
// tests/app/dpi_test.cpp). At other scales the engine keeps the same CSS
// viewport, drawn with more device pixels.
export const CLIENT_AREA = Object.freeze({ width: 822, height: 555 });
// The display scales the page is looked at in (Windows' 100, 125, 150, 200 %).
export const SCALES = [1, 1.25, 1.5, 2];

export const es3Run = process.env.WAYFARER_PAGE_ES3 === '1';

const EXTERNAL_METHODS = ['install', 'installcom', 'installmulti', 'fix', 'check', 'installandfix', 'stop'];

function installRecorder(methods) {
    const calls = [];
    const external = {};
    for (const name of methods) {
        external[name] = function (...args) {
            calls.push([name, ...args]);
        };
    }
    Object.defineProperty(window, 'external', { value: external, configurable: true, writable: true });
    Object.defineProperty(window, '__externalCalls', { value: calls });
}

// Runs in the page before any of its scripts: deletes every built-in that
// ECMAScript 3 does not have, so that jQuery's feature tests and the page's
// start-up see what IE 7 has. Once the page has loaded, the removed members
// come back as accessors that answer `undefined` to code of the page's own
// files (wayfarer.html, js/) and the real thing to everyone else (these
// tests, Playwright), so a later use by the page still fails as in JScript.
function withoutLaterBuiltins(pageDirUrl) {
    const keep = {
        Object: ['length', 'name', 'prototype'],
        'Object.prototype': ['constructor', 'toString', 'toLocaleString', 'valueOf', 'hasOwnProperty',
            'isPrototypeOf', 'propertyIsEnumerable', '__proto__'],
        Function: ['length', 'name', 'prototype'],
        'Function.prototype': ['length', 'name', 'constructor', 'toString', 'apply', 'call', 'caller', 'arguments'],
        Array: ['length', 'name', 'prototype'],
        'Array.prototype': ['length', 'constructor', 'toString', 'toLocaleString', 'concat', 'join', 'pop',
            'push', 'reverse', 'shift', 'slice', 'sort', 'splice', 'unshift'],
        String: ['length', 'name', 'prototype', 'fromCharCode'],
        'String.prototype': ['length', 'constructor', 'toString', 'valueOf', 'charAt', 'charCodeAt', 'concat',
            'indexOf', 'lastIndexOf', 'localeCompare', 'match', 'replace', 'search', 'slice', 'split',
            'substring', 'substr', 'toLowerCase', 'toLocaleLowerCase', 'toUpperCase', 'toLocaleUpperCase',
            'anchor', 'big', 'blink', 'bold', 'fixed', 'fontcolor', 'fontsize', 'italics', 'link', 'small',
            'strike', 'sub', 'sup'],
        Number: ['length', 'name', 'prototype', 'MAX_VALUE', 'MIN_VALUE', 'NaN', 'NEGATIVE_INFINITY',
            'POSITIVE_INFINITY'],
        'Number.prototype': ['constructor', 'toString', 'toLocaleString', 'valueOf', 'toFixed',
            'toExponential', 'toPrecision'],
        'Boolean.prototype': ['constructor', 'toString', 'valueOf'],
        Date: ['length', 'name', 'prototype', 'parse', 'UTC'],
        'Date.prototype': ['constructor', 'toString', 'toDateString', 'toTimeString', 'toLocaleString',
            'toLocaleDateString', 'toLocaleTimeString', 'valueOf', 'getTime', 'getFullYear', 'getUTCFullYear',
            'getMonth', 'getUTCMonth', 'getDate', 'getUTCDate', 'getDay', 'getUTCDay', 'getHours',
            'getUTCHours', 'getMinutes', 'getUTCMinutes', 'getSeconds', 'getUTCSeconds', 'getMilliseconds',
            'getUTCMilliseconds', 'getTimezoneOffset', 'setTime', 'setMilliseconds', 'setUTCMilliseconds',
            'setSeconds', 'setUTCSeconds', 'setMinutes', 'setUTCMinutes', 'setHours', 'setUTCHours',
            'setDate', 'setUTCDate', 'setMonth', 'setUTCMonth', 'setFullYear', 'setUTCFullYear',
            'toUTCString', 'getYear', 'setYear', 'toGMTString'],
        Math: ['E', 'LN10', 'LN2', 'LOG2E', 'LOG10E', 'PI', 'SQRT1_2', 'SQRT2', 'abs', 'acos', 'asin',
            'atan', 'atan2', 'ceil', 'cos', 'exp', 'floor', 'log', 'max', 'min', 'pow', 'random', 'round',
            'sin', 'sqrt', 'tan'],
    };
    // The language's later globals; the browser's own (DOM) ones stay.
    const laterGlobals = ['JSON', 'Promise', 'Map', 'Set', 'WeakMap', 'WeakSet', 'WeakRef',
        'FinalizationRegistry', 'Symbol', 'Proxy', 'Reflect', 'ArrayBuffer', 'SharedArrayBuffer', 'DataView',
        'Int8Array', 'Uint8Array', 'Uint8ClampedArray', 'Int16Array', 'Uint16Array', 'Int32Array',
        'Uint32Array', 'Float16Array', 'Float32Array', 'Float64Array', 'BigInt64Array', 'BigUint64Array',
        'BigInt', 'Atomics', 'Intl', 'globalThis', 'AggregateError', 'Iterator', 'SuppressedError',
        'DisposableStack', 'AsyncDisposableStack'];
    const owners = {
        Object, 'Object.prototype': Object.prototype, Function, 'Function.prototype': Function.prototype,
        Array, 'Array.prototype': Array.prototype, String, 'String.prototype': String.prototype,
        Number, 'Number.prototype': Number.prototype, 'Boolean.prototype': Boolean.prototype,
        Date, 'Date.prototype': Date.prototype, Math,
    };
    // Everything used after the deletion is taken now.
    const define = Object.defineProperty;
    const describe = Object.getOwnPropertyDescriptor;
    const ownNames = Object.getOwnPropertyNames;
    const ErrorType = Error;
    const split = String.prototype.split;
    const indexOf = String.prototype.indexOf;
    const call = Function.prototype.call;
    const removed = [];
    const take = (owner, name) => {
        const descriptor = describe(owner, name);
        if (descriptor && descriptor.configurable && delete owner[name]) {
            removed.push([owner, name, descriptor]);
        }
    };
    for (const [path, owner] of Object.entries(owners)) {
        const kept = new Set(keep[path]);
        for (const name of ownNames(owner)) {
            if (!kept.has(name)) take(owner, name);
        }
    }
    for (const name of laterGlobals) take(window, name);
    window.__es3Removed = removed.length;

    // Whether the code reading a member is the page's: the first frame below
    // the accessor that is not the engine's own. Lines: the message, this
    // function, the accessor, then its caller.
    const byThePage = () => {
        // a short trace is all this needs, and much cheaper to make
        const limit = ErrorType.stackTraceLimit;
        ErrorType.stackTraceLimit = 8;
        const trace = String(new ErrorType().stack);
        ErrorType.stackTraceLimit = limit;
        const lines = call.call(split, trace, '\n');
        for (let i = 3; i < lines.length; i++) {
            const line = lines[i];
            if (call.call(indexOf, line, '(<anonymous>)') >= 0 || call.call(indexOf, line, '(native)') >= 0) continue;
            return call.call(indexOf, line, pageDirUrl) >= 0;
        }
        return false;
    };
    window.addEventListener('load', () => {
        for (const [owner, name, descriptor] of removed) {
            const value = 'value' in descriptor ? descriptor.value : undefined;
            define(owner, name, {
                configurable: true,
                enumerable: descriptor.enumerable,
                get: descriptor.get || (() => (byThePage() ? undefined : value)),
                set(v) {
                    define(owner, name, { value: v, writable: true, configurable: true, enumerable: false });
                },
            });
        }
    });
}

let browser;

// One browser per test file; each test gets a fresh page through openPage().
export function useBrowser() {
    before(async () => {
        browser = await chromium.launch({
            executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
            args: ['--no-sandbox'],
        });
    });
    after(async () => {
        await browser?.close();
    });
}

// A fresh page at the dialog's client area, at a display scale.
export async function openPage({ scale = 1, viewport = CLIENT_AREA } = {}) {
    const context = await browser.newContext({ viewport: { ...viewport }, deviceScaleFactor: scale });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await context.addInitScript(installRecorder, EXTERNAL_METHODS);
    if (es3Run) {
        await context.addInitScript(withoutLaterBuiltins, pathToFileURL(dirname(pagePath)).href + '/');
    }
    await page.goto(pageUrl);
    await page.waitForFunction(() => window.jQuery && jQuery.isReady);
    return new PageDriver(page, context, errors);
}

export class PageDriver {
    constructor(page, context, errors) {
        this.page = page;
        this.context = context;
        this.errors = errors;
    }

    async close() {
        this.closed = true;
        await this.context.close();
    }

    // The page loaded afresh in the same window, as at the dialog's start:
    // a new document (the recorder and the init scripts run again), the
    // mouse out of the way, no errors yet.
    async reload() {
        await this.page.goto(pageUrl);
        await this.page.waitForFunction(() => window.jQuery && jQuery.isReady);
        await this.page.mouse.move(0, 0);
        this.errors.length = 0;
    }

    // Calls as the native side makes them: setState(0, 2, 1002) ...
    async setState(...args) {
        await this.page.evaluate((a) => window.setState(...a), args);
    }

    async clearState(...args) {
        await this.page.evaluate((a) => window.clearState(...a), args);
    }

    // Runs a list of [category, item, value] reports in order.
    async report(list) {
        await this.page.evaluate((l) => l.forEach((a) => window.setState(...a)), list);
    }

    async text(selector) {
        return this.page.evaluate((s) => {
            const el = document.querySelector(s);
            return el ? el.textContent : null;
        }, selector);
    }

    // What the user sees of one element: text, colour class, visibility.
    async look(selector) {
        return this.page.evaluate((s) => {
            const el = document.querySelector(s);
            if (!el) return null;
            return {
                text: el.textContent,
                blue: el.classList.contains('co-blue'),
                yellow: el.classList.contains('co-yellow'),
                color: getComputedStyle(el).color,
                visible: el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden',
            };
        }, selector);
    }

    // Texts of the buttons inside an element (a row's button cell).
    async buttons(selector) {
        return this.page.evaluate(
            (s) => Array.from(document.querySelectorAll(s + ' a')).map((a) => a.textContent),
            selector,
        );
    }

    // The external calls made since the last time they were taken.
    async takeCalls() {
        return this.page.evaluate(() => window.__externalCalls.splice(0));
    }

    async click(selector) {
        await this.page.click(selector);
    }

    // Pictures are taken in the first run only; null in the ES3 run.
    async screenshot(name) {
        if (es3Run) {
            return null;
        }
        mkdirSync(screenshotDir, { recursive: true });
        const path = join(screenshotDir, `${name}.png`);
        await this.page.screenshot({ path });
        return path;
    }
}

// A fresh page for each test; a script error on the page fails the test
// that caused it. The window is kept from test to test of a file (at each
// scale) and the page loaded anew in it, which is what makes it fresh.
export function withPage() {
    const windows = new Map();
    let current = null;
    useBrowser();
    afterEach(async () => {
        const errors = current ? [...current.errors] : [];
        current = null;
        assert.deepEqual(errors, [], 'script errors on the page');
    });
    after(async () => {
        for (const driver of windows.values()) {
            if (!driver.closed) await driver.close();
        }
    });
    return async (options = {}) => {
        const key = JSON.stringify(options);
        let driver = windows.get(key);
        if (driver && !driver.closed) {
            await driver.reload();
        } else {
            driver = await openPage(options);
            windows.set(key, driver);
        }
        current = driver;
        return driver;
    };
}

