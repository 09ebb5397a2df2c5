// The page at the size the customer sees it: the dialog's client area, at
// 100 % and 150 %. Nothing is cut by the window's edge; a value too long for
// its cell ends in an ellipsis and shows whole as the cell's title; the
// footer breaks between its parts only. And styles that change at run time
// hang on the element they style, for IE 8's sake.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CLIENT_AREA, withPage } from './harness.mjs';
import { mainStates, reach, longest } from './states.mjs';

const open = withPage();

// Runs in the page: every element of the page whose visible part (clipped
// by its ancestors' overflow) reaches outside the viewport.
function outsideTheWindow() {
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    const ui = document.getElementById('appUi');
    const out = [];
    for (const el of ui.querySelectorAll('*')) {
        if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
        let r = el.getBoundingClientRect();
        let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        for (let a = el.parentElement; a && a !== ui; a = a.parentElement) {
            if (getComputedStyle(a).overflow === 'visible') continue;
            const c = a.getBoundingClientRect();
            box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top),
                right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
        }
        if (box.right - box.left <= 0 || box.bottom - box.top <= 0) continue;  // clipped away
        if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
            out.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${el.className}: ` +
                `${Math.round(box.left)},${Math.round(box.top)} to ${Math.round(box.right)},${Math.round(box.bottom)}`);
        }
    }
    return { width, height, out };
}

// Runs in the page: boxes whose text does not fit, and how they say so.
function cutTexts() {
    // a row the page keeps hidden (Edge's row off Windows 10 and 11) is not seen
    const boxes = Array.prototype.filter.call(
        document.querySelectorAll('.rows td.val, #usbkeysn .keysn, .copyInfo'),
        (el) => el.getClientRects().length > 0);
    return Array.from(boxes, (el) => ({
        what: el.closest('tr') ? el.closest('tr').querySelector('th').textContent : el.className,
        text: el.textContent,
        cut: el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight,
        ellipsis: getComputedStyle(el).textOverflow === 'ellipsis',
        title: el.getAttribute('title'),
        oneLine: el.classList.contains('copyInfo') || el.getClientRects().length === 1,
    }));
}

for (const scale of [1, 1.5]) {
    describe(`at the dialog's client area (${CLIENT_AREA.width}x${CLIENT_AREA.height}), ${scale * 100} %`, () => {
        test('in every main state, nothing reaches past the window\'s edge', async () => {
            const page = await open({ scale });
            const found = {};
            for (const [name, reports, clicks] of mainStates) {
                await page.reload();
                await reach(page, reports, clicks);
                const { width, height, out } = await page.page.evaluate(outsideTheWindow);
                assert.deepEqual([width, height], [CLIENT_AREA.width, CLIENT_AREA.height]);
                if (out.length) found[name] = out;
            }
            assert.deepEqual(found, {});
        });

        test('with the longest texts, a cut value ends in an ellipsis and shows whole as its title', async () => {
            for (const name of ['11-longest-texts', '12-longest-hints']) {
                const [, reports] = mainStates.find(([n]) => n === name);
                const page = await open({ scale });
                await reach(page, reports);
                const boxes = await page.page.evaluate(cutTexts);
                // the long ones are there, and cut
                for (const text of [longest.browser, `正常（${longest.dnsLabel}）`]) {
                    if (name === '11-longest-texts') {
                        const box = boxes.find((b) => b.text === text);
                        assert.ok(box && box.cut, `${name}: "${text}" is not cut`);
                    }
                }
                for (const box of boxes) {
                    if (box.cut && box.what !== 'copyInfo') {
                        assert.ok(box.ellipsis, `${name}: ${box.what} "${box.text}" is cut without an ellipsis`);
                    }
                    if (box.cut) {
                        assert.equal(box.title, box.text, `${name}: ${box.what} is cut without its text as title`);
                    } else {
                        assert.equal(box.title, null, `${name}: ${box.what} "${box.text}" fits, yet has a title`);
                    }
                    assert.ok(box.oneLine, `${name}: ${box.what} "${box.text}" breaks over lines`);
                }
                await page.close();
            }
        });
    });
}

