// The command client: the page's only road to the core and the shell.
export * from "./commands";
export * from "./errors";
export * from "./events";
export * from "./shellServices";
export type * from "./types";
