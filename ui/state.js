// The page's state, shared by the modules of the page script.

export const kDefaultExtensions = ['jpg', 'jpeg', 'jpe', 'jfif', 'png', 'gif', 'webp'];
export const kDefaultCpuCount = 4;

export const state = {
    // Files and folders to process, in the order first added; a Set keeps
    // insertion order and ignores exact duplicates.
    inputs: new Set(),
    running: false,
    // The running batch was paused from this page; no file is started meanwhile.
    paused: false,
    // Counts the batches started from this page, so a late reply of an older
    // batch cannot touch a newer one.
    batchSerial: 0,
    // The start call of the running batch is waiting for its answer here; a
    // page loaded while a batch ran has none and asks the window at the end.
    startPending: false,
    // The page is drawing the window's latest batch after it was loaded.
    restoring: false,
    totalCpus: kDefaultCpuCount,
    maintenance: false,
    extensions: [...kDefaultExtensions],
};
