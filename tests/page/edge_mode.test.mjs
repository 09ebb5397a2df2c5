// Edge's IE mode (category 1, item 14): a row of the browser box that only
// Windows 10 and later with Edge show. Elsewhere the page is as it was: the
// row hidden, the box's rows where they always were.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const open = withPage();

// Where every row of the browser box sits, and the box itself.
const browserBox = (page) => page.page.evaluate(() => {
    const box = document.querySelector('.b-web');
    const rect = (el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: r.height };
    };
    return {
        box: rect(box),
        rows: Array.from(box.querySelectorAll('tr'))
            .filter((tr) => tr.getClientRects().length > 0)
            .map((tr) => ({ label: tr.querySelector('th').textContent, ...rect(tr) })),
    };
});

// The reports of a whole sequence; `edge` is item 14's value where the
// check applies (Windows 10 and later), undefined elsewhere.
const sequence = (edge) => [
    [1, 1, edge === undefined ? 'Microsoft Windows 7 旗舰版 SP1 (build 7601) 64位' : 'Microsoft Windows 11 专业版 (build 22631) 64位'],
    [1, 8, '11.0.22621.1'], [0, 0, 0], [0, 2, 1000],
    [0, 0, 9], [0, 2, 1002], [1, 2, 0], [0, 0, 18], [0, 2, 1003], [1, 3, 0], [1, 6, 0],
    [0, 0, 27], [0, 2, 1004], [1, 4, 0], [0, 0, 36], [0, 2, 1005], [1, 5, 0],
    [0, 0, 45], [0, 2, 1006], [1, 6, 0], [0, 0, 54], [0, 2, 1007], [1, 7, 0],
    [0, 0, 63], [0, 2, 1013], [0, 0, 72], [0, 2, 1009], [1, 9, 0],
    [0, 0, 81], [0, 2, 1010], [1, 10, 0], [0, 0, 90], [0, 2, 1011], [1, 11, 0],
    ...(edge === undefined ? [] : [[0, 0, 95], [0, 2, 1014], [1, 14, edge]]),
    [0, 0, 100], [0, 2, 1999],
    [2, 1, 0], [2, 2, 0], [2, 3, 0], [2, 4, 0], [0, 3, edge === undefined || edge === 0 ? 0 : 1],
];

describe('where the check does not apply (Windows 7 and 8.1, or no Edge)', () => {
    test('the row stays hidden through a whole sequence and the box is as it was', async (t) => {
        const page = await open();
        const before = await browserBox(page);
        assert.deepEqual(before.rows.map((r) => r.label), ['IE版本', 'IE安全级别', '网银可信站点加入', 'IE缓存清理', 'SSL缓存清理']);
        assert.equal((await page.look('.c14')).visible, false);
        await page.report(sequence(undefined));
        assert.equal((await page.look('.c14')).visible, false);
        assert.deepEqual(await browserBox(page), before, 'no row moved');
        assert.equal(await page.text('#onOpen'), '登录');
        t.diagnostic(`screenshot: ${await page.screenshot('edge-mode-hidden-windows7')}`);
    });
});

describe('where it applies (Windows 10 and 11 with Edge)', () => {
    // value → text, colour, button
    const states = [
        [0, '正常', 'blue', [], 'in-order'],
        [1, '不正常', 'yellow', ['修复'], 'not-in-order'],
        [2, '未包含网银站点，请联系管理员', 'yellow', [], 'organisation-list'],
    ];
    for (const [value, text, colour, buttons, name] of states) {
        test(`${value}: "${text}" in ${colour}${buttons.length ? ' with "修复"' : ''}, the six rows inside the box`, async (t) => {
            const page = await open();
            const before = await browserBox(page);
            await page.report(sequence(value));
            const look = await page.look('.c14');
            assert.deepEqual([look.text, look.visible, look.blue, look.yellow], [text, true, colour === 'blue', colour === 'yellow']);
            assert.deepEqual(await page.buttons('#f14'), buttons);
            const shown = await browserBox(page);
            assert.deepEqual(shown.rows.map((r) => r.label),
                ['IE版本', 'IE安全级别', '网银可信站点加入', 'Edge IE模式', 'IE缓存清理', 'SSL缓存清理']);
            assert.deepEqual(shown.box, before.box, 'the box keeps its place and size');
            assert.ok(shown.rows.at(-1).bottom <= shown.box.bottom,
                `the last row ends at ${shown.rows.at(-1).bottom}, the box at ${shown.box.bottom}`);
            if (buttons.length) {
                await page.click('#f14 a');
                assert.deepEqual(await page.takeCalls(), [['fix', 14]]);
            }
            assert.deepEqual(await page.takeCalls(), []);
            t.diagnostic(`screenshot: ${await page.screenshot(`edge-mode-${name}`)}`);
        });
    }

    test('after its repair the row reads "正常" and the button goes', async () => {
        const page = await open();
        await page.report([...sequence(1), [0, 2, 2014], [1, 14, 0], [0, 2, 2999], [0, 3, 0]]);
        assert.equal(await page.text('.status_check'), '设置完毕');
        assert.deepEqual([await page.text('.c14'), await page.buttons('#f14')], ['正常', []]);
        await page.setState(0, 2, 2014);
        assert.equal(await page.text('.status_check'), '正在修复Edge IE模式');
        await page.setState(0, 2, 1014);
        assert.equal(await page.text('.status_check'), '正在检测Edge IE模式');
    });

    test('3 hides it again and puts every row back; a value that is no number changes nothing', async () => {
        const page = await open();
        const before = await browserBox(page);
        await page.setState(1, 14, 1);
        await page.setState(1, 14, 'x');
        assert.deepEqual([await page.text('.c14'), await page.buttons('#f14')], ['不正常', ['修复']]);
        await page.setState(1, 14, 3);
        assert.equal((await page.look('.c14')).visible, false);
        assert.deepEqual(await page.buttons('#f14'), []);
        assert.deepEqual(await browserBox(page), before);
        // any other number is not in order, as on the other rows
        await page.setState(1, 14, 7);
        assert.deepEqual([await page.text('.c14'), await page.buttons('#f14')], ['不正常', ['修复']]);
    });
});
