// Evidence packages: downloading the case (all evidence or one suspect's) as
// JSON, CSV, Markdown, HTML or PDF, or its positions as KML or GPX, and
// importing a JSON package that another installation exported. Every package
// also stays in the exports folder.
import { useState } from 'preact/hooks';
import { downloadExport, exportUrl, files, upload } from '../api.js';
import { ErrorBox } from '../components.jsx';
import { notify } from '../dialogs.jsx';
import { formatSize } from '../format.js';
import { reloadSuspects, useSuspects } from '../store.js';

const FORMATS = [
    { kind: 'json', label: 'JSON', hint: 'The package another Quillhaven can import.' },
    { kind: 'csv', label: 'CSV', hint: 'One line per item, for spreadsheets.' },
    { kind: 'markdown', label: 'Markdown', hint: 'A readable report with a summary table.' },
    { kind: 'html', label: 'HTML', hint: 'A report to open in a browser.' },
    { kind: 'pdf', label: 'PDF', hint: 'A report to print or hand over.' },
    { kind: 'kml', label: 'KML', hint: 'The evidence positions as placemarks, for map programs.' },
    { kind: 'gpx', label: 'GPX', hint: 'The evidence positions as waypoints, for GPS devices and programs.' },
];

// The download buttons for all evidence (empty suspect id) or one
// suspect's evidence, with the busy state of the one being built and any
// failure in words. Used by this view and by a suspect's page.
export function ExportActions({ suspectId = '' }) {
    const [busy, setBusy] = useState('');
    const [error, setError] = useState(null);
    const [saved, setSaved] = useState(null);

    const download = async (event, format) => {
        event.preventDefault();
        if (busy) return;
        setBusy(format.kind);
        setError(null);
        setSaved(null);
        try {
            const name = await downloadExport(format.kind, suspectId);
            setSaved({ name, label: format.label });
            notify(`${format.label} export saved as ${name}`);
        } catch (failure) {
            setError(failure);
        } finally {
            setBusy('');
        }
    };

    const building = FORMATS.find((format) => format.kind === busy);
    return (
        <div class="export-actions" aria-busy={busy ? 'true' : undefined}>
            <ul class="export-formats">
                {FORMATS.map((format) => (
                    <li key={format.kind}>
                        <a class={`btn ${format.kind === 'json' ? 'primary' : ''} ${busy && busy !== format.kind ? 'disabled' : ''}`}
                            href={exportUrl(format.kind, suspectId)} data-format={format.kind}
                            onClick={(event) => download(event, format)} aria-busy={busy === format.kind ? 'true' : undefined}
                            aria-disabled={busy && busy !== format.kind ? 'true' : undefined}>
                            {busy === format.kind ? `Preparing ${format.label}…` : `Download ${format.label}`}
                        </a>
                        <span class="small muted">{format.hint}</span>
                    </li>
                ))}
            </ul>
            {building && (
                <p class="small muted export-building" role="status">
                    Building the {building.label} file. A case with many items takes a while; the download starts when it is ready.
                </p>
            )}
            <ErrorBox error={error} />
            {saved && (
                <p class="small muted export-saved">
                    The {saved.label} file was saved by your browser and stays in Quillhaven's exports folder as{' '}
                    <a href={files.export(saved.name)} class="mono" target="_blank" rel="noopener">{saved.name}</a>.
                </p>
            )}
        </div>
    );
}

function ExportCard() {
    const suspects = useSuspects();
    const [suspectId, setSuspectId] = useState('');

    return (
        <div class="card export-card">
            <h2>Export</h2>
            <label class="field">
                <span class="field-label">What to export</span>
                <select name="export_suspect_id" value={suspectId} onChange={(event) => setSuspectId(event.currentTarget.value)}>
                    <option value="">All evidence</option>
                    {suspects.map((suspect) => (
                        <option key={suspect.id} value={String(suspect.id)}>
                            {`${suspect.name || `Suspect #${suspect.id}`} — only this suspect's evidence`}
                        </option>
                    ))}
                </select>
            </label>
            <ExportActions suspectId={suspectId} />
        </div>
    );
}

function ImportCard() {
    const [file, setFile] = useState(null);
    const [state, setState] = useState({ busy: false, error: null, reply: null });
    const [progress, setProgress] = useState(null);

    const send = async (event) => {
        event.preventDefault();
        if (!file || state.busy) return;
        const form = new FormData();
        form.append('file', file, file.name);
        setState({ busy: true, error: null, reply: null });
        setProgress({ fraction: 0, sent: false });
        try {
            const reply = await upload('/api/import/quillhaven', form, {
                onProgress: (loaded, total) => setProgress({ fraction: total > 0 ? Math.min(1, loaded / total) : 0, sent: false }),
                onSent: () => setProgress({ fraction: 1, sent: true }),
            });
            setProgress({ fraction: 1, sent: false });
            setState({ busy: false, error: null, reply });
            reloadSuspects();
        } catch (failure) {
            setProgress(null);
            setState({ busy: false, error: failure, reply: null });
        }
    };

    const reply = state.reply;
    return (
        <form class="card import-card" onSubmit={send}>
            <h2>Import a JSON package</h2>
            <p class="muted">
                Adds the items of a JSON export from another Quillhaven to this case. Items whose SHA-256 digest the case
                already holds are skipped; the package's suspect is matched by name or created. Only the records travel:
                the files themselves, thumbnails, frames and forensic results are not part of a package.
            </p>
            <div class="inline-form">
                <label class="btn file-button">
                    Choose a package
                    <input type="file" hidden name="import_file" accept=".json,application/json"
                        onChange={(event) => { setFile(event.currentTarget.files?.[0] || null); setProgress(null); setState({ busy: false, error: null, reply: null }); }} />
                </label>
                <span class="grow small">{file ? `${file.name} (${formatSize(file.size)})` : <span class="muted">No file chosen</span>}</span>
                <button class="btn primary" type="submit" disabled={!file || state.busy}>{state.busy ? 'Importing…' : 'Import'}</button>
            </div>
            {progress && (
                <div class="import-progress">
                    <div class={`progress ${progress.sent ? 'progress-analysing' : ''}`} role="progressbar" aria-label="Import progress"
                        aria-valuemin="0" aria-valuemax="100" aria-valuenow={Math.round(progress.fraction * 100)}>
                        <div class="progress-fill" style={{ width: `${Math.round(progress.fraction * 100)}%` }} />
                    </div>
                    <span class="small muted">
                        {state.busy
                            ? (progress.sent ? 'Sent; Quillhaven is adding the items…' : `Sending the package… ${Math.round(progress.fraction * 100)}%`)
                            : reply ? 'Done.' : ''}
                    </span>
                </div>
            )}
            <ErrorBox error={state.error} />
            {reply && (
                <div class="import-result" role="status">
                    <p class="import-message">{`Imported ${reply.imported} items, skipped ${reply.skipped} duplicates`}</p>
                    <dl class="import-counts">
                        <div><dt>Imported</dt><dd data-count="imported">{reply.imported}</dd></div>
                        <div><dt>Skipped as duplicates</dt><dd data-count="skipped">{reply.skipped}</dd></div>
                        <div><dt>Items in the package</dt><dd data-count="total">{reply.total}</dd></div>
                    </dl>
                    <p><a class="btn" href="#/evidence" data-testid="open-evidence-list">Open the evidence list</a></p>
                </div>
            )}
        </form>
    );
}

export function ReportsView() {
    return (
        <section class="view">
            <div class="view-head"><h1>Reports and packages</h1></div>
            <div class="grid-2">
                <ExportCard />
                <ImportCard />
            </div>
        </section>
    );
}
