// Suspects: the list with evidence counts, a form for creating and editing one
// with any number of identifiers, and a suspect's page with linked evidence.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Field, Loading, MediaBadge, ShowMore, Thumb } from '../components.jsx';
import { confirmAction, notify } from '../dialogs.jsx';
import { formatCount, formatDuration, formatTimestamp, plural } from '../format.js';
import { useResource, useWindow } from '../hooks.js';
import { navigate } from '../router.js';
import { reloadSuspects } from '../store.js';
import { ExportActions } from './reports.jsx';

const IDENTIFIER_TYPES = ['username', 'email', 'phone', 'account id', 'profile url', 'ip address', 'device id', 'other'];
const THREAT_LEVELS = ['unknown', 'low', 'medium', 'high', 'critical'];
const STATUSES = ['active', 'inactive', 'arrested', 'cleared', 'closed'];

function threatKind(level) {
    switch (String(level || '').toLowerCase()) {
    case 'high': case 'critical': return 'warn';
    case 'medium': return 'amber';
    case 'low': return 'ok';
    default: return 'neutral';
    }
}

function Identifiers({ list }) {
    if (!list || list.length === 0) return <span class="muted">none</span>;
    return (
        <span class="identifiers">
            {list.map((identifier) => (
                <span key={identifier.id} class="identifier"><span class="identifier-type">{identifier.id_type}</span>{identifier.id_value}</span>
            ))}
        </span>
    );
}

function SuspectList() {
    const { data, error, loading, reload } = useResource(() => api.suspects(), []);
    const [filter, setFilter] = useState('');
    const needle = filter.trim().toLowerCase();
    const all = data || [];
    const matching = needle === '' ? all : all.filter((suspect) => [suspect.name, suspect.aliases, suspect.platform, suspect.notes, suspect.status, suspect.threat_level,
        ...(suspect.identifiers || []).flatMap((identifier) => [identifier.id_type, identifier.id_value])]
        .some((text) => String(text ?? '').toLowerCase().includes(needle)));
    const [shown, more] = useWindow(200, needle);
    return (
        <section class="view">
            <div class="view-head">
                <h1>Suspects</h1>
                <div class="actions">
                    {all.length > 0 && <input type="search" placeholder="Filter by name, alias or identifier" value={filter} onInput={(event) => setFilter(event.currentTarget.value)} aria-label="Filter suspects" />}
                    <a class="btn primary" href="#/suspects/new">New suspect</a>
                </div>
            </div>
            <ErrorBox error={error} onRetry={reload} />
            {loading && !data && <Loading />}
            {data && (all.length === 0
                ? <Empty>No suspects yet. <a href="#/suspects/new">Create the first one</a> to link evidence to a person or account.</Empty>
                : matching.length === 0
                    ? <Empty>No suspect matches “{filter}”.</Empty>
                    : (
                        <>
                            <table class="table suspects-table">
                                <thead>
                                    <tr><th>Name</th><th>Aliases</th><th>Platform</th><th>Identifiers</th><th>Threat</th><th>Status</th><th class="num">Evidence</th><th>Updated</th></tr>
                                </thead>
                                <tbody>
                                    {matching.slice(0, shown).map((suspect) => (
                                        <tr key={suspect.id} class="clickable" data-id={suspect.id} onClick={(event) => { if (!event.target.closest('a')) navigate(`/suspects/${suspect.id}`); }}>
                                            <td><a href={`#/suspects/${suspect.id}`} class="strong">{suspect.name || <span class="muted">(no name)</span>}</a></td>
                                            <td class="muted">{suspect.aliases}</td>
                                            <td>{suspect.platform}</td>
                                            <td><Identifiers list={suspect.identifiers} /></td>
                                            <td><Badge kind={threatKind(suspect.threat_level)}>{suspect.threat_level}</Badge></td>
                                            <td>{suspect.status}</td>
                                            <td class="num">
                                                {suspect.evidence_count > 0
                                                    ? <a href={`#/evidence?suspect_id=${suspect.id}`}>{formatCount(suspect.evidence_count)}</a>
                                                    : <span class="muted">0</span>}
                                            </td>
                                            <td class="muted nowrap">{formatTimestamp(suspect.updated_at)}</td>
                                        </tr>
                                    ))}
                                </tbody>
                            </table>
                            <ShowMore shown={Math.min(shown, matching.length)} total={matching.length} onMore={more} noun="suspects" />
                        </>
                    ))}
        </section>
    );
}

const EMPTY_SUSPECT = { name: '', aliases: '', platform: '', notes: '', threat_level: 'unknown', status: 'active', identifiers: [] };

