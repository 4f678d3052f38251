// The investigator's page end to end: a real quillhaven from dist/ and headless
// Chromium, driven the way an investigator would use the page.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { containerTags, makeClip, makePicture, withExif } from './fixtures.mjs';
import { BASE_URL, startBrowser, startService } from './service.mjs';

const XSS_NAME = '<img src=x onerror=alert(1)>.jpg';
const LIBERTY = '+40.6892-074.0445/';
const screenshots = process.env.QUILLHAVEN_SCREENSHOTS || join(tmpdir(), 'quillhaven-screenshots');

let service;
let browser;
let page;
let media;
const alerts = [];
const pageErrors = [];
const ids = {};

async function json(path) {
    const reply = await fetch(`${BASE_URL}${path}`);
    return { status: reply.status, body: await reply.json() };
}

async function open(hash) {
    await page.goto(`${BASE_URL}/#${hash}`);
}

async function shoot(name, options = {}) {
    await page.waitForLoadState('networkidle');
    await page.screenshot({ path: join(screenshots, `${name}.png`), fullPage: options.fullPage ?? false });
}

async function rowsOfList() {
    // The list dims while it reloads; only a settled list counts.
    await page.locator('.evidence-table:not(.stale), .empty').first().waitFor();
    return page.locator('.evidence-table tbody tr').evaluateAll((rows) => rows.map((row) => Number(row.dataset.id)));
}

// True when every thumbnail image in the selector's rows has loaded a picture.
async function thumbnailsLoaded(selector) {
    return page.locator(selector).evaluateAll((cells) => cells.length > 0 && cells.every((cell) => {
        const image = cell.querySelector('.thumb img');
        return image && image.complete && image.naturalWidth > 0;
    }));
}

before(async () => {
    mkdirSync(screenshots, { recursive: true });
    const folder = mkdtempSync(join(tmpdir(), 'quillhaven-fixtures-'));
    media = {
        photo: withExif(makePicture(folder, 'photo.jpg'), {
            make: 'Canon', model: 'EOS 5D', taken: '2023:07:14 09:30:00', lat: 48.8584, lon: 2.2945, flash: 9, metering: 5,
        }),
        plain: makePicture(folder, 'plain.jpg', 'smptebars'),
        clip: makeClip(folder, 'clip.mp4'),
        clipCopy: makeClip(folder, 'clip copy.mp4', 'the same clip, passed on'),
        located: makeClip(folder, 'liberty.mp4', 'a clip that knows where it was made', { location: LIBERTY }),
    };
    assert.equal(containerTags(join(folder, 'liberty.mp4')).location, LIBERTY, 'the MP4 keeps its location tag');
    rmSync(folder, { recursive: true, force: true });
    service = await startService();
    browser = await startBrowser();
    page = await browser.context.newPage();
    page.on('dialog', async (dialog) => { alerts.push(dialog.message()); await dialog.dismiss(); });
    page.on('pageerror', (error) => pageErrors.push(error.message));
});

after(async () => {
    await browser?.stop();
    await service?.stop();
});

