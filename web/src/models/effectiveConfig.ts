// One row's `.vantorel.yaml` combined with its stored metadata: stored values win, the file's
// defaults only fill what is empty. Also the checks that decide whether a project command runs.

import type {
  LocalProjectRequest,
  MetadataDefinition,
  MetadataStore,
  ProjectCatalog,
  ProjectConfigCommand,
  ProjectConfigGroup,
  ProjectConfigIssue,
  ProjectConfigState,
  ProjectMetadata,
} from "../api/types";
import { configFileEnabled } from "./catalog";
import type { ProjectRow } from "./inventory";
import { metadataFor } from "./metadata";

export type AppliedField = "category" | "role" | "priority" | "tags" | "pillars";

export const APPLIED_FIELD_LABELS: Readonly<Record<AppliedField, string>> = {
  category: "Category",
  role: "Role",
  priority: "Priority",
  tags: "Tags",
  pillars: "Pillars",
};

export interface EffectiveProjectConfig {
  enabled: boolean;
  status: ProjectConfigState | null;
  metadata: ProjectMetadata;
  appliedFields: AppliedField[];
  issues: ProjectConfigIssue[];
  group: ProjectConfigGroup | null;
  commands: ProjectConfigCommand[];
  iconDataUrl: string | null;
  iconSource: "config" | "conventional" | null;
}

function pageWarning(code: string, field: string, message: string): ProjectConfigIssue {
  return { code, severity: "warning", field, message, line: null, column: null };
}

function unknownDefinition(field: string, kind: string, value: string): ProjectConfigIssue {
  return pageWarning("unknown-definition", field, `${kind} "${value}" is not defined in Vantorel and was ignored`);
}

function findByLabel(definitions: readonly MetadataDefinition[], value: string): MetadataDefinition | undefined {
  const wanted = value.trim().toLowerCase();
  return definitions.find((definition) => definition.label.trim().toLowerCase() === wanted);
}

export function effectiveConfigFor(
  store: MetadataStore | null | undefined,
  catalog: ProjectCatalog,
  login: string,
  row: ProjectRow,
): EffectiveProjectConfig {
  const metadata = structuredClone(metadataFor(store, login, row));
  const status = row.local?.projectConfig ?? null;
  const enabled = row.local !== null && configFileEnabled(catalog, row.local);
  const issues: ProjectConfigIssue[] = status ? status.issues.map((issue) => ({ ...issue })) : [];
  if (row.local?.projectIconWarning) {
    issues.push(pageWarning("invalid-conventional-icon", "projectIcon", row.local.projectIconWarning));
  }
  const appliedFields: AppliedField[] = [];
  const inForce = enabled && status !== null && status.state === "loaded";

  if (inForce && status.defaults) {
    const defaults = status.defaults;
    const definitions = store ?? { categories: [], roles: [], tags: [], pillars: [] };
    const single = (value: string | null, list: readonly MetadataDefinition[], field: string, kind: string) => {
      if (value === null || value.trim() === "") return null;
      const found = findByLabel(list, value);
      if (!found) issues.push(unknownDefinition(field, kind, value));
      return found?.id ?? null;
    };
    const several = (values: readonly string[], list: readonly MetadataDefinition[], field: string, kind: string) => {
      const ids: string[] = [];
      for (const value of values) {
        const found = findByLabel(list, value);
        if (!found) issues.push(unknownDefinition(field, kind, value));
        else if (!ids.includes(found.id)) ids.push(found.id);
      }
      return ids;
    };
    const categoryId = single(defaults.category, definitions.categories, "defaults.category", "Category");
    const roleId = single(defaults.role, definitions.roles, "defaults.role", "Role");
    const tagIds = several(defaults.tags, definitions.tags, "defaults.tags", "Tag");
    const pillarIds = several(defaults.pillars, definitions.pillars, "defaults.pillars", "Pillar");

    if (metadata.categoryId === null && categoryId !== null) {
      metadata.categoryId = categoryId;
      appliedFields.push("category");
    }
    if (metadata.roleId === null && roleId !== null) {
      metadata.roleId = roleId;
      appliedFields.push("role");
    }
    const priority = defaults.priority;
    if (metadata.priority === null && priority !== null && Number.isInteger(priority) && priority >= 1 && priority <= 5) {
      metadata.priority = priority;
      appliedFields.push("priority");
    }
    if (metadata.tagIds.length === 0 && tagIds.length > 0) {
      metadata.tagIds = tagIds;
      appliedFields.push("tags");
    }
    if (metadata.pillarIds.length === 0 && pillarIds.length > 0) {
      metadata.pillarIds = pillarIds;
      appliedFields.push("pillars");
    }
  }

  const fileIcon = inForce ? status.iconDataUrl : null;
  const conventionalIcon = row.local?.projectIconDataUrl ?? null;
  return {
    enabled,
    status,
    metadata,
    appliedFields,
    issues,
    group: inForce ? status.group : null,
    commands: inForce ? status.commands : [],
    iconDataUrl: fileIcon ?? conventionalIcon,
    iconSource: fileIcon ? "config" : conventionalIcon ? "conventional" : null,
  };
}

export function projectCommandKey(local: LocalProjectRequest, command: Pick<ProjectConfigCommand, "index">): string {
  return `${local.rootId}\u0000${local.folder}\u0000${command.index}`;
}

export function isCommandKeyOfProject(key: string, local: LocalProjectRequest): boolean {
  return key.startsWith(`${local.rootId}\u0000${local.folder}\u0000`);
}

export function commandArgvText(command: Pick<ProjectConfigCommand, "argv">): string {
  return JSON.stringify(command.argv);
}

export function projectCommandBlocker(
  localActionsReady: boolean,
  configFingerprint: string | null | undefined,
  directoryIdentity: string | null | undefined,
  localOperationBusy: boolean,
  runningCommandKey: string | null,
  commandKey: string,
  commandName: string,
): string | null {
  if (!localActionsReady) return "Wait for the workspace scan to finish";
  if (!configFingerprint || !directoryIdentity) return "Refresh Vantorel before running this project command";
  if (runningCommandKey !== null || localOperationBusy) {
    return runningCommandKey === commandKey ? `Running ${commandName}` : "Another local project operation is in progress";
  }
  return null;
}

export function recheckRetriedCommand(
  commands: readonly ProjectConfigCommand[],
  currentFingerprint: string | null | undefined,
  recordedFingerprint: string | null | undefined,
  recordedIndex: number,
  recordedName: string,
): { command: ProjectConfigCommand | null; error: string | null } {
  if (!currentFingerprint || currentFingerprint !== recordedFingerprint) {
    return { command: null, error: "The project command configuration changed. Choose the command again." };
  }
  const command = commands.find((candidate) => candidate.index === recordedIndex && candidate.name === recordedName);
  return command
    ? { command, error: null }
    : { command: null, error: "The original project command is no longer available. Choose a command again." };
}

export function destructiveConfirmationMatches(command: Pick<ProjectConfigCommand, "destructive" | "name">, typed: string): boolean {
  return command.destructive && typed === command.name;
}
