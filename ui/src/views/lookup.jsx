// Finding evidence by an MD5 or SHA-256 digest or a pHash.
import { useEffect, useState } from 'preact/hooks';
import { api } from '../api.js';
import { Badge, Empty, ErrorBox, Loading, MediaBadge, Thumb } from '../components.jsx';
import { formatSize, formatTimestamp, plural } from '../format.js';
import { useResource } from '../hooks.js';
import { navigate } from '../router.js';

function kindOf(hash) {
    if (/^[0-9a-f]{64}$/.test(hash)) return 'SHA-256';
    if (/^[0-9a-f]{32}$/.test(hash)) return 'MD5';
    if (/^[0-9a-f]{16}$/.test(hash)) return 'pHash';
    return '';
}

function whichMatched(item, hash) {
    return [item.md5 === hash && 'MD5', item.sha256 === hash && 'SHA-256', item.phash === hash && 'pHash'].filter(Boolean).join(', ');
}

// Browsers hash a whole file in memory; beyond this the investigator is better
// served by a command-line digest.
const LOCAL_HASH_LIMIT = 1024 * 1024 * 1024;

async function sha256Of(file) {
    const digest = await crypto.subtle.digest('SHA-256', await file.arrayBuffer());
    return [...new Uint8Array(digest)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function LookupView({ params }) {
    const hash = params.get('hash') || '';
    const [text, setText] = useState(hash);
    useEffect(() => setText(hash), [hash]);
    const { data, error, loading } = useResource(() => (hash ? api.hashLookup(hash) : Promise.resolve(null)), [hash]);
    const cleaned = text.trim();
    const changedCase = cleaned !== '' && cleaned !== cleaned.toLowerCase() && /^[0-9a-fA-F]+$/.test(cleaned);
    const [hashing, setHashing] = useState({ busy: false, error: null });
    const hashLocalFile = async (file) => {
        if (!file) return;
        if (file.size > LOCAL_HASH_LIMIT) {
            setHashing({ busy: false, error: new Error('This file is too large to hash in the browser; compute its SHA-256 with a digest tool and paste it here.') });
            return;
        }
        setHashing({ busy: true, error: null });
        try {
            const digest = await sha256Of(file);
            setHashing({ busy: false, error: null });
            navigate('/lookup', { hash: digest });
        } catch (error) {
            setHashing({ busy: false, error: new Error(`The file could not be read: ${error.message}`) });
        }
    };

    return (
        <section class="view">
            <div class="view-head"><h1>Hash look-up</h1></div>
            <form class="card lookup-form" onSubmit={(event) => { event.preventDefault(); navigate('/lookup', { hash: changedCase ? cleaned.toLowerCase() : cleaned }); }}>
                <p class="muted">Paste an MD5 or SHA-256 digest, or a pHash, to find every item in the case that has it — for example a file found on a seized device.</p>
                <div class="inline-form">
                    <input type="search" name="hash" class="mono grow" placeholder="e.g. d41d8cd98f00b204e9800998ecf8427e" value={text}
                        onInput={(event) => setText(event.currentTarget.value)} aria-label="Hash" spellcheck={false} autocomplete="off" />
                    <button class="btn primary" type="submit" disabled={cleaned === ''}>Look up</button>
                </div>
                <p class="small muted">
                    Or check a file from your computer:{' '}
                    <label class="btn tiny file-button">
                        Choose a file to hash
                        <input type="file" hidden name="local_file" onChange={(event) => hashLocalFile(event.currentTarget.files?.[0])} />
                    </label>{' '}
                    — its SHA-256 is computed here in the browser and the file is not uploaded.
                    {hashing.busy && ' Hashing…'}
                </p>
                <ErrorBox error={hashing.error} />
                {cleaned && <p class="small muted">{kindOf(cleaned.toLowerCase()) ? `Looks like a ${kindOf(cleaned.toLowerCase())}.` : 'Not the length of an MD5, SHA-256 or pHash; looking it up anyway.'}
                    {changedCase && ' Hashes are stored in lower case, so it will be looked up in lower case.'}</p>}
            </form>
            <ErrorBox error={error} />
            {loading && hash && <Loading label="Looking up…" />}
            {data && (data.length === 0
                ? <Empty>No item in the case has this hash.</Empty>
                : (
                    <div class="card">
                        <h2>{plural(data.length, 'match', 'matches')}</h2>
                        <table class="table">
                            <tbody>
                                {data.map((item) => (
                                    <tr key={item.id} data-id={item.id}>
                                        <td class="narrow"><Thumb id={item.id} mediaType={item.media_type} size="small" /></td>
                                        <td><a href={`#/evidence/${item.id}`}>#{item.id} {item.file_name}</a></td>
                                        <td><MediaBadge type={item.media_type} /></td>
                                        <td>{formatSize(item.file_size)}</td>
                                        <td><Badge kind="ok">{whichMatched(item, hash)}</Badge></td>
                                        <td class="muted">{formatTimestamp(item.added_at)}</td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    </div>
                ))}
        </section>
    );
}
