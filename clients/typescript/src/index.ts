// Node clients for the two workers: TerminalHost (terminal-host) and FileFinder (file-finder).
export * from './protocol.js';
export {LineSplitter} from './lines.js';
export {TerminalHost, type TerminalHostOptions} from './terminal-host.js';
export {FileFinder, type FileFinderOptions} from './file-finder.js';
