// The map's gathering of the service's cells into circles that do not overlap.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CLUSTER_SPACING, clusterRadius, gatherClusters } from '../../ui/src/map_clusters.js';

const cell = (x, y, count) => ({ kind: 'cluster', x, y, count, gps_lat: -y / 10, gps_lon: x / 10 });
const total = (points) => points.filter((point) => point.kind === 'cluster').reduce((sum, point) => sum + point.count, 0);

function assertApart(circles, spacing) {
    for (let i = 0; i < circles.length; i++) {
        for (let j = i + 1; j < circles.length; j++) {
            const distance = Math.hypot(circles[i].x - circles[j].x, circles[i].y - circles[j].y);
            assert.ok(distance >= spacing, `circles ${i} and ${j} are ${distance} apart`);
        }
    }
}

test('a dense grid of cells becomes circles that neither overlap nor lose a photo', () => {
    // 64 cells across a view of 1,400 pixels, as the service counts them,
    // each holding hundreds of photos: every circle would cover its neighbours.
    const cells = [];
    for (let column = 0; column < 30; column++) {
        for (let row = 0; row < 20; row++) cells.push(cell(column * 2.2, row * 2.2, 100 + ((column * 7 + row * 13) % 900)));
    }
    const scale = 0.1; // map units per pixel: the cells stand 22 pixels apart
    const before = structuredClone(cells);
    const circles = gatherClusters(cells, scale);
    assert.ok(circles.length > 1 && circles.length < cells.length / 4, `${circles.length} circles`);
    assertApart(circles, CLUSTER_SPACING * scale);
    assert.ok(2 * clusterRadius(total(cells)) < CLUSTER_SPACING, 'even the largest circles leave a gap');
    assert.equal(total(circles), total(cells));
    // The largest cell keeps its place; the cells given are not changed.
    const largest = before.reduce((best, point) => (point.count > best.count ? point : best));
    assert.ok(circles.some((circle) => circle.x === largest.x && circle.y === largest.y));
    assert.deepEqual(cells, before);
});

test('cells far enough apart, and every single photo and video, stay as they are', () => {
    const photo = { kind: 'photo', id: 7, x: 0.5, y: 0.5 };
    const video = { kind: 'video', id: 9, x: 0.6, y: 0.4 };
    const apart = [cell(0, 0, 5), photo, cell(6, 0, 50), video, cell(0, 6, 500)];
    const drawn = gatherClusters(apart, 0.1);
    assert.deepEqual(drawn, [cell(0, 6, 500), cell(6, 0, 50), cell(0, 0, 5), photo, video]);
});

test('a cell joins the nearest circle within reach, which keeps its place', () => {
    // The two large cells are 60 pixels apart, the small one 40 from the
    // first and 20 from the second; a cell 50 pixels from the first joins it.
    const drawn = gatherClusters([cell(4, 0, 1), cell(0, 0, 100), cell(6, 0, 90), cell(0, 5, 2)], 0.1);
    assert.deepEqual(drawn, [cell(0, 0, 102), { ...cell(6, 0, 91) }]);
});

test('before the map has a size every cell is drawn as it came', () => {
    const cells = [cell(0, 0, 3), cell(0.1, 0, 4)];
    for (const scale of [0, NaN, Infinity]) assert.deepEqual(gatherClusters(cells, scale), [cell(0.1, 0, 4), cell(0, 0, 3)]);
});

test('videos that would cover each other are gathered into circles of their own; a video apart stays itself', () => {
    // A thousand videos a pixel apart, one far away, and a photo cell among them.
    const videos = Array.from({ length: 1000 }, (_, index) => ({ kind: 'video', id: index + 1, x: index * 0.1, y: 0 }));
    const apart = { kind: 'video', id: 5000, x: 0, y: 500 };
    const photos = cell(50, 0, 40);
    const drawn = gatherClusters([photos, ...videos, apart], 0.1);
    const circles = drawn.filter((point) => point.kind === 'video-cluster');
    assert.ok(circles.length > 10 && circles.length < 30, `${circles.length} circles`);
    assertApart(circles, CLUSTER_SPACING * 0.1);
    assert.equal(circles.reduce((sum, circle) => sum + circle.count, 0), 1000);
    assert.deepEqual(circles[0], { kind: 'video-cluster', count: circles[0].count, x: 0, y: 0, gps_lat: undefined, gps_lon: undefined });
    // The photos' circle is drawn first, the lone video last, as it came.
    assert.deepEqual(drawn[0], photos);
    assert.equal(drawn.at(-1), apart);
    assert.equal(drawn.length, 1 + circles.length + 1);
});
