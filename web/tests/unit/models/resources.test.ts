import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../src/models/inventory";
import { emptyMetadataStore, metadataFor, withProjectMetadata, defaultProjectMetadata } from "../../../src/models/metadata";
import {
  applyResourceForm,
  blankResourceForm,
  detectResourceProvider,
  formFromResource,
  formFromSuggestion,
  normalizeResourceUrl,
  resourceFormProblems,
  resourceSuggestionsOf,
  sortResources,
  touchTime,
  validateResourceUrl,
  withProjectResources,
} from "../../../src/models/resources";
import { local, repo, resource } from "./fixtures";

const detected = (key: string, url: string | null, overrides: Record<string, string | null> = {}) => ({
  key,
  label: "Vercel deployment",
  url,
  kind: "hosting",
  provider: "Vercel",
  environment: "production",
  source: "detected",
  evidence: "vercel.json",
  ...overrides,
});

describe("validateResourceUrl", () => {
  it.each([
    ["", "Enter a URL"],
    ["   ", "Enter a URL"],
    [`https://example.com/${"a".repeat(2030)}`, "URLs cannot exceed 2,048 characters"],
    ["example.com/page", "Enter a valid URL"],
    ["ftp://example.com", "Use an HTTP or HTTPS URL"],
    ["javascript:alert(1)", "Use an HTTP or HTTPS URL"],
    ["https://user:secret@example.com", "Remove embedded credentials from the URL"],
    ["https://user@example.com", "Remove embedded credentials from the URL"],
    ["  https://example.com/path?x=1  ", null],
    ["http://127.0.0.1:8080", null],
  ])("%j gives %j", (text, message) => {
    expect(validateResourceUrl(text)).toBe(message);
  });
});

describe("detectResourceProvider", () => {
  it.each([
    ["https://my-app.vercel.app", "Vercel"],
    ["https://vercel.com/team/project", "Vercel"],
    ["https://dash.cloudflare.com", "Cloudflare"],
    ["https://site.pages.dev", "Cloudflare"],
    ["https://console.aws.amazon.com/ec2", "AWS"],
    ["https://console.cloud.google.com/run", "Google Cloud"],
    ["https://console.firebase.google.com/project/x", "Firebase"],
    ["https://octo.github.io/site", "GitHub"],
    ["https://FLY.IO/apps", "Fly.io"],
    // A domain only matches whole labels.
    ["https://notvercel.app", ""],
    ["https://example.com", ""],
    ["not a url", ""],
  ])("%s is %j", (url, provider) => {
    expect(detectResourceProvider(url)).toBe(provider);
  });
});

describe("normalizeResourceUrl", () => {
  it("counts scheme and host case and a lone slash path as the same URL, never path case", () => {
    expect(normalizeResourceUrl("HTTPS://Example.COM/")).toBe(normalizeResourceUrl("https://example.com"));
    expect(normalizeResourceUrl("https://example.com:8443/a?q=1#top")).toBe("https://example.com:8443/a?q=1#top");
    expect(normalizeResourceUrl("https://example.com/Docs")).not.toBe(normalizeResourceUrl("https://example.com/docs"));
    expect(normalizeResourceUrl("  not a url ")).toBe("not a url");
  });
});

describe("sortResources", () => {
  it("puts pinned first, then label and id by character codes", () => {
    const list = [
      resource({ id: "3", label: "b" }),
      resource({ id: "2", label: "B" }),
      resource({ id: "1", label: "z", pinned: true }),
      resource({ id: "0", label: "B" }),
    ];
    expect(sortResources(list).map((item) => item.id)).toEqual(["1", "0", "2", "3"]);
  });
});

describe("resourceSuggestionsOf", () => {
  const rows = (homepageUrl: string | null, suggestions: ReturnType<typeof detected>[]) =>
    matchProjects(
      [local("site", { remote: "https://github.com/octo/site.git", resourceSuggestions: suggestions })],
      [repo("site", { homepageUrl })],
      "octo",
      true,
      "work",
      [],
    )[0];

  it("offers a valid homepage first and drops an invalid one", () => {
    const row = rows("https://site.vercel.app", [detected("vercel:1", "https://other.vercel.app")]);
    expect(resourceSuggestionsOf(row, []).map((item) => [item.key, item.provider, item.source])).toEqual([
      ["github:homepage", "Vercel", "github"],
      ["vercel:1", "Vercel", "detected"],
    ]);
    expect(resourceSuggestionsOf(rows("ftp://site", []), [])).toEqual([]);
    expect(resourceSuggestionsOf(rows("   ", []), [])).toEqual([]);
  });

  it("hides what is saved: the same URL, or the key of a URL-less suggestion, and repeats", () => {
    const row = rows(null, [
      detected("vercel:1", "https://app.vercel.app/"),
      detected("vercel:1", "https://app.vercel.app"),
      detected("netlify:1", null, { provider: "Netlify" }),
      detected("sentry:1", "https://sentry.io/org"),
    ]);
    expect(resourceSuggestionsOf(row, []).map((item) => item.key)).toEqual(["vercel:1", "netlify:1", "sentry:1"]);
    const saved = [resource({ url: "HTTPS://APP.vercel.app" }), resource({ id: "r2", url: "https://app.netlify.app", sourceKey: "netlify:1" })];
    expect(resourceSuggestionsOf(row, saved).map((item) => item.key)).toEqual(["sentry:1"]);
  });
});

