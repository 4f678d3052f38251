// The run of every pending item of the Forensics view, apart from the page so
// that it can be followed step by step: the pending items are read a page at
// a time as the run goes, each page starting after the last item run, so an
// item whose run failed (and so is still pending) is not run twice, and items
// added while the run goes are run too.

// readPage(after) answers the pending items with ids above `after`, in
// ascending id; runItem(item) answers the number of flags of its run;
// shouldStop() is asked before each item; onItem(item) tells which item runs;
// onOutcome({ done, total, outcomes }) follows each item. `total` is the number
// pending when the run starts; it grows when more items come. Answers
// { outcomes, stopped, unread } (unread: why the next page could not be read).
export async function runPendingItems({ total, readPage, runItem, shouldStop = () => false, onItem, onOutcome }) {
    const outcomes = [];
    let after = 0;
    let stopped = false;
    let unread = null;
    for (;;) {
        let page;
        try {
            page = await readPage(after);
        } catch (failure) {
            unread = failure?.message || String(failure);
            break;
        }
        // Only items beyond the last one run: a page that repeats earlier ones
        // would otherwise never let the run end.
        const items = (Array.isArray(page) ? page : []).filter((item) => Number(item?.id) > after);
        if (items.length === 0) break;
        for (const item of items) {
            if (shouldStop()) {
                stopped = true;
                break;
            }
            onItem?.(item);
            let outcome;
            try {
                outcome = { item, flags: Number(await runItem(item)) || 0 };
            } catch (failure) {
                outcome = { item, error: failure?.message || String(failure) };
            }
            outcomes.push(outcome);
            after = Number(item.id);
            total = Math.max(total, outcomes.length);
            onOutcome?.({ done: outcomes.length, total, outcomes: [...outcomes] });
        }
        if (stopped) break;
    }
    return { outcomes, stopped, unread };
}
