// Shell command lines built from outside text (file names): every such text is quoted.

// C0 controls, DEL and C1 controls: typed into a line editor they act as keys (Ctrl-C, Escape,
// a line end) whatever quotes surround them, so a line that holds one is never built.
const controlCharacter = /[\u0000-\u001f\u007f-\u009f]/;

/** The text as one shell word, or undefined when it holds a control character. */
export function shellQuote(text: string): string | undefined {
  if (controlCharacter.test(text)) return undefined;
  // Inside single quotes nothing is special except the quote itself, which is closed, escaped
  // and reopened.
  return `'${text.replaceAll("'", `'\\''`)}'`;
}

/** The command line that shows `path` in less, or undefined when it cannot be typed safely. */
export function lessCommand(path: string): string | undefined {
  const word = shellQuote(path);
  return word === undefined ? undefined : `less -- ${word}`;
}
