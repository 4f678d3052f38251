// Exact copies (same SHA-256) and near duplicates (pHashes a few bits apart),
// each list read a page at a time.
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, ShowMore, Thumb } from '../components.jsx';
import { formatCount, plural } from '../format.js';
import { usePaged } from '../hooks.js';

const PAGE = 100;

// Group ids come as one comma-joined text, names joined by " | "; a name may
// itself hold " | ", so names are paired with ids only when the counts agree.
function members(group) {
    const ids = String(group.ids ?? '').split(',').map((id) => id.trim()).filter((id) => /^\d+$/.test(id)).map(Number);
    const names = String(group.names ?? '').split(' | ');
    return ids.map((id, index) => ({ id, name: names.length === ids.length ? names[index] : '' }));
}

export function DuplicatesView() {
    const exactPages = usePaged((offset) => api.duplicatePage('exact', offset, PAGE), []);
    // The near pairs are asked for once the exact groups have answered: their
    // search keeps every core busy, and the exact groups should not wait
    // behind it. Searching again asks for the exact groups, and so again for
    // the near pairs once those have answered.
    const exactAnswered = exactPages.loaded || Boolean(exactPages.error);
    const nearPages = usePaged(
        (offset) => (exactAnswered ? api.duplicatePage('near', offset, PAGE) : new Promise(() => {})),
        [exactAnswered],
    );
    const exact = exactPages.items;
    const near = nearPages.items;
    const reload = () => { exactPages.reload(); };
    const error = exactPages.error || nearPages.error;
    const loading = exactPages.loading || nearPages.loading;
    const data = exactPages.total + nearPages.total > 0 || exactPages.loaded || nearPages.loaded ? true : undefined;
    return (
        <section class="view">
            <div class="view-head">
                <h1>Duplicates</h1>
                <div class="actions"><button class="btn" onClick={reload}>Search again</button></div>
            </div>
            <ErrorBox error={error} onRetry={reload} />
            {loading && <Loading label="Comparing every item with every other…" />}
            {data && (
                <>
                    <div class="card">
                        <h2>Exact copies <span class="muted small">{plural(exactPages.total, 'group', 'groups')} with identical bytes</span></h2>
                        {exact.length === 0 && exactPages.loaded
                            ? <Empty>No two items have the same SHA-256 digest.</Empty>
                            : (
                                <ul class="dup-groups">
                                    {exact.map((group) => {
                                        const list = members(group);
                                        return (
                                            <li key={group.sha256} class="dup-group">
                                                <div class="dup-head">
                                                    <Badge kind="warn">{formatCount(group.count)} copies</Badge>
                                                    <span class="mono small muted wrap">SHA-256 {group.sha256}</span>
                                                </div>
                                                <div class="tiles">
                                                    {list.map((member) => (
                                                        <a key={member.id} class="tile" href={`#/evidence/${member.id}`}>
                                                            <Thumb id={member.id} />
                                                            <span class="tile-name">#{member.id} {member.name}</span>
                                                        </a>
                                                    ))}
                                                </div>
                                                {list.length > 0 && list.some((member) => member.name === '') && <div class="small muted wrap">{group.names}</div>}
                                            </li>
                                        );
                                    })}
                                </ul>
                            )}
                        {!exactPages.loading && <ShowMore shown={exact.length} total={exactPages.total} onMore={exactPages.more} noun="groups" />}
                    </div>
                    <div class="card">
                        <h2>Near duplicates <span class="muted small">{plural(nearPages.total, 'pair', 'pairs')} whose pictures look alike</span></h2>
                        {near.length === 0 && nearPages.loaded
                            ? <Empty>No two items look nearly the same.</Empty>
                            : (
                                <table class="table near-table">
                                    <thead><tr><th>First</th><th>Second</th><th class="num">Similarity</th><th class="num">Bits apart</th><th /></tr></thead>
                                    <tbody>
                                        {near.map((pair) => (
                                            <tr key={`${pair.id_a}-${pair.id_b}`}>
                                                <td><a class="pair-item" href={`#/evidence/${pair.id_a}`}><Thumb id={pair.id_a} size="small" /><span class="wrap">#{pair.id_a} {pair.name_a}</span></a></td>
                                                <td><a class="pair-item" href={`#/evidence/${pair.id_b}`}><Thumb id={pair.id_b} size="small" /><span class="wrap">#{pair.id_b} {pair.name_b}</span></a></td>
                                                <td class="num strong">{Number(pair.similarity).toFixed(1)}%</td>
                                                <td class="num">{pair.distance}</td>
                                                <td><a class="btn tiny" href={`#/compare?a=${pair.id_a}&b=${pair.id_b}`}>Compare</a></td>
                                            </tr>
                                        ))}
                                    </tbody>
                                </table>
                            )}
                        {!nearPages.loading && <ShowMore shown={near.length} total={nearPages.total} onMore={nearPages.more} noun="pairs" />}
                    </div>
                </>
            )}
        </section>
    );
}
