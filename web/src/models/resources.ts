// A project's resources: the links that belong to it outside the code, saved in its portfolio
// metadata, and the evidence-based suggestions (the repository's homepage, what the scan found in
// deployment files) that are offered beside them and never saved on their own.

import type { MetadataStore, ProjectResource } from "../api/types";
import type { ProjectRow } from "./inventory";
import { metadataFor, withProjectMetadata } from "./metadata";

export const MAX_PROJECT_RESOURCES = 100;
export const MAX_RESOURCE_URL_LENGTH = 2048;
export const MAX_RESOURCE_LABEL_LENGTH = 80;
export const MAX_RESOURCE_PROVIDER_LENGTH = 80;
export const MAX_RESOURCE_NOTES_LENGTH = 500;

export const RESOURCE_KINDS: readonly (readonly [string, string])[] = [
  ["website", "Website"],
  ["hosting", "Hosting"],
  ["domain", "Domain registrar"],
  ["dns", "DNS"],
  ["analytics", "Analytics"],
  ["monitoring", "Monitoring"],
  ["database", "Database"],
  ["documentation", "Documentation"],
  ["design", "Design"],
  ["store", "App store"],
  ["admin", "Administration"],
  ["other", "Other"],
];

export const RESOURCE_ENVIRONMENTS: readonly (readonly [string, string])[] = [
  ["production", "Production"],
  ["staging", "Staging"],
  ["development", "Development"],
];

export const RESOURCE_SOURCES: readonly (readonly [string, string])[] = [
  ["manual", "Manual"],
  ["github", "GitHub"],
  ["detected", "Detected"],
];

const labelIn = (table: readonly (readonly [string, string])[], value: string | null) =>
  table.find(([key]) => key === value)?.[1] ?? value ?? "";

export const resourceKindLabel = (kind: string) => labelIn(RESOURCE_KINDS, kind);
export const resourceEnvironmentLabel = (environment: string | null) => labelIn(RESOURCE_ENVIRONMENTS, environment);
export const resourceSourceLabel = (source: string) => labelIn(RESOURCE_SOURCES, source);

function parseAbsolute(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function validateResourceUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "") return "Enter a URL";
  if (trimmed.length > MAX_RESOURCE_URL_LENGTH) return "URLs cannot exceed 2,048 characters";
  const url = parseAbsolute(trimmed);
  if (!url) return "Enter a valid URL";
  if ((url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "") return "Use an HTTP or HTTPS URL";
  if (url.username !== "" || url.password !== "") return "Remove embedded credentials from the URL";
  return null;
}

const PROVIDER_DOMAINS: readonly (readonly [string, readonly string[]])[] = [
  ["Vercel", ["vercel.com", "vercel.app"]],
  ["Namecheap", ["namecheap.com"]],
  ["Cloudflare", ["cloudflare.com", "pages.dev"]],
  ["Netlify", ["netlify.com", "netlify.app"]],
  ["AWS", ["aws.amazon.com"]],
  ["Google Cloud", ["console.cloud.google.com"]],
  ["Firebase", ["console.firebase.google.com", "web.app"]],
  ["Supabase", ["supabase.com"]],
  ["Sentry", ["sentry.io"]],
  ["Datadog", ["datadoghq.com"]],
  ["Stripe", ["stripe.com"]],
  ["GitHub", ["github.com", "github.io"]],
  ["Render", ["render.com"]],
  ["Railway", ["railway.app"]],
  ["Fly.io", ["fly.io"]],
];

export function detectResourceProvider(text: string): string {
  const url = parseAbsolute(text.trim());
  if (!url) return "";
  const host = url.hostname.toLowerCase();
  for (const [provider, domains] of PROVIDER_DOMAINS) {
    if (domains.some((domain) => host === domain || host.endsWith(`.${domain}`))) return provider;
  }
  return "";
}

