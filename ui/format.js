// Number, size and name formatting shared by the views.

const kKiB = 1024;
const kMiB = kKiB * 1024;
const kGiB = kMiB * 1024;

export function formatSize(bytes) {
  const n = Number(bytes) || 0;
  if (n < kKiB) return `${n} B`;
  if (n < kMiB) return `${(n / kKiB).toFixed(1)} KB`;
  if (n < kGiB) return `${(n / kMiB).toFixed(2)} MB`;
  return `${(n / kGiB).toFixed(2)} GB`;
}

// A whole number with its digits grouped by threes with commas (12,345),
// the same on every page whatever the locale, so that the counts, the
// status and the summary read alike.
export function grouped(n) {
    const value = Math.trunc(Number(n) || 0);
    const digits = String(Math.abs(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return value < 0 ? `-${digits}` : digits;
}

// A duration: below a minute in seconds ("45.2秒", or "45秒" with
// `wholeSeconds`), then in minutes and seconds ("3分07秒") and past an hour
// with hours in front ("1時間02分03秒").
export function formatDuration(ms, {wholeSeconds = false} = {}) {
    const totalMs = Math.max(0, Number(ms) || 0);
    if (totalMs < 60_000) {
        return wholeSeconds ? `${Math.floor(totalMs / 1000)}秒` : `${(totalMs / 1000).toFixed(1)}秒`;
    }
    const total = Math.floor(totalMs / 1000);
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = String(total % 60).padStart(2, '0');
    if (hours === 0) return `${minutes}分${seconds}秒`;
    return `${hours}時間${String(minutes).padStart(2, '0')}分${seconds}秒`;
}

export function oneDecimal(x) {
  return x.toFixed(1);
}

// The part after the last "\" or "/".
export function baseName(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
  return text.slice(cut + 1);
}

// The folder that holds `path`: the part before the last "\" or "/", which
// stays when it is the root ("/", "C:\").
export function folderOf(path) {
    const text = String(path ?? '');
    const cut = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
    if (cut < 0) return '';
    const head = text.slice(0, cut);
    if (head === '' || /^[A-Za-z]:$/.test(head)) return text.slice(0, cut + 1);
    return head;
}

// Controls, and the marks that reorder a line's display, written as visible
// escapes, the same as the console shows them: a name holding a line break
// or an escape sequence must not draw a line of its own. Backslashes stay,
// so Windows paths read as usual.
const kHiddenMarks = /[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g;
const kNamedEscapes = { '\n': '\\n', '\r': '\\r', '\t': '\\t' };

export function escapeControls(text) {
  return String(text ?? '').replace(kHiddenMarks, (mark) => {
    if (kNamedEscapes[mark]) return kNamedEscapes[mark];
    const code = mark.charCodeAt(0);
    return code <= 0x7f ? `\\x${code.toString(16).padStart(2, '0')}` : `\\u${code.toString(16).padStart(4, '0')}`;
  });
}

// The integer a field's text starts with (optional sign, then digits), or NaN.
export function leadingInteger(text) {
  const match = /^\s*([+-]?\d+)/.exec(String(text ?? ''));
  return match ? parseInt(match[1], 10) : NaN;
}

export function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}
