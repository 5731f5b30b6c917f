// The names the page and the window agree on: the commands the page calls,
// the events the window sends, the `type` of each progress event, why a batch
// was empty and how a file ended (a result's `ending`). The window has the
// same tables in src/window/page_names.h, and a test compares the two; each
// table here is one `key: 'name'` per line.

export const Command = Object.freeze({
    systemInfo: 'system_info',
    supportedFormats: 'supported_formats',
    batchStatus: 'batch_status',
    optimizePaths: 'optimize_paths',
    pauseOptimization: 'pause_optimization',
    resumeOptimization: 'resume_optimization',
    cancelOptimization: 'cancel_optimization',
    openPathExternal: 'open_path_external',
    openDiagnosticDir: 'open_diagnostic_dir',
});

export const ShellEvent = Object.freeze({
    progress: 'pixlane://progress',
    dragEnter: 'pixlane://drag-enter',
    dragOver: 'pixlane://drag-over',
    dragLeave: 'pixlane://drag-leave',
    dragDrop: 'pixlane://drag-drop',
});

export const ProgressType = Object.freeze({
    collecting: 'collecting',
    started: 'started',
    fileStarted: 'file_started',
    fileDone: 'file_done',
    finished: 'finished',
});

export const EmptyReason = Object.freeze({
    noSuchPath: 'no_such_path',
    noImage: 'no_image',
    formatFilter: 'format_filter',
    sizeLimit: 'size_limit',
});

export const Ending = Object.freeze({
    replaced: 'replaced',
    kept: 'kept',
    estimateKept: 'estimate_kept',
    failed: 'failed',
    timedOut: 'timed_out',
    faulted: 'faulted',
    cancelled: 'cancelled',
});
