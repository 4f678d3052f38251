// One evidence item: its picture or preview, sample frames, digests and hashes,
// metadata with explanations, GPS, stripping indicators, and the investigator's
// own suspect link, tags and notes.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api, files, onlineMapUrl } from '../api.js';
import { Badge, CopyButton, Empty, ErrorBox, Field, Loading, MediaBadge, Thumb } from '../components.jsx';
import { confirmAction, notify } from '../dialogs.jsx';
import { explainField, VIDEO_FIELD_EXPLAIN } from '../explain.js';
import {
    asText, formatBitrate, formatClock, formatCoordinate, formatCount, formatDuration, formatSize, formatTimestamp, plural, splitTags,
} from '../format.js';
import { useResource } from '../hooks.js';
import { navigate } from '../router.js';
import { ForensicsPanel } from './forensics.jsx';
import { reloadSuspects, suspectName, useSuspects } from '../store.js';

// Browsers show these picture formats themselves; others fall back to the thumbnail.
const VIEWABLE_IMAGE = /\.(jpe?g|png|gif|webp|bmp|avif)$/i;

function MediaPanel({ item, videoRef }) {
    const [source, setSource] = useState(() => (item.media_type === 'video' ? 'preview' : 'upload'));
    useEffect(() => setSource(item.media_type === 'video' ? 'preview' : 'upload'), [item.id]);

    if (item.media_type === 'video') {
        if (source === 'none') {
            return (
                <div class="media-frame media-missing">
                    <Thumb id={item.id} mediaType="video" size="large" />
                    <p class="muted">No playable preview of this video exists. Download the original to watch it.</p>
                </div>
            );
        }
        const url = source === 'preview' ? files.preview(item.id) : files.upload(item.file_path);
        return (
            <div class="media-frame">
                <video ref={videoRef} key={url} controls preload="metadata" src={url}
                    onError={() => setSource(source === 'preview' ? 'upload' : 'none')} />
                {source === 'upload' && <p class="muted small">Playing the original file: no browser preview was made.</p>}
            </div>
        );
    }
    if (item.media_type === 'image') {
        const showOriginal = source === 'upload' && VIEWABLE_IMAGE.test(item.file_path || '');
        return (
            <div class="media-frame">
                {showOriginal
                    ? <img src={files.upload(item.file_path)} alt={`Evidence #${item.id}`} onError={() => setSource('thumb')} />
                    : (
                        <>
                            <Thumb id={item.id} mediaType="image" size="large" />
                            <p class="muted small">The browser cannot show this picture format; this is its thumbnail.</p>
                        </>
                    )}
            </div>
        );
    }
    return (
        <div class="media-frame media-missing">
            <Thumb id={item.id} mediaType={item.media_type} size="large" />
            <p class="muted">Not a photo or video: only its digests were recorded.</p>
        </div>
    );
}

function Frames({ frames, videoRef }) {
    if (!frames || frames.length === 0) return null;
    const seek = (seconds) => {
        const video = videoRef.current;
        if (!video) return;
        video.currentTime = Number(seconds) || 0;
        video.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    };
    return (
        <div class="card">
            <h2>Sample frames <span class="muted small">click one to jump there</span></h2>
            <div class="frames">
                {frames.map((frame) => (
                    <button key={frame.id} class="frame" type="button" onClick={() => seek(frame.timestamp_sec)}
                        title={`Frame ${frame.frame_number} at ${formatClock(frame.timestamp_sec)}${frame.phash ? `, pHash ${frame.phash}` : ''}`}>
                        <img src={files.frame(frame.file_path)} alt={`Frame ${frame.frame_number}`} loading="lazy" />
                        <span class="frame-caption">{formatClock(frame.timestamp_sec)} · #{frame.frame_number}</span>
                    </button>
                ))}
            </div>
        </div>
    );
}

