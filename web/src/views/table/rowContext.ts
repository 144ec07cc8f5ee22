// What every cell and menu of a project row receives: the row, what was derived for it, the
// table's state around it and the actions it may start.

import type { LocalProjectRequest, MetadataStore, ProjectConfigCommand } from "../../api/types";
import type { AgentSessionChoice } from "../../models/agents";
import type { MenuAnchor } from "../../models/formats";
import type { GroupedRow, GroupIndex } from "../../models/groups";
import type { ProjectRow } from "../../models/inventory";
import type { LaunchMarks, RowFlags } from "../../models/rowActions";
import type { FacetFilters, MetadataFilters, TableViewState } from "../../models/tablePreferences";
import type { RowDerived } from "./rows";

/** Where the actions panel opens and under which title. */
export type ActionsPanelRequest = { row: ProjectRow; title: "Quick Launch" | "Project actions" } & (
  | { anchorElement: HTMLElement; anchorPosition?: undefined }
  | { anchorElement?: undefined; anchorPosition: MenuAnchor }
);

export interface RowActions {
  toggleSelected(id: string): void;
  changeState(update: (state: TableViewState) => TableViewState): void;
  toggleCollapsed(groupId: string): void;
  togglePinned(row: ProjectRow): void;
  toggleFavorite(row: ProjectRow): void;
  openExternal(url: string): void;
  openProject(row: ProjectRow): void;
  inspectChanges(row: ProjectRow): void;
  organize(row: ProjectRow): void;
  manageResources(row: ProjectRow): void;
  archive(name: string, archived: boolean): void;
  visibility(name: string, isPrivate: boolean): void;
  openActionsPanel(request: ActionsPanelRequest): void;
  openFolder(local: LocalProjectRequest): void;
  openInVscode(local: LocalProjectRequest): void;
  launchAgent(local: LocalProjectRequest, agent: string, choice: AgentSessionChoice): void;
  openTodo(local: LocalProjectRequest, editor: string): void;
  checkout(name: string): void;
  trash(row: ProjectRow): void;
  deleteRepository(name: string): void;
  createAppIcon(row: ProjectRow): void;
  quickIssue(row: ProjectRow): void;
  runProjectCommand(row: ProjectRow, command: ProjectConfigCommand): void;
  initializeGit(row: ProjectRow): void;
  publish(row: ProjectRow, isPrivate: boolean): void;
}

export interface CellFilters {
  metadata: MetadataFilters;
  facets: FacetFilters;
  visibility: TableViewState["visibility"];
}

/** What every cell of a row receives. */
export interface ProjectRowContext {
  row: ProjectRow;
  placement: GroupedRow;
  derived: RowDerived;
  selected: boolean;
  favorite: boolean;
  pinned: boolean;
  preferencesEnabled: boolean;
  store: MetadataStore;
  groupIndex: GroupIndex;
  filters: CellFilters;
  grouping: boolean;
  collapsed: boolean;
  languageMode: "text" | "icon";
  now: number;
  flags: RowFlags;
  marks: LaunchMarks;
  actions: RowActions;
}