describe('the boxes', () => {
    // A row added to a box must still fit it (and the box the panel): the
    // panel has no room to grow, and the footer sits right below it.
    test('hold all their rows, and the panel holds the boxes', async () => {
        const page = await open();
        await reach(page, mainStates.find(([n]) => n === '5-components-to-install')[1]);
        const spill = await page.page.evaluate(() => {
            const out = [];
            const canvas = document.getElementById('canvas').getBoundingClientRect();
            for (const box of document.querySelectorAll('#iScan .brand')) {
                const b = box.getBoundingClientRect();
                const rows = box.querySelector('table.rows').getBoundingClientRect();
                if (rows.bottom > b.bottom + 0.5) out.push(`${box.className}: rows end at ${rows.bottom}, the box at ${b.bottom}`);
                if (b.bottom > canvas.bottom + 0.5) out.push(`${box.className}: ends below the panel`);
            }
            return out;
        });
        assert.deepEqual(spill, []);
    });
});

describe('the footer with several keys', () => {
    test('breaks between the copyright and the serials only, never inside a word', async () => {
        const page = await open();
        await reach(page, mainStates.find(([n]) => n === '11-longest-texts')[1]);
        const parts = await page.page.evaluate(() => Array.from(document.querySelectorAll('.copyInfo .copy, .copyInfo .keysn'),
            (el) => ({ text: el.textContent, lines: el.getClientRects().length, top: el.getBoundingClientRect().top })));
        assert.equal(parts.length, 1 + longest.serials.length);
        for (const part of parts) assert.equal(part.lines, 1, `"${part.text}" breaks`);
        // more than one line is used, so breaks do happen, between the parts
        assert.ok(new Set(parts.map((p) => Math.round(p.top))).size > 1);
        // what the footer says is unchanged
        assert.equal(await page.text('#usbkeysn'), longest.serials.map(([c, s]) =>
            ` USBKey(${{ 800: '华虹', 801: '天诚', 802: '飞天', 803: '飞天' }[c]})  序列号：${s} ;`).join(''));
    });

    test('a serial that cannot fit one line ends in an ellipsis, whole in its title', async () => {
        const page = await open();
        const serial = 'X'.repeat(300);
        await reach(page, [[800, 2, serial]]);
        const entry = await page.page.evaluate(() => {
            const el = document.querySelector('#usbkeysn .keysn');
            return { cut: el.scrollWidth > el.clientWidth, title: el.title, lines: el.getClientRects().length,
                overflow: getComputedStyle(el).textOverflow };
        });
        assert.deepEqual(entry, { cut: true, title: `USBKey(华虹)  序列号：${serial} ;`, lines: 1, overflow: 'ellipsis' });
    });
});

describe('styles that change at run time', () => {
    // IE 8 does not always repaint an element whose style depends on a
    // class or id of an ancestor when only the ancestor changed. So a class
    // or id the script changes may stand only in the last part of a
    // selector, the one naming the element styled.
    test('hang on a class or id of the element they style, never on an ancestor\'s', async () => {
        const page = await open();
        await page.page.evaluate(() => {
            window.__changed = new Set();
            const note = (value) => String(value || '').split(/\s+/).filter(Boolean).forEach((n) => window.__changed.add(n));
            new MutationObserver((records) => {
                for (const r of records) {
                    note(r.oldValue);
                    note(r.target.getAttribute(r.attributeName));
                }
            }).observe(document.body, { subtree: true, attributes: true, attributeOldValue: true, attributeFilter: ['class', 'id'] });
        });
        // a tour through what changes classes and ids
        const [, reports] = mainStates.find(([n]) => n === '8-repairing');
        await reach(page, [...reports, [0, 2, 2999], [0, 3, 0], [0, 2, 2], [0, 2, 1], [2, 1, 0x40000005]],
            ['#tabs li.help a', '.guide .section:nth-child(2) .title', '.guide .section:nth-child(1) .title', '#tabs li.scan a']);
        await page.page.keyboard.press('Tab');
        await page.page.mouse.click(5, 5);
        const found = await page.page.evaluate(() => {
            const changed = [...window.__changed];
            const bad = [];
            for (const sheet of document.styleSheets) {
                for (const rule of sheet.cssRules) {
                    if (!rule.selectorText) continue;
                    for (const selector of rule.selectorText.split(',')) {
                        const compounds = selector.trim().split(/\s*[\s>+~]\s*/);
                        for (const compound of compounds.slice(0, -1)) {
                            for (const name of compound.match(/[#.][\w-]+/g) || []) {
                                if (changed.includes(name.slice(1))) bad.push(`${selector.trim()} (${name})`);
                            }
                        }
                    }
                }
            }
            return { changed, bad };
        });
        for (const name of ['liOn', 'on', 'open', 'arrow-open', 'off', 'kbd-focus', 'co-blue', 'co-yellow']) {
            assert.ok(found.changed.includes(name), `the tour did not change ${name}`);
        }
        assert.deepEqual(found.bad, []);
    });
});
