// The page by keyboard alone: every button, the tabs, the guide's titles and
// the "登录" link are in the tab order, Enter and Space work them as a click
// does, the keyboard's focus is visible, and the mouse sees no change.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const open = withPage();

// A verdict with its link, a repair button and an install button.
const withButtons = [[1, 2, 1], [2, 1, 5], [0, 3, 0]];

const focused = (page) => page.page.evaluate(() => {
    const el = document.activeElement;
    return el && el !== document.body ? `${el.id || el.tagName.toLowerCase()}:${el.textContent}` : null;
});

async function tabThrough(page, count, key = 'Tab') {
    const seen = [];
    for (let i = 0; i < count; i++) {
        await page.page.keyboard.press(key);
        seen.push(await focused(page));
    }
    return seen;
}

const scanOrder = ['a:检测和设置', 'a:使用指南', 'btnCheck:重新检测', 'btnFix:一键设置', 'onOpen:登录',
    'a:修复', 'clearCache:清除', 'clearSsl:清除', 'a:安装'];

describe('Tab', () => {
    test('reaches every control of the checks panel in document order, Shift+Tab goes back', async () => {
        const page = await open();
        await page.report(withButtons);
        assert.deepEqual(await tabThrough(page, scanOrder.length), scanOrder);
        assert.deepEqual(await tabThrough(page, scanOrder.length - 1, 'Shift+Tab'),
            scanOrder.slice(0, -1).reverse());
    });

    test('reaches the guide\'s titles once the guide is shown, and skips the hidden panel', async () => {
        const page = await open();
        await tabThrough(page, 2);
        await page.page.keyboard.press('Enter');
        assert.equal(await page.page.isVisible('#iHelp'), true);
        assert.deepEqual(await tabThrough(page, 2), ['h3:个人专业版/企业版', 'h3:个人大众版']);
        await page.page.keyboard.press('Space');
        assert.deepEqual(await page.page.evaluate(() => document.querySelector('.guide .section:nth-child(2) ul').id), 'open');
    });
});

describe('Enter and Space', () => {
    // focus position in scanOrder → the calls one press makes
    const presses = [
        [2, [['check', 1]]],
        [3, [['fix', 0], ['install', 0]]],
        [5, [['fix', 2]]],
        [6, [['fix', 16]]],
        [7, [['fix', 12]]],
        [8, [['installcom', 1]]],
    ];
    for (const key of ['Enter', 'Space']) {
        test(`${key} on each button makes the calls a click makes`, async () => {
            const page = await open();
            await page.report(withButtons);
            const byPosition = new Map(presses);
            for (let position = 0; position < scanOrder.length; position++) {
                await page.page.keyboard.press('Tab');
                if (!byPosition.has(position)) continue;
                const calls = byPosition.get(position);
                assert.equal(await focused(page), scanOrder[position]);
                await page.page.keyboard.press(key);
                assert.deepEqual(await page.takeCalls(), calls, `${key} on ${scanOrder[position]}`);
                // and nothing else happened: the page stays where it was
                assert.equal(await page.page.evaluate(() => window.scrollY), 0);
            }
        });
    }

    test('on "登录" it clicks the link the dialog listens to, calling nothing itself', async () => {
        const page = await open();
        await page.report(withButtons);
        await page.page.evaluate(() => {
            window.__clicks = [];
            document.addEventListener('click', (e) => window.__clicks.push(e.target.id));
        });
        await tabThrough(page, 5);
        await page.page.keyboard.press('Enter');
        await page.page.keyboard.press('Space');
        assert.deepEqual(await page.page.evaluate(() => window.__clicks), ['onOpen', 'onOpen']);
        assert.deepEqual(await page.takeCalls(), []);
    });

    test('on a tab switches the panel', async () => {
        const page = await open();
        await tabThrough(page, 2);
        await page.page.keyboard.press('Space');
        assert.equal(await page.page.isVisible('#iHelp'), true);
        await page.page.keyboard.press('Shift+Tab');
        await page.page.keyboard.press('Enter');
        assert.equal(await page.page.isVisible('#iScan'), true);
        assert.deepEqual(await page.takeCalls(), []);
    });
});

describe('focus', () => {
    const look = (page, selector) => page.page.evaluate((s) => {
        const el = document.querySelector(s);
        const style = getComputedStyle(el);
        return { marked: el.classList.contains('kbd-focus'), outline: `${style.outlineStyle} ${style.outlineWidth}`,
            underline: style.textDecorationLine, hideFocus: el.hideFocus === true };
    }, selector);

    test('is visible where the keyboard puts it, and goes with it', async () => {
        const page = await open();
        await tabThrough(page, 3);
        assert.deepEqual(await look(page, '#btnCheck'), { marked: true, outline: 'solid 2px', underline: 'underline', hideFocus: false });
        await page.page.keyboard.press('Tab');
        assert.equal((await look(page, '#btnCheck')).marked, false);
        assert.equal((await look(page, '#btnFix')).marked, true);
    });

    test('the mouse leaves no mark and makes the same calls as before', async () => {
        const page = await open();
        await page.report(withButtons);
        for (const [selector, calls] of [['#btnCheck', [['check', 1]]], ['#btnFix', [['fix', 0], ['install', 0]]],
            ['#f2 a', [['fix', 2]]], ['#d1 a', [['installcom', 1]]], ['#clearSsl', [['fix', 12]]]]) {
            await page.click(selector);
            assert.deepEqual(await page.takeCalls(), calls, selector);
            const seen = await look(page, selector);
            assert.deepEqual([seen.marked, seen.outline.split(' ')[0]], [false, 'none'], selector);
        }
    });
});