export function normalizeResourceUrl(text: string): string {
  const trimmed = text.trim();
  const url = parseAbsolute(trimmed);
  if (!url) return trimmed;
  const path = url.pathname === "/" ? "" : url.pathname;
  return `${url.protocol.toLowerCase()}//${url.host.toLowerCase()}${path}${url.search}${url.hash}`;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function sortResources(resources: readonly ProjectResource[]): ProjectResource[] {
  return [...resources].sort(
    (a, b) => Number(b.pinned === true) - Number(a.pinned === true) || byCodeUnits(a.label, b.label) || byCodeUnits(a.id, b.id),
  );
}

export interface ResourceSuggestionEntry {
  key: string;
  label: string;
  /** Null when only the provider is known. */
  url: string | null;
  kind: string;
  provider: string;
  environment: string | null;
  source: string;
  evidence: string;
}

const textOr = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);
const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);

/** A scan record read field by field; one without a key is no suggestion. */
function scannedSuggestion(record: Record<string, unknown>): ResourceSuggestionEntry | null {
  const key = textOrNull(record.key);
  if (key === null) return null;
  return {
    key,
    label: textOr(record.label, ""),
    url: textOrNull(record.url),
    kind: textOr(record.kind, "other"),
    provider: textOr(record.provider, ""),
    environment: textOrNull(record.environment),
    source: textOr(record.source, "detected"),
    evidence: textOr(record.evidence, ""),
  };
}

export function resourceSuggestionsOf(row: ProjectRow, saved: readonly ProjectResource[]): ResourceSuggestionEntry[] {
  const candidates: ResourceSuggestionEntry[] = [];
  const homepage = row.repo?.homepageUrl?.trim() ?? "";
  if (homepage !== "" && validateResourceUrl(homepage) === null) {
    candidates.push({
      key: "github:homepage",
      label: "Project website",
      url: homepage,
      kind: "website",
      provider: detectResourceProvider(homepage),
      environment: null,
      source: "github",
      evidence: "GitHub repository homepage",
    });
  }
  for (const record of row.local?.resourceSuggestions ?? []) {
    const suggestion = scannedSuggestion(record);
    if (suggestion) candidates.push(suggestion);
  }
  const urlsByKey = new Map<string, Set<string>>();
  const savedUrls = new Set<string>();
  for (const resource of saved) {
    const normalized = normalizeResourceUrl(resource.url);
    savedUrls.add(normalized);
    if (resource.sourceKey !== null) {
      const urls = urlsByKey.get(resource.sourceKey) ?? new Set<string>();
      urls.add(normalized);
      urlsByKey.set(resource.sourceKey, urls);
    }
  }
  const kept: ResourceSuggestionEntry[] = [];
  const seen = new Set<string>();
  for (const candidate of candidates) {
    const normalized = candidate.url === null ? "" : normalizeResourceUrl(candidate.url);
    const keyed = urlsByKey.get(candidate.key);
    if (keyed && (candidate.url === null || keyed.has(normalized))) continue;
    if (candidate.url !== null && savedUrls.has(normalized)) continue;
    const identity = `${candidate.key}\u0000${normalized}`;
    if (seen.has(identity)) continue;
    seen.add(identity);
    kept.push(candidate);
  }
  return kept;
}

const trimmedOrNull = (text: string | null) => {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? null : trimmed;
};

export type ResourceFields = Pick<
  ProjectResource,
  "label" | "url" | "kind" | "provider" | "environment" | "notes" | "pinned" | "source" | "sourceKey" | "evidence"
>;

export function createResource(fields: ResourceFields, time: number): ProjectResource {
  return {
    ...fields,
    id: crypto.randomUUID(),
    label: fields.label.trim(),
    url: fields.url.trim(),
    provider: fields.provider.trim(),
    notes: fields.notes.trim(),
    sourceKey: trimmedOrNull(fields.sourceKey),
    evidence: trimmedOrNull(fields.evidence),
    createdAt: time,
    updatedAt: time,
  };
}

/** An edit's `updatedAt`, which never runs backwards. */
export function touchTime(resource: Pick<ProjectResource, "createdAt" | "updatedAt">, now: number = Date.now()): number {
  return Math.max(now, resource.createdAt, resource.updatedAt);
}

/** The store to save: the row's record as the store holds it now, with these resources. */
export function withProjectResources(store: MetadataStore, login: string, row: ProjectRow, resources: readonly ProjectResource[]): MetadataStore {
  const copy = structuredClone(store);
  const current = metadataFor(copy, login, row);
  return withProjectMetadata(copy, login, row, { ...current, resources: sortResources(structuredClone([...resources])) });
}

