// The evidence list: filters, search and paging, all kept in the address so a
// filtered list can be bookmarked or returned to with the back button.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, MediaBadge, Pager, Thumb } from '../components.jsx';
import { formatDuration, formatSize, formatTimestamp, splitTags } from '../format.js';
import { useDebounced, useResource } from '../hooks.js';
import { navigate } from '../router.js';
import { suspectName, useSuspects } from '../store.js';

const PAGE_SIZES = [25, 50, 100, 200];

function readFilters(params) {
    const page = Math.max(1, parseInt(params.get('page') || '1', 10) || 1);
    const perPage = PAGE_SIZES.includes(Number(params.get('per_page'))) ? Number(params.get('per_page')) : 50;
    return {
        page,
        per_page: perPage,
        suspect_id: /^\d+$/.test(params.get('suspect_id') || '') ? params.get('suspect_id') : '',
        media_type: params.get('media_type') || '',
        has_gps: params.get('has_gps') === '1' ? '1' : '',
        stripped: params.get('stripped') === '1' ? '1' : '',
        q: params.get('q') || '',
    };
}

export function EvidenceListView({ params }) {
    const filters = readFilters(params);
    const suspects = useSuspects();
    const [search, setSearch] = useState(filters.q);
    const settledSearch = useDebounced(search, 300);
    const [selected, setSelected] = useState([]);

    const change = (changes, options) => navigate('/evidence', { ...filters, page: 1, ...changes }, options);

    useEffect(() => {
        if (settledSearch !== filters.q) change({ q: settledSearch }, { replace: true });
    }, [settledSearch]);
    useEffect(() => { if (document.activeElement?.name !== 'q') setSearch(filters.q); }, [filters.q]);

    const key = JSON.stringify(filters);
    const { data, error, loading, reload } = useResource(() => api.evidenceList(filters), [key], { keep: true });
    const items = data?.items || [];
    const filtered = filters.suspect_id || filters.media_type || filters.has_gps || filters.stripped || filters.q;

    const toggle = (id) => setSelected((current) => (current.includes(id)
        ? current.filter((other) => other !== id)
        : [...current.slice(-1), id]));

    return (
        <section class="view">
            <div class="view-head">
                <h1>Evidence</h1>
                <div class="actions">
                    {selected.length === 2 && (
                        <a class="btn" href={`#/compare?a=${selected[0]}&b=${selected[1]}`}>Compare #{selected[0]} with #{selected[1]}</a>
                    )}
                    {selected.length === 1 && <span class="muted small">Tick one more item to compare</span>}
                    <a class="btn primary" href="#/upload">Upload</a>
                </div>
            </div>
            <form class="filters" onSubmit={(event) => { event.preventDefault(); change({ q: search }); }}>
                <input type="search" name="q" placeholder="Search file names, tags and notes" value={search}
                    onInput={(event) => setSearch(event.currentTarget.value)} aria-label="Search" />
                <select name="suspect_id" value={filters.suspect_id} onChange={(event) => change({ suspect_id: event.currentTarget.value })} aria-label="Suspect">
                    <option value="">All suspects</option>
                    {suspects.map((suspect) => <option key={suspect.id} value={String(suspect.id)}>{suspect.name || `Suspect #${suspect.id}`}</option>)}
                </select>
                <select name="media_type" value={filters.media_type} onChange={(event) => change({ media_type: event.currentTarget.value })} aria-label="Media type">
                    <option value="">All media</option>
                    <option value="image">Images</option>
                    <option value="video">Videos</option>
                    <option value="other">Other files</option>
                </select>
                <label class="check"><input type="checkbox" name="has_gps" checked={filters.has_gps === '1'} onChange={(event) => change({ has_gps: event.currentTarget.checked ? '1' : '' })} /> With GPS</label>
                <label class="check"><input type="checkbox" name="stripped" checked={filters.stripped === '1'} onChange={(event) => change({ stripped: event.currentTarget.checked ? '1' : '' })} /> Stripped</label>
                {filtered && <button type="button" class="btn small" onClick={() => { setSearch(''); navigate('/evidence', { per_page: filters.per_page }); }}>Clear filters</button>}
                <select name="per_page" value={String(filters.per_page)} onChange={(event) => change({ per_page: event.currentTarget.value })} aria-label="Items per page" class="per-page">
                    {PAGE_SIZES.map((size) => <option key={size} value={String(size)}>{size} per page</option>)}
                </select>
            </form>
            <ErrorBox error={error} onRetry={reload} />
            {loading && !data && <Loading />}
            {data && (
                <>
                    <Pager page={filters.page} perPage={filters.per_page} total={data.total} onPage={(page) => navigate('/evidence', { ...filters, page })} />
                    {items.length === 0
                        ? <Empty>{filtered ? 'No evidence matches these filters.' : <>No evidence yet. <a href="#/upload">Upload files</a> to start the case.</>}</Empty>
                        : (
                            <table class={`table evidence-table ${loading ? 'stale' : ''}`}>
                                <thead>
                                    <tr>
                                        <th class="narrow"><span class="sr-only">Select</span></th>
                                        <th class="narrow" />
                                        <th>File</th>
                                        <th>Size</th>
                                        <th>Format</th>
                                        <th>Camera</th>
                                        <th>Captured</th>
                                        <th>Suspect</th>
                                        <th>Added</th>
                                    </tr>
                                </thead>
                                <tbody>
                                    {items.map((item) => (
                                        <tr key={item.id} class="clickable" data-id={item.id} onClick={(event) => {
                                            if (event.target.closest('a,input,label')) return;
                                            navigate(`/evidence/${item.id}`);
                                        }}>
                                            <td class="narrow"><input type="checkbox" aria-label={`Select #${item.id}`} checked={selected.includes(item.id)} onChange={() => toggle(item.id)} /></td>
                                            <td class="narrow"><Thumb id={item.id} mediaType={item.media_type} size="small" /></td>
                                            <td class="file-cell">
                                                <a href={`#/evidence/${item.id}`} class="file-name">{item.file_name}</a>
                                                <div class="row-flags">
                                                    <span class="muted small">#{item.id}</span>
                                                    <MediaBadge type={item.media_type} />
                                                    {item.has_gps ? <Badge kind="ok" title="Has a GPS position">GPS</Badge> : null}
                                                    {item.stripping_detected ? <Badge kind="warn" title="Signs that metadata was removed or edited">Stripped</Badge> : null}
                                                    {splitTags(item.tags).map((tag, index) => <span key={index} class="tag">{tag}</span>)}
                                                </div>
                                            </td>
                                            <td class="nowrap">{formatSize(item.file_size)}</td>
                                            <td class="nowrap muted">
                                                {item.width > 0 ? `${item.width}×${item.height}` : ''}
                                                {item.duration > 0 ? ` · ${formatDuration(item.duration)}` : ''}
                                                {item.codec ? ` · ${item.codec}` : ''}
                                            </td>
                                            <td class="muted">{[item.camera_make, item.camera_model].filter(Boolean).join(' ')}</td>
                                            <td class="muted nowrap">{item.original_date || item.creation_date || ''}</td>
                                            <td>{item.suspect_id !== null && item.suspect_id !== undefined
                                                ? <a href={`#/suspects/${item.suspect_id}`}>{suspectName(suspects, item.suspect_id)}</a> : ''}</td>
                                            <td class="muted nowrap">{formatTimestamp(item.added_at)}</td>
                                        </tr>
                                    ))}
                                </tbody>
                            </table>
                        )}
                    {data.total > filters.per_page && (
                        <Pager page={filters.page} perPage={filters.per_page} total={data.total} onPage={(page) => navigate('/evidence', { ...filters, page })} />
                    )}
                </>
            )}
        </section>
    );
}