function SuspectForm({ id }) {
    const editing = id !== undefined;
    const existing = useResource(() => (editing ? api.suspect(id) : Promise.resolve(null)), [id]);
    const [form, setForm] = useState(null);
    const [state, setState] = useState({ saving: false, error: null });

    useEffect(() => {
        if (!editing) { setForm({ ...EMPTY_SUSPECT, identifiers: [{ type: '', value: '' }] }); return; }
        const suspect = existing.data;
        if (!suspect) return;
        setForm({
            name: suspect.name ?? '',
            aliases: suspect.aliases ?? '',
            platform: suspect.platform ?? '',
            notes: suspect.notes ?? '',
            threat_level: suspect.threat_level ?? 'unknown',
            status: suspect.status ?? 'active',
            identifiers: (suspect.identifiers || []).map((identifier) => ({ type: identifier.id_type ?? '', value: identifier.id_value ?? '' })),
        });
    }, [existing.data, editing]);

    if (editing && existing.error) return <section class="view"><ErrorBox error={existing.error} /><a href="#/suspects">Back to suspects</a></section>;
    if (!form) return <section class="view"><Loading /></section>;

    const set = (key) => (event) => setForm({ ...form, [key]: event.currentTarget.value });
    const setIdentifier = (index, key, value) => setForm({
        ...form, identifiers: form.identifiers.map((identifier, other) => (other === index ? { ...identifier, [key]: value } : identifier)),
    });
    const submit = async (event) => {
        event.preventDefault();
        if (form.name.trim() === '') { setState({ saving: false, error: new Error('Give the suspect a name, even a provisional one.') }); return; }
        const body = {
            ...form,
            identifiers: form.identifiers.filter((identifier) => identifier.value.trim() !== '')
                .map((identifier) => ({ type: identifier.type.trim() || 'other', value: identifier.value.trim() })),
        };
        setState({ saving: true, error: null });
        try {
            let target = id;
            if (editing) await api.replaceSuspect(id, body);
            else target = (await api.createSuspect(body)).id;
            reloadSuspects();
            notify(editing ? 'Suspect saved' : 'Suspect created');
            navigate(`/suspects/${target}`);
        } catch (error) {
            setState({ saving: false, error });
        }
    };

    return (
        <section class="view">
            <div class="view-head">
                <div class="title-block">
                    <a class="muted small" href={editing ? `#/suspects/${id}` : '#/suspects'}>← {editing ? 'Suspect' : 'Suspects'}</a>
                    <h1>{editing ? `Edit ${form.name || 'suspect'}` : 'New suspect'}</h1>
                </div>
            </div>
            <form class="card suspect-form" onSubmit={submit}>
                <div class="form-grid">
                    <Field label="Name"><input type="text" name="name" value={form.name} onInput={set('name')} required /></Field>
                    <Field label="Aliases" hint="Other names, nicknames"><input type="text" name="aliases" value={form.aliases} onInput={set('aliases')} /></Field>
                    <Field label="Platform" hint="Where the suspect is active"><input type="text" name="platform" value={form.platform} onInput={set('platform')} /></Field>
                    <Field label="Threat level">
                        <input type="text" name="threat_level" list="threat-levels" value={form.threat_level} onInput={set('threat_level')} />
                        <datalist id="threat-levels">{THREAT_LEVELS.map((level) => <option key={level} value={level} />)}</datalist>
                    </Field>
                    <Field label="Status">
                        <input type="text" name="status" list="statuses" value={form.status} onInput={set('status')} />
                        <datalist id="statuses">{STATUSES.map((status) => <option key={status} value={status} />)}</datalist>
                    </Field>
                </div>
                <Field label="Notes"><textarea name="notes" rows={3} value={form.notes} onInput={set('notes')} /></Field>
                <fieldset class="identifier-editor">
                    <legend>Identifiers <span class="muted small">accounts, numbers, addresses that point to this suspect</span></legend>
                    <datalist id="identifier-types">{IDENTIFIER_TYPES.map((type) => <option key={type} value={type} />)}</datalist>
                    {form.identifiers.length === 0 && <p class="muted small">No identifiers yet.</p>}
                    {form.identifiers.map((identifier, index) => (
                        <div class="identifier-row" key={index}>
                            <input type="text" list="identifier-types" placeholder="Type, e.g. email" aria-label={`Identifier ${index + 1} type`} name="identifier_type"
                                value={identifier.type} onInput={(event) => setIdentifier(index, 'type', event.currentTarget.value)} />
                            <input type="text" placeholder="Value" aria-label={`Identifier ${index + 1} value`} name="identifier_value"
                                value={identifier.value} onInput={(event) => setIdentifier(index, 'value', event.currentTarget.value)} />
                            <button class="btn tiny" type="button" onClick={() => setForm({ ...form, identifiers: form.identifiers.filter((_, other) => other !== index) })}>Remove</button>
                        </div>
                    ))}
                    <button class="btn small" type="button" onClick={() => setForm({ ...form, identifiers: [...form.identifiers, { type: '', value: '' }] })}>Add identifier</button>
                </fieldset>
                <ErrorBox error={state.error} />
                <div class="actions">
                    <button class="btn primary" type="submit" disabled={state.saving}>{state.saving ? 'Saving…' : editing ? 'Save suspect' : 'Create suspect'}</button>
                    <a class="btn" href={editing ? `#/suspects/${id}` : '#/suspects'}>Cancel</a>
                </div>
            </form>
        </section>
    );
}

