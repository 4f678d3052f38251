// The page's only door to the service: one function per route it uses, and the
// URLs of the stored files. Everything else in the page goes through here, so
// routes that land later (exports, import) get their functions here too.

export class ServiceError extends Error {
    constructor(message, status) {
        super(message);
        this.status = status;
    }
}

function describeFailure(status, body) {
    if (body && typeof body === 'object' && typeof body.error === 'string' && body.error !== '') return body.error;
    if (status === 404) return 'The service does not know this request (status 404).';
    if (status === 405) return 'The service does not accept this kind of request here (status 405).';
    if (status >= 500) return `The service failed while answering (status ${status}). Its console window may say why.`;
    return `The service refused the request (status ${status}).`;
}

async function request(method, path, body) {
    const options = { method, headers: {} };
    if (body !== undefined) {
        options.headers['Content-Type'] = 'application/json';
        options.body = JSON.stringify(body);
    }
    let response;
    try {
        response = await fetch(path, options);
    } catch {
        throw new ServiceError('Quillhaven is not answering. Is the program still running?', 0);
    }
    const text = await response.text();
    let parsed = null;
    try {
        parsed = text === '' ? null : JSON.parse(text);
    } catch {
        parsed = null;
    }
    if (!response.ok) throw new ServiceError(describeFailure(response.status, parsed), response.status);
    return parsed;
}

function query(parameters) {
    const search = new URLSearchParams();
    for (const [key, value] of Object.entries(parameters)) {
        if (value === undefined || value === null || value === '') continue;
        search.set(key, String(value));
    }
    const text = search.toString();
    return text === '' ? '' : `?${text}`;
}

export const api = {
    info: () => request('GET', '/api/info'),
    dashboard: () => request('GET', '/api/dashboard'),

    evidenceList: (filters) => request('GET', `/api/evidence${query(filters)}`),
    evidence: (id) => request('GET', `/api/evidence/${id}`),
    updateEvidence: (id, changes) => request('PUT', `/api/evidence/${id}`, changes),
    deleteEvidence: (id) => request('DELETE', `/api/evidence/${id}`),
    readings: (id) => request('GET', `/api/evidence/${id}/readings`),
    times: (id) => request('GET', `/api/evidence/${id}/times`),

    suspects: () => request('GET', '/api/suspects'),
    suspect: (id) => request('GET', `/api/suspects/${id}`),
    createSuspect: (suspect) => request('POST', '/api/suspects', suspect),
    replaceSuspect: (id, suspect) => request('PUT', `/api/suspects/${id}`, suspect),
    deleteSuspect: (id) => request('DELETE', `/api/suspects/${id}`),

    gps: () => request('GET', '/api/gps'),
    gpsVideos: () => request('GET', '/api/gps/videos'),
    // The photos of a box counted per cell: { west, south, east, north, zoom }.
    gpsBins: (box) => request('GET', `/api/gps/bins${query(box)}`),
    timeline: () => request('GET', '/api/timeline'),
    // Dated items per day, month or year, and one page of a span's items.
    timelineCounts: (unit) => request('GET', `/api/timeline/counts${query({ unit })}`),
    timelineItems: (span) => request('GET', `/api/timeline/items${query(span)}`),
    hashLookup: (hash) => request('GET', `/api/hash_lookup${query({ hash })}`),
    compare: (idA, idB) => request('POST', '/api/compare', { id_a: idA, id_b: idB }),
    duplicates: () => request('GET', '/api/duplicates'),
    // One page of the exact groups or the near pairs.
    duplicatePage: (kind, offset, limit) => request('GET', `/api/duplicates/pages${query({ kind, offset, limit })}`),

    runForensics: (id) => request('POST', `/api/forensics/run/${id}`),
    forensicResults: (id) => request('GET', `/api/forensics/results/${id}`),
    forensicsPending: (page) => request('GET', `/api/forensics/pending${query(page)}`),
    sceneMatches: () => request('GET', '/api/forensics/scene_matches'),
    audioMatches: () => request('GET', '/api/forensics/audio_matches'),
};

// The address of an export: kind is json, csv, markdown, html, pdf, kml or gpx;
// an empty suspect id exports all evidence.
export function exportUrl(kind, suspectId) {
    return `/api/export/${kind}${query({ suspect_id: suspectId })}`;
}

// The file name of an attachment reply, preferring the UTF-8 form.
function attachmentName(disposition) {
    const encoded = /filename\*=UTF-8''([^;]+)/i.exec(disposition || '');
    if (encoded) {
        try {
            return decodeURIComponent(encoded[1]);
        } catch {
            // fall through to the plain name
        }
    }
    const plain = /filename="([^"]*)"/i.exec(disposition || '');
    return plain ? plain[1] : '';
}

// Asks the service for an export and hands the file to the browser to save,
// so that a failure shows as a message instead of a saved error text.
// Resolves with the file's name in the exports folder.
export async function downloadExport(kind, suspectId) {
    let response;
    try {
        response = await fetch(exportUrl(kind, suspectId));
    } catch {
        throw new ServiceError('Quillhaven is not answering. Is the program still running?', 0);
    }
    if (!response.ok) {
        let parsed = null;
        try {
            parsed = JSON.parse(await response.text());
        } catch {
            parsed = null;
        }
        throw new ServiceError(describeFailure(response.status, parsed), response.status);
    }
    const name = attachmentName(response.headers.get('Content-Disposition')) || `quillhaven_export.${kind}`;
    const address = URL.createObjectURL(await response.blob());
    const link = document.createElement('a');
    link.href = address;
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(address), 60_000);
    return name;
}

// Sends an upload form and reports its progress: onProgress(sent, total) while
// the bytes go out, onSent() once they are all out and the service is analysing.
// Resolves with the reply; rejects with a ServiceError in words.
export function upload(path, form, { onProgress, onSent } = {}) {
    const xhr = new XMLHttpRequest();
    const promise = new Promise((resolve, reject) => {
        xhr.open('POST', path);
        xhr.responseType = 'text';
        xhr.upload.onprogress = (event) => onProgress?.(event.loaded, event.lengthComputable ? event.total : 0);
        xhr.upload.onload = () => onSent?.();
        xhr.onload = () => {
            let parsed = null;
            try {
                parsed = JSON.parse(xhr.responseText);
            } catch {
                parsed = null;
            }
            if (xhr.status >= 200 && xhr.status < 300 && parsed) resolve(parsed);
            else reject(new ServiceError(describeFailure(xhr.status, parsed), xhr.status));
        };
        xhr.onerror = () => reject(new ServiceError('The upload was cut off: Quillhaven stopped answering.', 0));
        xhr.onabort = () => reject(new ServiceError('The upload was cancelled.', 0));
        xhr.send(form);
    });
    promise.cancel = () => xhr.abort();
    return promise;
}

// Stored names and frame paths are percent-encoded one path segment at a time,
// so names with spaces, '#', '?' or any script reach the right file.
function encodePath(path) {
    return String(path).split('/').map(encodeURIComponent).join('/');
}

export const files = {
    export: (name) => `/exports/${encodeURIComponent(name)}`,
    upload: (storedName) => `/uploads/${encodePath(storedName)}`,
    thumbnail: (id) => `/thumbnails/${id}.jpg`,
    frame: (framePath) => `/frames/${encodePath(framePath)}`,
    preview: (id) => `/previews/${id}.mp4`,
};

export function onlineMapUrl(lat, lon) {
    return `https://www.google.com/maps?q=${Number(lat)},${Number(lon)}`;
}
