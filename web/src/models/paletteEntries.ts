// Command mode of the palette: every action that applies to the chosen project, in build
// order, with the reason an action cannot run now; and the filter over them.
//
// An action is listed only when the page has a handler for it: what the page cannot do yet
// is absent, never a greyed stand-in.

import type { AgentSessionRecord, AgentToolsView, LocalProjectRequest, ProjectConfigCommand } from "../api/types";
import { isAgentLaunchFor, sessionLastOpened, type AgentSessionChoice } from "./agents";
import { appIconAgentReason, appIconEligibility } from "./appIcons";
import { commandArgvText, projectCommandBlocker, projectCommandKey, type EffectiveProjectConfig } from "./effectiveConfig";
import { issueChooserUrl, selectedTerminal, todoEditorsInOrder } from "./formats";
import { isPublishable, needsGit, sameLocal, type ProjectRow } from "./inventory";
import { queryTokens } from "./paletteRanking";
import { resourceEnvironmentLabel, resourceKindLabel, resourceSuggestionsOf, sortResources } from "./resources";

export const PALETTE_GROUPS = ["Project", "Open", "Project commands", "Developer tools", "Resources", "GitHub", "Git setup"] as const;
export type PaletteGroup = (typeof PALETTE_GROUPS)[number];

export interface PaletteCommand {
  id: string;
  group: PaletteGroup;
  label: string;
  /** The disabled reason when there is one, else a description. */
  secondary: string;
  disabledReason: string | null;
  /** False: the palette hands focus to the title and runs the entry on the next frame. */
  restoreFocus?: false;
  execute: () => void;
  /** The group, the secondary text, then the entry's own words. */
  keywords: string[];
}

export interface PaletteActions {
  onOpenDetails?: (row: ProjectRow) => void;
  onInspectChanges?: (row: ProjectRow) => void;
  onTogglePinned?: (row: ProjectRow) => void;
  onToggleFavorite?: (row: ProjectRow) => void;
  onEditMetadata?: (row: ProjectRow) => void;
  onRunProjectCommand?: (row: ProjectRow, command: ProjectConfigCommand) => void;
  onOpenFolder?: (row: ProjectRow) => void;
  onOpenInVscode?: (row: ProjectRow) => void;
  onCheckout?: (repositoryName: string) => void;
  onManageResources?: (row: ProjectRow) => void;
  onOpenExternal?: (url: string) => void;
  /** Opens the quick-issue dialog for the repository. */
  onQuickIssue?: (repositoryName: string) => void;
  onInitializeGit?: (rows: ProjectRow[]) => void;
  onPublish?: (rows: ProjectRow[], isPrivate: boolean) => void;
  onCreateAppIcon?: (row: ProjectRow) => void;
  onLaunchAgent?: (local: LocalProjectRequest, agent: string, choice: AgentSessionChoice) => void;
  /** Asks for the new session's name before the launch. */
  onNewAgentSession?: (request: NewSessionRequest) => void;
  onOpenTodo?: (local: LocalProjectRequest, editor: string) => void;
}

export interface NewSessionRequest {
  projectName: string;
  local: LocalProjectRequest;
  agentId: string;
}

/** The key of a folder's remembered agent sessions: root id, NUL, folder. */
export const agentSessionsKey = (local: LocalProjectRequest): string => `${local.rootId}\u0000${local.folder}`;

export interface PaletteContext {
  project: ProjectRow;
  config: EffectiveProjectConfig | null;
  pinned: boolean;
  favorite: boolean;
  preferencesEnabled: boolean;
  busy: boolean;
  localMutationBusy: boolean;
  localActionsReady: boolean;
  checkoutConfigured: boolean;
  checkoutName: string | null;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataSaving: boolean;
  vscodeAvailable: boolean | null;
  vscodeLaunchProject: { rootId: string; folder: string } | null;
  projectCommandRunKey: string | null;
  /** Null while the developer tool settings load. */
  agentTools: AgentToolsView | null;
  agentSessionsByProject: ReadonlyMap<string, readonly AgentSessionRecord[]>;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  appIconActiveProjectIds: ReadonlySet<string>;
}

const SCAN_WAIT = "Wait for the workspace scan to finish";