const HASHES = [
    ['md5', 'MD5', 'Digest of the exact bytes; any change to the file changes it.'],
    ['sha256', 'SHA-256', 'Digest of the exact bytes, used to prove the file is unchanged.'],
    ['phash', 'pHash', 'Perceptual hash: stays close when a picture is resized or recompressed.'],
    ['dhash', 'dHash', 'Perceptual hash from brightness gradients.'],
    ['whash', 'wHash', 'Perceptual hash from a wavelet transform.'],
    ['ahash', 'aHash', 'Perceptual hash from average brightness.'],
];

function Hashes({ item }) {
    return (
        <div class="card">
            <h2>Digests and perceptual hashes</h2>
            <table class="table compact hashes">
                <tbody>
                    {HASHES.map(([key, label, explanation]) => (
                        <tr key={key}>
                            <th scope="row" title={explanation}>{label}</th>
                            <td class="mono hash-value" data-hash={key}>{item[key] || <span class="muted">not computed</span>}</td>
                            <td class="nowrap">
                                {item[key] && <CopyButton text={item[key]} />}
                                {item[key] && (key === 'md5' || key === 'sha256' || key === 'phash')
                                    && <a class="btn tiny" href={`#/lookup?hash=${encodeURIComponent(item[key])}`}>Look up</a>}
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
        </div>
    );
}

function FactRow({ label, value, explanation }) {
    if (value === '' || value === null || value === undefined) return null;
    return (
        <tr>
            <th scope="row">{label}</th>
            <td>
                <div class="wrap">{value}</div>
                {explanation && <div class="muted explanation">{explanation}</div>}
            </td>
        </tr>
    );
}

function Facts({ item }) {
    const video = item.media_type === 'video';
    return (
        <div class="card">
            <h2>File</h2>
            <table class="table compact facts">
                <tbody>
                    <FactRow label="File name" value={<span class="wrap">{item.file_name}</span>} explanation="The name the file had when it was uploaded" />
                    <FactRow label="Stored as" value={<span class="wrap mono small">{item.file_path}</span>} />
                    <FactRow label="Size" value={`${formatSize(item.file_size)} (${formatCount(item.file_size)} bytes)`} />
                    <FactRow label="Content type" value={item.mime_type} explanation="As declared by the uploading browser" />
                    <FactRow label="Dimensions" value={item.width > 0 ? `${item.width} × ${item.height} pixels` : ''}
                        explanation={video ? VIDEO_FIELD_EXPLAIN.width : 'Picture size in pixels'} />
                    {video && (
                        <>
                            <FactRow label="Duration" value={formatDuration(item.duration)} explanation={VIDEO_FIELD_EXPLAIN.duration} />
                            <FactRow label="Frame rate" value={item.fps > 0 ? `${item.fps} fps` : ''} explanation={VIDEO_FIELD_EXPLAIN.fps} />
                            <FactRow label="Frames" value={item.frame_count > 0 ? formatCount(item.frame_count) : ''} explanation={VIDEO_FIELD_EXPLAIN.frame_count} />
                            <FactRow label="Video codec" value={item.codec} explanation={VIDEO_FIELD_EXPLAIN.codec} />
                            <FactRow label="Bit rate" value={item.bitrate > 0 ? (formatBitrate(item.bitrate) || String(item.bitrate)) : ''} explanation={VIDEO_FIELD_EXPLAIN.bitrate} />
                            <FactRow label="Audio codec" value={item.audio_codec} explanation={VIDEO_FIELD_EXPLAIN.audio_codec} />
                            <FactRow label="Audio channels" value={item.audio_channels > 0 ? String(item.audio_channels) : ''} explanation={VIDEO_FIELD_EXPLAIN.audio_channels} />
                            <FactRow label="Audio sample rate" value={item.audio_sample_rate > 0 ? `${formatCount(item.audio_sample_rate)} Hz` : ''} explanation={VIDEO_FIELD_EXPLAIN.audio_sample_rate} />
                        </>
                    )}
                    <FactRow label="Camera make" value={item.camera_make} explanation="Camera manufacturer (who made the device that took this)" />
                    <FactRow label="Camera model" value={item.camera_model} explanation="Camera/phone model name" />
                    <FactRow label="Software" value={item.software} explanation={video ? VIDEO_FIELD_EXPLAIN.encoder : 'Software used to edit or process this file'} />
                    <FactRow label="Captured" value={item.original_date} explanation="Date the photo/video was originally captured" />
                    <FactRow label="Created" value={item.creation_date} explanation={VIDEO_FIELD_EXPLAIN.creation_date} />
                    <FactRow label="Modified" value={item.modify_date} explanation="Date the file was last modified" />
                    <FactRow label="Added to case" value={formatTimestamp(item.added_at)} />
                    {video && <FactRow label="Sample frames" value={String(item.frames_extracted || 0)} />}
                </tbody>
            </table>
        </div>
    );
}

// Phones write a video's position into the container as ISO 6709 text
// ("+51.4169-000.0806/"); the case keeps no GPS columns for videos, so the page
// reads it from the stored container metadata itself.
const ISO6709 = /^([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)([+-]\d+(?:\.\d+)?)?\/?$/;

function containerPosition(item) {
    if (item.media_type !== 'video' || !item.metadata_json || typeof item.metadata_json !== 'object') return null;
    for (const [key, value] of Object.entries(item.metadata_json)) {
        if (!/location|iso6709/i.test(key)) continue;
        const match = ISO6709.exec(String(value).trim());
        if (!match) continue;
        const lat = Number(match[1]);
        const lon = Number(match[2]);
        if (Math.abs(lat) <= 90 && Math.abs(lon) <= 180) return { key, lat, lon, alt: match[3] === undefined ? null : Number(match[3]) };
    }
    return null;
}

function Location({ item }) {
    if (!item.has_gps) {
        const found = containerPosition(item);
        if (found) {
            return (
                <div class="card">
                    <h2>Location</h2>
                    <p class="gps-line"><span class="mono">{formatCoordinate(found.lat)}, {formatCoordinate(found.lon)}</span>
                        {found.alt !== null && <span class="muted"> · altitude {found.alt.toFixed(1)} m</span>}</p>
                    <p class="muted small">Read from the container field “{found.key}”. Videos are not placed on the case map.</p>
                    <div class="actions">
                        <a class="btn small" href={onlineMapUrl(found.lat, found.lon)} target="_blank" rel="noopener noreferrer">Open in an online map ↗</a>
                        <CopyButton text={`${found.lat}, ${found.lon}`} label="Copy coordinates" />
                    </div>
                </div>
            );
        }
        return (
            <div class="card">
                <h2>Location</h2>
                <p class="muted">No GPS position was found in this file.</p>
            </div>
        );
    }
    const lat = item.gps_lat ?? 0;
    const lon = item.gps_lon ?? 0;
    return (
        <div class="card">
            <h2>Location</h2>
            <p class="gps-line">
                <span class="mono">{formatCoordinate(lat)}, {formatCoordinate(lon)}</span>
                {item.gps_alt !== null && item.gps_alt !== undefined && <span class="muted"> · altitude {Number(item.gps_alt).toFixed(1)} m</span>}
            </p>
            <div class="actions">
                <a class="btn small" href={`#/map?focus=${item.id}`}>Show on the case map</a>
                <a class="btn small" href={onlineMapUrl(lat, lon)} target="_blank" rel="noopener noreferrer">Open in an online map ↗</a>
                <CopyButton text={`${lat}, ${lon}`} label="Copy coordinates" />
            </div>
        </div>
    );
}

const LONG_VALUE = 240;

function MetadataValue({ value }) {
    const text = asText(value);
    const [open, setOpen] = useState(false);
    if (text.length <= LONG_VALUE) return <span class="wrap">{text}</span>;
    return (
        <span class="wrap">
            {open ? text : `${text.slice(0, LONG_VALUE)}…`}{' '}
            <button class="btn tiny" type="button" onClick={() => setOpen(!open)}>{open ? 'Less' : `All ${formatCount(text.length)} characters`}</button>
        </span>
    );
}

function Metadata({ item }) {
    const [filter, setFilter] = useState('');
    const entries = useMemo(() => {
        const metadata = item.metadata_json && typeof item.metadata_json === 'object' ? item.metadata_json : {};
        const list = Object.entries(metadata).map(([key, value]) => ({ key, value, explanation: explainField(key, item.media_type) }));
        // Explained fields first, in file order; the rest after them.
        return [...list.filter((entry) => entry.explanation), ...list.filter((entry) => !entry.explanation)];
    }, [item]);
    const needle = filter.trim().toLowerCase();
    const shown = needle === '' ? entries : entries.filter((entry) => entry.key.toLowerCase().includes(needle) || asText(entry.value).toLowerCase().includes(needle));
    const title = item.media_type === 'video' ? 'Container metadata' : 'EXIF metadata';
    return (
        <div class="card">
            <div class="card-head">
                <h2>{title} <span class="muted small">{plural(entries.length, 'field', 'fields')}</span></h2>
                {entries.length > 8 && <input type="search" class="small-input" placeholder="Filter fields" value={filter} onInput={(event) => setFilter(event.currentTarget.value)} aria-label="Filter metadata fields" />}
            </div>
            {entries.length === 0
                ? <Empty>{item.media_type === 'other' ? 'No metadata is read from files of this kind.' : 'The file carries no metadata that could be read.'}</Empty>
                : (
                    <table class="table compact metadata">
                        <thead><tr><th>Field</th><th>Value</th><th>What it means</th></tr></thead>
                        <tbody>
                            {shown.map((entry) => (
                                <tr key={entry.key} data-field={entry.key}>
                                    <th scope="row" class="mono">{entry.key}</th>
                                    <td class="mono"><MetadataValue value={entry.value} /></td>
                                    <td class="muted explanation">{entry.explanation}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                )}
        </div>
    );
}

function Stripping({ item }) {
    const indicators = Array.isArray(item.stripping_indicators) ? item.stripping_indicators : [];
    if (!item.stripping_detected && indicators.length === 0) {
        if (item.media_type === 'other') return null;
        return <div class="ok-banner">No signs that metadata was removed or edited.</div>;
    }
    return (
        <div class="strip-banner" role="alert">
            <strong>Metadata stripping detected</strong>
            <ul>{indicators.map((text, index) => <li key={index}>{asText(text)}</li>)}</ul>
        </div>
    );
}

function EditForm({ item, onSaved }) {
    const suspects = useSuspects();
    const [suspectId, setSuspectId] = useState(item.suspect_id === null || item.suspect_id === undefined ? '' : String(item.suspect_id));
    const [tags, setTags] = useState(item.tags || '');
    const [notes, setNotes] = useState(item.notes || '');
    const [state, setState] = useState({ saving: false, error: null });
    useEffect(() => {
        setSuspectId(item.suspect_id === null || item.suspect_id === undefined ? '' : String(item.suspect_id));
        setTags(item.tags || '');
        setNotes(item.notes || '');
    }, [item]);
    const dirty = suspectId !== (item.suspect_id === null || item.suspect_id === undefined ? '' : String(item.suspect_id))
        || tags !== (item.tags || '') || notes !== (item.notes || '');

    const save = async (event) => {
        event.preventDefault();
        setState({ saving: true, error: null });
        try {
            await api.updateEvidence(item.id, { suspect_id: suspectId === '' ? null : Number(suspectId), tags, notes });
            setState({ saving: false, error: null });
            notify('Changes saved');
            reloadSuspects();
            onSaved();
        } catch (error) {
            setState({ saving: false, error });
        }
    };
    return (
        <form class="card edit-form" onSubmit={save}>
            <h2>Case notes</h2>
            <Field label="Suspect">
                <select name="suspect_id" value={suspectId} onChange={(event) => setSuspectId(event.currentTarget.value)}>
                    <option value="">No suspect</option>
                    {suspects.map((suspect) => <option key={suspect.id} value={String(suspect.id)}>{suspect.name || `Suspect #${suspect.id}`}</option>)}
                </select>
            </Field>
            <Field label="Tags" hint="Comma-separated">
                <input type="text" name="tags" value={tags} onInput={(event) => setTags(event.currentTarget.value)} />
            </Field>
            {splitTags(tags).length > 0 && <div class="tag-line">{splitTags(tags).map((tag, index) => <span key={index} class="tag">{tag}</span>)}</div>}
            <Field label="Notes">
                <textarea name="notes" rows={4} value={notes} onInput={(event) => setNotes(event.currentTarget.value)} />
            </Field>
            <ErrorBox error={state.error} />
            <div class="actions">
                <button class="btn primary" type="submit" disabled={!dirty || state.saving}>{state.saving ? 'Saving…' : 'Save changes'}</button>
                {dirty && <button class="btn" type="button" onClick={() => { setSuspectId(item.suspect_id == null ? '' : String(item.suspect_id)); setTags(item.tags || ''); setNotes(item.notes || ''); }}>Undo</button>}
            </div>
        </form>
    );
}

export function EvidenceDetailView({ id }) {
    const numericId = /^\d+$/.test(id) ? Number(id) : null;
    const { data: item, error, loading, reload } = useResource(
        () => (numericId === null ? Promise.reject(new Error('Evidence ids are whole numbers.')) : api.evidence(numericId)), [numericId],
    );
    const suspects = useSuspects();
    const videoRef = useRef(null);

    const remove = async () => {
        const confirmed = await confirmAction({
            title: `Delete evidence #${item.id}?`,
            message: `“${item.file_name}” will be removed from the case together with its uploaded file, thumbnail, frames and preview. This cannot be undone.`,
            confirmLabel: 'Delete evidence',
            danger: true,
        });
        if (!confirmed) return;
        try {
            await api.deleteEvidence(item.id);
            notify(`Deleted evidence #${item.id}`);
            reloadSuspects();
            navigate('/evidence');
        } catch (failure) {
            notify(failure.message, 'error');
        }
    };

    if (loading && !item) return <section class="view"><Loading /></section>;
    if (error) {
        return (
            <section class="view">
                <div class="view-head"><h1>Evidence #{id}</h1></div>
                <ErrorBox error={error.status === 404 ? new Error('No evidence item has this number. It may have been deleted.') : error} onRetry={error.status === 404 ? null : reload} />
                <a href="#/evidence">Back to the evidence list</a>
            </section>
        );
    }
    if (!item) return null;

    return (
        <section class="view detail">
            <div class="view-head">
                <div class="title-block">
                    <a class="muted small" href="#/evidence">← Evidence</a>
                    <h1 class="wrap"><span class="muted">#{item.id}</span> {item.file_name}</h1>
                    <div class="row-flags">
                        <MediaBadge type={item.media_type} />
                        {item.has_gps ? <Badge kind="ok">GPS</Badge> : null}
                        {item.stripping_detected ? <Badge kind="warn">Metadata stripped</Badge> : null}
                        {item.has_exif ? <Badge>EXIF</Badge> : null}
                        {item.suspect_id !== null && item.suspect_id !== undefined && <a class="badge badge-suspect" href={`#/suspects/${item.suspect_id}`}>{suspectName(suspects, item.suspect_id)}</a>}
                    </div>
                </div>
                <div class="actions">
                    <a class="btn" href={files.upload(item.file_path)} download={item.file_name}>Download original</a>
                    <a class="btn" href={`#/compare?a=${item.id}`}>Compare with…</a>
                    <button class="btn danger" onClick={remove}>Delete</button>
                </div>
            </div>
            <Stripping item={item} />
            <div class="detail-grid">
                <div class="detail-main">
                    <MediaPanel item={item} videoRef={videoRef} />
                    <Frames frames={item.frames} videoRef={videoRef} />
                    <ForensicsPanel item={item} />
                    <Hashes item={item} />
                    <Metadata item={item} />
                </div>
                <div class="detail-side">
                    <EditForm item={item} onSaved={reload} />
                    <Location item={item} />
                    <Facts item={item} />
                </div>
            </div>
        </section>
    );
}
