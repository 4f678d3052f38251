// Loading state for the service's replies.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

// Runs load() whenever a key changes; a reply that arrives after a newer
// request started is dropped, so fast typing never shows stale results. Data
// loaded for other keys is never passed off as current: it is withheld, or
// with `keep` (lists that dim while they reload) handed out marked stale.
export function useResource(load, keys, { keep = false } = {}) {
    const signature = JSON.stringify(keys);
    const [state, setState] = useState({ data: undefined, error: null, loading: true, signature: null });
    const generation = useRef(0);
    const run = useCallback(() => {
        const current = ++generation.current;
        setState((previous) => ({ ...previous, loading: true }));
        load().then(
            (data) => { if (current === generation.current) setState({ data, error: null, loading: false, signature }); },
            (error) => { if (current === generation.current) setState({ data: undefined, error, loading: false, signature }); },
        );
    }, [signature]);
    useEffect(run, [run]);
    const fresh = state.signature === signature;
    return {
        data: fresh || keep ? state.data : undefined,
        error: fresh ? state.error : null,
        loading: !fresh || state.loading,
        reload: run,
    };
}

export function useDebounced(value, milliseconds) {
    const [settled, setSettled] = useState(value);
    useEffect(() => {
        const timer = setTimeout(() => setSettled(value), milliseconds);
        return () => clearTimeout(timer);
    }, [value, milliseconds]);
    return settled;
}

// How many of a long list to render; grows on demand so thousands of entries
// never block the page.
export function useWindow(step = 200, resetKey) {
    const [count, setCount] = useState(step);
    useEffect(() => setCount(step), [resetKey, step]);
    return [count, () => setCount((value) => value + step)];
}

// A list read a page at a time: loadPage(offset) answers { total, items }.
// The first page loads whenever a key changes; more() appends the next. A
// page that arrives after the keys changed (or a reload) is dropped.
export function usePaged(loadPage, keys) {
    const signature = JSON.stringify(keys);
    const [state, setState] = useState({ items: [], total: 0, error: null, loading: true, signature: null });
    const generation = useRef(0);
    const fetchFrom = useCallback((offset, previous) => {
        const current = ++generation.current;
        setState((before) => ({ ...before, loading: true, error: null }));
        loadPage(offset).then(
            (page) => {
                if (current !== generation.current) return;
                setState({ items: [...previous, ...(page?.items || [])], total: Number(page?.total) || 0, error: null, loading: false, signature });
            },
            (error) => { if (current === generation.current) setState((before) => ({ ...before, error, loading: false, signature })); },
        );
    }, [signature]);
    const reload = useCallback(() => fetchFrom(0, []), [fetchFrom]);
    useEffect(reload, [reload]);
    const fresh = state.signature === signature;
    return {
        items: fresh ? state.items : [],
        total: fresh ? state.total : 0,
        error: fresh ? state.error : null,
        loading: !fresh || state.loading,
        loaded: fresh && !state.loading && !state.error,
        more: () => fetchFrom(state.items.length, state.items),
        reload,
    };
}
