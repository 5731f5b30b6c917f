// A page loaded while the window runs (at its start, or again after the
// web view's process ended) draws the window's latest batch: a running one
// with its counts, clock and buttons, an ended one with its summary and
// failures. Events that come meanwhile wait and follow the drawn state.

import {invoke, listen} from './bridge.js';
import {state} from './state.js';
import {addInputs} from './inputs.js';
import {handleProgress, setBatchElapsed} from './progress.js';
import {showRestoredBatch} from './batch.js';
import {showBatchReply} from './failures.js';
import {Command, ShellEvent} from './wire.js';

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
    for (const event of events) handleProgress(event);
    if (status.running === true) {
        setBatchElapsed(status.elapsed_ms);
        showRestoredBatch({paused: status.paused === true, inProgress: status.in_progress});
    } else if (status.reply) {
        showBatchReply(status.reply);
    }
}

// Listens to the progress events, holding them back until the latest batch
// is drawn.
export async function listenAndRestore() {
    const held = [];
    state.restoring = true;
    await listen(ShellEvent.progress, (payload) => {
        if (state.restoring)
            held.push(payload);
        else
            handleProgress(payload);
    });
    try {
        await drawLatestBatch();
    } finally {
        state.restoring = false;
        for (const payload of held) handleProgress(payload);
    }
}
