// The page on a large case: time to the first useful picture of the map and
// the timeline, and the frame after a zoom step, in headless Chromium. Plant
// the case first (it stays in the folder), then run from the repository:
//
//   build/bench/bench_cases 1000000 /some/folder gps
//   node bench/page_scale.mjs /some/folder
//
// The folder becomes a base folder: dist/'s program and page are copied into
// it and started there on the service's fixed port, which must be free.
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import { copyFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { BASE_URL, portAnswers, startBrowser } from '../tests/e2e/service.mjs';

const folder = process.argv[2];
if (!folder) {
    console.error('usage: node bench/page_scale.mjs <folder holding quillhaven.db>');
    process.exit(2);
}
const dist = resolve(new URL('../dist', import.meta.url).pathname);
const sleep = (milliseconds) => new Promise((done) => setTimeout(done, milliseconds));

async function timeRoute(path) {
    const started = performance.now();
    const reply = await fetch(`${BASE_URL}${path}`);
    const bytes = (await reply.arrayBuffer()).byteLength;
    return { ms: performance.now() - started, bytes, status: reply.status };
}

function line(label, milliseconds, extra = '') {
    console.log(`${label.padEnd(52)} ${milliseconds.toFixed(0).padStart(7)} ms  ${extra}`);
}

// Time from a click in the page to the second animation frame after it: the
// frame that shows what the click changed.
async function frameAfter(page, selector) {
    return page.evaluate(async (target) => {
        const started = performance.now();
        document.querySelector(target).click();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        return performance.now() - started;
    }, selector);
}

async function main() {
    if (await portAnswers()) throw new Error('Port 7700 is in use; stop the other Quillhaven first.');
    for (const name of ['quillhaven', 'quillhaven_ui.html', 'quillhaven_icon.ico']) copyFileSync(join(dist, name), join(folder, name));
    const child = spawn(join(folder, 'quillhaven'), ['--no-browser'], { cwd: folder, stdio: 'ignore' });
    let browser;
    try {
        const starting = performance.now();
        for (let attempt = 0; attempt < 600; attempt++) {
            try {
                if ((await fetch(`${BASE_URL}/api/info`)).ok) break;
            } catch {
                await sleep(100);
            }
        }
        line('service answers', performance.now() - starting);

        const routes = [
            '/api/gps/bins?west=-180&south=-90&east=180&north=90&zoom=0',
            '/api/gps/bins?west=-1&south=50.5&east=1&north=51.5&zoom=8',
            '/api/gps/bins?west=-0.2&south=51.2&east=0&north=51.3&zoom=11',
            '/api/timeline/counts?unit=month',
            '/api/timeline/counts?unit=day',
            '/api/timeline/items?limit=300',
            '/api/timeline/items?from=2020-03&to=2020-03&limit=300',
            '/api/duplicates/pages?kind=exact&limit=100',
            '/api/duplicates/pages?kind=near&limit=100',
            '/api/forensics/pending?limit=200',
            '/api/gps',
            '/api/timeline',
        ];
        for (const path of routes) {
            const timing = await timeRoute(path);
            line(`GET ${path}`, timing.ms, `${timing.bytes} bytes, status ${timing.status}`);
        }

        browser = await startBrowser();
        const page = await browser.context.newPage();
        page.setDefaultTimeout(300_000);

        let started = performance.now();
        await page.goto(`${BASE_URL}/#/map`);
        await page.locator('canvas.map-points[data-state=overview], canvas.map-points[data-state=ready]').waitFor({ state: 'attached' });
        line('map: first picture (the world\'s cells)', performance.now() - started);
        await page.locator('canvas.map-points[data-state=ready]').waitFor({ state: 'attached' });
        line('map: the visible box\'s cells drawn', performance.now() - started);
        for (let step = 1; step <= 4; step++) {
            const answered = Number(await page.locator('canvas.map-points').getAttribute('data-answered'));
            started = performance.now();
            const frame = await frameAfter(page, '.map-tools button:nth-child(1)');
            await page.waitForFunction((before) => Number(document.querySelector('canvas.map-points').dataset.answered) > before, answered);
            const bins = await page.locator('canvas.map-points').getAttribute('data-bins');
            line(`map: zoom step ${step}, frame / new cells drawn`, frame, `new cells after ${(performance.now() - started).toFixed(0)} ms (${bins} cells)`);
        }

        started = performance.now();
        await page.goto(`${BASE_URL}/#/timeline`);
        await page.locator('.histogram-bar').first().waitFor();
        line('timeline: bars drawn', performance.now() - started);
        await page.locator('.timeline-entry').first().waitFor();
        line('timeline: first items listed', performance.now() - started);
        const year = await page.locator('.histogram-bar:not([disabled])').first().getAttribute('data-period');
        started = performance.now();
        const frame = await frameAfter(page, `.histogram-bar[data-period="${year}"]`);
        await page.locator(`.histogram[data-unit=month]`).waitFor();
        await page.waitForFunction(() => document.querySelectorAll('.timeline-entry').length > 0 && !document.querySelector('.loading'));
        line(`timeline: zoom into ${year}, frame / items of the span`, frame, `items after ${(performance.now() - started).toFixed(0)} ms`);

        started = performance.now();
        await page.goto(`${BASE_URL}/#/duplicates`);
        await page.locator('.dup-group').first().waitFor();
        line('duplicates: first exact groups listed', performance.now() - started);
    } finally {
        await browser?.stop();
        child.kill('SIGTERM');
    }
}

main().catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
});
