// Access to the shell's script interface (window.pixlane). Outside the
// program (a plain browser) the interface is missing: calls then fail with a
// text and listeners are never called, so the page still loads.

const kMissing = 'window.pixlane がありません';

function shell() {
  const api = window.pixlane;
  return api && typeof api === 'object' ? api : null;
}

function call(method, ...args) {
  const api = shell();
  if (!api || typeof api[method] !== 'function') return Promise.reject(kMissing);
  try {
    return Promise.resolve(api[method](...args));
  } catch (error) {
    return Promise.reject(error);
  }
}

export function invoke(name, args = {}) {
  return call('invoke', name, args);
}

export function openDialog(options) {
  return call('openDialog', options);
}

// Registers `callback` for a shell event; failures are logged, never thrown.
export function listen(eventName, callback) {
  return call('listen', eventName, callback).catch((error) => {
    console.error(`${eventName} 受信登録失敗`, error);
    return () => {};
  });
}

// The text of a rejected call: the shell rejects with a string, but a thrown
// Error may reach here too.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
