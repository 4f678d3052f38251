// The GPS points of the case over a bundled world outline, drawn without any
// network access. The wheel zooms around the pointer, dragging pans, and each
// point opens a card linking to its item and to an online map.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, onlineMapUrl } from '../api.js';
import { Empty, ErrorBox, Loading, ShowMore, Thumb } from '../components.jsx';
import { formatCoordinate, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';
import { suspectName, useSuspects } from '../store.js';
import world from '../../data/world-110m.json';

// Map units are tenths of a degree: x = longitude × 10, y = −latitude × 10.
const WORLD = { x: -1800, y: -900, width: 3600, height: 1800 };
const MIN_WIDTH = 2; // about 0.2 degrees across at the deepest zoom

function clampView(view) {
    const width = Math.min(WORLD.width, Math.max(MIN_WIDTH, view.width));
    const height = width * (WORLD.height / WORLD.width);
    const x = Math.min(WORLD.x + WORLD.width - width, Math.max(WORLD.x, view.x));
    const y = Math.min(WORLD.y + WORLD.height - height, Math.max(WORLD.y, view.y));
    return { x, y, width, height };
}

function viewAround(points) {
    if (points.length === 0) return WORLD;
    const xs = points.map((point) => point.x);
    const ys = points.map((point) => point.y);
    const minX = Math.min(...xs);
    const maxX = Math.max(...xs);
    const minY = Math.min(...ys);
    const maxY = Math.max(...ys);
    const width = Math.max(40, (maxX - minX) * 1.4, (maxY - minY) * 1.4 * 2);
    return clampView({ x: (minX + maxX) / 2 - width / 2, y: (minY + maxY) / 2 - width / 4, width });
}

function PointCard({ point, suspects, onClose }) {
    return (
        <div class="map-card" role="dialog" aria-label={`Evidence #${point.id}`}>
            <button class="btn tiny map-card-close" onClick={onClose} aria-label="Close">✕</button>
            <div class="map-card-body">
                <Thumb id={point.id} mediaType="image" size="small" />
                <div>
                    <div class="strong wrap">{point.file_name}</div>
                    <div class="muted small">#{point.id} · {formatCoordinate(point.gps_lat, 5)}, {formatCoordinate(point.gps_lon, 5)}
                        {point.gps_alt !== null && point.gps_alt !== undefined ? ` · ${Number(point.gps_alt).toFixed(0)} m` : ''}</div>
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

export function MapView({ params }) {
    const { data, error, loading, reload } = useResource(() => api.gps(), []);
    const suspects = useSuspects();
    const svg = useRef(null);
    const drag = useRef(null);
    const [view, setView] = useState(WORLD);
    const [selected, setSelected] = useState(null);
    const [shown, more] = useWindow(200, data);

    const points = useMemo(() => (data || []).map((point) => ({
        ...point,
        x: Math.max(-1800, Math.min(1800, (Number(point.gps_lon) || 0) * 10)),
        y: Math.max(-900, Math.min(900, -(Number(point.gps_lat) || 0) * 10)),
    })), [data]);

    const focusId = Number(params.get('focus')) || null;
    useEffect(() => {
        if (!data) return;
        const focus = focusId && points.find((point) => point.id === focusId);
        if (focus) {
            setView(clampView({ x: focus.x - 60, y: focus.y - 30, width: 120 }));
            setSelected(focus);
        } else {
            setView(viewAround(points));
        }
    }, [data, focusId]);

    // The wheel listener must not be passive, or the page would scroll too.
    useEffect(() => {
        const element = svg.current;
        if (!element) return undefined;
        const onWheel = (event) => {
            event.preventDefault();
            zoomAt(event.deltaY < 0 ? 0.8 : 1.25, event.clientX, event.clientY);
        };
        element.addEventListener('wheel', onWheel, { passive: false });
        return () => element.removeEventListener('wheel', onWheel);
    });

    const toMap = (clientX, clientY, current = view) => {
        const box = svg.current.getBoundingClientRect();
        const scale = Math.max(current.width / box.width, current.height / box.height);
        const offsetX = (box.width * scale - current.width) / 2;
        const offsetY = (box.height * scale - current.height) / 2;
        return { x: current.x - offsetX + (clientX - box.left) * scale, y: current.y - offsetY + (clientY - box.top) * scale, scale };
    };
    const zoomAt = (factor, clientX, clientY) => {
        setView((current) => {
            const box = svg.current.getBoundingClientRect();
            const anchor = clientX === undefined
                ? { x: current.x + current.width / 2, y: current.y + current.height / 2 }
                : toMap(clientX, clientY, current);
            const width = current.width * factor;
            const ratio = width / current.width;
            if (!box.width) return current;
            return clampView({ x: anchor.x - (anchor.x - current.x) * ratio, y: anchor.y - (anchor.y - current.y) * ratio, width });
        });
    };

    const onPointerDown = (event) => {
        if (event.button !== 0 || event.target.closest('.map-point')) return;
        drag.current = { x: event.clientX, y: event.clientY, view, moved: false };
        event.currentTarget.setPointerCapture(event.pointerId);
    };
    const onPointerMove = (event) => {
        if (!drag.current) return;
        const { scale } = toMap(event.clientX, event.clientY, drag.current.view);
        const dx = (event.clientX - drag.current.x) * scale;
        const dy = (event.clientY - drag.current.y) * scale;
        if (Math.abs(event.clientX - drag.current.x) + Math.abs(event.clientY - drag.current.y) > 3) drag.current.moved = true;
        setView(clampView({ ...drag.current.view, x: drag.current.view.x - dx, y: drag.current.view.y - dy }));
    };
    const onPointerUp = () => {
        if (drag.current && !drag.current.moved) setSelected(null);
        drag.current = null;
    };

    // Points keep their size on screen whatever the zoom: they are round line
    // caps of zero-length strokes that do not scale with the view.
    const layer = useMemo(() => (
        <g class="map-points">
            {points.map((point) => (
                <path key={point.id} class="map-point" d={`M${point.x} ${point.y}h0`} data-id={point.id}
                    onClick={() => setSelected(point)}>
                    <title>{`#${point.id} ${point.file_name}`}</title>
                </path>
            ))}
        </g>
    ), [points]);

    const zoomPercent = Math.round((WORLD.width / view.width) * 100);
    return (
        <section class="view">
            <div class="view-head">
                <h1>Map</h1>
                <div class="actions">
                    <span class="muted">{data ? plural(points.length, 'item with a position', 'items with a position') : ''}</span>
                    <button class="btn small" onClick={() => zoomAt(0.5)} aria-label="Zoom in">Zoom in</button>
                    <button class="btn small" onClick={() => zoomAt(2)} aria-label="Zoom out">Zoom out</button>
                    <button class="btn small" onClick={() => setView(viewAround(points))}>Fit points</button>
                    <button class="btn small" onClick={() => setView(WORLD)}>Whole world</button>
                </div>
            </div>
            <ErrorBox error={error} onRetry={reload} />
            {loading && !data && <Loading />}
            <div class="map-wrap">
                <svg ref={svg} class="map" viewBox={`${view.x} ${view.y} ${view.width} ${view.height}`} preserveAspectRatio="xMidYMid meet"
                    onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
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
                    {layer}
                    {selected && <path class="map-point selected" d={`M${selected.x} ${selected.y}h0`} />}
                </svg>
                <div class="map-scale muted small">Zoom {zoomPercent}% · drag to pan, wheel or double-click to zoom</div>
                {selected && <PointCard point={selected} suspects={suspects} onClose={() => setSelected(null)} />}
            </div>
            {data && points.length === 0 && <Empty>No evidence with a GPS position yet. Photos from phones usually carry one unless it was removed.</Empty>}
            {points.length > 0 && (
                <div class="card">
                    <h2>Positions</h2>
                    <table class="table compact">
                        <thead><tr><th>Item</th><th>Latitude</th><th>Longitude</th><th>Camera</th><th>Captured</th><th /></tr></thead>
                        <tbody>
                            {points.slice(0, shown).map((point) => (
                                <tr key={point.id}>
                                    <td><a href={`#/evidence/${point.id}`}>#{point.id} {point.file_name}</a></td>
                                    <td class="mono">{formatCoordinate(point.gps_lat, 5)}</td>
                                    <td class="mono">{formatCoordinate(point.gps_lon, 5)}</td>
                                    <td class="muted">{[point.camera_make, point.camera_model].filter(Boolean).join(' ')}</td>
                                    <td class="muted">{point.original_date}</td>
                                    <td class="nowrap">
                                        <button class="btn tiny" onClick={() => { setSelected(point); setView(clampView({ x: point.x - 60, y: point.y - 30, width: 120 })); window.scrollTo({ top: 0, behavior: 'smooth' }); }}>Show</button>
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
