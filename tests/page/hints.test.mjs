// No dead ends: a row that is not in order either offers the button that
// helps or says in one short line what to do, and the verdict asks for
// "一键设置" only when one-click setup can change something the page knows
// is wrong.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const open = withPage();

const DISABLED = 0x40000000;
const NO_KEY = 0x80000000 | 0;
const ONE_CLICK = '您的电脑未达到使用我行网银的要求，请点击“一键设置”修复。';
const FOLLOW_HINTS = '您的电脑未达到使用我行网银的要求，请按各项提示处理后点击“重新检测”。';

// What a row offers: its value, its button and its hint.
const row = (page, valueClass, buttonCell) => page.page.evaluate(([v, b]) => {
    const value = document.querySelector(`.${v}`);
    const hint = value.parentNode.querySelector('.hint');
    const cell = b ? document.getElementById(b) : value.closest('tr').querySelector('td.op');
    return { value: value.textContent, button: Array.from(cell.querySelectorAll('a'), (a) => a.textContent).join(),
        hint: hint ? hint.textContent : '' };
}, [valueClass, buttonCell]);

describe('rows that are not in order', () => {
    // [report, value class, button cell, what the row offers]
    const cases = [
        [[1, 2, 1], 'c2', 'f2', { value: '不正常', button: '修复', hint: '' }],
        [[1, 3, 1], 'c3', 'f3', { value: '不正常', button: '修复', hint: '' }],
        // the hosts file held by another program: not read, so not in order
        [[1, 3, 2], 'c3', 'f3', { value: '不正常（文件被占用）', button: '修复', hint: '' }],
        [[1, 4, 1], 'c4', 'f4', { value: '不正常', button: '修复', hint: '' }],
        [[1, 10, 1], 'c10', 'f10', { value: '不正常', button: '修复', hint: '' }],
        [[1, 11, 1], 'c11', 'f11', { value: '不正常', button: '修复', hint: '' }],
        [[1, 5, 1], 'c5', null, { value: '不正常', button: '', hint: '请检查网络后重新检测' }],
        [[1, 6, 1], 'c6', null, { value: '不正常', button: '', hint: '请检查DNS设置' }],
        [[1, 7, 1], 'c7', null, { value: '不正常', button: '', hint: '请稍后重新检测' }],
        [[2, 1, 2], 'i1', 'd1', { value: '已安装，但有更新版本', button: '升级', hint: '' }],
        [[2, 1, 5], 'i1', 'd1', { value: '未安装', button: '安装', hint: '' }],
        [[2, 1, 8], 'i1', 'd1', { value: '已被禁用', button: '修复', hint: '' }],
        // the control switched off in the browser: one-click setup switches it on
        [[2, 2, DISABLED | 5], 'i2', 'd2', { value: '已被禁用', button: '', hint: '请点击“一键设置”' }],
        [[2, 4, DISABLED | 5], 'i4', 'd4', { value: '未安装', button: '', hint: '请点击“一键设置”' }],
        // no key plugged in
        [[2, 4, NO_KEY | 5], 'i4', 'd4', { value: '未安装', button: '', hint: '请插入USBKey后重新检测' }],
        [[2, 3, NO_KEY | 4], 'i3', 'd3', { value: '未安装', button: '', hint: '请插入USBKey后重新检测' }],
        // a document not from the bank's server: nothing to install from yet
        [[2, 1, 7], 'i1', 'd1', { value: '未安装', button: '', hint: '请联网后重新检测' }],
        [[2, 2, 6], 'i2', 'd2', { value: '未安装', button: '', hint: '请联网后重新检测' }],
        // the document offers nothing to install from
        [[2, 3, 4], 'i3', 'd3', { value: '未安装', button: '', hint: '请联系我行客服' }],
        [[2, 4, 1], 'i4', 'd4', { value: '未安装', button: '', hint: '请联系我行客服' }],
    ];
    test('offer the button that helps or one line of what to do, and neither once in order', async () => {
        const page = await open();
        for (const [report, valueClass, buttonCell, offers] of cases) {
            const what = JSON.stringify(report);
            await page.setState(...report);
            assert.deepEqual(await row(page, valueClass, buttonCell), offers, what);
            await page.setState(report[0], report[1], 0);
            const back = await row(page, valueClass, buttonCell);
            assert.deepEqual([back.button, back.hint], ['', ''], `${what}, then 0`);
        }
    });

    test('a DNS label (a text, even one of digits) is a pass, shown with the label and no hint', async () => {
        const page = await open();
        await page.setState(1, 6, 1);
        for (const [label, shown] of [['主线路', '正常（主线路）'], ['1', '正常（1）'], ['', '正常']]) {
            await page.setState(1, 6, label);
            const look = await page.look('.c6');
            assert.deepEqual([look.text, look.blue], [shown, true], JSON.stringify(label));
            assert.equal((await row(page, 'c6', null)).hint, '');
        }
        // a number is a result
        await page.setState(1, 6, 1);
        assert.equal(await page.text('.c6'), '不正常');
    });
});

