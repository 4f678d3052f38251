// The positions of the case over a bundled world outline, drawn without any
// network access: photos' EXIF GPS as dots, videos' container positions as
// diamonds, with a legend that counts each. Photos are read for the visible
// box only, counted per cell by the service: a cell of many is a sized circle
// with its count (a click zooms into it), a cell of one is the photo's dot;
// cells whose circles would overlap are drawn as one, and so are videos whose
// diamonds would (map_clusters.js).
// The wheel zooms around the pointer, dragging pans, and each point opens a
// card linking to its item and to an online map.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, onlineMapUrl } from '../api.js';
import { Empty, ErrorBox, Loading, ShowMore, Thumb } from '../components.jsx';
import { formatCoordinate, formatCount, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';
import { clusterRadius, gatherClusters } from '../map_clusters.js';
import { suspectName, useSuspects } from '../store.js';
import world from '../../data/world-110m.json';

// Map units are tenths of a degree: x = longitude × 10, y = −latitude × 10.
const WORLD = { x: -1800, y: -900, width: 3600, height: 1800 };
const MIN_WIDTH = 2; // about 0.2 degrees across at the deepest zoom
// Fitting a single point or a tight cluster still shows the country around it.
const MIN_FIT_WIDTH = 240;

function clampView(view) {
    const width = Math.min(WORLD.width, Math.max(MIN_WIDTH, view.width));
    const height = width * (WORLD.height / WORLD.width);
    const x = Math.min(WORLD.x + WORLD.width - width, Math.max(WORLD.x, view.x));
    const y = Math.min(WORLD.y + WORLD.height - height, Math.max(WORLD.y, view.y));
    return { x, y, width, height };
}

function viewAround(points) {
    if (points.length === 0) return WORLD;
    // A loop, not Math.min(...list): a spread of a few hundred thousand
    // positions is more arguments than a call may take.
    let minX = Infinity;
    let maxX = -Infinity;
    let minY = Infinity;
    let maxY = -Infinity;
    for (const point of points) {
        minX = Math.min(minX, point.x);
        maxX = Math.max(maxX, point.x);
        minY = Math.min(minY, point.y);
        maxY = Math.max(maxY, point.y);
    }
    const width = Math.max(MIN_FIT_WIDTH, (maxX - minX) * 1.4, (maxY - minY) * 1.4 * 2);
    return clampView({ x: (minX + maxX) / 2 - width / 2, y: (minY + maxY) / 2 - width / 4, width });
}

// The box of a view in degrees, held inside the world, and the zoom whose
// cells put about 64 across it.
function boxOf(view, size) {
    const scale = Math.max(view.width / size.width, view.height / size.height);
    const left = view.x - (size.width * scale - view.width) / 2;
    const top = view.y - (size.height * scale - view.height) / 2;
    const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
    const west = clamp(left / 10, -180, 180);
    const east = clamp((left + size.width * scale) / 10, -180, 180);
    const north = clamp(-top / 10, -90, 90);
    const south = clamp(-(top + size.height * scale) / 10, -90, 90);
    const span = Math.max(east - west, north - south, 1e-9);
    const zoom = Math.max(0, Math.min(20, Math.round(Math.log2(360 / span))));
    const round = (value) => Number(value.toFixed(6));
    return { west: round(west), south: round(south), east: round(east), north: round(north), zoom };
}

const WORLD_BOX = { west: -180, south: -90, east: 180, north: 90, zoom: 0 };

// A bin of the service as something to draw: its photo, or a cluster.
function binPoints(reply) {
    return (reply?.bins || []).map((bin) => {
        const x = Math.max(-1800, Math.min(1800, Number(bin.lon) * 10));
        const y = Math.max(-900, Math.min(900, -Number(bin.lat) * 10));
        if (bin.item) return { ...bin.item, kind: 'photo', x, y };
        return { kind: 'cluster', count: Number(bin.count), gps_lat: bin.lat, gps_lon: bin.lon, x, y };
    });
}

// Where a position comes from: a photo's EXIF GPS block or a video's container.
const SOURCES = {
    photo: { label: 'EXIF GPS', colour: '#f87171' },
    video: { label: 'Video container', colour: '#c084fc' },
};

// The circles of many photos or videos: drawn in their source's colour, and
// a click zooms into them.
const GROUPS = new Map([
    ['cluster', { kind: 'photo', fill: 'rgba(248, 113, 113, 0.55)' }],
    ['video-cluster', { kind: 'video', fill: 'rgba(192, 132, 252, 0.55)' }],
]);

function PointCard({ point, suspects, onClose }) {
    const video = point.kind === 'video';
    return (
        <div class="map-card" role="dialog" aria-label={`Evidence #${point.id}`} data-source={point.kind}>
            <button class="btn tiny map-card-close" onClick={onClose} aria-label="Close">✕</button>
            <div class="map-card-body">
                <Thumb id={point.id} mediaType={video ? 'video' : 'image'} size="small" />
                <div>
                    <div class="strong wrap">{point.file_name}</div>
                    <div class="muted small">#{point.id} · {formatCoordinate(point.gps_lat, 5)}, {formatCoordinate(point.gps_lon, 5)}
                        {point.gps_alt !== null && point.gps_alt !== undefined ? ` · ${Number(point.gps_alt).toFixed(0)} m` : ''}</div>
                    {video && (
                        <div class="small map-card-source">
                            <MarkerSwatch kind="video" /> Video container, field <span class="mono">{point.tag}</span>
                            {point.text && <div class="mono muted wrap">{point.text}</div>}
                        </div>
                    )}
                    {(point.camera_make || point.camera_model) && <div class="small">{[point.camera_make, point.camera_model].filter(Boolean).join(' ')}</div>}
                    {point.original_date && <div class="small muted">{point.original_date}</div>}
                    {point.suspect_id !== null && point.suspect_id !== undefined && <div class="small">{suspectName(suspects, point.suspect_id)}</div>}
                </div>
            </div>
            <div class="actions">
                <a class="btn small primary" href={`#/evidence/${point.id}`}>Open item</a>
                <a class="btn small" href={onlineMapUrl(point.gps_lat ?? 0, point.gps_lon ?? 0)} target="_blank" rel="noopener noreferrer">Online map ↗</a>
            </div>
        </div>
    );
}

// The shapes of the two kinds of marker: a photo's dot (radius 5) and a video's
// diamond, each with a dark rim; the legend draws the same shapes.
const MARKER_HALF = 6;

function traceMarker(context, kind, x, y, radius) {
    context.beginPath();
    if (kind === 'video') {
        const reach = radius * 1.2;
        context.moveTo(x, y - reach);
        context.lineTo(x + reach, y);
        context.lineTo(x, y + reach);
        context.lineTo(x - reach, y);
        context.closePath();
    } else {
        context.arc(x, y, radius, 0, Math.PI * 2);
    }
}

function MarkerSwatch({ kind }) {
    const shape = kind === 'video'
        ? <path d="M6 0L12 6L6 12L0 6Z" fill={SOURCES.video.colour} />
        : <circle cx="6" cy="6" r="5" fill={SOURCES.photo.colour} />;
    return <svg class="marker-swatch" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">{shape}</svg>;
}

// Each marker is drawn once per pixel ratio and stamped at every point.
const sprites = new Map();
function markerSprite(kind, ratio) {
    const name = `${kind}@${ratio}`;
    if (!sprites.has(name)) {
        const sprite = document.createElement('canvas');
        sprite.width = sprite.height = Math.ceil(MARKER_HALF * 2 * ratio);
        const context = sprite.getContext('2d');
        context.scale(ratio, ratio);
        traceMarker(context, kind, MARKER_HALF, MARKER_HALF, kind === 'video' ? 4.6 : 5);
        context.fillStyle = SOURCES[kind].colour;
        context.fill();
        context.strokeStyle = 'rgba(10, 11, 16, 0.8)';
        context.lineWidth = 1;
        context.stroke();
        sprites.set(name, sprite);
    }
    return sprites.get(name);
}

function Legend({ counts }) {
    return (
        <ul class="map-legend" aria-label="Where the positions come from">
            {Object.entries(SOURCES).map(([kind, source]) => (
                <li key={kind} data-source={kind}>
                    <MarkerSwatch kind={kind} />
                    <span>{source.label}</span>
                    <span class="legend-count" title={counts[kind] === null ? 'These positions could not be loaded.' : undefined}>
                        {counts[kind] === null ? 'not loaded' : formatCount(counts[kind])}
                    </span>
                </li>
            ))}
        </ul>
    );
}

// The drawing itself keeps the zoom and pan, so moving the map never
// re-renders the list of positions below it.
function MapCanvas({ overview, videos, counts, selected, onSelect, focus, suspects, onShown }) {
    const svg = useRef(null);
    const drag = useRef(null);
    const [view, setView] = useState(WORLD);
    // What fitting looks at: every video and the mean of every photo cell of the world.
    const fitPoints = useMemo(() => [...binPoints(overview), ...videos], [overview, videos]);

    useEffect(() => {
        if (focus) setView(clampView({ x: focus.x - 150, y: focus.y - 75, width: 300 }));
        else setView(viewAround(fitPoints));
    }, [fitPoints, focus]);

    const toMap = (clientX, clientY, current) => {
        const box = svg.current.getBoundingClientRect();
        const scale = Math.max(current.width / box.width, current.height / box.height);
        const offsetX = (box.width * scale - current.width) / 2;
        const offsetY = (box.height * scale - current.height) / 2;
        return { x: current.x - offsetX + (clientX - box.left) * scale, y: current.y - offsetY + (clientY - box.top) * scale, scale };
    };
    const zoomAt = (factor, clientX, clientY) => {
        setView((current) => {
            if (!svg.current?.getBoundingClientRect().width) return current;
            const anchor = clientX === undefined
                ? { x: current.x + current.width / 2, y: current.y + current.height / 2 }
                : toMap(clientX, clientY, current);
            const width = current.width * factor;
            const ratio = width / current.width;
            return clampView({ x: anchor.x - (anchor.x - current.x) * ratio, y: anchor.y - (anchor.y - current.y) * ratio, width });
        });
    };

    // The wheel listener must not be passive, or the page would scroll too.
    useEffect(() => {
        const element = svg.current;
        const onWheel = (event) => {
            event.preventDefault();
            zoomAt(event.deltaY < 0 ? 0.8 : 1.25, event.clientX, event.clientY);
        };
        element.addEventListener('wheel', onWheel, { passive: false });
        return () => element.removeEventListener('wheel', onWheel);
    }, []);

    // The photos of the visible box, read again a moment after the view
    // settles; the last cells stay drawn until the new ones come.
    const [bins, setBins] = useState({ reply: null, state: 'loading' });
    const asked = useRef(0);
    useEffect(() => { setBins({ reply: overview, state: overview ? 'overview' : 'loading' }); }, [overview]);

    const canvas = useRef(null);
    const [size, setSize] = useState({ width: 0, height: 0 });
    useEffect(() => {
        if (size.width === 0 || !overview) return undefined;
        const box = boxOf(view, size);
        const timer = setTimeout(() => {
            const current = ++asked.current;
            api.gpsBins(box).then(
                (reply) => { if (current === asked.current) setBins({ reply, state: 'ready', answered: current }); },
                () => { if (current === asked.current) setBins((before) => ({ ...before, state: 'failed' })); },
            );
        }, 150);
        return () => clearTimeout(timer);
    }, [view, size, overview]);
    const points = useMemo(() => [...binPoints(bins.reply), ...videos], [bins.reply, videos]);
    useEffect(() => onShown?.(points), [points]);
    // What is drawn and clicked: the points gathered for the scale shown,
    // gathered again only when the scale changes, not while the map pans.
    const shownScale = size.width > 0 ? Math.max(view.width / size.width, view.height / size.height) : 0;
    const drawn = useMemo(() => gatherClusters(points, shownScale), [points, shownScale]);

    // A click picks the nearest point within a few pixels of the pointer (a
    // cluster within its circle); a cluster zooms in around itself.
    const pick = (clientX, clientY) => {
        const at = toMap(clientX, clientY, view);
        let best = null;
        let bestDistance = Infinity;
        for (const point of drawn) {
            const reach = (GROUPS.has(point.kind) ? clusterRadius(point.count) + 2 : 9) * at.scale;
            const distance = (point.x - at.x) ** 2 + (point.y - at.y) ** 2;
            if (distance <= reach * reach && distance < bestDistance) { best = point; bestDistance = distance; }
        }
        if (GROUPS.has(best?.kind)) {
            const box = svg.current.getBoundingClientRect();
            const scale = at.scale;
            const left = view.x - (box.width * scale - view.width) / 2;
            const top = view.y - (box.height * scale - view.height) / 2;
            zoomAt(0.5, box.left + (best.x - left) / scale, box.top + (best.y - top) / scale);
            return;
        }
        onSelect(best);
    };
    const onPointerDown = (event) => {
        if (event.button !== 0) return;
        drag.current = { x: event.clientX, y: event.clientY, view, moved: false };
        event.currentTarget.setPointerCapture(event.pointerId);
    };
    const onPointerMove = (event) => {
        if (!drag.current) return;
        if (Math.abs(event.clientX - drag.current.x) + Math.abs(event.clientY - drag.current.y) > 3) drag.current.moved = true;
        if (!drag.current.moved) return;
        const { scale } = toMap(event.clientX, event.clientY, drag.current.view);
        const dx = (event.clientX - drag.current.x) * scale;
        const dy = (event.clientY - drag.current.y) * scale;
        setView(clampView({ ...drag.current.view, x: drag.current.view.x - dx, y: drag.current.view.y - dy }));
    };
    const onPointerUp = (event) => {
        if (drag.current && !drag.current.moved) pick(event.clientX, event.clientY);
        drag.current = null;
    };

    // Points are painted on a canvas over the outline: thousands of them redraw
    // in a moment at every zoom step, where as many SVG shapes would lag.
    useEffect(() => {
        const observer = new ResizeObserver(([entry]) => setSize({ width: entry.contentRect.width, height: entry.contentRect.height }));
        observer.observe(svg.current);
        return () => observer.disconnect();
    }, []);
    useEffect(() => {
        const element = canvas.current;
        if (!element || size.width === 0) return;
        const ratio = window.devicePixelRatio || 1;
        element.width = Math.round(size.width * ratio);
        element.height = Math.round(size.height * ratio);
        const context = element.getContext('2d');
        context.setTransform(ratio, 0, 0, ratio, 0, 0);
        context.clearRect(0, 0, size.width, size.height);
        const scale = Math.max(view.width / size.width, view.height / size.height);
        const left = view.x - (size.width * scale - view.width) / 2;
        const top = view.y - (size.height * scale - view.height) / 2;
        // One marker is drawn once and stamped at every point: one path of
        // thousands of circles takes seconds to fill, stamping milliseconds.
        const marks = { photo: markerSprite('photo', ratio), video: markerSprite('video', ratio) };
        context.font = '600 11px system-ui, sans-serif';
        context.textAlign = 'center';
        context.textBaseline = 'middle';
        for (const point of drawn) {
            const x = (point.x - left) / scale;
            const y = (point.y - top) / scale;
            if (GROUPS.has(point.kind)) {
                const radius = clusterRadius(point.count);
                if (x < -radius || y < -radius || x > size.width + radius || y > size.height + radius) continue;
                const source = GROUPS.get(point.kind);
                context.beginPath();
                context.arc(x, y, radius, 0, Math.PI * 2);
                context.fillStyle = source.fill;
                context.fill();
                context.strokeStyle = SOURCES[source.kind].colour;
                context.lineWidth = 1.5;
                context.stroke();
                context.fillStyle = '#fff';
                context.fillText(formatCount(point.count), x, y);
                continue;
            }
            if (x < -MARKER_HALF || y < -MARKER_HALF || x > size.width + MARKER_HALF || y > size.height + MARKER_HALF) continue;
            context.drawImage(marks[point.kind], x - MARKER_HALF, y - MARKER_HALF, MARKER_HALF * 2, MARKER_HALF * 2);
        }
        if (selected) {
            traceMarker(context, selected.kind, (selected.x - left) / scale, (selected.y - top) / scale, 7);
            context.fillStyle = '#4f8ff7';
            context.strokeStyle = '#e2e4ea';
            context.lineWidth = 2;
            context.fill();
            context.stroke();
        }
    }, [view, drawn, selected, size]);

    const zoomPercent = Math.round((WORLD.width / view.width) * 100);
    return (
        <div class="map-wrap">
            <div class="map-tools">
                <button class="btn small" onClick={() => zoomAt(0.5)}>Zoom in</button>
                <button class="btn small" onClick={() => zoomAt(2)}>Zoom out</button>
                <button class="btn small" onClick={() => setView(viewAround(fitPoints))}>Fit points</button>
                <button class="btn small" onClick={() => setView(WORLD)}>Whole world</button>
            </div>
            <svg ref={svg} class="map" viewBox={`${view.x} ${view.y} ${view.width} ${view.height}`} preserveAspectRatio="xMidYMid meet"
                onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={() => { drag.current = null; }}
                onDblClick={(event) => zoomAt(0.5, event.clientX, event.clientY)} role="img" aria-label="World map of the evidence positions">
                <defs>
                    <clipPath id="map-world"><rect x={WORLD.x} y={WORLD.y} width={WORLD.width} height={WORLD.height} /></clipPath>
                </defs>
                <rect class="map-sea" x={WORLD.x} y={WORLD.y} width={WORLD.width} height={WORLD.height} />
                <g clip-path="url(#map-world)">
                    <g class="map-grid">
                        {[-60, -30, 0, 30, 60].map((lat) => <path key={`lat${lat}`} d={`M-1800 ${-lat * 10}H1800`} />)}
                        {[-150, -120, -90, -60, -30, 0, 30, 60, 90, 120, 150].map((lon) => <path key={`lon${lon}`} d={`M${lon * 10} -900V900`} />)}
                    </g>
                    <path class="map-land" d={world.land} />
                    <path class="map-borders" d={world.borders} />
                </g>
            </svg>
            <canvas ref={canvas} class="map-points" data-count={(counts.photo ?? 0) + (counts.video ?? 0)} data-photos={counts.photo ?? ''} data-videos={counts.video ?? ''}
                data-selected={selected ? selected.id : ''} data-bins={bins.reply?.bins?.length ?? ''} data-state={bins.state} data-answered={bins.answered ?? 0} style={{ width: `${size.width}px`, height: `${size.height}px` }} />
            <div class="map-scale muted small">Zoom {zoomPercent}% · drag to pan, wheel or double-click to zoom, click a point for its item</div>
            <Legend counts={counts} />
            {selected && <PointCard point={selected} suspects={suspects} onClose={() => onSelect(null)} />}
        </div>
    );
}

function toPoints(list, kind) {
    return (Array.isArray(list) ? list : []).map((point) => ({
        ...point,
        kind,
        x: Math.max(-1800, Math.min(1800, (Number(point.gps_lon) || 0) * 10)),
        y: Math.max(-900, Math.min(900, -(Number(point.gps_lat) || 0) * 10)),
    }));
}

export function MapView({ params }) {
    // Photos and videos come from two routes; either may fail and the other
    // still draws. The photos of the whole world, counted per cell, give the
    // legend its count and the first view its fit.
    const photos = useResource(() => api.gpsBins(WORLD_BOX), []);
    const videos = useResource(() => api.gpsVideos(), []);
    const suspects = useSuspects();
    const [selected, setSelected] = useState(null);
    const [focus, setFocus] = useState(null);
    const [shownPoints, setShownPoints] = useState([]);

    const videoPoints = useMemo(() => toPoints(videos.data, 'video'), [videos.data]);
    // The positions listed below the map: every video, and the photos drawn one by one in the view.
    const points = useMemo(() => [
        ...shownPoints.filter((point) => point.kind === 'photo'),
        ...videoPoints,
    ], [shownPoints, videoPoints]);
    const clustered = shownPoints.filter((point) => point.kind === 'cluster').reduce((sum, point) => sum + point.count, 0);
    const [shown, more] = useWindow(200, points);
    const counts = {
        photo: photos.data ? Number(photos.data.all) || 0 : null,
        video: videos.data ? videoPoints.length : null,
    };
    const settled = !photos.loading && !videos.loading;
    const anyData = photos.data !== undefined || videos.data !== undefined;
    const positioned = (counts.photo ?? 0) + (counts.video ?? 0);

    // A focused video is in the list; a focused photo is read by itself.
    const focusId = Number(params.get('focus')) || null;
    useEffect(() => {
        if (!focusId) { setSelected(null); setFocus(null); return; }
        const target = videoPoints.find((point) => point.id === focusId);
        if (target) { setSelected(target); setFocus(target); return; }
        let cancelled = false;
        api.evidence(focusId).then((item) => {
            if (cancelled || !item || Number(item.has_gps) !== 1) return;
            const [point] = toPoints([item], 'photo');
            setSelected(point);
            setFocus(point);
        }, () => {});
        return () => { cancelled = true; };
    }, [videoPoints, focusId]);

    const show = (point) => {
        setSelected(point);
        setFocus(point);
        window.scrollTo({ top: 0, behavior: 'smooth' });
    };

    return (
        <section class="view">
            <div class="view-head">
                <h1>Map</h1>
                <div class="actions">
                    <span class="muted">{anyData ? plural(positioned, 'item with a position', 'items with a position') : ''}</span>
                </div>
            </div>
            {photos.error && <ErrorBox error={new Error(`The photos' positions could not be loaded: ${photos.error.message}`)} onRetry={photos.reload} />}
            {videos.error && <ErrorBox error={new Error(`The videos' positions could not be loaded: ${videos.error.message}`)} onRetry={videos.reload} />}
            {!settled && !anyData && <Loading />}
            <MapCanvas overview={photos.data} videos={videoPoints} counts={counts} selected={selected} onSelect={setSelected} focus={focus}
                suspects={suspects} onShown={setShownPoints} />
            {settled && anyData && positioned === 0 && (
                <Empty>No evidence with a position yet. Photos from phones usually carry one unless it was removed; videos from phones often keep theirs in the container.</Empty>
            )}
            {points.length > 0 && (
                <div class="card">
                    <h2>Positions {clustered > 0 && <span class="muted small">{plural(clustered, 'more photo', 'more photos')} in the view stand in groups on the map; zoom in to list them</span>}</h2>
                    <table class="table compact positions">
                        <thead><tr><th>Item</th><th>Source</th><th>Latitude</th><th>Longitude</th><th>Camera</th><th>Captured</th><th /></tr></thead>
                        <tbody>
                            {points.slice(0, shown).map((point) => (
                                <tr key={point.id} data-id={point.id} data-source={point.kind}>
                                    <td><a href={`#/evidence/${point.id}`}>#{point.id} {point.file_name}</a></td>
                                    <td class="nowrap" title={point.kind === 'video' ? `Container field ${point.tag}` : undefined}>
                                        <MarkerSwatch kind={point.kind} /> {SOURCES[point.kind].label}
                                    </td>
                                    <td class="mono">{formatCoordinate(point.gps_lat, 5)}</td>
                                    <td class="mono">{formatCoordinate(point.gps_lon, 5)}</td>
                                    <td class="muted">{[point.camera_make, point.camera_model].filter(Boolean).join(' ')}</td>
                                    <td class="muted">{point.original_date}</td>
                                    <td class="nowrap">
                                        <button class="btn tiny" onClick={() => show(point)}>Show on map</button>{' '}
                                        <a class="btn tiny" href={onlineMapUrl(point.gps_lat ?? 0, point.gps_lon ?? 0)} target="_blank" rel="noopener noreferrer">Online ↗</a>
                                    </td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                    <ShowMore shown={Math.min(shown, points.length)} total={points.length} onMore={more} noun="positions" />
                </div>
            )}
        </section>
    );
}
