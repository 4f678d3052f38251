// Small building blocks shared by the views. Every value from the service is
// passed to Preact as text or as an attribute, never as markup.
import { useEffect, useState } from 'preact/hooks';
import { files } from './api.js';
import { formatCount } from './format.js';

export function Loading({ label = 'Loading…' }) {
    return <div class="loading" role="status"><span class="spinner" aria-hidden="true" />{label}</div>;
}

export function ErrorBox({ error, onRetry }) {
    if (!error) return null;
    return (
        <div class="error-box" role="alert">
            <span>{error.message || String(error)}</span>
            {onRetry && <button class="btn small" onClick={onRetry}>Try again</button>}
        </div>
    );
}

export function Empty({ children }) {
    return <div class="empty">{children}</div>;
}

const MEDIA_GLYPH = { image: '▣', video: '▶', other: '◇' };

// A thumbnail, or a placeholder naming the media type when there is none.
export function Thumb({ id, mediaType, size = 'normal', title }) {
    const [failed, setFailed] = useState(mediaType === 'other');
    useEffect(() => setFailed(mediaType === 'other'), [id, mediaType]);
    const className = `thumb thumb-${size}`;
    if (failed) {
        return (
            <span class={`${className} thumb-none`} title={title} data-placeholder="1">
                <span class="glyph" aria-hidden="true">{MEDIA_GLYPH[mediaType] || MEDIA_GLYPH.other}</span>
                <span class="thumb-label">{mediaType || 'file'}</span>
            </span>
        );
    }
    return (
        <span class={className} title={title}>
            <img src={files.thumbnail(id)} alt="" loading="lazy" decoding="async" onError={() => setFailed(true)} />
            {mediaType === 'video' && <span class="thumb-play" aria-hidden="true">▶</span>}
        </span>
    );
}

async function copyText(text) {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        const area = document.createElement('textarea');
        area.value = text;
        area.setAttribute('readonly', '');
        area.style.position = 'fixed';
        area.style.opacity = '0';
        document.body.appendChild(area);
        area.select();
        const done = document.execCommand('copy');
        area.remove();
        return done;
    }
}

export function CopyButton({ text, label = 'Copy' }) {
    const [state, setState] = useState('');
    useEffect(() => {
        if (!state) return undefined;
        const timer = setTimeout(() => setState(''), 1500);
        return () => clearTimeout(timer);
    }, [state]);
    return (
        <button
            class="btn tiny"
            type="button"
            disabled={!text}
            onClick={async () => setState((await copyText(text)) ? 'Copied' : 'Press Ctrl+C')}
        >
            {state || label}
        </button>
    );
}

export function Badge({ kind = 'neutral', children, title }) {
    return <span class={`badge badge-${kind}`} title={title}>{children}</span>;
}

export function MediaBadge({ type }) {
    return <Badge kind={type === 'video' ? 'video' : type === 'image' ? 'image' : 'neutral'}>{type || 'other'}</Badge>;
}

export function Pager({ page, perPage, total, onPage }) {
    const pages = perPage > 0 ? Math.max(1, Math.ceil(total / perPage)) : 1;
    const first = total === 0 ? 0 : (page - 1) * perPage + 1;
    const last = Math.min(total, page * perPage);
    return (
        <div class="pager">
            <span class="muted">{total === 0 ? 'No items' : `${formatCount(first)}–${formatCount(last)} of ${formatCount(total)}`}</span>
            <button class="btn small" disabled={page <= 1} onClick={() => onPage(1)} title="First page">«</button>
            <button class="btn small" disabled={page <= 1} onClick={() => onPage(page - 1)}>Previous</button>
            <span class="muted">Page {formatCount(page)} of {formatCount(pages)}</span>
            <button class="btn small" disabled={page >= pages} onClick={() => onPage(page + 1)}>Next</button>
            <button class="btn small" disabled={page >= pages} onClick={() => onPage(pages)} title="Last page">»</button>
        </div>
    );
}

// Horizontal bars for small top lists such as cameras and codecs.
export function BarChart({ rows, emptyText }) {
    if (!rows || rows.length === 0) return <Empty>{emptyText}</Empty>;
    const largest = Math.max(...rows.map((row) => Number(row.count) || 0), 1);
    return (
        <ul class="bars">
            {rows.map((row, index) => (
                <li key={index} class="bar-row" title={`${row.label}: ${row.count}`}>
                    <span class="bar-label">{row.label}</span>
                    <span class="bar-track"><span class="bar-fill" style={{ width: `${(100 * (Number(row.count) || 0)) / largest}%` }} /></span>
                    <span class="bar-count">{formatCount(row.count)}</span>
                </li>
            ))}
        </ul>
    );
}

export function ShowMore({ shown, total, onMore, noun = 'entries' }) {
    if (shown >= total) return null;
    return (
        <div class="show-more">
            <span class="muted">Showing {formatCount(shown)} of {formatCount(total)} {noun}</span>
            <button class="btn small" onClick={onMore}>Show more</button>
        </div>
    );
}

export function Field({ label, children, hint }) {
    return (
        <label class="field">
            <span class="field-label">{label}</span>
            {children}
            {hint && <span class="field-hint">{hint}</span>}
        </label>
    );
}
