// Product groups as the members declare them in their `.vantorel.yaml`: the index of all
// declarations, the grouped layout of the table, the assessment of a selection for grouping,
// and the label proposals of the group editor.

import type { ProjectConfigGroup } from "../api/types";
import type { EffectiveProjectConfig } from "./effectiveConfig";
import { hasDuplicateIds, type ProjectRow } from "./inventory";
import { localeCompare } from "./sorting";

export const GROUP_MAX_PROJECTS = 64;
export const GROUP_ID_PATTERN = /^[a-z0-9](?:[a-z0-9._-]{0,78}[a-z0-9])?$/;
const LABEL_CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/;

export function isValidGroupId(text: string): boolean {
  return GROUP_ID_PATTERN.test(text);
}

/** The trimmed label when it is 1 to 80 code points without control characters, else null. */
export function validGroupLabel(text: string): string | null {
  const label = text.trim();
  const length = [...label].length;
  return length >= 1 && length <= 80 && !LABEL_CONTROL_CHARACTERS.test(label) ? label : null;
}

export type GroupStatus = "valid" | "missing-parent" | "multiple-parents";

export interface ProductGroupSummary {
  id: string;
  label: string;
  status: GroupStatus;
  parentId: string | null;
  parentIds: string[];
  componentIds: string[];
  memberIds: string[];
  labelMismatch: boolean;
}

export interface GroupIndex {
  membershipsByProjectId: Map<string, ProjectConfigGroup>;
  groupsById: Map<string, ProductGroupSummary>;
  warningsByProjectId: Map<string, string>;
  projectLabelsById: Map<string, string>;
}

export interface GroupedRow {
  project: ProjectRow;
  membership: ProjectConfigGroup | null;
  group: ProductGroupSummary | null;
  depth: 0 | 1;
}

export interface GroupAssessment {
  allowed: boolean;
  reason: string | null;
  mode: "create" | "expand" | "edit";
  existingGroupId: string | null;
}

const projectLabel = (row: ProjectRow) => (row.local ? row.local.folder : row.name);

export function buildGroupIndex(
  rows: readonly ProjectRow[],
  declarations: ReadonlyMap<string, ProjectConfigGroup | null>,
): GroupIndex {
  const index: GroupIndex = {
    membershipsByProjectId: new Map(),
    groupsById: new Map(),
    warningsByProjectId: new Map(),
    projectLabelsById: new Map(),
  };
  const membersByGroup = new Map<string, { row: ProjectRow; group: ProjectConfigGroup }[]>();
  for (const row of rows) {
    index.projectLabelsById.set(row.id, projectLabel(row));
    const group = declarations.get(row.id);
    if (!group) continue;
    index.membershipsByProjectId.set(row.id, group);
    const members = membersByGroup.get(group.id) ?? [];
    members.push({ row, group });
    membersByGroup.set(group.id, members);
  }
  for (const [id, members] of membersByGroup) {
    const parents = members
      .filter((member) => member.group.role === "parent")
      .sort((a, b) => localeCompare(a.row.name, b.row.name));
    const components = members
      .filter((member) => member.group.role === "component")
      .sort(
        (a, b) =>
          a.group.order - b.group.order ||
          localeCompare(a.group.component ?? a.row.name, b.group.component ?? b.row.name) ||
          localeCompare(a.row.name, b.row.name),
      );
    const status: GroupStatus = parents.length === 1 ? "valid" : parents.length === 0 ? "missing-parent" : "multiple-parents";
    const firstByName = [...members].sort((a, b) => localeCompare(a.row.name, b.row.name))[0];
    const label = status === "valid" ? parents[0].group.label : firstByName.group.label;
    const labelMismatch = new Set(members.map((member) => member.group.label.trim().toLowerCase())).size > 1;
    const summary: ProductGroupSummary = {
      id,
      label,
      status,
      parentId: status === "valid" ? parents[0].row.id : null,
      parentIds: parents.map((member) => member.row.id),
      componentIds: components.map((member) => member.row.id),
      memberIds: [...parents, ...components].map((member) => member.row.id),
      labelMismatch,
    };
    index.groupsById.set(id, summary);
    const sentences: string[] = [];
    if (status === "missing-parent") sentences.push(`Product group "${label}" has no parent project in the current inventory.`);
    if (status === "multiple-parents") sentences.push(`Product group "${label}" declares multiple parent projects.`);
    if (labelMismatch) sentences.push(`Product group "${label}" uses inconsistent labels across its members.`);
    if (sentences.length > 0) {
      for (const member of members) index.warningsByProjectId.set(member.row.id, sentences.join(" "));
    }
  }
  return index;
}

export function groupSearchText(index: GroupIndex, rowId: string): string {
  const membership = index.membershipsByProjectId.get(rowId);
  if (!membership) return "";
  const group = index.groupsById.get(membership.id);
  return [
    membership.id,
    group ? group.label : membership.label,
    membership.role,
    membership.component ?? "",
    membership.role === "parent" ? "product parent" : "product component",
  ]
    .filter((part) => part !== "")
    .join(" ")
    .toLowerCase();
}