function metadataReason(context: PaletteContext): string | null {
  if (!context.metadataReady) return "Project metadata is unavailable";
  if (context.metadataReadOnly) return "Portfolio data is currently read-only";
  if (context.metadataSaving) return "Project metadata is currently being saved";
  return null;
}

const firstReason = (...reasons: (string | false | null | undefined)[]): string | null =>
  reasons.find((reason): reason is string => typeof reason === "string") ?? null;

type EntrySpec = Omit<PaletteCommand, "keywords" | "secondary" | "disabledReason"> & {
  description: string;
  disabledReason?: string | null;
  /** Shown in place of the disabled reason, when the entry has its own text for it. */
  disabledSecondary?: string;
  words: string[];
};
type AddEntry = (entry: EntrySpec) => void;

const nothing = () => undefined;

/** A "Coding agent" line that only says why no agent can be opened. */
const agentPlaceholder = (id: string, disabledReason: string, disabledSecondary: string): EntrySpec => ({
  id,
  group: "Developer tools",
  label: "Coding agent",
  description: disabledSecondary,
  disabledReason,
  disabledSecondary,
  words: ["copilot claude session"],
  execute: nothing,
});

function addAgentEntries(
  context: PaletteContext,
  launch: NonNullable<PaletteActions["onLaunchAgent"]>,
  askName: PaletteActions["onNewAgentSession"],
  add: AddEntry,
): void {
  const { project, agentTools } = context;
  const local = project.local;
  if (!local) {
    add(agentPlaceholder("agent-unavailable", "A local project folder is required", "Check out this project before opening a coding agent"));
    return;
  }
  if (agentTools === null) {
    add(agentPlaceholder("agent-loading", "Coding-agent settings are loading", "Coding-agent settings are loading"));
    return;
  }
  const terminal = selectedTerminal(agentTools);
  if (terminal === null) {
    add(agentPlaceholder("agent-unconfigured", "No configured terminal is available", "Choose an installed terminal in Settings"));
    return;
  }
  if (agentTools.agents.length === 0) {
    add(agentPlaceholder("agent-unconfigured", "No supported coding agent is installed", "Install GitHub Copilot CLI or Claude Code"));
    return;
  }
  const target = { rootId: local.rootId, folder: local.folder };
  const sessions = context.agentSessionsByProject.get(agentSessionsKey(target)) ?? [];
  const launching = context.agentLaunchKey;
  for (const agent of agentTools.agents) {
    const disabledReason = !agent.available
      ? `${agent.label} is not installed`
      : launching === null
        ? null
        : isAgentLaunchFor(launching, target)
          ? "Opening a coding-agent session for this project"
          : "Another coding-agent launch is in progress";
    const prefix = `agent:${agent.id}`;
    if (askName) {
      add({
        id: `${prefix}:new`,
        group: "Developer tools",
        label: `New ${agent.label} session…`,
        description: `Create and remember an exact session ID in ${terminal.label}`,
        disabledReason,
        words: ["agent coding create"],
        restoreFocus: false,
        execute: () => askName({ projectName: project.name, local: target, agentId: agent.id }),
      });
    }
    for (const session of sessions) {
      if (session.agent !== agent.id) continue;
      const sessionId = String(session.id);
      add({
        id: `${prefix}:resume:${sessionId}`,
        group: "Developer tools",
        label: `Resume ${agent.label}: ${String(session.name ?? "")}`,
        description: `Last opened ${sessionLastOpened(session)}`,
        disabledReason,
        words: ["agent coding history continue"],
        execute: () => launch(target, agent.id, { action: "resume", sessionId }),
      });
    }
    add({
      id: `${prefix}:picker`,
      group: "Developer tools",
      label: `Choose ${agent.label} session…`,
      description: `Use ${agent.label}'s native session picker`,
      disabledReason,
      words: ["agent coding external resume"],
      execute: () => launch(target, agent.id, { action: "picker" }),
    });
  }
}

