// Forensic analyses: the panel of one item (its stored records, a run on
// demand) and the Forensics view (runs of every pending item, and the items
// that share a location or a sound track).
import { useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, ShowMore, Thumb } from '../components.jsx';
import { notify } from '../dialogs.jsx';
import { asText, formatCount, formatTimestamp, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';

// The analyses in the order a run makes them.
const ANALYSES = [
    { key: 'scene', label: 'Scene signature', about: 'Colours, brightness and edges of what is filmed; used to find items from the same place.' },
    { key: 'watermark', label: 'Overlay detection', about: 'Logos, watermarks or burned-in text that stay in one corner or edge.' },
    { key: 'encoding', label: 'Encoding analysis', about: 'Bit rate and block artefacts that show how often the video was re-encoded.' },
    { key: 'screen_recording', label: 'Screen-recording detection', about: 'Signs that a phone or computer screen was recorded instead of a scene filmed.' },
    { key: 'lighting', label: 'Lighting analysis', about: 'Brightness, colour temperature and changes of the light.' },
    { key: 'audio', label: 'Audio analysis', about: 'Loudness, silence, dominant frequencies and a fingerprint of the sound track.' },
];

const SHORT_LIST = 8;

function humanise(key) {
    const text = String(key).replace(/_/g, ' ');
    return text.charAt(0).toUpperCase() + text.slice(1);
}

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

function AnalysisRecord({ analysis, record, flags }) {
    const values = Object.entries(record && typeof record === 'object' ? record : {}).filter(([key]) => key !== 'flags' && key !== 'error');
    const list = Array.isArray(flags) ? flags : [];
    return (
        <div class="forensic-record" data-analysis={analysis.key}>
            <div class="record-head">
                <h3>{analysis.label}</h3>
                {list.length > 0 ? <Badge kind="warn">{plural(list.length, 'flag', 'flags')}</Badge> : <Badge kind="ok">No flags</Badge>}
            </div>
            <p class="muted small">{analysis.about}</p>
            {list.length > 0 && <ul class="record-flags">{list.map((flag, index) => <li key={index}>{asText(flag)}</li>)}</ul>}
            {record && record.error !== undefined && (
                <div class="record-error" role="note"><strong>The analysis stopped part-way:</strong> {asText(record.error)}</div>
            )}
            {values.length > 0 && (
                <table class="table compact record-values">
                    <tbody>
                        {values.map(([key, value]) => (
                            <tr key={key} data-key={key}>
                                <th scope="row">{humanise(key)}</th>
                                <td><RecordValue value={value} /></td>
                            </tr>
                        ))}
                    </tbody>
                </table>
            )}
        </div>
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

export function ForensicsPanel({ item }) {
    const { data, error, loading, reload } = useResource(() => api.forensicResults(item.id), [item.id]);
    const [run, setRun] = useState({ running: false, error: null });
    const rows = inRunOrder(Array.isArray(data) ? data : []);
    const flags = rows.flatMap((row) => (Array.isArray(row.flags) ? row.flags : []));
    const analysedAt = rows.reduce((latest, row) => (String(row.analyzed_at || '') > latest ? String(row.analyzed_at) : latest), '');
    const applies = item.media_type === 'video' || item.media_type === 'image';

    const start = async () => {
        setRun({ running: true, error: null });
        try {
            const reply = await api.runForensics(item.id);
            setRun({ running: false, error: null });
            notify(`Forensic run finished: ${plural(reply.total_flags, 'flag', 'flags')}`);
            reload();
        } catch (failure) {
            setRun({ running: false, error: failure });
        }
    };

    return (
        <div class="card forensics-panel">
            <div class="card-head">
                <h2>Forensics {rows.length > 0 && <span class="muted small">analysed {formatTimestamp(analysedAt)}</span>}</h2>
                <button class="btn primary small" type="button" onClick={start} disabled={run.running}>
                    {run.running ? 'Running…' : rows.length > 0 ? 'Run again' : 'Run forensics'}
                </button>
            </div>
            {run.running && (
                <Loading label={item.media_type === 'video' ? 'Analysing the video: frames, encoding and sound. This can take a few minutes…' : 'Analysing…'} />
            )}
            <ErrorBox error={run.error} onRetry={start} />
            <ErrorBox error={error} onRetry={reload} />
            {!applies && <p class="muted small">Forensic analyses apply to photos and videos only; a run stores nothing for this item.</p>}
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
                            <AnalysisRecord key={row.id} analysis={analysisOf(row.analysis_type)} record={row.result_json} flags={row.flags} />
                        ))}
                    </div>
                </>
            )}
        </div>
    );
}

function ItemLink({ id, name }) {
    return (
        <a class="pair-item" href={`#/evidence/${id}`}>
            <Thumb id={id} mediaType="image" size="small" />
            <span class="wrap">#{id} {name}</span>
        </a>
    );
}

