// Turns the Natural Earth 1:110m outlines shipped by the world-atlas package into
// the two SVG paths the map view draws: the land and the borders between
// countries, in tenths of a degree (x = longitude, y = minus latitude).
// Run once when the outline should change; its output is committed so that the
// page builds without this package.
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { feature, mesh } from 'topojson-client';

const require = createRequire(import.meta.url);
const countries = JSON.parse(readFileSync(require.resolve('world-atlas/countries-110m.json'), 'utf8'));
const land = JSON.parse(readFileSync(require.resolve('world-atlas/land-110m.json'), 'utf8'));

// Points after the first are relative moves in tenths of a degree, which keeps
// the page small; the view scales the path back by a tenth.
// A ring that crosses the antimeridian is kept continuous (its far side runs
// past ±180 and is clipped by the view) instead of jumping across the map.
function unwrap(ring) {
    const lons = [];
    let shift = 0;
    for (const [rawLon] of ring) {
        let lon = rawLon + shift;
        const previous = lons.length ? lons[lons.length - 1] : lon;
        if (lon - previous > 180) { shift -= 360; lon -= 360; }
        if (lon - previous < -180) { shift += 360; lon += 360; }
        lons.push(lon);
    }
    // Keep the bulk of the ring on the map even when it starts on the far side.
    const middle = [...lons].sort((a, b) => a - b)[Math.floor(lons.length / 2)];
    const back = Math.round(middle / 360) * 360;
    return lons.map((lon) => lon - back);
}

function ringPath(ring) {
    const lons = unwrap(ring);
    let text = '';
    let previousX = 0;
    let previousY = 0;
    for (let index = 0; index < ring.length; index++) {
        const x = Math.round(lons[index] * 10);
        const y = Math.round(-ring[index][1] * 10);
        if (index === 0) {
            text += `M${x} ${y}`;
        } else if (x !== previousX || y !== previousY) {
            const dx = x - previousX;
            const dy = y - previousY;
            text += `l${dx}${dy < 0 ? '' : ' '}${dy}`;
        }
        previousX = x;
        previousY = y;
    }
    return text;
}

// Antarctica carries no evidence and would close around the whole map.
const isAntarctic = (ring) => ring.every(([, lat]) => lat < -55);

function geometryPath(geometry) {
    switch (geometry.type) {
    case 'Polygon': return geometry.coordinates.filter((ring) => !isAntarctic(ring)).map((ring) => ringPath(ring) + 'Z').join('');
    case 'MultiPolygon': return geometry.coordinates.flat().filter((ring) => !isAntarctic(ring)).map((ring) => ringPath(ring) + 'Z').join('');
    case 'LineString': return ringPath(geometry.coordinates);
    case 'MultiLineString': return geometry.coordinates.map(ringPath).join('');
    default: return '';
    }
}

const landShape = feature(land, land.objects.land);
const landPath = landShape.features.map((f) => geometryPath(f.geometry)).join('');
const borders = mesh(countries, countries.objects.countries, (a, b) => a !== b);

const output = {
    source: 'Natural Earth 1:110m via world-atlas (public domain data, ISC package)',
    land: landPath,
    borders: geometryPath(borders),
};
const target = new URL('../data/world-110m.json', import.meta.url);
writeFileSync(target, JSON.stringify(output) + '\n');
console.log(`wrote ${target.pathname}: ${JSON.stringify(output).length} bytes`);