describe('the verdict', () => {
    // [what, reports before the verdict, verdict, text]
    const cases = [
        ['nothing known about the rows', [], 1, ONE_CLICK],
        ['a repairable check', [[1, 5, 1], [1, 2, 1]], 1, ONE_CLICK],
        ['the home page (no row), repaired by one-click setup', [[1, 9, 1], [1, 5, 1]], 1, ONE_CLICK],
        ['only the network, DNS and service', [[1, 5, 1], [1, 6, 1], [1, 7, 1], [1, 2, 0]], 1, FOLLOW_HINTS],
        ['a repair that made its row good', [[1, 5, 1], [1, 3, 1], [1, 3, 0]], 1, FOLLOW_HINTS],
        ['a component to install', [[2, 1, 5]], 2, ONE_CLICK],
        ['a control switched off, before its repair code comes', [[2, 1, DISABLED | 5]], 2, ONE_CLICK],
        ['only a driver without its key', [[2, 1, 0], [2, 4, NO_KEY | 5]], 2, FOLLOW_HINTS],
        ['components from a document not from the server', [[2, 1, 7], [2, 2, 7], [2, 3, 7], [2, 4, 7]], 2, FOLLOW_HINTS],
        ['both parts, nothing one-click setup can do', [[1, 7, 1], [2, 4, NO_KEY | 5]], 3, FOLLOW_HINTS],
        // a part of the verdict the page has no failing row for: it cannot
        // tell, so it keeps asking
        ['components failing, but no check the page knows', [[1, 5, 0], [2, 4, NO_KEY | 5]], 3, ONE_CLICK],
        ['checks failing, but no component the page knows', [[1, 5, 1]], 2, ONE_CLICK],
        ['a verdict that is no known combination', [[1, 5, 1]], 5, ONE_CLICK],
    ];
    test('asks for 一键设置 unless the page knows that it can change nothing', async () => {
        const page = await open();
        for (const [what, reports, verdict, text] of cases) {
            await page.reload();
            await page.report([...reports, [0, 3, verdict]]);
            const look = await page.look('.status_result');
            assert.deepEqual([look.text, look.yellow], [text, true], what);
        }
    });

    test('the verdict follows the rows from one report to the next', async () => {
        const page = await open();
        await page.report([[1, 5, 1], [1, 3, 1], [0, 3, 1]]);
        assert.equal(await page.text('.status_result'), ONE_CLICK);
        await page.report([[0, 2, 2003], [1, 3, 0], [0, 2, 2999], [0, 3, 1]]);
        assert.equal(await page.text('.status_result'), FOLLOW_HINTS);
        await page.report([[1, 5, 0], [0, 3, 0]]);
        assert.match(await page.text('.status_result'), /^恭喜您/);
    });
});
