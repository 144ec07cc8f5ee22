import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { removeFakeShell } from "./fakeShell";

// findBy and waitFor give up after this long; a busy runner mounts MUI dialogs slowly.
configure({ asyncUtilTimeout: 10000 });

afterEach(() => {
  cleanup();
  removeFakeShell();
});