function addTodoEntries(context: PaletteContext, open: NonNullable<PaletteActions["onOpenTodo"]>, add: AddEntry): void {
  const { project, agentTools } = context;
  const local = project.local;
  const editors = todoEditorsInOrder(agentTools);
  if (!local || agentTools === null || editors.length === 0) {
    const missing = !local
      ? "Check out this project before creating or opening TODO.md"
      : agentTools === null
        ? "TODO editor settings are loading"
        : "No supported TODO editor is available";
    add({
      id: "todo-unavailable",
      group: "Developer tools",
      label: "Open TODO.md",
      description: missing,
      disabledReason: missing,
      words: ["task editor"],
      execute: nothing,
    });
    return;
  }
  const opening = context.todoLaunchProject;
  const disabledReason = firstReason(
    !context.localActionsReady && SCAN_WAIT,
    context.localMutationBusy && "Another project action is in progress",
    opening !== null && (sameLocal(opening, local) ? "Opening TODO.md for this project" : "Another TODO.md is opening"),
  );
  const target = { rootId: local.rootId, folder: local.folder };
  for (const editor of editors) {
    add({
      id: `todo:${editor.id}`,
      group: "Developer tools",
      label: `Open TODO.md in ${editor.label}`,
      description: editor.id === agentTools.settings.todoEditorId ? "Default editor from Settings" : "Create TODO.md if it does not exist",
      disabledReason,
      words: ["task editor"],
      execute: () => open(target, editor.id),
    });
  }
}

/** The project's saved links, then the suggestions not saved yet that have an address; none is ever disabled. */
function addResourceEntries(context: PaletteContext, openUrl: (url: string) => void, add: AddEntry): void {
  // Until portfolio metadata loads, the project has no saved resources to offer.
  const saved = context.metadataReady ? (context.config?.metadata.resources ?? []) : [];
  for (const resource of sortResources(saved)) {
    add({
      id: `resource:${resource.id}`,
      group: "Resources",
      label: `Open ${resource.label}`,
      description: [resource.provider, resourceKindLabel(resource.kind), resourceEnvironmentLabel(resource.environment)].filter((part) => part !== "").join(" · "),
      words: ["resource link website dashboard"],
      execute: () => openUrl(resource.url),
    });
  }
  const ids = new Set<string>();
  for (const suggestion of resourceSuggestionsOf(context.project, saved)) {
    const url = suggestion.url;
    const id = `resource-suggestion:${suggestion.key}`;
    // Two addresses found under one key would share an id; the walk needs ids to be unique.
    if (url === null || ids.has(id)) continue;
    ids.add(id);
    add({
      id,
      group: "Resources",
      label: `Open suggested ${suggestion.label}`,
      description: `${suggestion.evidence} · not saved`,
      words: ["resource suggestion website dashboard"],
      execute: () => openUrl(url),
    });
  }
}

