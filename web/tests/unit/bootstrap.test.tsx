import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "./fakeShell";

// The entry module mounts the page and keeps no handle on it; this keeps one, so each test
// unmounts its page and no transition timer of it fires after the document is gone.
const mounted = vi.hoisted(() => [] as Root[]);
vi.mock("react-dom/client", async (importOriginal) => {
  const real = await importOriginal<typeof import("react-dom/client")>();
  return {
    ...real,
    createRoot: (...args: Parameters<typeof real.createRoot>) => {
      const root = real.createRoot(...args);
      mounted.push(root);
      return root;
    },
  };
});

// The whole page shell, table included, renders here; on a busy machine jsdom needs its time.
// The wait for it ends only just before the test's own limit, never ahead of it.
const TEST_LIMIT_MS = 120_000;
const PAGE_RENDER_MS = TEST_LIMIT_MS - 5_000;
vi.setConfig({ testTimeout: TEST_LIMIT_MS });

const pageStyle = "html,body,#root{height:100%;margin:0;background:#090909}";

// Lays out the document the way the shell serves it, then loads the real entry module.
async function startPage(nonceAttribute: string | null) {
  const attribute = nonceAttribute === null ? "" : ` nonce="${nonceAttribute}"`;
  document.head.innerHTML = `<style${attribute}>${pageStyle}</style>`;
  document.body.innerHTML = '<div id="root"></div>';
  vi.resetModules();
  const entry = await import("../../src/main");
  await vi.waitFor(() => expect(document.querySelector("header")).not.toBeNull(), { timeout: PAGE_RENDER_MS });
  return entry;
}

const emotionStyles = () => [...document.head.querySelectorAll("style[data-emotion]")];

beforeEach(() => {
  installFakeShell("linux");
});

afterEach(() => {
  expect(mounted).toHaveLength(1);
  for (const root of mounted.splice(0)) root.unmount();
});

describe("bootstrap", () => {
  it("gives the page's nonce to every style element it creates, components ahead of the page style", async () => {
    const entry = await startPage("n0nce-Value+1/2=");
    const created = emotionStyles();
    expect(created.length).toBeGreaterThan(0);
    for (const element of created) {
      expect(element.getAttribute("data-emotion")?.startsWith("vantorel")).toBe(true);
      expect(element.getAttribute("nonce")).toBe("n0nce-Value+1/2=");
    }
    // Component styles go ahead of the page's own style element; emotion's
    // global sheet (the CSS baseline) keeps its own place.
    const page = [...document.head.children].findIndex((element) => element.textContent === pageStyle);
    const componentStyles = created.filter((element) => element.getAttribute("data-emotion") === "vantorel");
    expect(componentStyles.length).toBeGreaterThan(0);
    for (const element of componentStyles) {
      expect([...document.head.children].indexOf(element)).toBeLessThan(page);
    }
    expect(entry.readStyleNonce(document)).toBe("n0nce-Value+1/2=");
    const cache = entry.createStyleCache(document);
    expect([cache.key, cache.nonce]).toEqual(["vantorel", "n0nce-Value+1/2="]);
  });

  it.each<[string, string | null]>([
    ["no nonce attribute", null],
    ["an empty nonce", ""],
  ])("creates the cache without a nonce when the document has %s", async (_label, attribute) => {
    const entry = await startPage(attribute);
    const created = emotionStyles();
    expect(created.length).toBeGreaterThan(0);
    expect(created.every((element) => !element.hasAttribute("nonce"))).toBe(true);
    expect(entry.readStyleNonce(document)).toBeUndefined();
    expect(entry.createStyleCache(document).nonce).toBeUndefined();
  });

  it("renders the themed page shell in strict mode with the canvas colour", async () => {
    await startPage("abc");
    const styles = emotionStyles().map((element) => element.textContent).join("\n");
    expect(styles).toContain("background-color:#090909");
    expect(document.querySelectorAll("#root header")).toHaveLength(1);
    // On linux the window keeps its system title bar, so the page draws no window buttons.
    expect(document.querySelectorAll('#root header button[aria-label$=" window"]')).toHaveLength(0);
  });
});
