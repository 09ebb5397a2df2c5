// The page's main states, each reached with the reports the dialog sends for
// it (and, for the guide, the clicks a person makes): shared by the layout
// tests and the screenshots.

export const system = [
    [1, 1, 'Microsoft Windows 10 Pro (build 19045), 64-bit'],
    [1, 8, 'Internet Explorer 11.0.19041.3636'],
    [1, 5, 0],
];

// The check sequence (steps 8 to 18) with the given results by item.
export const sequence = (results) => [
    [0, 0, 0], [0, 2, 1000],
    [0, 0, 9], [0, 2, 1002], [1, 2, results[2]],
    [0, 0, 18], [0, 2, 1003], [1, 3, results[3]], [1, 6, results[6]],
    [0, 0, 27], [0, 2, 1004], [1, 4, results[4]],
    [0, 0, 36], [0, 2, 1005], [1, 5, results[5]],
    [0, 0, 45], [0, 2, 1006], [1, 6, results[6]],
    [0, 0, 54], [0, 2, 1007], [1, 7, results[7]],
    [0, 0, 63], [0, 2, 1013],
    [0, 0, 72], [0, 2, 1009], [1, 9, 0],
    [0, 0, 81], [0, 2, 1010], [1, 10, results[10]],
    [0, 0, 90], [0, 2, 1011], [1, 11, results[11]],
    [0, 0, 100], [0, 2, 1999],
];

// One reading of the USB keys: everything cleared, then one serial each.
export const keys = (serials) => [
    ...[800, 801, 802, 803].flatMap((c) => [2, 3, 4, 5, 6, 7].map((i) => ['clear', c, i])),
    ...serials.map(([c, s]) => [c, 2, s]),
];

const allInOrder = { 2: 0, 3: 0, 4: 0, 5: 0, 6: '主线路', 7: 0, 10: 0, 11: 0 };
// The hosts row with its longest text: the file held by another program.
const problems = { 2: 1, 3: 2, 4: 1, 5: 0, 6: 1, 7: 1, 10: 1, 11: 1 };

// The longest texts each place can get: the longest system description the
// program writes that keeps its whole text, a browser version that fills its
// 99-unit registry buffer, a long DNS label from the bank's document, long
// serials from several keys.
export const longest = {
    system: 'Microsoft Windows Server 2022 Datacenter Edition (core installation) (build 20348) 64位',
    browser: '11.0.22621.3296 (WinBuild.160101.0800) Update Versions: 11.0.130 (KB5031356) IE11 Mode Enterprise',
    dnsLabel: '主线路（中国电信华东地区上海第二数据中心备用出口线路二号）',
    serials: [[800, 'HH2024051800012345678901234567'], [801, 'TC-9F3A-77B2-00C1-5D9E-A4F0-1B2C'],
        [802, 'FT0098812ABCDEFGH0123456789XYZ'], [803, 'FT-INTERPASS3000-2024-000123456'],
        [802, 'FT0098813ABCDEFGH0123456789XYZ'],
        [801, 'TC' + '0123456789ABCDEF'.repeat(8)]],
};

// [name, reports, clicks]: a report is [category, item, value] or
// ['clear', category, item]; clicks are selectors clicked in order after.
export const mainStates = [
    ['1-start', [], []],
    ['2-checking', [...system, ...sequence(allInOrder).slice(0, 18)], []],
    ['3-all-in-order', [...system, ...sequence(allInOrder),
        [2, 1, 0], [2, 2, 0], [2, 3, 0], [2, 4, 0], ...keys([[800, 'HH20240518001']]), [0, 3, 0]], []],
    ['4-problems-found', [...system, ...sequence(problems),
        [2, 1, 0], [2, 2, 0], [2, 3, 0], [2, 4, 0], ...keys([]), [0, 3, 1]], []],
    ['5-components-to-install', [...system, ...sequence({ ...allInOrder, 6: 0 }),
        [2, 1, 5], [2, 2, 2], [2, 3, 8], [2, 4, 5],
        ...keys([[800, 'HH20240518001'], [802, 'FT0098812']]), [0, 3, 2]], []],
    ['6-guide', [], ['#tabs li.help a']],
    ['7-guide-second-section', [], ['#tabs li.help a', '.guide .section:nth-child(2) .title']],
    // one-click setup running: a repair under way
    ['8-repairing', [...system, ...sequence(problems), [2, 1, 0], [2, 2, 0], [2, 3, 0], [2, 4, 0],
        [0, 3, 1], [0, 0, 0], [0, 2, 2003], [1, 3, 0], [1, 6, 1], [0, 2, 2004]], []],
    // an installer downloading
    ['9-installing', [...system, ...sequence({ ...allInOrder, 6: 0 }),
        [2, 1, 5], [2, 2, 0], [2, 3, 0], [2, 4, 0], [0, 3, 2], [0, 0, 0], [0, 2, 2], [0, 1, 40]], []],
    // nothing one-click setup can help: network, service, a driver without its key
    ['10-nothing-to-set-up', [...system, ...sequence({ ...allInOrder, 5: 1, 6: 1, 7: 1 }),
        [2, 1, 0], [2, 2, 0], [2, 3, 7], [2, 4, 0x80000005 | 0], ...keys([]), [0, 3, 3]], []],
    ['11-longest-texts', [[1, 1, longest.system], [1, 8, longest.browser],
        ...sequence({ ...allInOrder, 6: longest.dnsLabel }),
        [2, 1, 0x40000005], [2, 2, 6], [2, 3, 0x80000005 | 0], [2, 4, 4],
        ...keys(longest.serials), [0, 3, 2]], []],
    ['12-longest-hints', [[1, 1, longest.system], [1, 8, longest.browser], ...sequence({ ...problems, 5: 1 }),
        [2, 1, 0x80000005 | 0], [2, 2, 7], [2, 3, 0x40000004], [2, 4, 1], ...keys(longest.serials.slice(0, 4)),
        [0, 3, 3]], []],
];

// Brings a fresh page into a state: the reports in order, as the dialog
// makes them, then the clicks.
export async function reach(page, reports, clicks = []) {
    await page.page.evaluate((list) => {
        for (const r of list) {
            if (r[0] === 'clear') window.clearState(r[1], r[2]);
            else window.setState(...r);
        }
    }, reports);
    for (const selector of clicks) await page.click(selector);
}