test('uploads a photo alone and a video with another picture as a batch, and lists them with thumbnails', async () => {
    await open('/upload');
    await page.locator('[data-testid=file-input]').setInputFiles([{ name: 'eiffel.jpg', mimeType: 'image/jpeg', buffer: media.photo }]);
    await page.fill('input[name=tags]', 'paris');
    await page.fill('textarea[name=notes]', 'Sent on the 14th');
    await page.click('button:has-text("Upload and analyse")');
    const single = page.locator('.job').first();
    await single.locator('.result').waitFor();
    assert.match(await single.innerText(), /Open evidence #\d+/);

    await page.locator('[data-testid=file-input]').setInputFiles([
        { name: 'clip.mp4', mimeType: 'video/mp4', buffer: media.clip },
        { name: XSS_NAME, mimeType: 'image/jpeg', buffer: media.plain },
    ]);
    await page.click('button:has-text("Upload and analyse 2 files")');
    const batch = page.locator('.job').first();
    await batch.locator('[data-state=done], table').first().waitFor({ timeout: 300_000 });
    await page.locator('.job[data-state=done]').nth(1).waitFor();
    await shoot('upload');

    const list = (await json('/api/evidence')).body;
    assert.equal(list.total, 3);
    for (const item of list.items) ids[item.file_name] = item.id;
    assert.ok(ids['eiffel.jpg'] && ids['clip.mp4'] && ids[XSS_NAME]);

    await open('/evidence');
    assert.deepEqual((await rowsOfList()).sort(), Object.values(ids).sort());
    await page.waitForFunction(() => [...document.querySelectorAll('.evidence-table tbody .thumb img')].every((image) => image.complete));
    assert.ok(await thumbnailsLoaded(`.evidence-table tbody tr[data-id="${ids['eiffel.jpg']}"]`), 'the photo has its thumbnail');
    assert.ok(await thumbnailsLoaded(`.evidence-table tbody tr[data-id="${ids['clip.mp4']}"]`), 'the video has its thumbnail');
    await shoot('evidence-list');
});

test('a detail shows the metadata with explanations and readings, the times, the position and the hashes', async () => {
    const photo = ids['eiffel.jpg'];
    await open(`/evidence/${photo}`);
    const make = page.locator('.metadata tr[data-field="Make"]');
    await make.waitFor();
    assert.match(await make.innerText(), /Canon/);
    assert.match(await make.innerText(), /Camera manufacturer \(who made the device that took this\)/);
    assert.equal(await make.locator('.reading').count(), 0, 'a reading that repeats the value is not shown');
    assert.match(await page.locator('.metadata tr[data-field="DateTimeOriginal"]').innerText(), /originally captured/);

    // The flash and metering codes read in words under their values.
    const { readings } = (await json(`/api/evidence/${photo}/readings`)).body;
    assert.match(readings.Flash, /compulsory/i);
    for (const field of ['Flash', 'MeteringMode']) {
        const reading = page.locator(`.metadata tr[data-field="${field}"] .reading`);
        await reading.waitFor();
        assert.equal(await reading.innerText(), readings[field]);
    }
    await page.fill('input[aria-label="Filter metadata fields"]', 'compulsory');
    await page.waitForFunction(() => document.querySelectorAll('.metadata tbody tr').length === 1);
    assert.equal(await page.locator('.metadata tbody tr').getAttribute('data-field'), 'Flash');
    await page.fill('input[aria-label="Filter metadata fields"]', '');

    const taken = page.locator('.times-panel .time-entry[data-source="EXIF DateTimeOriginal"]');
    await taken.waitFor();
    assert.match(await taken.innerText(), /2023:07:14 09:30:00/);
    assert.match(await page.locator('.gps-line').innerText(), /48\.858/);
    assert.equal(await page.locator('a:has-text("Open in an online map")').getAttribute('target'), '_blank');
    assert.match(await page.locator('[data-hash=sha256]').innerText(), /^[0-9a-f]{64}$/);
    await shoot('evidence-detail-photo', { fullPage: true });

    await open(`/evidence/${ids['clip.mp4']}`);
    await page.locator('.media-frame video').waitFor();
    await page.locator('.frames .frame').first().waitFor();
    assert.match(await page.locator('.facts').innerText(), /Video compression format/);
    await shoot('evidence-detail-video', { fullPage: true });
});

test('edits the tags of an item', async () => {
    await open(`/evidence/${ids['eiffel.jpg']}`);
    const tags = page.locator('.edit-form input[name=tags]');
    await tags.waitFor();
    assert.equal(await tags.inputValue(), 'paris');
    await tags.fill('paris, landmark');
    await page.click('.edit-form button:has-text("Save changes")');
    await page.locator('.notice:has-text("Changes saved")').waitFor();
    await page.reload();
    await page.locator('.edit-form input[name=tags]').waitFor();
    assert.equal(await page.locator('.edit-form input[name=tags]').inputValue(), 'paris, landmark');
    assert.equal((await json(`/api/evidence/${ids['eiffel.jpg']}`)).body.tags, 'paris, landmark');
});

test('creates a suspect with an identifier and links an item to it', async () => {
    await open('/suspects/new');
    await page.fill('input[name=name]', 'Marta Kovač');
    await page.fill('input[name=platform]', 'Telegram');
    await page.fill('input[name=identifier_type]', 'username');
    await page.fill('input[name=identifier_value]', '@marta_k');
    await page.click('button:has-text("Create suspect")');
    await page.locator('h1.suspect-title').waitFor();
    assert.equal(await page.locator('h1.suspect-title').innerText(), 'Marta Kovač');
    assert.match(await page.locator('.card:has(h2:has-text("Identifiers"))').innerText(), /username\s+@marta_k/);
    const suspectId = Number(page.url().match(/#\/suspects\/(\d+)/)[1]);
    ids.suspect = suspectId;

    await open(`/evidence/${ids['clip.mp4']}`);
    await page.locator('.edit-form select[name=suspect_id] option', { hasText: 'Marta Kovač' }).waitFor({ state: 'attached' });
    await page.selectOption('.edit-form select[name=suspect_id]', String(suspectId));
    await page.click('.edit-form button:has-text("Save changes")');
    await page.locator('.notice:has-text("Changes saved")').waitFor();

    await open(`/suspects/${suspectId}`);
    await page.locator(`.tile[data-id="${ids['clip.mp4']}"]`).waitFor();
    assert.equal(await page.locator('.tiles .tile').count(), 1);
    await shoot('suspect-detail');
    await open('/suspects');
    await page.locator(`.suspects-table tr[data-id="${suspectId}"]`).waitFor();
    assert.match(await page.locator(`.suspects-table tr[data-id="${suspectId}"]`).innerText(), /@marta_k[\s\S]*\b1\b/);
    await shoot('suspects');
});

test('filters and searches the evidence list', async () => {
    await open('/evidence');
    await page.selectOption('select[name=media_type]', 'video');
    await page.waitForFunction(() => location.hash.includes('media_type=video'));
    assert.deepEqual(await rowsOfList(), [ids['clip.mp4']]);

    await page.selectOption('select[name=media_type]', '');
    await page.selectOption('select[name=suspect_id]', String(ids.suspect));
    await page.waitForFunction(() => location.hash.includes('suspect_id='));
    assert.deepEqual(await rowsOfList(), [ids['clip.mp4']]);

    await open('/evidence?has_gps=1');
    assert.deepEqual(await rowsOfList(), [ids['eiffel.jpg']]);

    await open('/evidence');
    await page.fill('input[name=q]', 'landmark');
    await page.waitForFunction(() => location.hash.includes('q=landmark'));
    await page.locator('.evidence-table tbody tr').first().waitFor();
    assert.deepEqual(await rowsOfList(), [ids['eiffel.jpg']]);
    await shoot('evidence-search');
});

test('a file name holding markup shows as text and runs nothing', async () => {
    await open('/evidence');
    const link = page.locator(`.evidence-table tr[data-id="${ids[XSS_NAME]}"] .file-name`);
    await link.waitFor();
    assert.equal(await link.innerText(), XSS_NAME);
    await open(`/evidence/${ids[XSS_NAME]}`);
    await page.locator('.detail h1').waitFor();
    assert.match(await page.locator('.detail h1').innerText(), /<img src=x onerror=alert\(1\)>\.jpg/);
    await open('/dashboard');
    await page.locator('.recent').waitFor();
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.deepEqual(alerts, []);
});

test('the overviews draw the case: dashboard, map, timeline, look-up, compare, duplicates', async () => {
    await open('/dashboard');
    await page.locator('.stats').waitFor();
    assert.match(await page.locator('.stats').innerText(), /3\s+Evidence items/i);
    await shoot('dashboard');

    await open('/map');
    await page.locator('canvas.map-points[data-count="1"][data-photos="1"][data-videos="0"]').waitFor({ state: 'attached' });
    const map = await page.locator('svg.map').boundingBox();
    // The only point is in the middle of the fitted view.
    await page.mouse.click(map.x + map.width / 2, map.y + map.height / 2);
    await page.locator('.map-card').waitFor();
    assert.match(await page.locator('.map-card').innerText(), /eiffel\.jpg/);
    assert.match(await page.locator('.map-card a:has-text("Online map")').getAttribute('href'), /48\.858.*2\.294/);
    await shoot('map');

    await open('/timeline');
    await page.locator('.timeline-entry').first().waitFor();
    assert.ok(await page.locator(`.timeline-entry a[href="#/evidence/${ids['eiffel.jpg']}"]`).count() === 1);
    await shoot('timeline');

    const sha = (await json(`/api/evidence/${ids['eiffel.jpg']}`)).body.sha256;
    await open(`/lookup?hash=${sha}`);
    await page.locator(`tr[data-id="${ids['eiffel.jpg']}"]`).waitFor();
    await shoot('lookup');

    await open(`/compare?a=${ids['eiffel.jpg']}&b=${ids[XSS_NAME]}`);
    await page.locator('.finding-list').waitFor();
    assert.equal(await page.locator('[data-finding=same_resolution].yes').count(), 1);
    assert.equal(await page.locator('[data-finding=hash_match].no').count(), 1);
    await shoot('compare', { fullPage: true });

    await open('/duplicates');
    await page.locator('h2:has-text("Near duplicates")').waitFor();
    // The near pairs follow the exact groups, also after searching again.
    const nearSettled = () => page.waitForFunction(() => !document.querySelector('.loading') &&
        (document.querySelector('.near-table tbody tr') || document.body.innerText.includes('No two items look nearly the same.')));
    await nearSettled();
    await page.locator('button:has-text("Search again")').click();
    await nearSettled();
    await shoot('duplicates');
});

test('a video\'s container position shows on its detail and as a video marker on the map', async () => {
    const form = new FormData();
    form.append('file', new Blob([media.located], { type: 'video/mp4' }), 'liberty.mp4');
    const uploaded = await fetch(`${BASE_URL}/api/analyze`, { method: 'POST', body: form });
    assert.equal(uploaded.status, 200);
    const located = (await uploaded.json()).id;

    await open(`/evidence/${located}`);
    const place = page.locator('.location-card');
    await place.locator('.gps-line').waitFor();
    assert.match(await place.locator('.gps-line').innerText(), /40\.6892\d*, -74\.0445/);
    assert.match(await place.innerText(), /on the case map/);
    await shoot('evidence-detail-located-video', { fullPage: true });

    await place.locator('a:has-text("Show on the case map")').click();
    await page.waitForFunction((id) => location.hash === `#/map?focus=${id}`, located);
    const card = page.locator('.map-card[data-source=video]');
    await card.waitFor();
    assert.match(await card.innerText(), /liberty\.mp4/);
    assert.match(await card.innerText(), /Video container, field location/);
    assert.equal(await card.locator('a:has-text("Open item")').getAttribute('href'), `#/evidence/${located}`);
    await page.locator(`canvas.map-points[data-count="2"][data-videos="1"][data-selected="${located}"]`).waitFor({ state: 'attached' });
    const legend = page.locator('.map-legend');
    assert.match(await legend.locator('[data-source=photo]').innerText(), /EXIF GPS/);
    assert.equal(await legend.locator('[data-source=photo] .legend-count').innerText(), '1');
    assert.match(await legend.locator('[data-source=video]').innerText(), /Video container/);
    assert.equal(await legend.locator('[data-source=video] .legend-count').innerText(), '1');
    await shoot('map-video');

    assert.equal((await fetch(`${BASE_URL}/api/evidence/${located}`, { method: 'DELETE' })).status, 200);
});

test('runs the forensic analyses of an item, then every pending item, and lists the matches', async () => {
    const photo = ids['eiffel.jpg'];
    await open(`/evidence/${photo}`);
    const panel = page.locator('.forensics-panel');
    await panel.locator('.empty:has-text("No forensic analysis has been run")').waitFor();
    await panel.locator('button:has-text("Run forensic analysis")').click();
    await panel.locator('.forensic-record[data-analysis=lighting]').waitFor({ timeout: 120_000 });
    assert.deepEqual(
        await panel.locator('.forensic-record').evaluateAll((records) => records.map((record) => record.dataset.analysis)),
        ['scene', 'lighting'],
    );
    const scene = panel.locator('.forensic-record[data-analysis=scene]');
    assert.match(await scene.locator('h3').innerText(), /Scene signature/);
    assert.equal(await scene.locator('[data-chart=hue] svg rect[fill]').count(), 32);
    assert.equal(await scene.locator('[data-chart=saturation] svg rect[fill]').count(), 32);
    assert.match(await scene.locator('[data-testid=dominant-swatch]').evaluate((swatch) => swatch.style.background), /^rgb\(/);
    assert.match(await scene.locator('tr[data-key=brightness_avg]').innerText(), /Average brightness\s+\d+\.\d/);
    assert.equal(await panel.locator('button:has-text("Run forensic analysis again")').count(), 1);
    const stored = (await json(`/api/forensics/results/${photo}`)).body;
    assert.deepEqual(stored.map((row) => row.analysis_type), ['lighting', 'scene']);

    // Stored results show as soon as the item opens again.
    await open('/evidence');
    await open(`/evidence/${photo}`);
    await panel.locator('.forensic-record[data-analysis=scene] [data-chart=hue]').waitFor();
    await shoot('forensics-panel', { fullPage: true });

    // A second copy of the clip: same pictures and sound, other bytes.
    const form = new FormData();
    form.append('file', new Blob([media.clipCopy], { type: 'video/mp4' }), 'clip copy.mp4');
    const uploaded = await fetch(`${BASE_URL}/api/analyze`, { method: 'POST', body: form });
    assert.equal(uploaded.status, 200);
    const copy = (await uploaded.json()).id;

    await open('/forensics');
    await page.locator('.pending-count:has-text("3 items are pending")').waitFor();
    await page.click('button:has-text("Analyse all pending")');
    await page.locator('.run-progress').waitFor();
    await page.locator('.run-progress[data-state=done]').waitFor({ timeout: 300_000 });
    assert.match(await page.locator('.run-progress .run-count').innerText(), /3 of 3 — 3 items analysed\./);
    assert.equal(await page.locator('.run-progress .progress').getAttribute('aria-valuenow'), '3');
    await page.locator('.pending-count:has-text("0 items are pending")').waitFor();

    // A pair links to the comparison of its two items, whichever comes first.
    const pairIn = (list, a, b) => page.locator(
        `${list} .match-pair[href="#/compare?a=${a}&b=${b}"], ${list} .match-pair[href="#/compare?a=${b}&b=${a}"]`);
    const clip = ids['clip.mp4'];
    const scenePair = pairIn('.scene-matches', clip, copy);
    await scenePair.first().waitFor();
    assert.match(await scenePair.first().innerText(), /100\.0%/);
    const audioPair = pairIn('.audio-matches', clip, copy);
    await audioPair.first().waitFor();
    assert.equal(await audioPair.first().locator('.thumb').count(), 2);
    assert.match(await audioPair.first().innerText(), /exact audio fingerprint/);
    await page.waitForFunction(() => [...document.querySelectorAll('.match-pair .thumb img')].every((image) => image.complete));
    await shoot('forensics', { fullPage: true });

    await audioPair.first().click();
    await page.waitForFunction(() => location.hash.startsWith('#/compare?'));
    await page.locator('.finding-list').waitFor();
    assert.equal(await page.locator('[data-finding=hash_match].no').count(), 1);

    await open(`/evidence/${clip}`);
    const audio = page.locator('.forensics-panel .forensic-record[data-analysis=audio]');
    await audio.waitFor();
    assert.equal(await page.locator('.forensics-panel .forensic-record').count(), 6);
    assert.ok(await audio.locator('[data-chart=energy] svg rect[fill]').count() >= 1, 'the loudness profile is drawn');
    assert.match(await audio.locator('.record-flags').innerText(), /Continuous audio/);
    assert.match(await audio.locator('tr[data-key=centroid_hz]').innerText(), /\d Hz/);
    assert.match(await audio.locator('tr[data-key=duration]').innerText(), /seconds/);
    const encoding = page.locator('.forensics-panel .forensic-record[data-analysis=encoding]');
    assert.match(await encoding.locator('tr[data-key=fps]').innerText(), /25\.00 fps/);
    assert.match(await encoding.locator('tr[data-key=bitrate]').innerText(), /\d kbps/);
    assert.equal(await page.locator('.forensics-panel .forensic-record[data-analysis=watermark] .overlay-picture svg rect').count(), 6);
    await shoot('forensics-panel-video', { fullPage: true });

    assert.equal((await fetch(`${BASE_URL}/api/evidence/${copy}`, { method: 'DELETE' })).status, 200);
});

test('deletes an item after confirmation', async () => {
    const id = ids[XSS_NAME];
    await open(`/evidence/${id}`);
    await page.click('.view-head button:has-text("Delete")');
    await page.locator('.dialog').waitFor();
    await shoot('delete-confirmation');
    await page.click('.dialog button:has-text("Delete evidence")');
    await page.waitForFunction(() => location.hash.startsWith('#/evidence') && !/#\/evidence\/\d/.test(location.hash));
    const rows = await rowsOfList();
    assert.ok(!rows.includes(id));
    assert.equal(rows.length, 2);
    assert.equal((await json(`/api/evidence/${id}`)).status, 404);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(alerts, []);
});

test('exports a suspect\'s evidence in the seven kinds and imports a JSON package', async () => {
    await open(`/suspects/${ids.suspect}`);
    const starts = {
        json: '{', csv: 'id,file_name,', markdown: '# Quillhaven Evidence Report', html: '<!DOCTYPE html>', pdf: '%PDF-', kml: '<?xml', gpx: '<?xml',
    };
    let packageText = '';
    for (const [kind, start] of Object.entries(starts)) {
        const button = page.locator(`.suspect-export [data-format=${kind}]`);
        const [download] = await Promise.all([page.waitForEvent('download'), button.click()]);
        const bytes = readFileSync(await download.path());
        const head = bytes.subarray(0, 32).toString('latin1');
        assert.ok(head.startsWith(start), `${kind} begins ${JSON.stringify(head)}`);
        if (kind === 'json') packageText = bytes.toString('utf8');
        await page.locator(`.suspect-export [data-format=${kind}]:not([aria-busy])`).waitFor();
    }
    await page.locator('.suspect-export .export-saved').waitFor();
    await shoot('suspect-export');

    // A report the service fails to build shows its reason, and nothing is saved.
    await page.route('**/api/export/pdf?*', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"The disk is full"}' }));
    await page.click('.suspect-export [data-format=pdf]');
    await page.locator('.suspect-export .error-box:has-text("The disk is full")').waitFor();
    assert.equal(await page.locator('.suspect-export .export-saved').count(), 0);
    await page.unroute('**/api/export/pdf?*');

    // One item under a new digest is imported, its original is skipped.
    const document = JSON.parse(packageText);
    assert.equal(document.evidence.length, 1);
    document.evidence.push({ ...document.evidence[0], sha256: 'f'.repeat(64) });
    const before = (await json('/api/evidence')).body;
    await open('/reports');
    await page.locator('input[name=import_file]').setInputFiles({ name: 'package.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(document)) });
    await page.click('.import-card button:has-text("Import")');
    await page.locator('.import-message').waitFor();
    assert.equal(await page.locator('.import-message').innerText(), 'Imported 1 items, skipped 1 duplicates');
    assert.equal(await page.locator('.import-progress [role=progressbar]').getAttribute('aria-valuenow'), '100');
    await page.waitForFunction(() => {
        const fill = document.querySelector('.import-progress .progress-fill');
        return fill && fill.getBoundingClientRect().width >= fill.parentElement.clientWidth - 1;
    });
    await shoot('import');
    await page.click('[data-testid=open-evidence-list]');
    await page.waitForFunction(() => location.hash.startsWith('#/evidence'));
    const rows = await rowsOfList();
    assert.equal(rows.length, before.total + 1);
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(alerts, []);
});

test('the whole case exported as JSON imports into a fresh case, whose evidence list then shows every item', async () => {
    await open('/reports');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.export-card [data-format=json]')]);
    const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
    const names = exported.evidence.map((item) => item.file_name).sort();
    assert.equal(names.length, (await json('/api/evidence')).body.total);

    // Another installation: a new copy of the program in a base folder of its own.
    await service.stop();
    service = await startService();
    await open('/reports');
    await page.reload();
    assert.equal((await json('/api/evidence')).body.total, 0);
    await page.locator('input[name=import_file]').setInputFiles({ name: 'case.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(exported)) });
    await page.click('.import-card button:has-text("Import")');
    await page.locator('.import-message').waitFor();
    assert.equal(await page.locator('.import-message').innerText(), `Imported ${names.length} items, skipped 0 duplicates`);
    await page.click('[data-testid=open-evidence-list]');
    await page.waitForFunction(() => location.hash.startsWith('#/evidence'));
    assert.equal((await rowsOfList()).length, names.length);
    assert.deepEqual((await page.locator('.evidence-table tbody .file-name').allInnerTexts()).sort(), names);
    await shoot('imported-case');
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(alerts, []);
});

test('the Forensics view of a case with many pending items lists them a page at a time', async () => {
    // The imported case holds no forensic results; 250 more imported photos
    // make more pending items than one page holds.
    const exported = (await json('/api/export/json')).body;
    const photo = exported.evidence.find((item) => item.media_type === 'image');
    assert.ok(photo);
    const many = { ...exported, evidence: Array.from({ length: 250 }, (_, index) => ({
        ...photo, sha256: `f${index.toString(16).padStart(63, '0')}`, file_name: `many_${index}.jpg`,
    })) };
    await open('/reports');
    await page.locator('input[name=import_file]').setInputFiles({ name: 'many.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(many)) });
    await page.click('.import-card button:has-text("Import")');
    await page.locator('.import-message').waitFor();
    assert.equal(await page.locator('.import-message').innerText(), 'Imported 250 items, skipped 0 duplicates');

    const analysable = exported.evidence.filter((item) => ['image', 'video'].includes(item.media_type)).length + 250;
    await open('/forensics');
    await page.locator(`.pending-count:has-text("${analysable} items are pending")`).waitFor();
    await page.click('.pending-list summary');
    const listed = page.locator('.pending-list li');
    assert.equal(await listed.count(), 200);

    // A page that cannot be read says why; asked again, it comes.
    await page.route('**/api/forensics/pending?after=*', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"The case is busy"}' }));
    await page.click('.pending-list button:has-text("Show more")');
    await page.locator('.pending-list .error-box:has-text("The case is busy")').waitFor();
    await page.unroute('**/api/forensics/pending?after=*');
    await page.click('.pending-list button:has-text("Show more")');
    await page.waitForFunction((count) => document.querySelectorAll('.pending-list li').length === count, analysable);
    assert.equal(await page.locator('.pending-list button:has-text("Show more")').count(), 0);
    assert.equal(await page.locator('.pending-list .error-box').count(), 0);
    const names = await listed.allInnerTexts();
    assert.equal(new Set(names).size, analysable);
    assert.match(names.at(-1), /many_249\.jpg$/);
    await shoot('forensics-pending', { fullPage: true });
    assert.deepEqual(pageErrors, []);
});
