// Dated items in order: a chart of how many fall in each month (or year, for
// long spans) above a chronological strip grouped by day.
import { useMemo, useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, MediaBadge, ShowMore, Thumb } from '../components.jsx';
import { formatCount, formatDuration, parseMetadataDate, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';

function sortDate(entry) {
    return entry.original_date || entry.creation_date || entry.modify_date || '';
}

function whichDate(entry) {
    if (entry.original_date) return 'captured';
    if (entry.creation_date) return 'created';
    return 'modified';
}

const DAY = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric', month: 'long', year: 'numeric' });
const MONTH = new Intl.DateTimeFormat('en-GB', { month: 'short', year: 'numeric' });

function buckets(dated) {
    if (dated.length === 0) return { unit: 'month', list: [] };
    const first = dated[0].date;
    const last = dated[dated.length - 1].date;
    const months = (last.getFullYear() - first.getFullYear()) * 12 + last.getMonth() - first.getMonth() + 1;
    const byYear = months > 48;
    const keyOf = (date) => (byYear ? `${date.getFullYear()}` : `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`);
    const counts = new Map();
    for (const entry of dated) counts.set(keyOf(entry.date), (counts.get(keyOf(entry.date)) || 0) + 1);
    const list = [];
    if (byYear) {
        for (let year = first.getFullYear(); year <= last.getFullYear(); year++) list.push({ key: `${year}`, label: `${year}`, count: counts.get(`${year}`) || 0 });
    } else {
        const cursor = new Date(first.getFullYear(), first.getMonth(), 1);
        while (cursor <= last) {
            const key = keyOf(cursor);
            list.push({ key, label: MONTH.format(cursor), count: counts.get(key) || 0 });
            cursor.setMonth(cursor.getMonth() + 1);
        }
    }
    return { unit: byYear ? 'year' : 'month', list };
}

function Chart({ data, onPick, picked }) {
    if (data.list.length === 0) return null;
    const largest = Math.max(...data.list.map((bucket) => bucket.count), 1);
    const labelEvery = Math.ceil(data.list.length / 12);
    return (
        <div class="card">
            <h2>Items per {data.unit} <span class="muted small">click a bar to show only that {data.unit}</span></h2>
            <div class="histogram" role="list">
                {data.list.map((bucket, index) => (
                    <button key={bucket.key} type="button" role="listitem" title={`${bucket.label}: ${plural(bucket.count, 'item', 'items')}`}
                        class={`histogram-bar ${picked === bucket.key ? 'picked' : ''}`} onClick={() => onPick(picked === bucket.key ? null : bucket.key)}
                        disabled={bucket.count === 0}>
                        <span class="histogram-fill" style={{ height: `${bucket.count === 0 ? 0 : Math.max(4, (100 * bucket.count) / largest)}%` }}>
                            {bucket.count > 0 && data.list.length <= 40 && <span class="histogram-count">{formatCount(bucket.count)}</span>}
                        </span>
                        <span class="histogram-label">{index % labelEvery === 0 ? bucket.label : ''}</span>
                    </button>
                ))}
            </div>
        </div>
    );
}

function Entry({ entry }) {
    return (
        <li class="timeline-entry">
            <a href={`#/evidence/${entry.id}`} class="timeline-link">
                <Thumb id={entry.id} mediaType={entry.media_type} size="small" />
                <span class="timeline-text">
                    <span class="strong wrap">{entry.file_name}</span>
                    <span class="muted small">
                        {sortDate(entry)} ({whichDate(entry)})
                        {(entry.camera_make || entry.camera_model) && ` · ${[entry.camera_make, entry.camera_model].filter(Boolean).join(' ')}`}
                        {entry.duration > 0 && ` · ${formatDuration(entry.duration)}`}
                    </span>
                </span>
                <span class="row-flags">
                    <MediaBadge type={entry.media_type} />
                    {entry.has_gps ? <Badge kind="ok">GPS</Badge> : null}
                    {entry.stripping_detected ? <Badge kind="warn">Stripped</Badge> : null}
                </span>
            </a>
        </li>
    );
}

export function TimelineView() {
    const { data, error, loading, reload } = useResource(() => api.timeline(), []);
    const [picked, setPicked] = useState(null);

    const { dated, undated } = useMemo(() => {
        const withDates = [];
        const without = [];
        for (const entry of data || []) {
            const date = parseMetadataDate(sortDate(entry));
            if (date) withDates.push({ entry, date });
            else without.push(entry);
        }
        withDates.sort((a, b) => a.date - b.date);
        return { dated: withDates, undated: without };
    }, [data]);
    const chart = useMemo(() => buckets(dated), [dated]);
    const visible = useMemo(() => {
        if (!picked) return dated;
        return dated.filter(({ date }) => (chart.unit === 'year'
            ? `${date.getFullYear()}` === picked
            : `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}` === picked));
    }, [dated, picked, chart]);
    const [shown, more] = useWindow(300, `${picked}|${dated.length}`);

    const groups = [];
    for (const { entry, date } of visible.slice(0, shown)) {
        const label = DAY.format(date);
        if (groups.length === 0 || groups[groups.length - 1].label !== label) groups.push({ label, entries: [] });
        groups[groups.length - 1].entries.push(entry);
    }

    return (
        <section class="view">
            <div class="view-head">
                <h1>Timeline</h1>
                <div class="actions">
                    {data && <span class="muted">{plural(data.length, 'dated item', 'dated items')}</span>}
                    {picked && <button class="btn small" onClick={() => setPicked(null)}>Show all dates</button>}
                </div>
            </div>
            <ErrorBox error={error} onRetry={reload} />
            {loading && !data && <Loading />}
            {data && data.length === 0 && <Empty>No item carries a capture, creation or modification date yet.</Empty>}
            <Chart data={chart} onPick={setPicked} picked={picked} />
            {groups.length > 0 && (
                <div class="timeline">
                    {groups.map((group) => (
                        <div class="timeline-day" key={group.label}>
                            <h3>{group.label} <span class="muted small">{formatCount(group.entries.length)}</span></h3>
                            <ul>{group.entries.map((entry) => <Entry key={entry.id} entry={entry} />)}</ul>
                        </div>
                    ))}
                </div>
            )}
            <ShowMore shown={Math.min(shown, visible.length)} total={visible.length} onMore={more} noun="dated items" />
            {undated.length > 0 && !picked && (
                <div class="card">
                    <h2>Dates in an unrecognised form <span class="muted small">{formatCount(undated.length)}</span></h2>
                    <ul class="timeline-plain">{undated.map((entry) => <Entry key={entry.id} entry={entry} />)}</ul>
                </div>
            )}
        </section>
    );
}