function BatchOutcome({ reply }) {
    if (!reply) return null;
    const entries = Array.isArray(reply.results) ? reply.results : [];
    return (
        <div class="card batch-outcome">
            <h2>Last run of pending items</h2>
            <p>
                {reply.pending_before === 0
                    ? 'Every item already had stored results; nothing was run.'
                    : `Ran ${formatCount(reply.analyzed)} of ${plural(reply.pending_before, 'pending item', 'pending items')}.`}
                {reply.pending_before > reply.analyzed && <span class="muted"> Items whose stored file is missing were skipped.</span>}
            </p>
            {entries.length > 0 && (
                <ul class="batch-list">
                    {entries.map((entry) => (
                        <li key={entry.id}>
                            <a href={`#/evidence/${entry.id}`}>Evidence #{entry.id}</a>{' '}
                            {entry.flags > 0 ? <Badge kind="warn">{plural(entry.flags, 'flag', 'flags')}</Badge> : <Badge kind="ok">No flags</Badge>}
                        </li>
                    ))}
                </ul>
            )}
        </div>
    );
}

export function ForensicsView() {
    const scene = useResource(() => api.sceneMatches(), []);
    const audio = useResource(() => api.audioMatches(), []);
    const [batch, setBatch] = useState({ running: false, reply: null, error: null });
    const [sceneShown, moreScene] = useWindow(100, scene.data);
    const [audioShown, moreAudio] = useWindow(100, audio.data);
    const sceneList = Array.isArray(scene.data) ? scene.data : [];
    const audioList = Array.isArray(audio.data) ? audio.data : [];

    const runPending = async () => {
        setBatch({ running: true, reply: null, error: null });
        try {
            const reply = await api.runPendingForensics();
            setBatch({ running: false, reply, error: null });
            notify(`Ran ${plural(reply.analyzed, 'item', 'items')}`);
            scene.reload();
            audio.reload();
        } catch (failure) {
            setBatch({ running: false, reply: null, error: failure });
        }
    };

    return (
        <section class="view forensics-view">
            <div class="view-head">
                <h1>Forensics</h1>
                <div class="actions">
                    <button class="btn primary" onClick={runPending} disabled={batch.running}>{batch.running ? 'Running…' : 'Run pending'}</button>
                </div>
            </div>
            <p class="muted">“Run pending” analyses every item that has no stored results yet, one after another; a video can take minutes.
                The lists below compare what the runs stored.</p>
            {batch.running && <Loading label="Analysing every pending item…" />}
            <ErrorBox error={batch.error} onRetry={runPending} />
            <BatchOutcome reply={batch.reply} />
            <div class="card scene-matches">
                <h2>Same location <span class="muted small">{plural(sceneList.length, 'pair', 'pairs')} whose scenes look alike</span></h2>
                <ErrorBox error={scene.error} onRetry={scene.reload} />
                {scene.loading && !scene.data && <Loading />}
                {scene.data && (sceneList.length === 0
                    ? <Empty>No two analysed items show a similar scene.</Empty>
                    : (
                        <table class="table near-table">
                            <thead><tr><th>First</th><th>Second</th><th class="num">Similarity</th><th /></tr></thead>
                            <tbody>
                                {sceneList.slice(0, sceneShown).map((match) => (
                                    <tr key={`${match.id_a}-${match.id_b}`}>
                                        <td><ItemLink id={match.id_a} name={match.name_a} /></td>
                                        <td><ItemLink id={match.id_b} name={match.name_b} /></td>
                                        <td class="num strong">{Number(match.similarity).toFixed(1)}%</td>
                                        <td><a class="btn tiny" href={`#/compare?a=${match.id_a}&b=${match.id_b}`}>Compare</a></td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    ))}
                <ShowMore shown={Math.min(sceneShown, sceneList.length)} total={sceneList.length} onMore={moreScene} noun="pairs" />
            </div>
            <div class="card audio-matches">
                <h2>Same sound <span class="muted small">{plural(audioList.length, 'pair', 'pairs')} with identical audio fingerprints</span></h2>
                <ErrorBox error={audio.error} onRetry={audio.reload} />
                {audio.loading && !audio.data && <Loading />}
                {audio.data && (audioList.length === 0
                    ? <Empty>No two analysed items carry the same sound track.</Empty>
                    : (
                        <table class="table near-table">
                            <thead><tr><th>First</th><th>Second</th><th>Match</th><th /></tr></thead>
                            <tbody>
                                {audioList.slice(0, audioShown).map((match) => (
                                    <tr key={`${match.id_a}-${match.id_b}`}>
                                        <td><ItemLink id={match.id_a} name={match.name_a} /></td>
                                        <td><ItemLink id={match.id_b} name={match.name_b} /></td>
                                        <td>{asText(match.match)}</td>
                                        <td><a class="btn tiny" href={`#/compare?a=${match.id_a}&b=${match.id_b}`}>Compare</a></td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    ))}
                <ShowMore shown={Math.min(audioShown, audioList.length)} total={audioList.length} onMore={moreAudio} noun="pairs" />
            </div>
        </section>
    );
}