export function buildPaletteCommands(context: PaletteContext, actions: PaletteActions): PaletteCommand[] {
  const { project } = context;
  const local = project.local;
  const repo = project.repo;
  const commands: PaletteCommand[] = [];
  const add: AddEntry = (entry) => {
    const disabledReason = entry.disabledReason ?? null;
    const secondary = disabledReason === null ? entry.description : (entry.disabledSecondary ?? disabledReason);
    const { description: _description, disabledSecondary: _shown, words, ...rest } = entry;
    commands.push({ ...rest, disabledReason, secondary, keywords: [entry.group, secondary, ...words] });
  };
  /** The entry, listed only when the page has its handler; choosing it hands that handler to `run`. */
  const addWith = <H>(handler: H | undefined, entry: Omit<EntrySpec, "execute">, run: (handler: H) => void) => {
    if (handler) add({ ...entry, execute: () => run(handler) });
  };
  const onProject = (handler: (row: ProjectRow) => void) => handler(project);
  const location = local ? `${local.rootLabel}/${local.folder}` : "";

  addWith(
    actions.onOpenDetails,
    {
      id: "details",
      group: "Project",
      label: "Open project workspace",
      description: "README, identity, Git health, resources, metadata, and activity",
      words: [],
      restoreFocus: false,
    },
    onProject,
  );
  addWith(
    actions.onTogglePinned,
    {
      id: "pin",
      group: "Project",
      label: context.pinned ? "Unpin project" : "Pin project",
      description: context.pinned ? "Return this project to the selected sort order" : "Keep this project above the selected sort order",
      disabledReason: context.preferencesEnabled ? null : "A GitHub account is required for account-scoped pins",
      disabledSecondary: "Connect a GitHub account to save account-scoped pins",
      words: ["priority top"],
    },
    onProject,
  );
  addWith(
    actions.onToggleFavorite,
    {
      id: "favorite",
      group: "Project",
      label: context.favorite ? "Remove favorite" : "Add favorite",
      description: context.favorite ? "Remove this project from favorites" : "Mark this project as a favorite",
      disabledReason: context.preferencesEnabled ? null : "A GitHub account is required for account-scoped favorites",
      disabledSecondary: "Connect a GitHub account to save account-scoped favorites",
      words: ["star"],
    },
    onProject,
  );
  addWith(
    actions.onEditMetadata,
    {
      id: "organize",
      group: "Project",
      label: "Organize project…",
      description: "Edit category, tags, role, priority, pillars, and notes",
      disabledReason: metadataReason(context),
      words: ["metadata category tags role priority pillar notes"],
      restoreFocus: false,
    },
    onProject,
  );
  if (local) {
    addWith(
      actions.onInspectChanges,
      {
        id: "inspect-changes",
        group: "Developer tools",
        label: "Inspect local changes",
        description: "List staged, unstaged, renamed, untracked, and conflicted files",
        disabledReason: firstReason(
          !local.isGit && "This folder is not a Git repository",
          !context.localActionsReady && SCAN_WAIT,
          context.localMutationBusy && "Another local project operation is in progress",
        ),
        words: ["dirty git status working tree diff changed files"],
        restoreFocus: false,
      },
      onProject,
    );
    addWith(
      actions.onCreateAppIcon,
      {
        id: "create-app-icon",
        group: "Developer tools",
        label: "Create App Icon…",
        description: "Generate, validate, and install a project-owned app icon set",
        disabledReason:
          appIconEligibility(project, context.config, context.localActionsReady, context.localMutationBusy, context.appIconActiveProjectIds).reason ??
          appIconAgentReason(context.agentTools),
        words: ["image logo artwork agent generate"],
        restoreFocus: false,
      },
      onProject,
    );
    for (const command of context.config?.commands ?? []) {
      addWith(
        actions.onRunProjectCommand,
        {
          id: `project-command:${command.index}`,
          group: "Project commands",
          label: command.name,
          description: commandArgvText(command),
          disabledReason: projectCommandBlocker(
            context.localActionsReady,
            local.projectConfig?.fingerprint,
            local.directoryIdentity,
            context.localMutationBusy,
            context.projectCommandRunKey,
            projectCommandKey(local, command),
            command.name,
          ),
          words: [command.destructive ? "destructive deploy" : "", ...command.argv],
          ...(command.destructive ? { restoreFocus: false as const } : {}),
        },
        (run) => run(project, command),
      );
    }
    addWith(
      actions.onOpenFolder,
      {
        id: "folder",
        group: "Open",
        label: "Open folder",
        description: location,
        disabledReason: context.localActionsReady ? null : SCAN_WAIT,
        words: ["finder explorer files local"],
      },
      onProject,
    );
    const launching = context.vscodeLaunchProject;
    addWith(
      actions.onOpenInVscode,
      {
        id: "vscode",
        group: "Open",
        label: "Open in Visual Studio Code",
        description: location,
        disabledReason: firstReason(
          !context.localActionsReady && SCAN_WAIT,
          context.vscodeAvailable === null && "Checking for Visual Studio Code",
          context.vscodeAvailable === false && "Visual Studio Code is not installed",
          launching !== null &&
            (sameLocal(launching, local) ? "Opening this project in Visual Studio Code" : "Another Visual Studio Code launch is in progress"),
        ),
        words: ["code editor"],
      },
      onProject,
    );
  }
  if (project.status === "github-only" && repo) {
    const running = context.checkoutName;
    addWith(
      actions.onCheckout,
      {
        id: "checkout",
        group: "Open",
        label: "Check out locally",
        description: "Install this GitHub repository into the default workspace",
        disabledReason: firstReason(
          !context.checkoutConfigured && "Configure a workspace folder before checking out repositories",
          project.checkoutBlocked && "A different local project already uses that folder name",
          !context.localActionsReady && SCAN_WAIT,
          running !== null &&
            (running.toLowerCase() === repo.name.toLowerCase() ? "Checking out this project" : `Checking out ${running}`),
          context.busy && "Another GitHub project action is in progress",
        ),
        words: ["clone download local"],
      },
      (checkout) => checkout(repo.name),
    );
  }
  if (actions.onLaunchAgent) addAgentEntries(context, actions.onLaunchAgent, actions.onNewAgentSession, add);
  if (actions.onOpenTodo) addTodoEntries(context, actions.onOpenTodo, add);
  if (actions.onOpenExternal) addResourceEntries(context, actions.onOpenExternal, add);
  addWith(
    actions.onManageResources,
    {
      id: "manage-resources",
      group: "Resources",
      label: "Manage project resources…",
      description: "Add, edit, pin, or remove project links",
      disabledReason: metadataReason(context),
      words: ["resource link website dashboard"],
      restoreFocus: false,
    },
    onProject,
  );
  if (repo) {
    const issueReason = firstReason(
      repo.isArchived && "Unarchive this repository before creating issues",
      context.busy && "GitHub issue actions are currently unavailable",
    );
    addWith(
      actions.onOpenExternal,
      { id: "github", group: "GitHub", label: "Open on GitHub", description: repo.url, words: ["repository browser remote"] },
      (openUrl) => openUrl(repo.url),
    );
    addWith(
      actions.onQuickIssue,
      {
        id: "quick-issue",
        group: "GitHub",
        label: "Create quick issue…",
        description: "Create a title and description inside Vantorel",
        disabledReason: issueReason,
        words: ["github ticket bug task"],
        restoreFocus: false,
      },
      (quickIssue) => quickIssue(repo.name),
    );
    addWith(
      actions.onOpenExternal,
      {
        id: "github-issue-form",
        group: "GitHub",
        label: "Open GitHub issue form",
        description: "Use templates, labels, assignees, and projects",
        disabledReason: issueReason,
        words: ["github ticket bug task"],
      },
      (openUrl) => openUrl(issueChooserUrl(repo.url)),
    );
  }
  if (needsGit(project)) {
    addWith(
      actions.onInitializeGit,
      {
        id: "initialize-git",
        group: "Git setup",
        label: "Initialize Git repository…",
        description: "Create .git on branch main without committing or pushing",
        disabledReason: firstReason(
          !context.localActionsReady && SCAN_WAIT,
          context.localMutationBusy && "Another local project action is in progress",
        ),
        words: ["repository version control"],
        restoreFocus: false,
      },
      (initialize) => initialize([project]),
    );
  }
  if (isPublishable(project)) {
    const reason = firstReason(
      !context.localActionsReady && SCAN_WAIT,
      (context.busy || context.localMutationBusy) && "Another project action is in progress",
    );
    for (const [id, label, isPrivate] of [
      ["publish-private", "Publish as private repository…", true],
      ["publish-public", "Publish as public repository…", false],
    ] as const) {
      addWith(
        actions.onPublish,
        {
          id,
          group: "Git setup",
          label,
          description: "Run the safety scan before creating and pushing",
          disabledReason: reason,
          words: ["github upload remote"],
          restoreFocus: false,
        },
        (publish) => publish([project], isPrivate),
      );
    }
  }
  return commands;
}

