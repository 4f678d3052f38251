// One evidence item: its picture or preview, sample frames, digests and hashes,
// metadata with explanations and readings in words, GPS, the times it carries,
// stripping indicators, and the investigator's own suspect link, tags and notes.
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

function PositionActions({ id, lat, lon, onMap }) {
    return (
        <div class="actions">
            {onMap && <a class="btn small" href={`#/map?focus=${id}`}>Show on the case map</a>}
            <a class="btn small" href={onlineMapUrl(lat, lon)} target="_blank" rel="noopener noreferrer">Open in an online map ↗</a>
            <CopyButton text={`${lat}, ${lon}`} label="Copy coordinates" />
        </div>
    );
}

function PositionLine({ lat, lon, alt }) {
    return (
        <p class="gps-line">
            <span class="mono">{formatCoordinate(lat)}, {formatCoordinate(lon)}</span>
            {alt !== null && alt !== undefined && <span class="muted"> · altitude {Number(alt).toFixed(1)} m</span>}
        </p>
    );
}

// A video's position lives in its container (ISO 6709 text such as
// "+51.4169-000.0806/"); the service reads it and lists every video it can
// place, so the page asks that list rather than reading the text itself.
function VideoLocation({ item }) {
    const { data, error, loading, reload } = useResource(() => api.gpsVideos(), [item.id]);
    const found = (data || []).find((entry) => entry.id === item.id);
    return (
        <div class="card location-card">
            <h2>Location</h2>
            {loading && !data && <Loading label="Looking for a position in the container…" />}
            {error && <ErrorBox error={new Error(`Whether this video carries a position could not be checked: ${error.message}`)} onRetry={reload} />}
            {found && (
                <>
                    <PositionLine lat={found.gps_lat} lon={found.gps_lon} alt={found.gps_alt} />
                    <p class="muted small container-position">
                        Read from the container field “<span class="mono">{found.tag}</span>”, which holds <span class="mono">{found.text}</span>.
                        The video is on the case map.
                    </p>
                    <PositionActions id={item.id} lat={found.gps_lat} lon={found.gps_lon} onMap />
                </>
            )}
            {data && !found && <p class="muted">No GPS position was found in this file.</p>}
        </div>
    );
}

function Location({ item }) {
    if (item.media_type === 'video') return <VideoLocation item={item} />;
    if (!item.has_gps) {
        return (
            <div class="card location-card">
                <h2>Location</h2>
                <p class="muted">No GPS position was found in this file.</p>
            </div>
        );
    }
    const lat = item.gps_lat ?? 0;
    const lon = item.gps_lon ?? 0;
    return (
        <div class="card location-card">
            <h2>Location</h2>
            <PositionLine lat={lat} lon={lon} alt={item.gps_alt} />
            <PositionActions id={item.id} lat={lat} lon={lon} onMap />
        </div>
    );
}

// The times a file carries and when it joined the case, each with what it
// means and, where its zone is known, the moment in UTC. The service's
// findings (a camera clock set wrong, a file changed before it was taken)
// stand above them.
function Times({ times }) {
    const { data, error, loading, reload } = times;
    const list = Array.isArray(data?.times) ? data.times : [];
    const findings = Array.isArray(data?.findings) ? data.findings : [];
    return (
        <div class="card times-panel">
            <h2>Times</h2>
            {loading && !data && <Loading label="Reading the times…" />}
            <ErrorBox error={error} onRetry={reload} />
            {findings.map((finding, index) => (
                <div key={index} class="warn-banner time-finding" role="alert" data-kind={finding.kind}>{asText(finding.text)}</div>
            ))}
            {data && list.length === 0 && <p class="muted">This file carries no times.</p>}
            {list.length > 0 && (
                <ul class="time-list">
                    {list.map((time, index) => (
                        <li key={index} class="time-entry" data-source={time.source}>
                            <div class="time-meaning">{asText(time.meaning)}</div>
                            <div class="mono time-value wrap">{asText(time.value)}</div>
                            <div class="muted small time-facts">
                                <span>{asText(time.source)}</span>
                                {time.zone && <span> · {asText(time.zone)}</span>}
                            </div>
                            {time.utc && <div class="small time-utc" title={asText(time.utc)}>{formatUtc(time.utc)}</div>}
                        </li>
                    ))}
                </ul>
            )}
        </div>
    );
}

// "2021-04-11T20:47:53Z" reads as "2021-04-11 20:47:53 UTC".
function formatUtc(text) {
    const match = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}(?:\.\d+)?)Z$/.exec(String(text));
    return match ? `${match[1]} ${match[2]} UTC` : `${text} (UTC)`;
}

const LONG_VALUE = 240;

function LongText({ text }) {
    const [open, setOpen] = useState(false);
    if (text.length <= LONG_VALUE) return <span class="wrap">{text}</span>;
    return (
        <span class="wrap">
            {open ? text : `${text.slice(0, LONG_VALUE)}…`}{' '}
            <button class="btn tiny" type="button" onClick={() => setOpen(!open)}>{open ? 'Less' : `All ${formatCount(text.length)} characters`}</button>
        </span>
    );
}

// The camera value in words, when it says more than the raw value does.
function readingOf(readings, key, value) {
    if (!readings || typeof readings !== 'object' || !(key in readings)) return '';
    const reading = asText(readings[key]).trim();
    return reading === '' || reading === asText(value).trim() ? '' : reading;
}

// readings is the reply of the readings route as a resource: while it loads,
// or when it fails, the raw values stand alone.
function Metadata({ item, readings }) {
    const [filter, setFilter] = useState('');
    const words = readings.data?.readings;
    const entries = useMemo(() => {
        const metadata = item.metadata_json && typeof item.metadata_json === 'object' ? item.metadata_json : {};
        const list = Object.entries(metadata).map(([key, value]) => ({
            key, value, text: asText(value), reading: readingOf(words, key, value), explanation: explainField(key, item.media_type),
        }));
        // Explained fields first, in file order; the rest after them.
        return [...list.filter((entry) => entry.explanation), ...list.filter((entry) => !entry.explanation)];
    }, [item, words]);
    const needle = filter.trim().toLowerCase();
    const shown = needle === '' ? entries : entries.filter((entry) => [entry.key, entry.text, entry.reading].some((text) => text.toLowerCase().includes(needle)));
    const title = item.media_type === 'video' ? 'Container metadata' : 'EXIF metadata';
    const note = asText(readings.data?.note).trim();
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
                                    <td class="mono">
                                        <LongText text={entry.text} />
                                        {entry.reading && <div class="reading" title="The camera's value in words"><LongText text={entry.reading} /></div>}
                                    </td>
                                    <td class="muted explanation">{entry.explanation}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                )}
            {needle !== '' && entries.length > 0 && shown.length === 0 && <p class="muted small metadata-note">No field, value or reading contains “{filter.trim()}”.</p>}
            {note && <p class="muted small metadata-note">{note}</p>}
            {readings.error && <p class="muted small metadata-note">The values could not be put in words: {readings.error.message}</p>}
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
    // Asked for alongside the item; either may fail without taking the page down.
    const readings = useResource(() => (numericId === null ? Promise.resolve(null) : api.readings(numericId)), [numericId]);
    const times = useResource(() => (numericId === null ? Promise.resolve(null) : api.times(numericId)), [numericId]);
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
                    <Metadata item={item} readings={readings} />
                </div>
                <div class="detail-side">
                    <EditForm item={item} onSaved={reload} />
                    <Location item={item} />
                    <Times times={times} />
                    <Facts item={item} />
                </div>
            </div>
        </section>
    );
}
