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

// A count with the page locale's digit grouping (12,345).
export function grouped(n) {
  return (Number(n) || 0).toLocaleString();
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
