// The project inventory: one row per repository of the signed-in account and one per local
// folder that no repository claimed. Pure computation; the page shell recomputes it whenever
// the scan, the repositories, the login, the default root or the catalog change.

import type { LocalProjectEntry, LocalProjectRequest, RepositorySummary } from "../api/types";

export const GITHUB_WEB_HOST = "github.com";
/** The host GitHub serves SSH on over the HTTPS port. */
export const GITHUB_SSH_OVER_HTTPS_HOST = "ssh.github.com";

export type ProjectStatus =
  | "local-github"
  | "github-only"
  | "no-git"
  | "no-remote"
  | "other-remote"
  | "unknown";

export type LocalStatus = "no-git" | "unknown" | "other-remote" | "no-remote";

export type MatchProvenance = "explicit" | "remote" | "folder-name";

/** Statuses in the order filters list them, with the label every view shows. */
export const PROJECT_STATUSES: readonly ProjectStatus[] = [
  "local-github",
  "github-only",
  "no-git",
  "no-remote",
  "other-remote",
  "unknown",
];

export const STATUS_LABELS: Readonly<Record<ProjectStatus, string>> = {
  "local-github": "local + GitHub",
  "github-only": "GitHub only",
  "no-git": "local · no Git",
  "no-remote": "local · no remote",
  "other-remote": "local · other remote",
  unknown: "local status unknown",
};

export const PROVENANCE_LABELS: Readonly<Record<MatchProvenance, string>> = {
  explicit: "Explicit catalog link",
  remote: "Matched from Git remote",
  "folder-name": "Matched from folder name",
};

export interface ProjectRow {
  id: string;
  name: string;
  repo: RepositorySummary | null;
  local: LocalProjectEntry | null;
  status: ProjectStatus;
  matchProvenance: MatchProvenance | null;
  checkoutBlocked: boolean;
  /** Present only for folders with an explicit link of the signed-in owner. */
  linkOverride?: string | null;
  /** Set when another folder of the same root has the same name in lower case ("App" beside "app"). */
  hasCaseSibling?: true;
}

export interface ParsedRemote {
  host: string;
  owner: string;
  name: string;
}

/** A catalog link of the signed-in owner, as matching reads it. */
export interface OwnerLink {
  rootId: string;
  folder: string;
  repository: string | null;
}

export interface ProjectLocator {
  projectId: string;
  local: LocalProjectRequest | null;
  repository: string | null;
  repositoryOwner: string | null;
}

const FORBIDDEN_REMOTE_CHARACTERS = /[\u0000-\u0020\u007f]/;
const URL_SCHEMES = new Set(["http:", "https:", "ssh:", "git:"]);
const DRIVE_PATH = /^[A-Za-z]:[/\\]/;
const SCP_LIKE = /^(?:[^@:/\\]+@)?(\[[^\]]*\]|[^@:/\\]+):(.+)$/s;

function replaceSshHost(host: string): string {
  return host.toLowerCase() === GITHUB_SSH_OVER_HTTPS_HOST ? GITHUB_WEB_HOST : host;
}

function ownerAndName(host: string, path: string): ParsedRemote | null {
  const segments = path.replace(/^\/+/, "").replace(/\/+$/, "").split("/");
  if (segments.length !== 2 || segments[0] === "" || segments[1] === "") return null;
  const name = segments[1].endsWith(".git") ? segments[1].slice(0, -4) : segments[1];
  if (name === "") return null;
  return { host: host.toLowerCase(), owner: segments[0].toLowerCase(), name };
}

export function parseRemoteUrl(text: string): ParsedRemote | null {
  if (FORBIDDEN_REMOTE_CHARACTERS.test(text)) return null;
  if (text.includes("://")) {
    let url: URL;
    try {
      url = new URL(text);
    } catch {
      return null;
    }
    if (!URL_SCHEMES.has(url.protocol) || url.hostname === "") return null;
    const host = url.protocol === "ssh:" ? replaceSshHost(url.hostname) : url.hostname;
    return ownerAndName(host, url.pathname);
  }
  if (DRIVE_PATH.test(text)) return null;
  const scp = SCP_LIKE.exec(text);
  if (!scp) return null;
  return ownerAndName(replaceSshHost(scp[1]), scp[2]);
}

function githubRemote(url: string | null | undefined): ParsedRemote | null {
  if (url == null) return null;
  const parsed = parseRemoteUrl(url);
  return parsed && parsed.host === GITHUB_WEB_HOST ? parsed : null;
}

