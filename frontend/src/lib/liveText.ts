// Values that change with every performance sample, each in a box that lays out on its own (a
// relayout boundary). The engine lays out such a box alone only while it is the one waiting: two
// changed together make it lay out and repaint the whole page, many times the work. So each value
// is laid out as soon as it is written, before the next one changes.

// Reading the document's height lays out whatever waits (an element's own size may be answered
// without it, as the engine knows a contained box can't have moved).
function settle(node: Element): void {
  void node.ownerDocument.documentElement.scrollHeight;
}

/** Keeps the node's text at `text`. */
export function liveText(node: HTMLElement, text: string) {
  // Its own text node, changed in place: a new node makes the engine lay out the whole page.
  const shown = document.createTextNode('');
  node.replaceChildren(shown);
  const write = (next: string) => {
    if (shown.data === next) return;
    shown.data = next;
    settle(node);
  };
  write(text);
  return { update: write };
}

/** Keeps the node's attribute `name` at `value`. */
export function liveAttribute(node: Element, [name, value]: [string, string]) {
  const write = ([nextName, next]: [string, string]) => {
    if (node.getAttribute(nextName) === next) return;
    node.setAttribute(nextName, next);
    settle(node);
  };
  write([name, value]);
  return { update: write };
}
