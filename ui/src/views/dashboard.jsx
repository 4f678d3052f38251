// The case at a glance: counts and sums, the latest items, cameras and codecs.
import { api } from '../api.js';
import { BarChart, Empty, ErrorBox, Loading, MediaBadge, Thumb } from '../components.jsx';
import { formatCount, formatDuration, formatSize, formatTimestamp, plural } from '../format.js';
import { useResource } from '../hooks.js';
import { suspectName, useSuspects } from '../store.js';

function Stat({ label, value, detail, href, kind }) {
    const body = (
        <>
            <span class="stat-value">{value}</span>
            <span class="stat-label">{label}</span>
            {detail && <span class="stat-detail">{detail}</span>}
        </>
    );
    return href
        ? <a class={`stat ${kind || ''}`} href={href}>{body}</a>
        : <div class={`stat ${kind || ''}`}>{body}</div>;
}

function Capabilities() {
    const { data } = useResource(() => api.info(), []);
    if (!data) return null;
    const missing = [
        ['imaging', 'picture decoding (thumbnails, EXIF)'],
        ['perceptual_hash', 'perceptual hashes'],
        ['opencv', 'video frames and stream properties'],
        ['container_metadata', 'video container metadata'],
        ['ffmpeg', 'browser previews of videos'],
    ].filter(([key]) => data[key] === false);
    if (missing.length === 0) return null;
    return (
        <div class="warn-banner">
            <strong>Some components are missing on this computer.</strong>{' '}
            Without them Quillhaven cannot make: {missing.map(([, what]) => what).join(', ')}.
        </div>
    );
}

export function DashboardView() {
    const { data, error, loading, reload } = useResource(() => api.dashboard(), []);
    const suspects = useSuspects();
    return (
        <section class="view">
            <div class="view-head">
                <h1>Dashboard</h1>
                <div class="actions">
                    <a class="btn primary" href="#/upload">Upload evidence</a>
                    <button class="btn" onClick={reload}>Refresh</button>
                </div>
            </div>
            <Capabilities />
            <ErrorBox error={error} onRetry={reload} />
            {loading && !data && <Loading />}
            {data && (
                <>
                    <div class="stats">
                        <Stat label="Evidence items" value={formatCount(data.evidence_count)}
                            detail={`${plural(data.image_count, 'image', 'images')} · ${plural(data.video_count, 'video', 'videos')}`} href="#/evidence" />
                        <Stat label="Suspects" value={formatCount(data.suspect_count)} href="#/suspects" />
                        <Stat label="With GPS position" value={formatCount(data.gps_count)} href="#/map" />
                        <Stat label="Metadata stripped" value={formatCount(data.stripped_count)} href="#/evidence?stripped=1"
                            kind={data.stripped_count > 0 ? 'stat-warn' : ''} />
                        <Stat label="Total size" value={formatSize(data.total_size)} />
                        <Stat label="Total video length" value={formatDuration(data.total_duration) || '0 s'} />
                    </div>
                    <div class="dash-grid">
                        <div class="card">
                            <h2>Recently added</h2>
                            {(data.recent || []).length === 0
                                ? <Empty>No evidence yet. <a href="#/upload">Upload the first files</a>.</Empty>
                                : (
                                    <ul class="recent">
                                        {data.recent.map((item) => (
                                            <li key={item.id}>
                                                <a class="recent-row" href={`#/evidence/${item.id}`}>
                                                    <Thumb id={item.id} mediaType={item.media_type} size="small" />
                                                    <span class="recent-text">
                                                        <span class="recent-name">{item.file_name}</span>
                                                        <span class="muted small">
                                                            #{item.id} · {formatTimestamp(item.added_at)}
                                                            {item.duration > 0 && ` · ${formatDuration(item.duration)}`}
                                                            {item.suspect_id !== null && item.suspect_id !== undefined && ` · ${suspectName(suspects, item.suspect_id)}`}
                                                        </span>
                                                    </span>
                                                    <MediaBadge type={item.media_type} />
                                                </a>
                                            </li>
                                        ))}
                                    </ul>
                                )}
                        </div>
                        <div>
                        <div class="card">
                            <h2>Cameras</h2>
                            <BarChart rows={(data.cameras || []).map((row) => ({ label: String(row.camera ?? '').trim() || '(unnamed)', count: row.count }))}
                                emptyText="No camera makers recorded yet." />
                        </div>
                        <div class="card">
                            <h2>Video codecs</h2>
                            <BarChart rows={(data.codecs || []).map((row) => ({ label: String(row.codec ?? ''), count: row.count }))}
                                emptyText="No video codecs recorded yet." />
                        </div>
                        </div>
                    </div>
                </>
            )}
        </section>
    );
}