export function githubRemoteOf(local: LocalProjectEntry): ParsedRemote | null {
  if (local.remoteError != null) return null;
  const primary = githubRemote(local.remote);
  if (primary) return primary;
  let candidates = local.remotes
    .map((remote) => ({ name: remote.name, parsed: githubRemote(remote.url) }))
    .filter((candidate): candidate is { name: string; parsed: ParsedRemote } => candidate.parsed !== null);
  if (candidates.some((candidate) => candidate.name === "github")) {
    candidates = candidates.filter((candidate) => candidate.name === "github");
  }
  const distinct = new Map<string, ParsedRemote>();
  for (const { parsed } of candidates) {
    const key = `${parsed.owner}/${parsed.name.toLowerCase()}`;
    if (!distinct.has(key)) distinct.set(key, parsed);
  }
  return distinct.size === 1 ? [...distinct.values()][0] : null;
}

export function localStatus(local: LocalProjectEntry): LocalStatus {
  if (!local.isGit) return "no-git";
  if (local.remoteError != null) return "unknown";
  if (local.remote == null) return "no-remote";
  return "other-remote";
}

/**
 * The identity of a local project everywhere in the page (rows, catalog lookups, selections): the
 * root id and the folder exactly, since "App" and "app" are two folders on Linux.
 */
export function localKey(local: { rootId: string; folder: string }): string {
  return `${local.rootId}\u0000${local.folder}`;
}

function hasAccountRemote(local: LocalProjectEntry, login: string, repoName: string): boolean {
  const urls = [local.remote, ...local.remotes.map((remote) => remote.url)];
  const name = repoName.toLowerCase();
  return urls.some((url) => {
    const parsed = githubRemote(url);
    return parsed !== null && parsed.owner === login && parsed.name.toLowerCase() === name;
  });
}

function repositoryRowId(repo: RepositorySummary): string {
  return `github:${repo.name.toLowerCase()}`;
}

function localRowId(local: { rootId: string; folder: string }): string {
  return `local:${local.rootId}:${local.folder}`;
}

/** The local projects that share their root and their lower-case name with another one. */
export function caseSiblings(locals: readonly LocalProjectEntry[]): Set<LocalProjectEntry> {
  const byFolded = new Map<string, LocalProjectEntry[]>();
  for (const local of locals) {
    const key = `${local.rootId}\u0000${local.folder.toLowerCase()}`;
    byFolded.set(key, [...(byFolded.get(key) ?? []), local]);
  }
  const siblings = new Set<LocalProjectEntry>();
  for (const group of byFolded.values()) {
    if (new Set(group.map((local) => local.folder)).size > 1) for (const local of group) siblings.add(local);
  }
  return siblings;
}

const utf8 = new TextEncoder();

/** Compares two texts by the bytes of their UTF-8 form (not by UTF-16 code units, as `<` would). */
export function compareByteOrder(a: string, b: string): number {
  const left = utf8.encode(a);
  const right = utf8.encode(b);
  const length = Math.min(left.length, right.length);
  for (let index = 0; index < length; index += 1) {
    if (left[index] !== right[index]) return left[index] - right[index];
  }
  return left.length - right.length;
}

/**
 * Whether folder `a` pairs with the repository named `name` before folder `b` (both clones of it,
 * or both named like it ignoring case): the folder spelled exactly as the repository first, then
 * byte order of the names; one name in two roots keeps the scan's order.
 */
function pairsBefore(a: string, b: string, name: string): boolean {
  if ((a === name) !== (b === name)) return a === name;
  return compareByteOrder(a, b) < 0;
}

