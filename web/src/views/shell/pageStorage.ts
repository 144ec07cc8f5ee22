// What the shell keeps in the web view's local storage: the last inventory, so
// a start shows the account's repositories before GitHub answers, and the
// plain token text that older versions left behind.

import type { RepositorySummary } from "../../api/types";

export const INVENTORY_CACHE_KEY = "vantorel.cache";
export const LEGACY_TOKEN_KEY = "vantorel.token";

export interface PageStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface CachedInventory {
  login: string;
  repos: RepositorySummary[];
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const textOrNull = (value: unknown) => (typeof value === "string" ? value : null);
const finite = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : null);

function readRepository(value: unknown): RepositorySummary | null {
  if (typeof value !== "object" || value === null) return null;
  const stored = value as Record<string, unknown>;
  if (typeof stored.name !== "string" || stored.name === "") return null;
  return {
    name: stored.name,
    description: textOrNull(stored.description),
    isPrivate: stored.isPrivate === true,
    isArchived: stored.isArchived === true,
    isFork: stored.isFork === true,
    diskUsage: finite(stored.diskUsage) ?? 0,
    stargazerCount: finite(stored.stargazerCount) ?? 0,
    openIssuesCount: finite(stored.openIssuesCount),
    pushedAt: text(stored.pushedAt),
    url: text(stored.url),
    homepageUrl: textOrNull(stored.homepageUrl),
    language: textOrNull(stored.language),
    languageColor: textOrNull(stored.languageColor),
  };
}

/** The cached inventory, or null when there is none or it cannot be read. */
export function readInventoryCache(storage: PageStorage): CachedInventory | null {
  try {
    const stored: unknown = JSON.parse(storage.getItem(INVENTORY_CACHE_KEY) ?? "null");
    if (typeof stored !== "object" || stored === null) return null;
    const { login, repos } = stored as Record<string, unknown>;
    if (!Array.isArray(repos)) return null;
    return {
      login: text(login),
      repos: repos.map(readRepository).filter((repo): repo is RepositorySummary => repo !== null),
    };
  } catch {
    return null;
  }
}

/**
 * The cache only spares the next start a wait; a storage that refuses the write
 * (full, or turned off) must not fail the load whose answer is already shown.
 */
export function writeInventoryCache(storage: PageStorage, login: string, repos: readonly RepositorySummary[]): void {
  try {
    storage.setItem(INVENTORY_CACHE_KEY, JSON.stringify({ login, repos }));
  } catch {
    // Kept in memory only; the next successful write replaces the stale cache.
  }
}

export function forgetItem(storage: PageStorage, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // A storage that cannot be reached holds nothing this page could still read.
  }
}

export function readLegacyToken(storage: PageStorage): string | null {
  try {
    return storage.getItem(LEGACY_TOKEN_KEY);
  } catch {
    return null;
  }
}

const REJECTED_TOKEN_TEXTS = new Set(["Enter a GitHub access token", "The GitHub token contains control characters"]);

const AUTHENTICATION_FAILED = "GitHub authentication failed (";

/**
 * Whether the token itself was refused, by the core or by GitHub, so that no
 * later start could migrate it either. Any other failure (GitHub or the
 * credential store out of reach, GitHub failing or throttling with a 5xx, 408
 * or 429) leaves the token for the next start.
 */
export function isRejectedTokenText(message: string): boolean {
  if (REJECTED_TOKEN_TEXTS.has(message)) return true;
  if (!message.startsWith(AUTHENTICATION_FAILED)) return false;
  const status = /^(\d{3})\b/.exec(message.slice(AUTHENTICATION_FAILED.length));
  if (!status) return false;
  const code = Number(status[1]);
  return code >= 400 && code < 500 && code !== 408 && code !== 429;
}
