// Pictures of the main states at the dialog's client area, for people to
// look at, at each display scale: build/reports/page-screenshots/NAME.png at
// 100 %, NAME@125.png, NAME@150.png and NAME@200.png. Each state is reached
// with the reports the dialog sends for it (tests/page/states.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SCALES, withPage } from './harness.mjs';
import { mainStates, reach } from './states.mjs';

const open = withPage();

// What each picture must show, so that a picture of a broken page fails.
const checks = {
    '1-start': async (page) => {
        assert.equal(await page.text('.status_check'), '正在获取配置');
    },
    '2-checking': async (page) => {
        assert.equal(await page.text('.status_check'), '正在检测DNS设置');
    },
    '3-all-in-order': async (page) => {
        assert.equal(await page.text('#onOpen'), '登录');
    },
    '4-problems-found': async (page) => {
        assert.equal(await page.page.locator('.op a.sbtn', { hasText: '修复' }).count(), 5);
    },
    '5-components-to-install': async (page) => {
        assert.deepEqual(await page.page.locator('#d1 a, #d2 a, #d3 a, #d4 a').allTextContents(), ['安装', '升级', '修复', '安装']);
    },
    '6-guide': async (page) => {
        assert.equal(await page.page.isVisible('#iHelp'), true);
    },
    '7-guide-second-section': async (page) => {
        assert.equal(await page.page.isVisible('.guide .section:nth-child(2) ul'), true);
    },
    '8-repairing': async (page) => {
        assert.equal(await page.text('#busyNote'), '正在修复，请稍候……');
    },
    '9-installing': async (page) => {
        assert.equal(await page.text('#busyNote'), '正在安装，请稍候……');
    },
    '10-nothing-to-set-up': async (page) => {
        assert.match(await page.text('.status_result'), /请按各项提示处理/);
    },
    '11-longest-texts': async (page) => {
        assert.ok((await page.page.locator('td.val[title]').count()) >= 2);
    },
    '12-longest-hints': async (page) => {
        assert.ok((await page.page.locator('.hint:not(:empty)').count()) >= 5);
    },
};

for (const scale of SCALES) {
    const suffix = scale === 1 ? '' : `@${scale * 100}`;
    test(`screenshots at ${scale * 100} %`, async (t) => {
        const page = await open({ scale });
        assert.deepEqual(mainStates.map(([name]) => name).sort(), Object.keys(checks).sort());
        for (const [name, reports, clicks] of mainStates) {
            await page.reload();
            await reach(page, reports, clicks);
            await checks[name](page);
            const path = await page.screenshot(`${name}${suffix}`);
            t.diagnostic(`screenshot: ${path ?? '(not taken in the ES3 run)'}`);
        }
        // and the keyboard's focus, on "一键设置"
        await page.reload();
        await reach(page, mainStates.find(([name]) => name === '4-problems-found')[1]);
        for (let i = 0; i < 4; i++) await page.page.keyboard.press('Tab');
        assert.equal(await page.page.evaluate(() => document.activeElement.className), 'btn kbd-focus');
        t.diagnostic(`screenshot: ${await page.screenshot(`13-keyboard-focus${suffix}`)}`);
    });
}
