// While the dialog repairs or installs, the page says so, and the buttons
// whose requests the dialog would drop look unavailable and call nothing;
// when the work ends they come back. Driven by the status codes the dialog
// already sends: a repair runs from its 20xx code to 2999 ("设置完毕"), an
// installer from 2 or 3 ("正在下载", "正在安装") to 1 ("安装完毕").
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { withPage } from './harness.mjs';

const open = withPage();

// A page after a check that found a repairable row, a component to install
// and the verdict.
const checked = [[1, 2, 1], [1, 3, 1], [2, 1, 5], [2, 2, 0], [0, 2, 1999], [0, 3, 3]];

// What the user sees of the buttons and the note.
const view = (page) => page.page.evaluate(() => ({
    off: Array.from(document.querySelectorAll('#iScan a'), (a) => a.classList.contains('off') ? a.textContent : null)
        .filter(Boolean),
    note: document.getElementById('busyNote').textContent,
    status: document.querySelector('.status_check').textContent,
}));

// Clicks every button; the calls they made.
async function clickAll(page) {
    for (const selector of ['#btnCheck', '#btnFix', '#f2 a', '#d1 a', '#clearCache']) {
        if (await page.page.locator(selector).count()) await page.click(selector);
    }
    return page.takeCalls();
}

const allCalls = [['check', 1], ['fix', 0], ['install', 0], ['fix', 2], ['installcom', 1], ['fix', 16]];

describe('a repair', () => {
    test('one-click setup: buttons unavailable from the first repair code to 2999, then back', async () => {
        const page = await open();
        await page.report(checked);
        assert.deepEqual(await clickAll(page), allCalls);
        // what the dialog reports for fix(0) then install(0), as in tests/page/transcripts/fix.jsonl
        await page.report([[0, 0, 0], [0, 2, 2003]]);
        assert.deepEqual(await view(page), { off: ['重新检测', '一键设置', '修复', '修复', '清除', '清除', '安装'],
            note: '正在修复，请稍候……', status: '正在修复Host文件' });
        assert.deepEqual(await clickAll(page), [], 'unavailable buttons call nothing');
        // a row's report during the repair brings its button unavailable too
        await page.report([[1, 3, 0], [1, 6, 1], [0, 2, 2004], [1, 4, 1]]);
        assert.deepEqual((await view(page)).off, ['重新检测', '一键设置', '修复', '修复', '清除', '清除', '安装']);
        // Enter on an unavailable button does nothing either
        await page.page.focus('#btnCheck');
        await page.page.keyboard.press('Enter');
        assert.deepEqual(await page.takeCalls(), []);
        await page.report([[0, 2, 2002], [1, 2, 0], [0, 2, 2999], [0, 3, 1]]);
        assert.deepEqual(await view(page), { off: [], note: '', status: '设置完毕' });
        assert.deepEqual(await clickAll(page), [['check', 1], ['fix', 0], ['install', 0], ['installcom', 1], ['fix', 16]]);
    });

    test('a single row\'s repair ends with 2999 as well', async () => {
        const page = await open();
        await page.report(checked);
        await page.click('#f2 a');
        assert.deepEqual(await page.takeCalls(), [['fix', 2]]);
        await page.report([[0, 2, 2002]]);
        assert.equal((await view(page)).off.length, 7);
        await page.report([[1, 2, 0], [0, 2, 2999], [0, 3, 1]]);
        assert.deepEqual((await view(page)).off, []);
    });

    test('codes without a text (2012, the SSL cache) change nothing', async () => {
        const page = await open();
        await page.report(checked);
        await page.report([[0, 2, 2012]]);
        assert.deepEqual(await view(page), { off: [], note: '', status: '检测完毕' });
    });
});

describe('an installation', () => {
    test('from "正在下载" to "安装完毕": the sequence and one-click setup wait, the rows\' buttons work', async () => {
        const page = await open();
        await page.report(checked);
        await page.click('#d1 a');
        assert.deepEqual(await page.takeCalls(), [['installcom', 1]]);
        // the install worker's steps 6 and 3, then the redetection of step 4
        await page.report([[0, 2, 2], [0, 1, 0], [0, 1, 35]]);
        assert.deepEqual(await view(page), { off: ['重新检测', '一键设置'], note: '正在安装，请稍候……', status: '正在下载' });
        // dropped by the dialog while it installs: not called
        await page.click('#btnCheck');
        await page.click('#btnFix');
        assert.deepEqual(await page.takeCalls(), []);
        // queued by the dialog: still offered
        await page.click('#d1 a');
        await page.click('#f2 a');
        assert.deepEqual(await page.takeCalls(), [['installcom', 1], ['fix', 2]]);
        await page.report([[0, 1, 100], [0, 2, 3]]);
        assert.deepEqual((await view(page)).off, ['重新检测', '一键设置']);
        await page.report([[2, 1, 0], [0, 3, 1], [0, 2, 1]]);
        assert.deepEqual(await view(page), { off: [], note: '', status: '安装完毕' });
        await page.click('#btnCheck');
        assert.deepEqual(await page.takeCalls(), [['check', 1]]);
    });

    test('a repair during an installation ends on 2999 while the installation goes on', async () => {
        const page = await open();
        await page.report(checked);
        await page.report([[0, 2, 2], [0, 2, 2002]]);
        assert.equal((await view(page)).note, '正在修复，请稍候……');
        await page.report([[1, 2, 0], [0, 2, 2999]]);
        assert.deepEqual(await view(page), { off: ['重新检测', '一键设置'], note: '正在安装，请稍候……', status: '设置完毕' });
        await page.report([[0, 2, 3], [0, 2, 1]]);
        assert.deepEqual((await view(page)).off, []);
    });
});
