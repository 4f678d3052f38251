// Forensic analyses: the panel of one item (its stored records as titled
// panels with their findings, numbers in words and small charts, and a run on
// demand) and the Forensics view (runs of every pending item one by one, and
// the pairs of items that share a location or a sound track).
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, files } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, ShowMore, Thumb } from '../components.jsx';
import { notify } from '../dialogs.jsx';
import { asText, formatCount, formatTimestamp, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';
import { href } from '../router.js';
import { runPendingItems } from '../pending_run.js';

// The analyses in the order a run makes them.
const ANALYSES = [
    { key: 'scene', label: 'Scene signature', about: 'Colours, brightness and edges of what is filmed; used to find items from the same place.' },
    { key: 'watermark', label: 'Overlay detection', about: 'Logos, watermarks or burned-in text that stay in one corner or edge.' },
    { key: 'encoding', label: 'Encoding analysis', about: 'Bit rate and block artefacts that show how often the video was re-encoded.' },
    { key: 'screen_recording', label: 'Screen-recording detection', about: 'Signs that a phone or computer screen was recorded instead of a scene filmed.' },
    { key: 'lighting', label: 'Lighting analysis', about: 'Brightness, colour temperature and changes of the light.' },
    { key: 'audio', label: 'Audio analysis', about: 'Loudness, silence, dominant frequencies and a fingerprint of the sound track.' },
];

const ANALYSABLE = new Set(['image', 'video']);
const SHORT_LIST = 8;

function humanise(key) {
    const text = String(key).replace(/_/g, ' ');
    return text.charAt(0).toUpperCase() + text.slice(1);
}

function isNumber(value) {
    return typeof value === 'number' && Number.isFinite(value);
}

// A number with a fixed count of decimals and its unit, or null when the
// record holds no number there.
function numberText(value, decimals, unit = '') {
    if (!isNumber(value)) return null;
    const text = value.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    return unit === '' ? text : unit === '%' ? `${text}%` : `${text} ${unit}`;
}

function yesNo(value, yes = 'yes', no = 'no') {
    if (value === true) return yes;
    if (value === false) return no;
    return null;
}

function objectOf(value) {
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
}

function listOf(value) {
    return Array.isArray(value) ? value : [];
}

// Any stored value, shown as text: the fallback for keys the page has no words for.
function RecordValue({ value }) {
    if (value === null || value === undefined) return <span class="muted">not determined</span>;
    if (typeof value === 'boolean') return value ? <strong>yes</strong> : <span>no</span>;
    if (typeof value === 'number') return <span class="mono">{String(value)}</span>;
    if (typeof value === 'string') return value === '' ? <span class="muted">none</span> : <span class="wrap mono">{value}</span>;
    if (Array.isArray(value)) {
        if (value.length === 0) return <span class="muted">none</span>;
        if (value.every((entry) => typeof entry !== 'object' || entry === null)) {
            const text = value.map(asText).join(', ');
            if (value.length <= SHORT_LIST) return <span class="wrap mono">{text}</span>;
            return (
                <details class="record-list">
                    <summary>{formatCount(value.length)} values</summary>
                    <div class="wrap mono small">{text}</div>
                </details>
            );
        }
        return (
            <details class="record-list" open={value.length <= 3}>
                <summary>{plural(value.length, 'entry', 'entries')}</summary>
                <ol class="record-entries">
                    {value.map((entry, index) => <li key={index}><RecordValue value={entry} /></li>)}
                </ol>
            </details>
        );
    }
    const entries = Object.entries(value);
    if (entries.length === 0) return <span class="muted">none</span>;
    return (
        <dl class="record-map">
            {entries.map(([key, inner]) => (
                <div key={key} class="record-pair"><dt>{humanise(key)}</dt><dd><RecordValue value={inner} /></dd></div>
            ))}
        </dl>
    );
}

// Labelled values; a value of null reads "not determined".
function FactTable({ facts }) {
    if (facts.length === 0) return null;
    return (
        <table class="table compact record-values">
            <tbody>
                {facts.map((fact) => (
                    <tr key={fact.key} data-key={fact.key}>
                        <th scope="row">{fact.label}</th>
                        <td>
                            {fact.node !== undefined
                                ? fact.node
                                : fact.text === null || fact.text === undefined
                                    ? <span class="muted">not determined</span>
                                    : <span class={fact.mono ? 'wrap mono' : 'wrap'}>{fact.text}</span>}
                            {fact.hint && <span class="muted small fact-hint"> {fact.hint}</span>}
                        </td>
                    </tr>
                ))}
            </tbody>
        </table>
    );
}

// ---- Small charts (inline SVG; every label is text) ----

const CHART_WIDTH = 320;
const CHART_HEIGHT = 80;

// Bars of equal width; each bar has its own colour and hover text.
function BarsChart({ values, colour, label, caption, titleOf, threshold, testid }) {
    const numbers = values.map((value) => (isNumber(value) ? Math.max(0, value) : 0));
    const largest = Math.max(...numbers, threshold || 0, 1e-12);
    const width = CHART_WIDTH / Math.max(numbers.length, 1);
    const gap = numbers.length > 40 ? 0 : Math.min(1, width * 0.15);
    return (
        <figure class="mini-chart" data-chart={testid}>
            <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} preserveAspectRatio="none" role="img" aria-label={label}>
                <rect class="chart-ground" x="0" y="0" width={CHART_WIDTH} height={CHART_HEIGHT} />
                {numbers.map((value, index) => {
                    const height = (value / largest) * (CHART_HEIGHT - 2);
                    return (
                        <rect key={index} x={index * width + gap / 2} y={CHART_HEIGHT - height} width={Math.max(width - gap, 0.5)} height={height}
                            fill={colour(index)}>
                            <title>{titleOf(index, values[index])}</title>
                        </rect>
                    );
                })}
                {isNumber(threshold) && threshold > 0 && (
                    <line class="chart-threshold" x1="0" x2={CHART_WIDTH} y1={CHART_HEIGHT - (threshold / largest) * (CHART_HEIGHT - 2)}
                        y2={CHART_HEIGHT - (threshold / largest) * (CHART_HEIGHT - 2)} />
                )}
            </svg>
            <figcaption class="muted small">{caption}</figcaption>
        </figure>
    );
}