export function layoutGroupedRows(
  rows: readonly ProjectRow[],
  index: GroupIndex,
  options: { grouped: boolean; collapsedGroupIds: ReadonlySet<string> | readonly string[] },
): GroupedRow[] {
  const groupOf = (row: ProjectRow) => {
    const membership = index.membershipsByProjectId.get(row.id) ?? null;
    const group = membership ? (index.groupsById.get(membership.id) ?? null) : null;
    return { membership, group };
  };
  const plain = (row: ProjectRow): GroupedRow => ({ project: row, ...groupOf(row), depth: 0 });
  if (!options.grouped) return rows.map(plain);

  const collapsed = new Set(options.collapsedGroupIds);
  const byId = new Map(rows.map((row) => [row.id, row]));
  const placedGroups = new Set<string>();
  const laidOut: GroupedRow[] = [];
  for (const row of rows) {
    const { group } = groupOf(row);
    const forms =
      group !== null &&
      group.status === "valid" &&
      group.componentIds.length > 0 &&
      group.parentId !== null &&
      byId.has(group.parentId);
    if (!forms) {
      laidOut.push(plain(row));
      continue;
    }
    if (placedGroups.has(group.id)) continue;
    placedGroups.add(group.id);
    laidOut.push(plain(byId.get(group.parentId as string) as ProjectRow));
    if (collapsed.has(group.id)) continue;
    for (const componentId of group.componentIds) {
      const component = byId.get(componentId);
      if (component) laidOut.push({ ...plain(component), depth: 1 });
    }
  }
  return laidOut;
}

function refused(reason: string, existingGroupId: string | null = null): GroupAssessment {
  return { allowed: false, reason, mode: existingGroupId === null ? "create" : "edit", existingGroupId };
}

export function assessGroupSelection(
  selected: readonly ProjectRow[],
  configs: ReadonlyMap<string, EffectiveProjectConfig>,
  index: GroupIndex,
): GroupAssessment {
  if (selected.length < 2) return refused("Select at least two projects to create a project group");
  if (selected.length > GROUP_MAX_PROJECTS) {
    return refused(`Project groups can contain at most ${GROUP_MAX_PROJECTS} projects`);
  }
  const githubOnly = selected.find((row) => row.local === null);
  if (githubOnly) return refused(`${githubOnly.name} is GitHub-only; every grouped project must be available locally`);
  if (hasDuplicateIds(selected)) {
    return refused(
      "This selection contains case-distinct folders that currently share one Vantorel row identity; rename one folder before grouping them",
    );
  }
  for (const row of selected) {
    const folder = projectLabel(row);
    const config = configs.get(row.id);
    if (!config) return refused(`Configuration status is unavailable for ${folder}`);
    if (!config.enabled) return refused(`Enable .vantorel.yaml for ${folder} before grouping it`);
    if (config.status && config.status.state !== "loaded") {
      const detail = config.status.issues[0]?.message ?? "the configuration is invalid or unsupported";
      return refused(`Fix ${folder}/.vantorel.yaml before grouping it: ${detail}`);
    }
    if (config.status && config.status.fingerprint === null) return refused(`Refresh ${folder} before grouping it`);
  }
  const declared = [
    ...new Set(
      selected
        .map((row) => index.membershipsByProjectId.get(row.id)?.id)
        .filter((id): id is string => id !== undefined),
    ),
  ];
  if (declared.length > 1) return refused("The selection spans multiple existing groups; edit one complete group at a time");
  if (declared.length === 0) return { allowed: true, reason: null, mode: "create", existingGroupId: null };
  const groupId = declared[0];
  const group = index.groupsById.get(groupId);
  if (!group) return refused(`The existing group "${groupId}" could not be resolved`, groupId);
  const selectedIds = new Set(selected.map((row) => row.id));
  const missing = group.memberIds.filter((id) => !selectedIds.has(id));
  if (missing.length > 0) {
    const names = missing.map((id) => index.projectLabelsById.get(id) ?? id).join(", ");
    return refused(`Select every existing member of "${group.label}" before editing it: ${names}`, groupId);
  }
  return {
    allowed: true,
    reason: null,
    mode: selected.length > group.memberIds.length ? "expand" : "edit",
    existingGroupId: groupId,
  };
}

export function humanizeName(text: string): string {
  return text
    .replace(/[-_.]+/g, " ")
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "")
    .map((word) => {
      const characters = [...word];
      return characters.length >= 2 ? characters[0].toUpperCase() + characters.slice(1).join("") : word.toUpperCase();
    })
    .join(" ");
}

export function suggestComponentLabel(component: ProjectRow, parent: ProjectRow): string {
  const folder = projectLabel(component);
  const prefix = `${projectLabel(parent).toLowerCase()}-`;
  if (folder.toLowerCase().startsWith(prefix)) {
    const rest = humanizeName(folder.slice(prefix.length));
    if (rest !== "") return rest;
  }
  return humanizeName(folder) || component.name;
}
