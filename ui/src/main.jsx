// The page: a header with the views, and the view that the address names.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api } from './api.js';
import { DialogHost } from './dialogs.jsx';
import { useLocation } from './router.js';
import { DashboardView } from './views/dashboard.jsx';
import { UploadView } from './views/upload.jsx';
import { EvidenceListView } from './views/evidence_list.jsx';
import { EvidenceDetailView } from './views/evidence_detail.jsx';
import { SuspectsView } from './views/suspects.jsx';
import { MapView } from './views/map.jsx';
import { TimelineView } from './views/timeline.jsx';
import { LookupView } from './views/lookup.jsx';
import { CompareView } from './views/compare.jsx';
import { DuplicatesView } from './views/duplicates.jsx';
import { ForensicsView } from './views/forensics.jsx';
import { ReportsView } from './views/reports.jsx';

// The header's views in order. Reports join this list when the service
// offers them.
const VIEWS = [
    { key: 'dashboard', label: 'Dashboard', render: () => <DashboardView /> },
    { key: 'upload', label: 'Upload', render: (location) => <UploadView params={location.params} /> },
    {
        key: 'evidence',
        label: 'Evidence',
        render: (location) => (location.segments[1]
            ? <EvidenceDetailView id={location.segments[1]} />
            : <EvidenceListView params={location.params} />),
    },
    { key: 'suspects', label: 'Suspects', render: (location) => <SuspectsView location={location} /> },
    { key: 'map', label: 'Map', render: (location) => <MapView params={location.params} /> },
    { key: 'timeline', label: 'Timeline', render: () => <TimelineView /> },
    { key: 'lookup', label: 'Hash look-up', render: (location) => <LookupView params={location.params} /> },
    { key: 'compare', label: 'Compare', render: (location) => <CompareView params={location.params} /> },
    { key: 'duplicates', label: 'Duplicates', render: () => <DuplicatesView /> },
    { key: 'forensics', label: 'Forensics', render: () => <ForensicsView /> },
    { key: 'reports', label: 'Reports', render: () => <ReportsView /> },
];

function Header({ current }) {
    const [info, setInfo] = useState(null);
    useEffect(() => { api.info().then(setInfo, () => setInfo(null)); }, []);
    return (
        <header class="topbar">
            <a class="brand" href="#/dashboard">
                <span class="brand-mark" aria-hidden="true">Q</span>
                <span class="brand-name">Quillhaven</span>
                {info && <span class="brand-version">{info.version}</span>}
            </a>
            <nav class="tabs" aria-label="Views">
                {VIEWS.map((view) => (
                    <a key={view.key} href={`#/${view.key}`} class={view.key === current ? 'tab active' : 'tab'} aria-current={view.key === current ? 'page' : undefined}>
                        {view.label}
                    </a>
                ))}
            </nav>
        </header>
    );
}

function NotFound() {
    return (
        <section class="view">
            <h1>Nothing here</h1>
            <p class="muted">This address names no view. <a href="#/dashboard">Back to the dashboard</a>.</p>
        </section>
    );
}

function App() {
    const location = useLocation();
    const key = location.segments[0] || 'dashboard';
    const view = VIEWS.find((entry) => entry.key === key);
    useEffect(() => {
        document.title = view ? `${view.label} · Quillhaven` : 'Quillhaven';
        window.scrollTo(0, 0);
    }, [location.path]);
    return (
        <>
            <Header current={key} />
            <main class="content">{view ? view.render(location) : <NotFound />}</main>
            <DialogHost />
        </>
    );
}

render(<App />, document.getElementById('app'));