// A line through (t, value) points, t in seconds.
function LineChart({ points, top, label, caption, testid }) {
    const times = points.map((point) => point.t);
    const first = Math.min(...times);
    const last = Math.max(...times);
    const span = last - first || 1;
    const x = (t) => (points.length === 1 ? CHART_WIDTH / 2 : ((t - first) / span) * (CHART_WIDTH - 8) + 4);
    const y = (value) => CHART_HEIGHT - 4 - (Math.min(Math.max(value, 0), top) / top) * (CHART_HEIGHT - 8);
    const path = points.map((point) => `${x(point.t).toFixed(1)},${y(point.value).toFixed(1)}`).join(' ');
    return (
        <figure class="mini-chart" data-chart={testid}>
            <svg viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`} preserveAspectRatio="none" role="img" aria-label={label}>
                <rect class="chart-ground" x="0" y="0" width={CHART_WIDTH} height={CHART_HEIGHT} />
                <polyline class="chart-line" points={path} vector-effect="non-scaling-stroke" />
                {points.map((point, index) => (
                    <circle key={index} class="chart-dot" cx={x(point.t)} cy={y(point.value)} r="2.2">
                        <title>{`${numberText(point.t, 1, 's')}: ${numberText(point.value, 1)}`}</title>
                    </circle>
                ))}
            </svg>
            <figcaption class="muted small">{caption}</figcaption>
        </figure>
    );
}

// Hue bins span OpenCV's 0-179 hue range; each bar takes its own hue.
function hueColour(index) {
    return `hsl(${Math.round(((index + 0.5) * 360) / 32)}, 75%, 55%)`;
}

function saturationColour(index) {
    return `hsl(210, ${Math.round(((index + 0.5) * 100) / 32)}%, 55%)`;
}

function share(value) {
    return isNumber(value) ? `${(value * 100).toFixed(1)}%` : 'not determined';
}

function ColourHistogram({ values }) {
    if (values.length !== 64) {
        return values.length === 0 ? null : <p class="muted small">Colour histogram: {formatCount(values.length)} values (not the usual 64).</p>;
    }
    const hue = values.slice(0, 32);
    const saturation = values.slice(32);
    return (
        <div class="chart-pair">
            <BarsChart testid="hue" values={hue} colour={hueColour} label="Share of pixels per hue"
                caption="Hue: share of pixels per colour tone, red → green → blue → red"
                titleOf={(index, value) => `Hue ${index * 2 * (180 / 32)}–${(index + 1) * 2 * (180 / 32)}°: ${share(value)}`} />
            <BarsChart testid="saturation" values={saturation} colour={saturationColour} label="Share of pixels per saturation"
                caption="Saturation: grey on the left, vivid colours on the right"
                titleOf={(index, value) => `Saturation ${Math.round((index * 100) / 32)}–${Math.round(((index + 1) * 100) / 32)}%: ${share(value)}`} />
        </div>
    );
}

// The stored order is blue, green, red.
function Swatch({ bgr }) {
    const [blue, green, red] = bgr.map((value) => Math.min(255, Math.max(0, Math.round(Number(value) || 0))));
    const hex = `#${[red, green, blue].map((value) => value.toString(16).padStart(2, '0')).join('')}`;
    return (
        <span class="swatch-line">
            <span class="swatch" data-testid="dominant-swatch" style={{ background: `rgb(${red}, ${green}, ${blue})` }} title={hex} />
            <span class="mono">{hex}</span>
            <span class="muted small">red {red}, green {green}, blue {blue}</span>
        </span>
    );
}

// Where each named edge region lies, as fractions of the frame.
const REGIONS = {
    top_left: [0, 0, 0.25, 0.125],
    top_right: [0.75, 0, 1, 0.125],
    bottom_left: [0, 0.875, 0.25, 1],
    bottom_right: [0.75, 0.875, 1, 1],
    bottom_center: [0.25, 0.875, 0.75, 1],
    top_center: [0.25, 0, 0.75, 0.125],
};

function OverlayPicture({ id, regions }) {
    const [failed, setFailed] = useState(false);
    const known = regions.filter((region) => REGIONS[region.position]);
    return (
        <div class="overlay-picture">
            {failed
                ? <div class="overlay-blank muted small">No thumbnail</div>
                : <img src={files.thumbnail(id)} alt="" onError={() => setFailed(true)} />}
            <svg viewBox="0 0 100 100" preserveAspectRatio="none" aria-label="Overlay regions on the picture" role="img">
                {Object.entries(REGIONS).map(([position, [x1, y1, x2, y2]]) => {
                    const found = known.find((region) => region.position === position);
                    return (
                        <rect key={position} class={found ? 'region found' : 'region'} data-region={position}
                            x={x1 * 100} y={y1 * 100} width={(x2 - x1) * 100} height={(y2 - y1) * 100} vector-effect="non-scaling-stroke">
                            <title>{found ? `${humanise(position)}: overlay, ${asText(found.confidence)}% confidence` : `${humanise(position)}: nothing steady`}</title>
                        </rect>
                    );
                })}
            </svg>
        </div>
    );
}

// ---- One renderer per analysis: facts in plain words, charts, and which keys it used ----

function sceneView(record) {
    const colours = listOf(record.dominant_colors);
    const histogram = listOf(record.color_histogram);
    return {
        used: ['dominant_colors', 'brightness_avg', 'edge_density', 'color_histogram', 'texture_hash'],
        facts: [
            { key: 'dominant_colors', label: 'Dominant colour', node: colours.length === 3 ? <Swatch bgr={colours} /> : undefined, text: null },
            { key: 'brightness_avg', label: 'Average brightness', text: numberText(record.brightness_avg, 1), hint: 'on a scale of 0 (black) to 255 (white)' },
            { key: 'edge_density', label: 'Edge pixels', text: isNumber(record.edge_density) ? numberText(record.edge_density * 100, 1, '%') : null, hint: 'share of the picture that is edges; low means little detail' },
            { key: 'texture_hash', label: 'Texture hash', text: record.texture_hash ? String(record.texture_hash) : null, mono: true },
        ],
        charts: <ColourHistogram values={histogram} />,
    };
}

function watermarkView(record, item) {
    const regions = listOf(record.overlay_regions).map(objectOf);
    return {
        used: ['has_overlay', 'overlay_regions', 'overlay_frames'],
        facts: [
            { key: 'has_overlay', label: 'Overlay found', text: yesNo(record.has_overlay) },
            ...regions.map((region, index) => ({
                key: `region-${index}`,
                label: humanise(asText(region.position)),
                text: `${numberText(region.confidence, 0, '%') ?? '?'} confidence, ${numberText(region.consistency, 0, '%') ?? '?'} steady across frames`,
            })),
        ],
        charts: <OverlayPicture id={item.id} regions={regions} />,
    };
}

function encodingView(record) {
    const details = objectOf(record.details);
    const kbps = isNumber(details.bitrate_bps) ? numberText(details.bitrate_bps / 1000, 0, 'kbps') : null;
    return {
        used: ['is_original', 'generation_estimate', 'compression_ratio', 'details'],
        facts: [
            { key: 'is_original', label: 'Looks original', text: yesNo(record.is_original, 'yes, no sign of re-encoding', 'no') },
            { key: 'generation_estimate', label: 'Generation', text: record.generation_estimate && record.generation_estimate !== 'unknown' ? String(record.generation_estimate) : null },
            { key: 'resolution', label: 'Resolution', text: details.resolution ? `${asText(details.resolution)} pixels` : null },
            { key: 'fps', label: 'Frame rate', text: numberText(details.fps, 2, 'fps') },
            { key: 'codec', label: 'Codec', text: details.codec ? asText(details.codec) : null, mono: true },
            { key: 'bitrate', label: 'Bit rate', text: kbps },
            { key: 'bits_per_pixel_frame', label: 'Bits per pixel per frame', text: numberText(details.bits_per_pixel_frame ?? record.compression_ratio, 4) },
            { key: 'blockiness', label: 'Blockiness', text: numberText(details.blockiness, 2), hint: 'strength of 8×8 block edges; higher means heavier compression' },
        ],
        extra: Object.fromEntries(Object.entries(details).filter(([key]) => !['resolution', 'fps', 'codec', 'bitrate_bps', 'bitrate_human', 'bits_per_pixel_frame', 'blockiness'].includes(key))),
    };
}

function screenRecordingView(record) {
    const indicators = listOf(record.indicators);
    return {
        used: ['is_screen_recording', 'confidence', 'indicators'],
        facts: [
            { key: 'is_screen_recording', label: 'Screen recording', text: yesNo(record.is_screen_recording) },
            { key: 'confidence', label: 'Score', text: numberText(record.confidence, 0, '%'), hint: '40% or more counts as a screen recording' },
            {
                key: 'indicators',
                label: 'Signs seen',
                node: indicators.length === 0
                    ? <span class="muted">none</span>
                    : <ul class="plain-list">{indicators.map((text, index) => <li key={index}>{asText(text)}</li>)}</ul>,
            },
        ],
    };
}

function lightingView(record) {
    const details = objectOf(record.details);
    const points = listOf(record.brightness_over_time).map(objectOf).filter((point) => isNumber(point.t) && isNumber(point.b));
    const unknown = (text) => (text && text !== 'unknown' ? String(text) : null);
    return {
        used: ['lighting_type', 'color_temp', 'brightness_over_time', 'details'],
        facts: [
            { key: 'lighting_type', label: 'Light level', text: unknown(record.lighting_type) },
            { key: 'color_temp', label: 'Colour temperature', text: unknown(record.color_temp) },
            { key: 'avg_brightness', label: 'Average brightness', text: numberText(details.avg_brightness, 1), hint: 'on a scale of 0 to 255' },
            { key: 'brightness_variance', label: 'Brightness variation', text: numberText(details.brightness_variance, 1), hint: 'standard deviation between frames; above 30 is flagged' },
            { key: 'blue_red_ratio', label: 'Blue to red ratio', text: numberText(details.blue_red_ratio, 3), hint: 'above 1.2 cool, below 0.8 warm' },
        ],
        charts: points.length > 1
            ? <LineChart testid="brightness" points={points.map((point) => ({ t: point.t, value: point.b }))} top={255} label="Brightness over time"
                caption={`Brightness (0–255) of ${plural(points.length, 'frame', 'frames')} from ${numberText(points[0].t, 1, 's')} to ${numberText(points[points.length - 1].t, 1, 's')}`} />
            : null,
        extra: Object.fromEntries(Object.entries(details).filter(([key]) => !['avg_brightness', 'brightness_variance', 'blue_red_ratio'].includes(key))),
    };
}

function audioView(record) {
    const details = objectOf(record.details);
    const spectral = objectOf(record.spectral_features);
    const energy = listOf(details.energy_profile);
    const largest = Math.max(...energy.filter(isNumber), 0);
    return {
        used: ['has_audio', 'duration', 'details', 'spectral_features', 'fingerprint_hash'],
        facts: [
            { key: 'has_audio', label: 'Sound track', text: yesNo(record.has_audio, 'present', 'none found') },
            { key: 'duration', label: 'Length', text: record.has_audio ? numberText(record.duration, 2, 'seconds') : null },
            { key: 'sample_rate', label: 'Sample rate', text: numberText(details.sample_rate, 0, 'Hz'), hint: 'of the extracted track' },
            { key: 'samples', label: 'Samples', text: numberText(details.samples, 0) },
            { key: 'silence_percent', label: 'Silence', text: numberText(details.silence_percent, 1, '%'), hint: 'share of seconds quieter than 0.01' },
            { key: 'centroid_hz', label: 'Spectral centroid', text: numberText(spectral.centroid_hz, 1, 'Hz'), hint: 'below 500 Hz low-pitched, above 3,000 Hz high-pitched' },
            { key: 'fingerprint_hash', label: 'Audio fingerprint', text: record.fingerprint_hash ? String(record.fingerprint_hash) : null, mono: true },
        ],
        charts: energy.length > 0
            ? <BarsChart testid="energy" values={energy} colour={(index) => ((Number(energy[index]) || 0) < 0.01 ? 'var(--dim)' : 'var(--accent)')}
                threshold={0.01} label="Loudness per second"
                caption={`Loudness (RMS) per second over ${plural(energy.length, 'second', 'seconds')}; peak ${numberText(largest, 4)}, grey bars are silent`}
                titleOf={(index, value) => `${index}–${index + 1} s: ${isNumber(value) ? value.toFixed(4) : 'not determined'}`} />
            : null,
        extra: Object.fromEntries(Object.entries(details).filter(([key]) => !['sample_rate', 'samples', 'energy_profile', 'silence_percent'].includes(key))),
    };
}

const VIEWS = {
    scene: sceneView,
    watermark: watermarkView,
    encoding: encodingView,
    screen_recording: screenRecordingView,
    lighting: lightingView,
    audio: audioView,
};

function AnalysisRecord({ analysis, record, flags, item }) {
    const values = objectOf(record);
    const list = listOf(flags);
    const shape = VIEWS[analysis.key] ? VIEWS[analysis.key](values, item) : { used: [], facts: [] };
    const rest = Object.entries(values).filter(([key]) => key !== 'flags' && key !== 'error' && !shape.used.includes(key));
    const extra = Object.entries(shape.extra || {});
    return (
        <section class={`forensic-record${list.length > 0 ? ' flagged' : ''}`} data-analysis={analysis.key}>
            <div class="record-head">
                <h3>{analysis.label}</h3>
                {list.length > 0 ? <Badge kind="warn">{plural(list.length, 'flag', 'flags')}</Badge> : <Badge kind="ok">No flags</Badge>}
            </div>
            {list.length > 0 && <ul class="record-flags">{list.map((flag, index) => <li key={index}>{asText(flag)}</li>)}</ul>}
            <p class="muted small">{analysis.about}</p>
            {values.error !== undefined && (
                <div class="record-error" role="note"><strong>The analysis stopped part-way:</strong> {asText(values.error)}</div>
            )}
            <FactTable facts={shape.facts} />
            {shape.charts}
            {(rest.length > 0 || extra.length > 0) && (
                <table class="table compact record-values other-values">
                    <tbody>
                        {[...extra, ...rest].map(([key, value]) => (
                            <tr key={key} data-key={key}>
                                <th scope="row">{humanise(key)}</th>
                                <td><RecordValue value={value} /></td>
                            </tr>
                        ))}
                    </tbody>
                </table>
            )}
        </section>
    );
}

function analysisOf(key) {
    return ANALYSES.find((analysis) => analysis.key === key) || { key, label: humanise(key), about: '' };
}

// Stored rows in run order; a type the page does not know goes last.
function inRunOrder(rows) {
    const rank = (row) => {
        const index = ANALYSES.findIndex((analysis) => analysis.key === row.analysis_type);
        return index < 0 ? ANALYSES.length : index;
    };
    return [...rows].sort((a, b) => rank(a) - rank(b));
}

// Whole seconds since `running` turned true, for busy labels.
function useElapsed(running) {
    const [seconds, setSeconds] = useState(0);
    useEffect(() => {
        if (!running) return undefined;
        const started = Date.now();
        setSeconds(0);
        const timer = setInterval(() => setSeconds(Math.floor((Date.now() - started) / 1000)), 1000);
        return () => clearInterval(timer);
    }, [running]);
    return seconds;
}

export function ForensicsPanel({ item }) {
    const { data, error, loading, reload } = useResource(() => api.forensicResults(item.id), [item.id]);
    const [run, setRun] = useState({ running: false, error: null });
    const elapsed = useElapsed(run.running);
    const rows = inRunOrder(listOf(data));
    const flags = rows.flatMap((row) => listOf(row.flags));
    const analysedAt = rows.reduce((latest, row) => (String(row.analyzed_at || '') > latest ? String(row.analyzed_at) : latest), '');
    const applies = ANALYSABLE.has(item.media_type);

    const start = async () => {
        setRun({ running: true, error: null });
        try {
            const reply = await api.runForensics(item.id);
            setRun({ running: false, error: null });
            notify(`Forensic analysis finished: ${plural(reply.total_flags, 'flag', 'flags')}`);
            reload();
        } catch (failure) {
            setRun({ running: false, error: failure });
        }
    };

    return (
        <div class="card forensics-panel" aria-busy={run.running ? 'true' : 'false'}>
            <div class="card-head">
                <h2>Forensics {rows.length > 0 && <span class="muted small">analysed {formatTimestamp(analysedAt)}</span>}</h2>
                {applies && (
                    <button class="btn primary small" type="button" onClick={start} disabled={run.running}>
                        {run.running ? `Analysing… ${elapsed} s` : rows.length > 0 ? 'Run forensic analysis again' : 'Run forensic analysis'}
                    </button>
                )}
            </div>
            {run.running && (
                <Loading label={item.media_type === 'video'
                    ? `Analysing the video: frames, encoding and sound (${elapsed} s so far). A long video takes a while; the results appear here when it is done.`
                    : `Analysing the photo (${elapsed} s so far)…`} />
            )}
            <ErrorBox error={run.error} onRetry={start} />
            <ErrorBox error={error} onRetry={reload} />
            {!applies && <p class="muted small">Forensic analyses apply to photos and videos only.</p>}
            {loading && !data && <Loading label="Reading stored results…" />}
            {data && rows.length === 0 && !run.running && applies && (
                <Empty>No forensic analysis has been run on this item yet.</Empty>
            )}
            {rows.length > 0 && (
                <>
                    {flags.length > 0
                        ? (
                            <div class="strip-banner forensic-flags" role="alert">
                                <strong>{plural(flags.length, 'finding', 'findings')}</strong>
                                <ul>{flags.map((flag, index) => <li key={index}>{asText(flag)}</li>)}</ul>
                            </div>
                        )
                        : <div class="ok-banner forensic-flags">The analyses raised no flags.</div>}
                    <div class="forensic-records">
                        {rows.map((row) => (
                            <AnalysisRecord key={row.id} analysis={analysisOf(row.analysis_type)} record={row.result_json} flags={row.flags} item={item} />
                        ))}
                    </div>
                </>
            )}
        </div>
    );
}

// ---- The Forensics view ----

// The photos and videos without stored results come from the service a page
// at a time, oldest first (the order a batch run takes them), with the counts
// of the whole case, so the view stays quick however large the case is.
const PENDING_PAGE = 200;
const NO_ITEMS = [];

function loadPending() {
    return api.forensicsPending({ limit: PENDING_PAGE });
}

// The pending items, a page more at each click.
function PendingList({ first, total }) {
    const [items, setItems] = useState(first);
    const [ended, setEnded] = useState(first.length < PENDING_PAGE);
    const [loading, setLoading] = useState(false);
    const [error, setError] = useState(null);
    useEffect(() => { setItems(first); setEnded(first.length < PENDING_PAGE); setError(null); }, [first]);
    // Shown only after a full first page, so there is always a last item.
    const more = async () => {
        setLoading(true);
        setError(null);
        try {
            const page = listOf((await api.forensicsPending({ after: items[items.length - 1].id, limit: PENDING_PAGE }))?.items);
            setItems((before) => [...before, ...page]);
            if (page.length < PENDING_PAGE) setEnded(true);
        } catch (failure) {
            setError(failure);
        } finally {
            setLoading(false);
        }
    };
    return (
        <details class="pending-list">
            <summary>Show the pending items</summary>
            <ul>{items.map((item) => <li key={item.id}><a href={`#/evidence/${item.id}`} class="wrap">#{item.id} {item.file_name}</a></li>)}</ul>
            <ErrorBox error={error} onRetry={more} />
            {loading && <Loading />}
            {!loading && !ended && <ShowMore shown={items.length} total={total} onMore={more} noun="items" />}
        </details>
    );
}

function RunProgress({ run, onStop }) {
    if (!run) return null;
    const fraction = run.total > 0 ? run.done / run.total : 1;
    const failures = run.outcomes.filter((outcome) => outcome.error);
    const flagged = run.outcomes.filter((outcome) => !outcome.error && outcome.flags > 0);
    return (
        <div class="card run-progress" data-state={run.running ? 'running' : 'done'}>
            <div class="card-head">
                <h2>{run.running ? 'Analysing pending items' : 'Last run of pending items'}</h2>
                {run.running && <button class="btn small" type="button" onClick={onStop} disabled={run.stopping}>{run.stopping ? 'Stopping after this item…' : 'Stop'}</button>}
            </div>
            <div class="progress" role="progressbar" aria-valuemin="0" aria-valuemax={run.total} aria-valuenow={run.done}>
                <div class="progress-fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
            </div>
            <p class="run-count">
                <strong>{formatCount(run.done)} of {formatCount(run.total)}</strong>
                {run.running && run.current && <span class="wrap"> — now analysing #{run.current.id} {run.current.file_name}</span>}
                {!run.running && (
                    <span> — {plural(run.outcomes.length - failures.length, 'item analysed', 'items analysed')}
                        {failures.length > 0 && `, ${plural(failures.length, 'failure', 'failures')}`}
                        {run.stopped && ', stopped before the end'}.</span>
                )}
            </p>
            {(failures.length > 0 || flagged.length > 0) && (
                <ul class="batch-list">
                    {run.outcomes.filter((outcome) => outcome.error || outcome.flags > 0).map((outcome) => (
                        <li key={outcome.item.id} data-id={outcome.item.id}>
                            <a href={`#/evidence/${outcome.item.id}`} class="wrap">#{outcome.item.id} {outcome.item.file_name}</a>{' '}
                            {outcome.error
                                ? <span class="warn-text">failed: {outcome.error}</span>
                                : <Badge kind="warn">{plural(outcome.flags, 'flag', 'flags')}</Badge>}
                        </li>
                    ))}
                </ul>
            )}
        </div>
    );
}

function PairSide({ id, name }) {
    return (
        <span class="pair-side">
            <Thumb id={id} size="normal" />
            <span class="wrap small">#{id} {name}</span>
        </span>
    );
}

function MatchList({ title, about, resource, emptyText, kind }) {
    const list = listOf(resource.data);
    const [shown, more] = useWindow(60, resource.data);
    return (
        <div class={`card ${kind}-matches`}>
            <h2>{title} <span class="muted small">{plural(list.length, 'pair', 'pairs')} {about}</span></h2>
            <ErrorBox error={resource.error} onRetry={resource.reload} />
            {resource.loading && !resource.data && <Loading />}
            {resource.data && (list.length === 0
                ? <Empty>{emptyText}</Empty>
                : (
                    <div class="match-pairs">
                        {list.slice(0, shown).map((match) => (
                            <a key={`${match.id_a}-${match.id_b}`} class="match-pair" href={href('/compare', { a: match.id_a, b: match.id_b })}
                                title="Open both side by side">
                                <PairSide id={match.id_a} name={match.name_a} />
                                <span class="match-score">
                                    {kind === 'scene'
                                        ? <><strong>{numberText(Number(match.similarity), 1, '%') ?? '?'}</strong><span class="muted small">similar</span></>
                                        : <><strong>Same</strong><span class="muted small">{asText(match.match)}</span></>}
                                    <span class="btn tiny">Compare</span>
                                </span>
                                <PairSide id={match.id_b} name={match.name_b} />
                            </a>
                        ))}
                    </div>
                ))}
            <ShowMore shown={Math.min(shown, list.length)} total={list.length} onMore={more} noun="pairs" />
        </div>
    );
}

export function ForensicsView() {
    const pending = useResource(loadPending, []);
    const scene = useResource(() => api.sceneMatches(), []);
    const audio = useResource(() => api.audioMatches(), []);
    const [run, setRun] = useState(null);
    const stop = useRef(false);
    const mounted = useRef(true);
    useEffect(() => () => { mounted.current = false; stop.current = true; }, []);

    const state = pending.data;
    const waiting = state ? Number(state.pending) || 0 : 0;
    const running = Boolean(run && run.running);

    // One single-item run after the other, so the bar moves item by item and
    // a failing item is noted while the rest still run.
    const analyseAll = async () => {
        stop.current = false;
        setRun({ running: true, stopping: false, done: 0, total: waiting, current: null, outcomes: [] });
        const { outcomes, stopped, unread } = await runPendingItems({
            total: waiting,
            readPage: async (after) => (await api.forensicsPending({ after, limit: PENDING_PAGE }))?.items,
            runItem: async (item) => (await api.runForensics(item.id))?.total_flags,
            shouldStop: () => stop.current,
            onItem: (item) => setRun((previous) => ({ ...previous, current: item })),
            onOutcome: (progress) => setRun((previous) => ({ ...previous, ...progress })),
        });
        if (!mounted.current) return;
        setRun((previous) => ({ ...previous, running: false, current: null, stopped: stopped || unread !== null }));
        const failed = outcomes.filter((outcome) => outcome.error).length;
        notify(`Analysed ${plural(outcomes.length - failed, 'item', 'items')}${failed > 0 ? `; ${plural(failed, 'failure', 'failures')}` : ''}`);
        if (unread !== null) notify(`The next pending items could not be read: ${unread}`, 'error');
        pending.reload();
        scene.reload();
        audio.reload();
    };

    return (
        <section class="view forensics-view">
            <div class="view-head">
                <h1>Forensics</h1>
                <div class="actions">
                    <button class="btn primary" type="button" onClick={analyseAll} disabled={running || !state || waiting === 0}>
                        {running ? 'Analysing…' : 'Analyse all pending'}
                    </button>
                </div>
            </div>
            <div class="card pending-card">
                <ErrorBox error={pending.error} onRetry={pending.reload} />
                {pending.loading && !state && <Loading label="Counting items without stored results…" />}
                {state && (
                    <>
                        <p class="pending-count">
                            <strong>{plural(waiting, 'item is', 'items are')} pending</strong>{' '}
                            <span class="muted">
                                — {formatCount(state.analysable - waiting)} of {plural(state.analysable, 'photo and video', 'photos and videos')} have stored results.
                                {state.others > 0 && ` ${plural(state.others, 'other file has', 'other files have')} nothing to analyse.`}
                            </span>
                        </p>
                        <p class="muted small">“Analyse all pending” runs every pending item one after another; a long video takes a while. Leaving this view stops the run after the current item.</p>
                        {waiting > 0 && !running && <PendingList first={Array.isArray(state.items) ? state.items : NO_ITEMS} total={waiting} />}
                    </>
                )}
            </div>
            <RunProgress run={run} onStop={() => { stop.current = true; setRun((previous) => ({ ...previous, stopping: true })); }} />
            <MatchList kind="scene" title="Same location" about="whose scenes look alike" resource={scene}
                emptyText="No two analysed items show a similar scene." />
            <MatchList kind="audio" title="Same sound" about="with identical audio fingerprints" resource={audio}
                emptyText="No two analysed items carry the same sound track." />
        </section>
    );
}
