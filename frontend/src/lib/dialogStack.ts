// Open dialogs, newest last: only the top one answers Escape and keeps Tab inside itself.

const stack: symbol[] = [];

export function pushDialog(): symbol {
  const token = Symbol('dialog');
  stack.push(token);
  return token;
}

export function popDialog(token: symbol): void {
  const index = stack.indexOf(token);
  if (index >= 0) stack.splice(index, 1);
}

export function isTopDialog(token: symbol): boolean {
  return stack.length > 0 && stack[stack.length - 1] === token;
}

let titles = 0;

export function nextTitleId(): number {
  titles += 1;
  return titles;
}