function SuspectDetail({ id }) {
    const { data: suspect, error, loading, reload } = useResource(() => api.suspect(id), [id]);
    const remove = async () => {
        const linked = suspect.evidence?.length || 0;
        const confirmed = await confirmAction({
            title: `Delete ${suspect.name || 'this suspect'}?`,
            message: `The suspect and ${plural((suspect.identifiers || []).length, 'identifier', 'identifiers')} are removed. `
                + (linked ? `${plural(linked, 'linked evidence item stays', 'linked evidence items stay')} in the case, no longer linked to anyone.` : 'No evidence is linked.'),
            confirmLabel: 'Delete suspect',
            danger: true,
        });
        if (!confirmed) return;
        try {
            await api.deleteSuspect(id);
            reloadSuspects();
            notify('Suspect deleted');
            navigate('/suspects');
        } catch (failure) {
            notify(failure.message, 'error');
        }
    };
    if (loading && !suspect) return <section class="view"><Loading /></section>;
    if (error) {
        return (
            <section class="view">
                <ErrorBox error={error.status === 404 ? new Error('No suspect has this number. It may have been deleted.') : error} onRetry={reload} />
                <a href="#/suspects">Back to suspects</a>
            </section>
        );
    }
    if (!suspect) return null;
    const evidence = suspect.evidence || [];
    return (
        <section class="view">
            <div class="view-head">
                <div class="title-block">
                    <a class="muted small" href="#/suspects">← Suspects</a>
                    <h1 class="suspect-title">{suspect.name || '(no name)'}</h1>
                    <div class="row-flags">
                        <Badge kind={threatKind(suspect.threat_level)}>threat: {suspect.threat_level}</Badge>
                        <Badge>status: {suspect.status}</Badge>
                    </div>
                </div>
                <div class="actions">
                    <a class="btn" href={`#/upload?suspect_id=${id}`}>Upload evidence for this suspect</a>
                    <a class="btn" href={`#/suspects/${id}/edit`}>Edit</a>
                    <button class="btn danger" onClick={remove}>Delete</button>
                </div>
            </div>
            <div class="detail-grid">
                <div class="detail-main">
                    <div class="card">
                        <h2>Linked evidence <span class="muted small">{plural(evidence.length, 'item', 'items')}</span></h2>
                        {evidence.length === 0
                            ? <Empty>No evidence is linked yet. Link items from their evidence page or choose this suspect when uploading.</Empty>
                            : (
                                <div class="tiles">
                                    {evidence.map((item) => (
                                        <a key={item.id} class="tile" href={`#/evidence/${item.id}`} data-id={item.id}>
                                            <Thumb id={item.id} mediaType={item.media_type} />
                                            <span class="tile-name">{item.file_name}</span>
                                            <span class="tile-meta">
                                                <MediaBadge type={item.media_type} />
                                                {item.has_gps ? <Badge kind="ok">GPS</Badge> : null}
                                                {item.stripping_detected ? <Badge kind="warn">Stripped</Badge> : null}
                                                {item.duration > 0 && <span class="muted small">{formatDuration(item.duration)}</span>}
                                            </span>
                                        </a>
                                    ))}
                                </div>
                            )}
                    </div>
                </div>
                <div class="detail-side">
                    <div class="card suspect-export">
                        <h2>Export <span class="muted small">this suspect's evidence</span></h2>
                        <ExportActions suspectId={String(id)} />
                    </div>
                    <div class="card">
                        <h2>Details</h2>
                        <table class="table compact facts">
                            <tbody>
                                <tr><th scope="row">Aliases</th><td class="wrap">{suspect.aliases || <span class="muted">none</span>}</td></tr>
                                <tr><th scope="row">Platform</th><td class="wrap">{suspect.platform || <span class="muted">none</span>}</td></tr>
                                <tr><th scope="row">Created</th><td>{formatTimestamp(suspect.created_at)}</td></tr>
                                <tr><th scope="row">Updated</th><td>{formatTimestamp(suspect.updated_at)}</td></tr>
                            </tbody>
                        </table>
                        {suspect.notes && <p class="notes-text">{suspect.notes}</p>}
                    </div>
                    <div class="card">
                        <h2>Identifiers</h2>
                        {(suspect.identifiers || []).length === 0
                            ? <p class="muted">No identifiers recorded.</p>
                            : (
                                <table class="table compact">
                                    <tbody>
                                        {suspect.identifiers.map((identifier) => (
                                            <tr key={identifier.id}>
                                                <th scope="row">{identifier.id_type}</th>
                                                <td class="mono wrap">{identifier.id_value}</td>
                                            </tr>
                                        ))}
                                    </tbody>
                                </table>
                            )}
                    </div>
                </div>
            </div>
        </section>
    );
}

export function SuspectsView({ location }) {
    const [, second, third] = location.segments;
    if (second === 'new') return <SuspectForm />;
    if (second && /^\d+$/.test(second)) return third === 'edit' ? <SuspectForm id={Number(second)} /> : <SuspectDetail id={Number(second)} />;
    if (second) return <section class="view"><ErrorBox error={new Error('Suspect ids are whole numbers.')} /></section>;
    return <SuspectList />;
}