describe("the resource form", () => {
  it("shows the duplicate URL in place of any other URL message and checks the lengths", () => {
    const working = [resource({ id: "a", url: "https://example.com" })];
    const form = { ...blankResourceForm(), label: " ", url: "HTTPS://EXAMPLE.com/", provider: "p".repeat(81), notes: "n".repeat(501) };
    expect(resourceFormProblems(form, working)).toEqual({
      label: "Enter a label",
      url: "This URL is already saved for the project",
      provider: "Providers cannot exceed 80 characters",
      notes: "Notes cannot exceed 500 characters",
    });
    // The resource being edited does not collide with itself.
    expect(resourceFormProblems({ ...formFromResource(working[0]), label: "x".repeat(81) }, working)).toEqual({
      label: "Labels cannot exceed 80 characters",
      url: null,
      provider: null,
      notes: null,
    });
  });

  it("turns a detected resource manual when its URL changes, and keeps its source when only the label does", () => {
    const saved = resource({ source: "detected", sourceKey: "vercel:1", evidence: "vercel.json", url: "https://app.vercel.app", createdAt: 50, updatedAt: 900 });
    const relabelled = applyResourceForm([saved], { ...formFromResource(saved), label: "Renamed" }, 100)[0];
    expect([relabelled.source, relabelled.sourceKey, relabelled.evidence, relabelled.updatedAt, relabelled.createdAt]).toEqual(["detected", "vercel:1", "vercel.json", 900, 50]);
    const moved = applyResourceForm([saved], { ...formFromResource(saved), url: "https://app.vercel.app/dashboard" }, 2000)[0];
    expect([moved.source, moved.sourceKey, moved.evidence, moved.updatedAt, moved.id]).toEqual(["manual", null, null, 2000, "r1"]);
  });

  it("fills an empty provider from the URL and appends a new resource with a fresh id", () => {
    const form = { ...blankResourceForm(), label: " Docs ", url: " https://docs.vercel.app ", environment: "" };
    const [created] = applyResourceForm([], form, 5);
    expect(created).toMatchObject({ label: "Docs", url: "https://docs.vercel.app", provider: "Vercel", environment: null, createdAt: 5, updatedAt: 5, source: "manual" });
    expect(created.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(applyResourceForm([], { ...form, url: "https://example.org" }, 5)[0].provider).toBe("");
  });

  it("makes a suggestion's form carry its key and evidence", () => {
    const form = formFromSuggestion({ ...detected("netlify:1", null), provider: "Netlify", environment: null });
    expect(form).toMatchObject({ id: null, url: "", environment: "", source: "detected", sourceKey: "netlify:1", evidence: "vercel.json" });
  });

  it("never lets updatedAt run backwards", () => {
    expect(touchTime({ createdAt: 10, updatedAt: 500 }, 100)).toBe(500);
    expect(touchTime({ createdAt: 10, updatedAt: 20 }, 100)).toBe(100);
  });
});

describe("withProjectResources", () => {
  it("writes the sorted list beside the other fields as the store holds them when saving", () => {
    const [row] = matchProjects([local("site")], [], "octo", true, "work", []);
    const before = withProjectMetadata(emptyMetadataStore(), "octo", row, { ...defaultProjectMetadata(), notes: "later note" });
    const saved = withProjectResources(before, "octo", row, [resource({ id: "b", label: "b" }), resource({ id: "a", label: "a", pinned: true })]);
    const record = metadataFor(saved, "octo", row);
    expect(record.notes).toBe("later note");
    expect(record.resources.map((item) => item.id)).toEqual(["a", "b"]);
    expect(metadataFor(before, "octo", row).resources).toEqual([]);
  });
});