/** The entries every token of the query is found in (label or keywords); disabled ones stay. */
export function filterCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  const tokens = queryTokens(query);
  if (tokens.length === 0) return [...commands];
  return commands.filter((command) => {
    const texts = [command.label, ...command.keywords].map((text) => text.toLocaleLowerCase());
    return tokens.every((token) => texts.some((text) => text.includes(token)));
  });
}

/** The entries under their headings in display order; within a heading, build order. */
export function groupCommands(commands: readonly PaletteCommand[]): { group: PaletteGroup; entries: PaletteCommand[] }[] {
  return PALETTE_GROUPS.map((group) => ({ group, entries: commands.filter((command) => command.group === group) })).filter(
    (section) => section.entries.length > 0,
  );
}

/** The palette's own status labels. */
export const PALETTE_STATUS_LABELS: Readonly<Record<ProjectRow["status"], string>> = {
  "local-github": "Local + GitHub",
  "github-only": "GitHub only",
  "no-git": "Local · no Git",
  "no-remote": "Local · no remote",
  "other-remote": "Local · other remote",
  unknown: "Local status unknown",
};

/** The secondary line of a project option: status label and location, empty parts skipped. */
export function projectOptionSecondary(row: ProjectRow): string {
  const location = row.local ? `${row.local.rootLabel}/${row.local.folder}` : (row.repo?.description ?? "");
  return [PALETTE_STATUS_LABELS[row.status], location].filter((part) => part !== "").join(" · ");
}
