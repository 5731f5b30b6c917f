// Small DOM helpers. Texts always enter the page as text nodes (textContent),
// never as markup: paths, file names and error texts come from the disk, and a
// file named like an HTML tag must stay a name, and its control characters
// show as escapes.

import { escapeControls } from './format.js';

export function byId(id) {
  return document.getElementById(id);
}

// Builds an element. `parts` are strings (added as text nodes) or nodes.
export function el(tag, { className = '', title = '' } = {}, ...parts) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (title) node.title = escapeControls(title);
  for (const part of parts) {
    node.append(part instanceof Node ? part : document.createTextNode(escapeControls(String(part))));
  }
  return node;
}

export function setText(id, text) {
  byId(id).textContent = escapeControls(text);
}

export function setStatus(text) {
  setText('statusBar', text);
}
