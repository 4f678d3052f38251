// Two items side by side with the service's findings: same camera, place,
// capture date, codec, resolution, identical bytes, and how alike they look.
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, ErrorBox, Loading, Thumb } from '../components.jsx';
import { formatCoordinate, formatDuration, formatSize } from '../format.js';
import { useDebounced, useResource } from '../hooks.js';
import { navigate } from '../router.js';

function Picker({ label, value, onPick }) {
    const [text, setText] = useState('');
    const query = useDebounced(text.trim(), 250);
    const numeric = /^#?\d+$/.test(query);
    const { data } = useResource(
        () => (query === '' || numeric ? Promise.resolve(null) : api.evidenceList({ q: query, per_page: 12 })), [query], { keep: true },
    );
    const chosen = useResource(() => (value ? api.evidence(value) : Promise.resolve(null)), [value]);
    return (
        <div class="picker card">
            <h2>{label}</h2>
            {chosen.data
                ? (
                    <div class="picked">
                        <Thumb id={chosen.data.id} mediaType={chosen.data.media_type} size="small" />
                        <div>
                            <div class="strong wrap">#{chosen.data.id} {chosen.data.file_name}</div>
                            <button class="btn tiny" onClick={() => onPick(null)}>Choose another</button>
                        </div>
                    </div>
                )
                : (
                    <>
                        {chosen.error && <ErrorBox error={chosen.error.status === 404 ? new Error(`No evidence #${value}.`) : chosen.error} />}
                        <form class="inline-form" onSubmit={(event) => { event.preventDefault(); if (numeric) onPick(Number(query.replace('#', ''))); }}>
                            <input type="search" class="grow" placeholder="Evidence number or part of a file name, tag or note" value={text}
                                onInput={(event) => setText(event.currentTarget.value)} aria-label={`${label}: search`} />
                            {numeric && <button class="btn small primary" type="submit">Use #{query.replace('#', '')}</button>}
                        </form>
                        {data && (
                            <ul class="pick-list">
                                {data.items.length === 0 && <li class="muted">Nothing matches.</li>}
                                {data.items.map((item) => (
                                    <li key={item.id}>
                                        <button type="button" class="pick-row" onClick={() => onPick(item.id)}>
                                            <Thumb id={item.id} mediaType={item.media_type} size="small" />
                                            <span class="wrap">#{item.id} {item.file_name}</span>
                                        </button>
                                    </li>
                                ))}
                            </ul>
                        )}
                    </>
                )}
        </div>
    );
}

// Each finding, and when it cannot be judged because the items lack the facts.
const FINDINGS = [
    ['hash_match', 'Identical bytes', 'The SHA-256 digests are equal: the files are exact copies.', () => false],
    ['same_camera', 'Same camera', 'Camera make and model are equal.', (a, b) => !a.camera_make && !b.camera_make],
    ['same_location', 'Same place', 'Both have GPS positions within about 100 m of each other.', (a, b) => !a.has_gps || !b.has_gps],
    ['same_date', 'Same capture date', 'The recorded capture dates are equal.', (a, b) => !a.original_date && !b.original_date],
    ['same_codec', 'Same codec', 'Both videos use the same compression format.', (a, b) => !a.codec && !b.codec],
    ['same_resolution', 'Same resolution', 'Width and height are equal.', (a, b) => !(a.width > 0) && !(b.width > 0)],
];

const ROWS = [
    ['File name', (item) => item.file_name],
    ['Type', (item) => item.media_type],
    ['Size', (item) => formatSize(item.file_size)],
    ['Resolution', (item) => (item.width > 0 ? `${item.width}×${item.height}` : '')],
    ['Duration', (item) => formatDuration(item.duration)],
    ['Codec', (item) => item.codec],
    ['Camera', (item) => [item.camera_make, item.camera_model].filter(Boolean).join(' ')],
    ['Software', (item) => item.software],
    ['Captured', (item) => item.original_date || item.creation_date],
    ['GPS', (item) => (item.has_gps ? `${formatCoordinate(item.gps_lat, 5)}, ${formatCoordinate(item.gps_lon, 5)}` : '')],
    ['Stripped', (item) => (item.stripping_detected ? 'yes' : 'no')],
    ['SHA-256', (item) => item.sha256],
    ['pHash', (item) => item.phash],
];

function similarityWords(value) {
    if (value >= 95) return 'visually the same picture';
    if (value >= 85) return 'very alike: likely the same picture, edited or recompressed';
    if (value >= 70) return 'somewhat alike';
    return 'different pictures';
}

function Result({ idA, idB }) {
    const { data, error, loading } = useResource(() => api.compare(idA, idB), [idA, idB]);
    if (loading) return <Loading label="Comparing…" />;
    if (error) return <ErrorBox error={error.status >= 500 ? new Error('One of the two items no longer exists, so they cannot be compared.') : error} />;
    const { a, b } = data;
    const similarity = Number(data.hash_similarity) || 0;
    return (
        <>
            <div class="card findings">
                <h2>Findings</h2>
                <div class="similarity">
                    <span class="similarity-value">{similarity > 0 ? `${similarity.toFixed(1)}%` : '—'}</span>
                    <span class="muted">{similarity > 0 ? `perceptual similarity: ${similarityWords(similarity)}` : 'No perceptual similarity: one of the items has no pHash.'}</span>
                </div>
                <ul class="finding-list">
                    {FINDINGS.map(([key, label, explanation, unknown]) => {
                        const state = data[key] ? 'yes' : unknown(a, b) ? 'unknown' : 'no';
                        return (
                            <li key={key} class={`finding ${state}`} title={state === 'unknown' ? 'Neither item records this, so it cannot be compared.' : explanation} data-finding={key}>
                                <span class="finding-mark" aria-hidden="true">{state === 'yes' ? '✓' : state === 'no' ? '✗' : '–'}</span>
                                <span>{label}</span>
                                {state === 'unknown' && <span class="small">(not recorded)</span>}
                            </li>
                        );
                    })}
                </ul>
            </div>
            <div class="card">
                <table class="table compare-table">
                    <thead>
                        <tr>
                            <th />
                            <th><a href={`#/evidence/${a.id}`} class="compare-head"><Thumb id={a.id} mediaType={a.media_type} size="large" /><span>#{a.id}</span></a></th>
                            <th><a href={`#/evidence/${b.id}`} class="compare-head"><Thumb id={b.id} mediaType={b.media_type} size="large" /><span>#{b.id}</span></a></th>
                        </tr>
                    </thead>
                    <tbody>
                        {ROWS.map(([label, read]) => {
                            const left = String(read(a) ?? '');
                            const right = String(read(b) ?? '');
                            const differs = left !== right;
                            return (
                                <tr key={label} class={differs ? 'differs' : ''}>
                                    <th scope="row">{label}</th>
                                    <td class={`wrap ${label === 'SHA-256' || label === 'pHash' ? 'mono small' : ''}`}>{left || <span class="muted">—</span>}</td>
                                    <td class={`wrap ${label === 'SHA-256' || label === 'pHash' ? 'mono small' : ''}`}>{right || <span class="muted">—</span>}</td>
                                </tr>
                            );
                        })}
                    </tbody>
                </table>
                <p class="muted small">Rows whose values differ have their name in amber.</p>
            </div>
        </>
    );
}

export function CompareView({ params }) {
    const read = (key) => (/^\d+$/.test(params.get(key) || '') ? Number(params.get(key)) : null);
    const idA = read('a');
    const idB = read('b');
    const pick = (key) => (id) => navigate('/compare', { a: idA, b: idB, [key]: id });
    return (
        <section class="view">
            <div class="view-head">
                <h1>Compare</h1>
                {idA && idB && <div class="actions"><button class="btn small" onClick={() => navigate('/compare', { a: idB, b: idA })}>Swap sides</button></div>}
            </div>
            <div class="grid-2">
                <Picker label="First item" value={idA} onPick={pick('a')} />
                <Picker label="Second item" value={idB} onPick={pick('b')} />
            </div>
            {idA && idB
                ? <Result idA={idA} idB={idB} />
                : <p class="muted">Choose two items to see whether they come from the same camera, place or moment, and how alike they look. <Badge>Tip</Badge> Tick two rows in the evidence list to compare them directly.</p>}
        </section>
    );
}
