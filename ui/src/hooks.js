// Loading state for the service's replies.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

// Runs load() whenever a key changes; a reply that arrives after a newer
// request started is dropped, so fast typing never shows stale results.
export function useResource(load, keys) {
    const [state, setState] = useState({ data: undefined, error: null, loading: true });
    const generation = useRef(0);
    const run = useCallback(() => {
        const current = ++generation.current;
        setState((previous) => ({ ...previous, loading: true, error: null }));
        load().then(
            (data) => { if (current === generation.current) setState({ data, error: null, loading: false }); },
            (error) => { if (current === generation.current) setState({ data: undefined, error, loading: false }); },
        );
    }, keys);
    useEffect(run, [run]);
    return { ...state, reload: run };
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
