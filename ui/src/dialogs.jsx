// Confirmation dialogs and short notices, shown above every view.
import { useEffect, useRef, useState } from 'preact/hooks';

let showDialog = null;
let showNotice = null;
let noticeCount = 0;

// Resolves true when the investigator confirms.
export function confirmAction({ title, message, confirmLabel = 'Confirm', danger = false }) {
    return new Promise((resolve) => {
        if (!showDialog) { resolve(false); return; }
        showDialog({ title, message, confirmLabel, danger, resolve });
    });
}

export function notify(text, kind = 'ok') {
    showNotice?.({ text, kind, key: ++noticeCount });
}

export function DialogHost() {
    const [dialog, setDialog] = useState(null);
    const [notices, setNotices] = useState([]);
    const confirmButton = useRef(null);
    showDialog = setDialog;
    showNotice = (notice) => {
        setNotices((list) => [...list.slice(-3), notice]);
        setTimeout(() => setNotices((list) => list.filter((entry) => entry !== notice)), 4000);
    };

    const close = (answer) => {
        dialog?.resolve(answer);
        setDialog(null);
    };

    useEffect(() => {
        if (!dialog) return undefined;
        confirmButton.current?.focus();
        const onKey = (event) => { if (event.key === 'Escape') close(false); };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, [dialog]);

    return (
        <>
            {dialog && (
                <div class="overlay" onClick={(event) => { if (event.target === event.currentTarget) close(false); }}>
                    <div class="dialog" role="dialog" aria-modal="true" aria-labelledby="dialog-title">
                        <h2 id="dialog-title">{dialog.title}</h2>
                        <p>{dialog.message}</p>
                        <div class="dialog-actions">
                            <button class="btn" onClick={() => close(false)}>Cancel</button>
                            <button ref={confirmButton} class={`btn ${dialog.danger ? 'danger' : 'primary'}`} onClick={() => close(true)}>
                                {dialog.confirmLabel}
                            </button>
                        </div>
                    </div>
                </div>
            )}
            <div class="notices" aria-live="polite">
                {notices.map((notice) => <div key={notice.key} class={`notice notice-${notice.kind}`}>{notice.text}</div>)}
            </div>
        </>
    );
}
