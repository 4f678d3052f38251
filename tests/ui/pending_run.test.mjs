// The Forensics view's run of every pending item, page by page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runPendingItems } from '../../ui/src/pending_run.js';

// A service whose pending items are `ids`, read `size` at a time; an item
// stops being pending once its run succeeds, and the run of an id in `failing`
// fails. `added` items become pending once `addAfter` runs have happened.
function service({ ids, size, failing = [], added = [], addAfter = Infinity }) {
    const pending = new Set(ids);
    const reads = [];
    const runs = [];
    return {
        reads,
        runs,
        readPage: async (after) => {
            reads.push(after);
            if (after === 'broken') throw new Error('never');
            return [...pending].filter((id) => id > after).sort((a, b) => a - b).slice(0, size).map((id) => ({ id, file_name: `${id}.jpg` }));
        },
        runItem: async (item) => {
            runs.push(item.id);
            if (runs.length === addAfter) for (const id of added) pending.add(id);
            if (failing.includes(item.id)) throw new Error(`item ${item.id} failed`);
            pending.delete(item.id);
            return item.id % 3;
        },
    };
}

test('every pending item runs once, page by page, failures noted and items added meanwhile run too', async () => {
    const case_ = service({ ids: [2, 3, 5, 8, 13], size: 2, failing: [5], added: [21, 34], addAfter: 4 });
    const progress = [];
    const result = await runPendingItems({ total: 5, readPage: case_.readPage, runItem: case_.runItem, onOutcome: (step) => progress.push(step) });
    assert.deepEqual(case_.runs, [2, 3, 5, 8, 13, 21, 34]);
    // Each page starts after the last item run, the failed 5 included.
    assert.deepEqual(case_.reads, [0, 3, 8, 21, 34]);
    assert.equal(result.stopped, false);
    assert.equal(result.unread, null);
    assert.deepEqual(result.outcomes.map((outcome) => outcome.error ?? outcome.flags), [2, 0, 'item 5 failed', 2, 1, 0, 1]);
    assert.deepEqual(progress.map((step) => [step.done, step.total]), [[1, 5], [2, 5], [3, 5], [4, 5], [5, 5], [6, 6], [7, 7]]);
});

test('a stop asked for between items ends the run before the next one', async () => {
    const case_ = service({ ids: [1, 2, 3, 4], size: 10 });
    const result = await runPendingItems({ total: 4, readPage: case_.readPage, runItem: case_.runItem, shouldStop: () => case_.runs.length === 2 });
    assert.deepEqual(case_.runs, [1, 2]);
    assert.equal(result.stopped, true);
    assert.equal(result.outcomes.length, 2);
});

test('a page that cannot be read ends the run and says why', async () => {
    const case_ = service({ ids: [1, 2, 3], size: 2 });
    let reads = 0;
    const readPage = async (after) => {
        if (++reads === 2) throw new Error('Server error');
        return case_.readPage(after);
    };
    const result = await runPendingItems({ total: 3, readPage, runItem: case_.runItem });
    assert.deepEqual(case_.runs, [1, 2]);
    assert.equal(result.unread, 'Server error');
    assert.equal(result.outcomes.length, 2);
});

test('a page that only repeats items already run ends the run', async () => {
    const runs = [];
    const result = await runPendingItems({
        total: 2,
        readPage: async () => [{ id: 1 }, { id: 2 }],
        runItem: async (item) => { runs.push(item.id); return 0; },
    });
    assert.deepEqual(runs, [1, 2]);
    assert.equal(result.outcomes.length, 2);
});
