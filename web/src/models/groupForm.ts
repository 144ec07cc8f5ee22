// The group editor's form: the proposal it opens with, its checks, and the batch both group
// commands receive. The core previews and writes; this only decides what is asked for.

import type { ProjectGroupMember, ProjectGroupPreviewEntry } from "../api/types";
import type { EffectiveProjectConfig } from "./effectiveConfig";
import { humanizeName, isValidGroupId, suggestComponentLabel, validGroupLabel, type GroupAssessment, type GroupIndex } from "./groups";
import type { ProjectRow } from "./inventory";

export interface GroupMemberForm {
  label: string;
  /** NaN while the field is empty. */
  order: number;
}

export interface ProjectGroupForm {
  label: string;
  id: string;
  parentProjectId: string;
  members: Record<string, GroupMemberForm>;
}

const MAX_GROUP_ID_LENGTH = 80;
const MAX_ORDER = 9999;

/** A portable id from a product name: accents dropped, lower case, other runs as "-". */
export function groupIdOf(name: string): string {
  const trimEdges = (text: string) => text.replace(/^[._-]+/, "").replace(/[._-]+$/, "");
  const slug = name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-");
  return trimEdges(trimEdges(slug).slice(0, MAX_GROUP_ID_LENGTH));
}

export const memberName = (row: ProjectRow) => (row.local ? row.local.folder : row.name);

export interface InitialGroupForm {
  form: ProjectGroupForm;
  idEdited: boolean;
}

export function initialGroupForm(rows: readonly ProjectRow[], index: GroupIndex, assessment: GroupAssessment): InitialGroupForm | null {
  if (!assessment.allowed || rows.length === 0) return null;
  const memberships = rows.map((row) => index.membershipsByProjectId.get(row.id) ?? null);
  const existing = memberships.find((membership) => membership !== null) ?? null;
  const parentPosition = memberships.findIndex((membership) => membership?.role === "parent");
  const parent = rows[parentPosition >= 0 ? parentPosition : 0];
  const label = existing?.label ?? humanizeName(memberName(parent));
  const id = assessment.existingGroupId ?? groupIdOf(label);
  const members: Record<string, GroupMemberForm> = {};
  rows.forEach((row, position) => {
    const membership = memberships[position];
    members[row.id] = {
      label: membership?.component ?? suggestComponentLabel(row, parent),
      order: membership?.role === "component" ? membership.order : (position + 1) * 10,
    };
  });
  return { form: { label, id, parentProjectId: parent.id, members }, idEdited: assessment.existingGroupId !== null };
}

/** What identifies the selection: a change makes the editor start over. */
export function groupSelectionIdentity(
  rows: readonly ProjectRow[],
  configs: ReadonlyMap<string, EffectiveProjectConfig>,
  assessment: GroupAssessment,
): string {
  return JSON.stringify([
    rows.map((row) => [
      row.id,
      row.local?.rootId ?? null,
      row.local?.folder ?? null,
      row.local?.directoryIdentity ?? null,
      configs.get(row.id)?.status?.fingerprint ?? null,
    ]),
    assessment.mode,
    assessment.existingGroupId,
  ]);
}

export function validateGroupForm(
  form: ProjectGroupForm,
  rows: readonly ProjectRow[],
  index: GroupIndex,
  assessment: GroupAssessment,
): string | null {
  if (validGroupLabel(form.label) === null) return "Product name must contain between 1 and 80 characters";
  if (!isValidGroupId(form.id)) return "Group ID must be a lowercase slug using letters, numbers, dots, dashes, or underscores";
  if (!rows.some((row) => row.id === form.parentProjectId)) return "Choose exactly one parent project";
  const seen = new Set<string>();
  for (const row of rows) {
    if (row.id === form.parentProjectId) continue;
    const member = form.members[row.id];
    const label = validGroupLabel(member?.label ?? "");
    if (label === null) return `Enter a component label for ${memberName(row)}`;
    if (seen.has(label.toLowerCase())) return "Component labels must be unique within the group";
    seen.add(label.toLowerCase());
    const order = member.order;
    if (!Number.isInteger(order) || order < 0 || order > MAX_ORDER) {
      return `Order for ${memberName(row)} must be a whole number from 0 to 9999`;
    }
  }
  const other = index.groupsById.get(form.id);
  if (other && form.id !== assessment.existingGroupId) {
    const selected = new Set(rows.map((row) => row.id));
    if (other.memberIds.some((id) => !selected.has(id))) return `Group ID "${form.id}" is already used by ${other.label}`;
  }
  return null;
}

/** The request of both group commands, in selection order; before a preview no identities. */
export function groupBatch(
  form: ProjectGroupForm,
  rows: readonly ProjectRow[],
  configs: ReadonlyMap<string, EffectiveProjectConfig>,
): ProjectGroupMember[] {
  const label = form.label.trim();
  return rows.flatMap((row) => {
    if (!row.local) return [];
    const parent = row.id === form.parentProjectId;
    const member = form.members[row.id];
    return [
      {
        local: { rootId: row.local.rootId, folder: row.local.folder },
        expectedFingerprint: configs.get(row.id)?.status?.fingerprint ?? null,
        expectedProjectIdentity: null,
        group: {
          id: form.id,
          label,
          role: parent ? "parent" : "component",
          component: parent ? null : (member?.label ?? "").trim(),
          order: parent ? 0 : member.order,
        },
      },
    ];
  });
}

/** The batch with the preview's identities, or the message of an incomplete preview. */
export function reviewedGroupBatch(batch: readonly ProjectGroupMember[], entries: readonly ProjectGroupPreviewEntry[]): ProjectGroupMember[] | string {
  const key = (local: { rootId: string; folder: string }) => `${local.rootId}\u0000${local.folder}`;
  const identities = new Map<string, string>();
  for (const entry of entries) if (!identities.has(key(entry.local))) identities.set(key(entry.local), entry.projectIdentity);
  if (identities.size !== batch.length) return "The native preview did not return every selected project";
  const reviewed: ProjectGroupMember[] = [];
  for (const member of batch) {
    const identity = identities.get(key(member.local));
    if (identity === undefined) return `The native preview omitted ${member.local.folder}`;
    reviewed.push({ ...member, expectedProjectIdentity: identity });
  }
  return reviewed;
}

/** Whether the reviewed batch is still what the form asks for. */
export function sameGroupBatch(current: readonly ProjectGroupMember[], reviewed: readonly ProjectGroupMember[] | null): boolean {
  if (reviewed === null) return false;
  const text = (batch: readonly ProjectGroupMember[]) => JSON.stringify(batch.map((member) => ({ ...member, expectedProjectIdentity: null })));
  return text(current) === text(reviewed);
}

export const GROUP_CHANGED_AFTER_REVIEW = "The selected local projects changed after review. Review the files again before saving.";
