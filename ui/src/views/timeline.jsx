// Dated items in order: a chart of how many fall in each year, month or day,
// read as counts from the service and zoomed into by clicking a bar, above a
// chronological strip of the chosen span grouped by day, read a page at a time.
import { useMemo, useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, MediaBadge, ShowMore, Thumb } from '../components.jsx';
import { formatCount, formatDuration, parseMetadataDate, plural } from '../format.js';
import { usePaged, useResource } from '../hooks.js';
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
const DAY_SHORT = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' });
const PAGE = 300;

// Period keys are YYYY, YYYY-MM or YYYY-MM-DD; a label reads them in words.
function dateOf(key) {
    const [year, month = '01', day = '01'] = key.split('-');
    return new Date(Number(year), Number(month) - 1, Number(day));
}

function labelOf(key) {
    if (key.length === 4) return key;
    if (key.length === 7) return MONTH.format(dateOf(key));
    return DAY_SHORT.format(dateOf(key));
}

const UNIT_OF = { 4: 'year', 7: 'month', 10: 'day' };

// The bars of one level: every period from the first to the last of `counts`
// (a map of key to count), the empty ones too. Keys of years from 1900 on.
function barsBetween(counts, length) {
    const keys = [...counts.keys()].filter((key) => Number(key.slice(0, 4)) >= 1900).sort();
    if (keys.length === 0) return [];
    const list = [];
    const cursor = dateOf(keys[0]);
    const last = dateOf(keys[keys.length - 1]);
    const keyOf = (date) => {
        const parts = [String(date.getFullYear()).padStart(4, '0'), String(date.getMonth() + 1).padStart(2, '0'), String(date.getDate()).padStart(2, '0')];
        return parts.join('-').slice(0, length);
    };
    // A span of garbage dates could ask for many thousands of empty bars.
    for (let step = 0; cursor <= last && step < 5000; step++) {
        const key = keyOf(cursor);
        list.push({ key, label: labelOf(key), count: counts.get(key) || 0 });
        if (length === 4) cursor.setFullYear(cursor.getFullYear() + 1);
        else if (length === 7) cursor.setMonth(cursor.getMonth() + 1);
        else cursor.setDate(cursor.getDate() + 1);
    }
    return list;
}

// What the chart shows: inside a zoomed period its months or days, else every
// month (or every year, for spans over four years).
function levelOf(months, days, zoom) {
    if (!months) return { unit: 'month', list: [] };
    if (zoom && zoom.length === 4) {
        const inside = new Map([...months].filter(([key]) => key.startsWith(zoom)));
        return { unit: 'month', list: barsBetween(inside, 7) };
    }
    if (zoom && zoom.length === 7) {
        const inside = new Map([...(days || new Map())].filter(([key]) => key.startsWith(zoom)));
        return { unit: 'day', list: barsBetween(inside, 10) };
    }
    const all = barsBetween(months, 7);
    if (all.length <= 48) return { unit: 'month', list: all };
    const years = new Map();
    for (const [key, count] of months) years.set(key.slice(0, 4), (years.get(key.slice(0, 4)) || 0) + count);
    return { unit: 'year', list: barsBetween(years, 4) };
}

