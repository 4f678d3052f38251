// Hash routes ("#/evidence/12?tab=meta"), so the browser's back button, reloads
// and bookmarks keep the investigator's place without any server route.
import { useEffect, useState } from 'preact/hooks';

export function parseLocation(hash = window.location.hash) {
    const text = hash.replace(/^#/, '') || '/dashboard';
    const [path, search = ''] = text.split('?');
    const segments = path.split('/').filter((segment) => segment !== '').map(decodeURIComponent);
    return { path, segments, params: new URLSearchParams(search) };
}

export function href(path, params) {
    const search = params ? new URLSearchParams(
        Object.entries(params).filter(([, value]) => value !== undefined && value !== null && value !== '' && value !== false),
    ).toString() : '';
    return `#${path}${search ? `?${search}` : ''}`;
}

export function navigate(path, params, { replace = false } = {}) {
    const target = href(path, params);
    if (replace) window.history.replaceState(null, '', target);
    else window.location.hash = target;
    if (replace) window.dispatchEvent(new HashChangeEvent('hashchange'));
}

export function useLocation() {
    const [location, setLocation] = useState(parseLocation);
    useEffect(() => {
        const update = () => setLocation(parseLocation());
        window.addEventListener('hashchange', update);
        return () => window.removeEventListener('hashchange', update);
    }, []);
    return location;
}