export function matchProjects(
  locals: readonly LocalProjectEntry[],
  repos: readonly RepositorySummary[],
  login: string,
  scanLoaded: boolean,
  defaultRootId: string | null,
  links: readonly OwnerLink[],
): ProjectRow[] {
  if (!scanLoaded) {
    return repos.map((repo) => ({
      id: repositoryRowId(repo),
      name: repo.name,
      repo,
      local: null,
      status: "unknown",
      matchProvenance: null,
      checkoutBlocked: false,
    }));
  }
  const account = login.toLowerCase();
  const repoByName = new Map<string, RepositorySummary>();
  for (const repo of repos) {
    const key = repo.name.toLowerCase();
    if (!repoByName.has(key)) repoByName.set(key, repo);
  }
  const localsByKey = new Map<string, LocalProjectEntry>();
  for (const local of locals) {
    const key = localKey(local);
    if (!localsByKey.has(key)) localsByKey.set(key, local);
  }

  const claimedBy = new Map<string, { local: LocalProjectEntry; provenance: MatchProvenance }>();
  const claimingFolders = new Set<LocalProjectEntry>();
  const overrides = new Map<string, string | null>();
  const claim = (repoKey: string, local: LocalProjectEntry, provenance: MatchProvenance) => {
    claimedBy.set(repoKey, { local, provenance });
    claimingFolders.add(local);
  };

  for (const link of links) {
    const key = localKey(link);
    if (overrides.has(key)) continue;
    overrides.set(key, link.repository);
    const local = localsByKey.get(key);
    if (!local || link.repository === null) continue;
    const repoKey = link.repository.toLowerCase();
    if (repoByName.has(repoKey) && !claimedBy.has(repoKey)) claim(repoKey, local, "explicit");
  }
  const takesPartInAutomaticMatching = (local: LocalProjectEntry) =>
    !overrides.has(localKey(local)) && !claimingFolders.has(local);
  // Which of several folders pairs with a repository (clones of it under any names, case siblings,
  // one name in two roots) must not hang on the order a scan happened to list them in.
  const claimAutomatically = (repoKeyOf: (local: LocalProjectEntry) => string | null, provenance: MatchProvenance) => {
    const chosen = new Map<string, LocalProjectEntry>();
    for (const local of locals) {
      if (!takesPartInAutomaticMatching(local)) continue;
      const repoKey = repoKeyOf(local);
      const repo = repoKey === null ? undefined : repoByName.get(repoKey);
      if (repoKey === null || !repo || claimedBy.has(repoKey)) continue;
      const held = chosen.get(repoKey);
      if (!held || pairsBefore(local.folder, held.folder, repo.name)) chosen.set(repoKey, local);
    }
    for (const [repoKey, local] of chosen) claim(repoKey, local, provenance);
  };
  claimAutomatically((local) => {
    const remote = githubRemoteOf(local);
    return remote && remote.owner === account ? remote.name.toLowerCase() : null;
  }, "remote");
  claimAutomatically((local) => local.folder.toLowerCase(), "folder-name");

  const blockingFolders = new Set(
    locals
      .filter((local) => defaultRootId === null || local.rootId === defaultRootId)
      .map((local) => local.folder.toLowerCase()),
  );
  const siblings = caseSiblings(locals);
  const rows: ProjectRow[] = [];
  for (const repo of repos) {
    const repoKey = repo.name.toLowerCase();
    // A repository listed twice under one name is claimed by its first listing only.
    const claimed = repoByName.get(repoKey) === repo ? claimedBy.get(repoKey) : undefined;
    if (!claimed) {
      rows.push({
        id: repositoryRowId(repo),
        name: repo.name,
        repo,
        local: null,
        status: "github-only",
        matchProvenance: null,
        checkoutBlocked: blockingFolders.has(repoKey),
      });
      continue;
    }
    const row: ProjectRow = {
      id: repositoryRowId(repo),
      name: repo.name,
      repo,
      local: claimed.local,
      status: hasAccountRemote(claimed.local, account, repo.name) ? "local-github" : localStatus(claimed.local),
      matchProvenance: claimed.provenance,
      checkoutBlocked: false,
    };
    if (claimed.provenance === "explicit") row.linkOverride = overrides.get(localKey(claimed.local)) ?? null;
    if (siblings.has(claimed.local)) row.hasCaseSibling = true;
    rows.push(row);
  }
  for (const local of locals) {
    if (claimingFolders.has(local)) continue;
    const row: ProjectRow = {
      id: localRowId(local),
      name: local.folder,
      repo: null,
      local,
      status: localStatus(local),
      matchProvenance: null,
      checkoutBlocked: false,
    };
    const key = localKey(local);
    if (overrides.has(key)) row.linkOverride = overrides.get(key) ?? null;
    if (siblings.has(local)) row.hasCaseSibling = true;
    rows.push(row);
  }
  return rows;
}

export function matchProvenanceLabel(row: ProjectRow): string {
  if (row.matchProvenance) return PROVENANCE_LABELS[row.matchProvenance];
  return row.linkOverride === null ? "Automatic matching explicitly disabled" : "No local ↔ GitHub match";
}

/** The first path segment of a repository's web address, lower-cased. */
export function repositoryUrlOwner(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const segment = new URL(url).pathname.split("/").find((part) => part !== "");
    return segment ? segment.toLowerCase() : null;
  } catch {
    return null;
  }
}

export function toLocator(row: ProjectRow): ProjectLocator {
  return {
    projectId: row.id,
    local: row.local ? { rootId: row.local.rootId, folder: row.local.folder } : null,
    repository: row.repo ? row.repo.name : null,
    repositoryOwner: row.repo ? repositoryUrlOwner(row.repo.url) : null,
  };
}

