// The quick-open pane: fuzzy search over the workspace's files as you type; Enter (or a click)
// opens the chosen file in the terminal.

import type {Hit, PageMessage} from '../common/messages.js';

type Send = (message: PageMessage) => void;

/** The name with the characters at `positions` (code points) marked. */
function highlighted(name: string, positions: number[]): DocumentFragment {
  const fragment = document.createDocumentFragment();
  const marked = new Set(positions);
  let plain = '';
  [...name].forEach((character, index) => {
    if (!marked.has(index)) {
      plain += character;
      return;
    }
    if (plain) fragment.appendChild(document.createTextNode(plain));
    plain = '';
    const mark = document.createElement('mark');
    mark.textContent = character;
    fragment.appendChild(mark);
  });
  if (plain) fragment.appendChild(document.createTextNode(plain));
  return fragment;
}

export class QuickOpen {
  /** Called after a file was opened, to hand the keyboard back to the terminal. */
  onOpen: (() => void) | undefined;
  private hits: Hit[] = [];
  private selected = 0;
  private lastId = 0;
  private shownId = 0;

  constructor(
    private readonly input: HTMLInputElement,
    private readonly list: HTMLOListElement,
    private readonly send: Send,
  ) {
    input.addEventListener('input', () => this.query());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        this.select(Math.min(Math.max(0, this.selected + step), this.hits.length - 1));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        this.open(this.selected);
      }
    });
  }

  query(): void {
    this.send({type: 'query', id: ++this.lastId, text: this.input.value});
  }

  /** Shows a reply, unless a newer one has been shown already. */
  show(id: number, hits: Hit[]): void {
    if (id < this.shownId) return;
    this.shownId = id;
    this.hits = hits;
    this.list.replaceChildren(
      ...hits.map((hit, index) => {
        const item = document.createElement('li');
        const name = document.createElement('span');
        name.className = 'name';
        name.appendChild(highlighted(hit.name, hit.positions));
        const path = document.createElement('span');
        path.className = 'path';
        path.textContent = hit.path;
        item.append(name, path);
        item.addEventListener('click', () => this.open(index));
        return item;
      }),
    );
    this.select(0);
  }

  private select(index: number): void {
    this.list.children[this.selected]?.classList.remove('selected');
    this.selected = index;
    const item = this.list.children[index];
    item?.classList.add('selected');
    item?.scrollIntoView({block: 'nearest'});
  }

  private open(index: number): void {
    const hit = this.hits[index];
    if (!hit) return;
    this.send({type: 'open', path: hit.path});
    this.onOpen?.();
  }
}