export interface ResourceForm {
  id: string | null;
  label: string;
  url: string;
  kind: string;
  provider: string;
  /** "" for "not specified". */
  environment: string;
  notes: string;
  pinned: boolean;
  source: string;
  sourceKey: string | null;
  evidence: string | null;
  createdAt: number | null;
}

export function blankResourceForm(): ResourceForm {
  return {
    id: null,
    label: "",
    url: "",
    kind: "website",
    provider: "",
    environment: "",
    notes: "",
    pinned: false,
    source: "manual",
    sourceKey: null,
    evidence: null,
    createdAt: null,
  };
}

export function formFromResource(resource: ProjectResource): ResourceForm {
  return {
    id: resource.id,
    label: resource.label,
    url: resource.url,
    kind: resource.kind,
    provider: resource.provider,
    environment: resource.environment ?? "",
    notes: resource.notes,
    pinned: resource.pinned === true,
    source: resource.source,
    sourceKey: resource.sourceKey,
    evidence: resource.evidence,
    createdAt: resource.createdAt,
  };
}

export function formFromSuggestion(suggestion: ResourceSuggestionEntry): ResourceForm {
  return {
    ...blankResourceForm(),
    label: suggestion.label,
    url: suggestion.url ?? "",
    kind: suggestion.kind,
    provider: suggestion.provider,
    environment: suggestion.environment ?? "",
    source: suggestion.source,
    sourceKey: suggestion.key,
    evidence: suggestion.evidence,
  };
}

export interface ResourceFormProblems {
  label: string | null;
  url: string | null;
  provider: string | null;
  notes: string | null;
}

export function resourceFormProblems(form: ResourceForm, working: readonly ProjectResource[]): ResourceFormProblems {
  const label = form.label.trim();
  const normalized = normalizeResourceUrl(form.url);
  const duplicate = working.some((resource) => resource.id !== form.id && normalizeResourceUrl(resource.url) === normalized);
  return {
    label: label === "" ? "Enter a label" : label.length > MAX_RESOURCE_LABEL_LENGTH ? "Labels cannot exceed 80 characters" : null,
    url: duplicate ? "This URL is already saved for the project" : validateResourceUrl(form.url),
    provider: form.provider.trim().length > MAX_RESOURCE_PROVIDER_LENGTH ? "Providers cannot exceed 80 characters" : null,
    notes: form.notes.trim().length > MAX_RESOURCE_NOTES_LENGTH ? "Notes cannot exceed 500 characters" : null,
  };
}

export const hasResourceFormProblem = (problems: ResourceFormProblems) => Object.values(problems).some((problem) => problem !== null);

/** The working list with a valid form applied, sorted. */
export function applyResourceForm(working: readonly ProjectResource[], form: ResourceForm, now: number = Date.now()): ProjectResource[] {
  const edited = form.id === null ? undefined : working.find((resource) => resource.id === form.id);
  const time = edited ? touchTime(edited, now) : now;
  const urlChanged = edited !== undefined && normalizeResourceUrl(edited.url) !== normalizeResourceUrl(form.url);
  // Evidence belongs to the address it was found for; a changed address is the user's own.
  const becomesManual = form.source !== "manual" && urlChanged;
  const fields: ResourceFields = {
    label: form.label,
    url: form.url,
    kind: form.kind,
    provider: form.provider.trim() === "" ? detectResourceProvider(form.url) : form.provider,
    environment: form.environment === "" ? null : form.environment,
    notes: form.notes,
    pinned: form.pinned,
    source: becomesManual ? "manual" : form.source,
    sourceKey: becomesManual ? null : form.sourceKey,
    evidence: becomesManual ? null : form.evidence,
  };
  if (!edited) return sortResources([...working, createResource(fields, time)]);
  const resource: ProjectResource = {
    ...edited,
    ...fields,
    label: fields.label.trim(),
    url: fields.url.trim(),
    provider: fields.provider.trim(),
    notes: fields.notes.trim(),
    updatedAt: time,
  };
  return sortResources(working.map((item) => (item.id === edited.id ? resource : item)));
}

/** The badge count of the resources button: above 99 it reads "99+". */
export const resourceCountBadge = (count: number) => (count > 99 ? "99+" : String(count));

export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;
