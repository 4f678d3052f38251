// Taking files in: a drop zone, the options that go with the files, and a queue
// with a progress bar per upload. The queue lives outside the view so uploads
// keep going while the investigator looks at other views.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, upload } from '../api.js';
import { Badge, Empty, Field, MediaBadge } from '../components.jsx';
import { notify } from '../dialogs.jsx';
import { asText, formatCoordinate, formatDuration, formatSize, plural } from '../format.js';
import { useSuspects } from '../store.js';

let jobs = [];
let nextKey = 1;
let running = false;
const listeners = new Set();

function publish() {
    jobs = [...jobs];
    for (const listener of listeners) listener(jobs);
}

function updateJob(job, changes) {
    Object.assign(job, changes);
    publish();
}

function useJobs() {
    const [list, setList] = useState(jobs);
    useEffect(() => {
        listeners.add(setList);
        return () => listeners.delete(setList);
    }, []);
    return list;
}

async function runJob(job) {
    const form = new FormData();
    if (job.files.length === 1) {
        form.append('file', job.files[0], job.files[0].name);
        form.append('tags', job.tags);
        form.append('notes', job.notes);
    } else {
        for (const file of job.files) form.append('files', file, file.name);
    }
    form.append('suspect_id', job.suspectId);
    updateJob(job, { state: 'sending', sent: 0 });
    const path = job.files.length === 1 ? '/api/analyze' : '/api/analyze/batch';
    const request = upload(path, form, {
        onProgress: (sent, total) => updateJob(job, { sent, total: total || job.total }),
        onSent: () => updateJob(job, { state: 'analysing', sent: job.total }),
    });
    job.cancel = request.cancel;
    try {
        const reply = await request;
        const entries = job.files.length === 1 ? [reply] : (reply.results || []);
        updateJob(job, { state: 'done', reply, entries });
        // The batch route takes no tags or notes; they are added to each new item.
        if (job.files.length > 1 && (job.tags || job.notes)) {
            const changes = {};
            if (job.tags) changes.tags = job.tags;
            if (job.notes) changes.notes = job.notes;
            const failures = [];
            for (const entry of entries) {
                try {
                    await api.updateEvidence(entry.id, changes);
                } catch (error) {
                    failures.push(`#${entry.id}: ${error.message}`);
                }
            }
            if (failures.length) updateJob(job, { note: `Tags and notes could not be added to ${failures.join('; ')}` });
        }
        notify(job.files.length === 1 ? `Analysed ${job.files[0].name}` : `Analysed ${plural(entries.length, 'file', 'files')}`);
    } catch (error) {
        updateJob(job, { state: 'failed', error: error.message });
    }
    job.cancel = null;
}

async function drain() {
    if (running) return;
    running = true;
    try {
        for (let job = jobs.find((entry) => entry.state === 'waiting'); job; job = jobs.find((entry) => entry.state === 'waiting')) {
            await runJob(job);
        }
    } finally {
        running = false;
    }
}

function enqueue(files, options) {
    const total = files.reduce((sum, file) => sum + file.size, 0);
    jobs = [{ key: nextKey++, files, ...options, state: 'waiting', sent: 0, total }, ...jobs];
    publish();
    drain();
}

function retry(job) {
    updateJob(job, { state: 'waiting', error: null, sent: 0 });
    drain();
}

// Closing the page would cut uploads off half-way.
window.addEventListener('beforeunload', (event) => {
    if (jobs.some((job) => job.state === 'waiting' || job.state === 'sending' || job.state === 'analysing')) {
        event.preventDefault();
        event.returnValue = '';
    }
});

function fileProgress(job, index) {
    if (job.state === 'waiting') return 0;
    if (job.state !== 'sending') return 1;
    const sizes = job.files.map((file) => file.size);
    const sum = sizes.reduce((a, b) => a + b, 0) || 1;
    const scaled = job.total > 0 ? (job.sent * sum) / job.total : 0;
    const offset = sizes.slice(0, index).reduce((a, b) => a + b, 0);
    return sizes[index] === 0 ? (scaled >= offset ? 1 : 0) : Math.min(1, Math.max(0, (scaled - offset) / sizes[index]));
}

function stateText(job) {
    switch (job.state) {
    case 'waiting': return 'Waiting for the upload before it';
    case 'sending': return `Sending ${formatSize(job.sent)} of ${formatSize(job.total)}`;
    case 'analysing': return 'Analysing… (videos take longer: frames and a preview are made)';
    case 'done': return 'Done';
    default: return 'Failed';
    }
}

