// The suspects list, shared by every view that names suspects (filters,
// pickers, labels). Reloaded after any change to suspects.
import { useEffect, useState } from 'preact/hooks';
import { api } from './api.js';

let suspects = null;
let pending = null;
const listeners = new Set();

function publish() {
    for (const listener of listeners) listener(suspects);
}

export function reloadSuspects() {
    pending = api.suspects().then(
        (list) => { suspects = Array.isArray(list) ? list : []; pending = null; publish(); return suspects; },
        () => { pending = null; if (suspects === null) { suspects = []; publish(); } return suspects; },
    );
    return pending;
}

export function useSuspects() {
    const [list, setList] = useState(suspects);
    useEffect(() => {
        listeners.add(setList);
        if (suspects === null && pending === null) reloadSuspects();
        else setList(suspects);
        return () => listeners.delete(setList);
    }, []);
    return list || [];
}

export function suspectName(list, id) {
    if (id === null || id === undefined || id === '') return '';
    const suspect = list.find((entry) => entry.id === Number(id));
    return suspect ? (suspect.name || `Suspect #${suspect.id}`) : `Suspect #${id}`;
}