export function locatorKey(locator: ProjectLocator): string {
  if (locator.local) return JSON.stringify(["local", locator.local.rootId, locator.local.folder]);
  if (locator.repository !== null) {
    return JSON.stringify(["github", (locator.repositoryOwner ?? "").toLowerCase(), locator.repository.toLowerCase()]);
  }
  return JSON.stringify(["id", locator.projectId]);
}

function exactLocalRows(rows: readonly ProjectRow[], local: LocalProjectRequest): ProjectRow[] {
  return rows.filter((row) => row.local && row.local.rootId === local.rootId && row.local.folder === local.folder);
}

export function resolveLocator(rows: readonly ProjectRow[], locator: ProjectLocator | null | undefined): ProjectRow | null {
  if (!locator) return null;
  if (locator.local) {
    const exact = exactLocalRows(rows, locator.local);
    if (exact.length === 1) return exact[0];
    if (exact.length > 1) return null;
  }
  if (locator.repository !== null) {
    const name = locator.repository.toLowerCase();
    const owner = locator.repositoryOwner?.toLowerCase() ?? null;
    const found = rows.find(
      (row) =>
        row.repo !== null &&
        row.repo.name.toLowerCase() === name &&
        (owner === null || repositoryUrlOwner(row.repo.url) === owner),
    );
    if (found) return found;
  }
  const byId = rows.find((row) => row.id === locator.projectId);
  if (!byId) return null;
  if (byId.repo && locator.repositoryOwner && repositoryUrlOwner(byId.repo.url) !== locator.repositoryOwner.toLowerCase()) {
    return null;
  }
  return byId;
}

export function resolveLocalExactly(rows: readonly ProjectRow[], locator: ProjectLocator | null | undefined): ProjectRow | null {
  if (!locator?.local) return null;
  const exact = exactLocalRows(rows, locator.local);
  return exact.length === 1 ? exact[0] : null;
}

export function sameLocal(
  a: { rootId: string; folder: string } | null | undefined,
  b: { rootId: string; folder: string } | null | undefined,
): boolean {
  return !!a && !!b && a.rootId === b.rootId && a.folder === b.folder;
}

export function hasDuplicateIds(rows: readonly ProjectRow[]): boolean {
  return new Set(rows.map((row) => row.id)).size !== rows.length;
}

const REPOSITORY_NAME = /^[A-Za-z0-9_.-]+$/;

export function isValidRepositoryName(text: string): boolean {
  const name = text.trim();
  return name.length >= 1 && name.length <= 100 && name !== "." && name !== ".." && REPOSITORY_NAME.test(name);
}

export function suggestRepositoryName(row: ProjectRow): string {
  const source = (row.local ? row.local.folder : row.name).trim();
  const suggestion = source
    .replace(/[^A-Za-z0-9_.-]+/g, "-")
    .replace(/^-+/, "")
    .replace(/-+$/, "")
    .slice(0, 100);
  return isValidRepositoryName(suggestion) ? suggestion : "project";
}

export function needsGit(row: ProjectRow): boolean {
  return row.local !== null && !row.local.isGit;
}

export function isPublishable(row: ProjectRow): boolean {
  return (
    row.repo === null &&
    row.local !== null &&
    row.local.remoteError == null &&
    (row.status === "no-git" || row.status === "no-remote")
  );
}

export interface PoolFailure<T> {
  name: T;
  error: string;
  cause: unknown;
}

export interface PoolResult<T> {
  ok: T[];
  failed: PoolFailure<T>[];
}

export function errorMessageOf(cause: unknown): string {
  if (cause instanceof Error) return cause.message;
  return String(cause);
}

/** Runs one action over many items, at most `concurrency` at once; a failure never stops the rest. */
export async function runPool<T>(
  items: readonly T[],
  action: (item: T) => Promise<unknown>,
  concurrency = 5,
): Promise<PoolResult<T>> {
  const queue = [...items];
  const result: PoolResult<T> = { ok: [], failed: [] };
  const worker = async () => {
    while (queue.length > 0) {
      const item = queue.shift() as T;
      try {
        await action(item);
        result.ok.push(item);
      } catch (cause) {
        result.failed.push({ name: item, error: errorMessageOf(cause), cause });
      }
    }
  };
  const workers = Math.min(Math.max(1, Math.floor(concurrency)), queue.length);
  await Promise.all(Array.from({ length: workers }, worker));
  return result;
}

/** Lets late results of a previous GitHub account be dropped. */
export class AccountGeneration {
  private value = 0;

  current(): number {
    return this.value;
  }

  advance(): number {
    this.value = this.value >= Number.MAX_SAFE_INTEGER ? 1 : this.value + 1;
    return this.value;
  }

  isCurrent(captured: number): boolean {
    return captured === this.value;
  }
}
