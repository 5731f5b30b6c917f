// A page loaded while the window runs (at its start, or again after the
// web view's process ended) draws the window's latest batch: a running one
// with its counts, clock and buttons, an ended one with its summary and
// failures. Events that come meanwhile wait and follow the drawn state.

import {invoke, listen} from './bridge.js';
import {Command, ShellEvent} from './wire.js';
import {addInputs} from './inputs.js';
import {handleProgress, showRestoredBatch} from './batch.js';
import {showBatchReply} from './failures.js';

async function drawLatestBatch() {
    let status;
    try {
        status = await invoke(Command.batchStatus);
    } catch (error) {
        console.error('batch_status取得失敗', error);
        return;
    }
    const events = Array.isArray(status?.events) ? status.events : [];
    if (events.length === 0) return;
    const inputs = Array.isArray(status.inputs) ? status.inputs : [];
    if (inputs.length > 0) addInputs(inputs);
    for (const event of events) handleProgress(event, {fromRecord: true});
    if (status.running === true) {
        showRestoredBatch(
            {paused: status.paused === true, inProgress: status.in_progress, elapsedMs: status.elapsed_ms});
    } else if (status.reply) {
        showBatchReply(status.reply);
    }
}

// Listens to the progress events, holding them back until the latest batch
// is drawn.
export async function listenAndRestore() {
    const held = [];
    let restoring = true;
    await listen(ShellEvent.progress, (payload) => {
        if (restoring)
            held.push(payload);
        else
            handleProgress(payload);
    });
    try {
        await drawLatestBatch();
    } finally {
        restoring = false;
        for (const payload of held) handleProgress(payload);
    }
}
