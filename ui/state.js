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
  totalCpus: kDefaultCpuCount,
  maintenance: false,
  extensions: [...kDefaultExtensions],
};