function Progress({ fraction, state }) {
    return (
        <div class={`progress progress-${state}`} role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow={Math.round(fraction * 100)}>
            <div class="progress-fill" style={{ width: `${Math.round(fraction * 100)}%` }} />
        </div>
    );
}

function Indicators({ list }) {
    if (!list || list.length === 0) return null;
    return <ul class="indicators">{list.map((text, index) => <li key={index}>{text}</li>)}</ul>;
}

function SingleResult({ reply }) {
    const metadata = reply.metadata || {};
    const explained = Object.entries(metadata.fields_explained || {});
    const stripping = metadata.stripping || {};
    const camera = [metadata.camera?.make, metadata.camera?.model].filter(Boolean).join(' ');
    const date = metadata.dates?.original || metadata.dates?.creation || metadata.dates?.modified || '';
    return (
        <div class="result">
            <div class="result-line">
                <a class="btn small primary" href={`#/evidence/${reply.id}`}>Open evidence #{reply.id}</a>
                <MediaBadge type={reply.media_type} />
                <span class="muted">{formatSize(reply.file_size)}</span>
                {metadata.dimensions?.width > 0 && <span class="muted">{metadata.dimensions.width}×{metadata.dimensions.height}</span>}
                {metadata.duration > 0 && <span class="muted">{formatDuration(metadata.duration)}</span>}
                {camera && <span class="muted">{camera}</span>}
                {date && <span class="muted">{date}</span>}
                {metadata.gps && <Badge kind="ok">GPS {formatCoordinate(metadata.gps.lat, 5)}, {formatCoordinate(metadata.gps.lon, 5)}</Badge>}
                {stripping.detected ? <Badge kind="warn">Metadata stripped</Badge> : reply.media_type !== 'other' && <Badge kind="ok">No stripping signs</Badge>}
            </div>
            <div class="hash-line mono small">SHA-256 {reply.hashes?.sha256}</div>
            <Indicators list={stripping.indicators} />
            {metadata.error && <div class="error-text">The metadata could not be read completely: {metadata.error}</div>}
            {explained.length > 0 && (
                <details class="explained">
                    <summary>{plural(explained.length, 'explained field', 'explained fields')}</summary>
                    <table class="table compact">
                        <tbody>
                            {explained.map(([key, pair]) => (
                                <tr key={key}>
                                    <th scope="row">{key}</th>
                                    <td class="mono">{asText(pair?.value)}</td>
                                    <td class="muted">{asText(pair?.explanation)}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                </details>
            )}
        </div>
    );
}

function BatchResult({ entries }) {
    if (entries.length === 0) return <div class="muted">The service took none of these files.</div>;
    return (
        <table class="table compact">
            <tbody>
                {entries.map((entry) => (
                    <tr key={entry.id}>
                        <td><a href={`#/evidence/${entry.id}`}>#{entry.id}</a></td>
                        <td class="wrap">{entry.file_name}</td>
                        <td><MediaBadge type={entry.media_type} /></td>
                        <td class="muted">{formatDuration(entry.duration)}</td>
                        <td>{entry.stripping_detected ? <Badge kind="warn">Metadata stripped</Badge> : ''}</td>
                    </tr>
                ))}
            </tbody>
        </table>
    );
}

function JobCard({ job }) {
    const overall = job.total > 0 ? job.sent / job.total : (job.state === 'sending' ? 0 : 1);
    return (
        <li class={`job job-${job.state}`} data-state={job.state}>
            <div class="job-head">
                <strong class="wrap">{job.files.length === 1 ? job.files[0].name : `${job.files.length} files (batch)`}</strong>
                <span class="job-state">{stateText(job)}</span>
                {job.cancel && job.state === 'sending' && <button class="btn tiny" onClick={() => job.cancel()}>Cancel</button>}
            </div>
            {job.state !== 'done' && job.state !== 'failed' && <Progress fraction={job.state === 'waiting' ? 0 : overall} state={job.state} />}
            {job.files.length > 1 && (job.state === 'sending' || job.state === 'waiting') && (
                <ul class="job-files">
                    {job.files.map((file, index) => (
                        <li key={index}>
                            <span class="wrap">{file.name}</span>
                            <span class="muted small">{formatSize(file.size)}</span>
                            <Progress fraction={fileProgress(job, index)} state={job.state} />
                        </li>
                    ))}
                </ul>
            )}
            {job.state === 'failed' && (
                <div class="job-failure" role="alert">
                    <span class="error-text">{job.error}</span>
                    <button class="btn tiny" onClick={() => retry(job)}>Try again</button>
                </div>
            )}
            {job.state === 'done' && (job.files.length === 1 ? <SingleResult reply={job.reply} /> : <BatchResult entries={job.entries} />)}
            {job.note && <div class="error-text">{job.note}</div>}
        </li>
    );
}

export function UploadView({ params }) {
    const suspects = useSuspects();
    const list = useJobs();
    const [chosen, setChosen] = useState([]);
    const [suspectId, setSuspectId] = useState(() => (/^\d+$/.test(params?.get('suspect_id') || '') ? params.get('suspect_id') : ''));
    const [tags, setTags] = useState('');
    const [notes, setNotes] = useState('');
    const [dragging, setDragging] = useState(false);
    const input = useRef(null);

    const add = (fileList) => {
        const incoming = Array.from(fileList || []).filter((file) => file.name !== '');
        if (incoming.length) setChosen((current) => [...current, ...incoming]);
    };
    const start = () => {
        if (chosen.length === 0) return;
        enqueue(chosen, { suspectId, tags: tags.trim(), notes: notes.trim() });
        setChosen([]);
        setTags('');
        setNotes('');
        if (input.current) input.current.value = '';
    };
    const totalSize = chosen.reduce((sum, file) => sum + file.size, 0);

    return (
        <section class="view">
            <div class="view-head"><h1>Upload evidence</h1></div>
            <div class="upload-grid">
                <div>
                    <div
                        class={`dropzone ${dragging ? 'dragging' : ''}`}
                        onDragOver={(event) => { event.preventDefault(); setDragging(true); }}
                        onDragLeave={() => setDragging(false)}
                        onDrop={(event) => { event.preventDefault(); setDragging(false); add(event.dataTransfer?.files); }}
                        onClick={() => input.current?.click()}
                        role="button"
                        tabIndex={0}
                        onKeyDown={(event) => { if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); input.current?.click(); } }}
                    >
                        <span class="dropzone-icon" aria-hidden="true">⇪</span>
                        <strong>Drop photos and videos here</strong>
                        <span class="muted">or click to choose files — one or many, any size</span>
                        <input ref={input} type="file" multiple hidden data-testid="file-input" onChange={(event) => add(event.currentTarget.files)} />
                    </div>
                    {chosen.length > 0 && (
                        <div class="card chosen">
                            <h2>Ready to upload: {plural(chosen.length, 'file', 'files')} · {formatSize(totalSize)}</h2>
                            <ul class="chosen-list">
                                {chosen.map((file, index) => (
                                    <li key={index}>
                                        <span class="wrap">{file.name}</span>
                                        <span class="muted small">{formatSize(file.size)}</span>
                                        <button class="btn tiny" onClick={() => setChosen(chosen.filter((_, other) => other !== index))} aria-label={`Remove ${file.name}`}>Remove</button>
                                    </li>
                                ))}
                            </ul>
                        </div>
                    )}
                </div>
                <div class="card">
                    <h2>With these files</h2>
                    <Field label="Suspect" hint={suspects.length === 0
                        ? <>Optional. No suspects yet: <a href="#/suspects/new">create one</a> to link these files to a person or account.</>
                        : 'Optional. Links every file of this upload to the suspect.'}>
                        <select value={suspectId} onChange={(event) => setSuspectId(event.currentTarget.value)} name="suspect">
                            <option value="">No suspect</option>
                            {suspects.map((suspect) => <option key={suspect.id} value={String(suspect.id)}>{suspect.name || `Suspect #${suspect.id}`}</option>)}
                        </select>
                    </Field>
                    <Field label="Tags" hint="Comma-separated, e.g. chat-export, device-2">
                        <input type="text" value={tags} name="tags" onInput={(event) => setTags(event.currentTarget.value)} />
                    </Field>
                    <Field label="Notes">
                        <textarea rows={3} value={notes} name="notes" onInput={(event) => setNotes(event.currentTarget.value)} />
                    </Field>
                    <button class="btn primary wide" disabled={chosen.length === 0} onClick={start}>
                        {chosen.length > 1 ? `Upload and analyse ${chosen.length} files` : 'Upload and analyse'}
                    </button>
                </div>
            </div>
            <h2>Uploads</h2>
            {list.length === 0
                ? <Empty>Nothing uploaded in this session yet.</Empty>
                : <ul class="jobs">{list.map((job) => <JobCard key={job.key} job={job} />)}</ul>}
        </section>
    );
}