function Chart({ data, onPick, picked, zoom, onZoom }) {
    if (data.list.length === 0) return null;
    const largest = Math.max(...data.list.map((bucket) => bucket.count), 1);
    const labelEvery = Math.ceil(data.list.length / 12);
    const trail = zoom ? (zoom.length === 7 ? [zoom.slice(0, 4), zoom] : [zoom]) : [];
    return (
        <div class="card">
            <h2>Items per {data.unit} <span class="muted small">click a bar to show only that {data.unit}{data.unit !== 'day' ? ' and zoom into it' : ''}</span></h2>
            {zoom && (
                <div class="actions timeline-trail">
                    <button class="btn tiny" onClick={() => onZoom(null)}>All dates</button>
                    {trail.map((key) => <button key={key} class="btn tiny" onClick={() => onZoom(key)}>{labelOf(key)}</button>)}
                </div>
            )}
            <div class="histogram" role="list" data-unit={data.unit}>
                {data.list.map((bucket, index) => (
                    <button key={bucket.key} type="button" role="listitem" title={`${bucket.label}: ${plural(bucket.count, 'item', 'items')}`}
                        data-period={bucket.key}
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

function toMap(reply) {
    return reply ? new Map((reply.periods || []).map((period) => [String(period.period), Number(period.count) || 0])) : null;
}

export function TimelineView() {
    const monthly = useResource(() => api.timelineCounts('month'), []);
    const [picked, setPicked] = useState(null);
    const [zoom, setZoom] = useState(null);
    // Days are read only once a month is opened.
    const daily = useResource(() => (zoom && zoom.length === 7 ? api.timelineCounts('day') : Promise.resolve(null)), [zoom && zoom.length === 7]);
    const months = useMemo(() => toMap(monthly.data), [monthly.data]);
    const days = useMemo(() => toMap(daily.data), [daily.data]);
    const chart = useMemo(() => levelOf(months, days, zoom), [months, days, zoom]);

    const entries = usePaged((offset) => api.timelineItems({ from: picked, to: picked, limit: PAGE, offset }), [picked]);
    const unrecognisedCount = monthly.data?.unrecognised || 0;
    const undated = usePaged((offset) => (unrecognisedCount > 0
        ? api.timelineItems({ form: 'unrecognised', limit: PAGE, offset })
        : Promise.resolve({ total: 0, items: [] })), [unrecognisedCount]);

    const pick = (key) => {
        setPicked(key);
        if (key && key.length < 10) setZoom(key);
    };
    const zoomTo = (key) => {
        setZoom(key);
        setPicked(key);
    };

    const groups = [];
    for (const entry of entries.items) {
        const date = parseMetadataDate(sortDate(entry));
        const label = date ? DAY.format(date) : sortDate(entry).slice(0, 10);
        if (groups.length === 0 || groups[groups.length - 1].label !== label) groups.push({ label, entries: [] });
        groups[groups.length - 1].entries.push(entry);
    }
    const dated = monthly.data?.dated;
    const error = monthly.error || entries.error || daily.error;

    return (
        <section class="view">
            <div class="view-head">
                <h1>Timeline</h1>
                <div class="actions">
                    {dated !== undefined && <span class="muted">{plural(dated, 'dated item', 'dated items')}</span>}
                    {picked && <button class="btn small" onClick={() => zoomTo(null)}>Show all dates</button>}
                </div>
            </div>
            <ErrorBox error={error} onRetry={() => { monthly.reload(); entries.reload(); }} />
            {monthly.loading && !monthly.data && <Loading />}
            {dated === 0 && <Empty>No item carries a capture, creation or modification date yet.</Empty>}
            <Chart data={chart} onPick={pick} picked={picked} zoom={zoom} onZoom={zoomTo} />
            {groups.length > 0 && (
                <div class="timeline" data-total={entries.total}>
                    {groups.map((group) => (
                        <div class="timeline-day" key={group.label}>
                            <h3>{group.label} <span class="muted small">{formatCount(group.entries.length)}</span></h3>
                            <ul>{group.entries.map((entry) => <Entry key={entry.id} entry={entry} />)}</ul>
                        </div>
                    ))}
                </div>
            )}
            {entries.loading && entries.items.length > 0 && <Loading />}
            {!entries.loading && <ShowMore shown={entries.items.length} total={entries.total} onMore={entries.more} noun="dated items" />}
            {undated.items.length > 0 && !picked && (
                <div class="card">
                    <h2>Dates in an unrecognised form <span class="muted small">{formatCount(undated.total)}</span></h2>
                    <ul class="timeline-plain">{undated.items.map((entry) => <Entry key={entry.id} entry={entry} />)}</ul>
                    {!undated.loading && <ShowMore shown={undated.items.length} total={undated.total} onMore={undated.more} noun="items" />}
                </div>
            )}
        </section>
    );
}
