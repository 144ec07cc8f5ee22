// What the palette needs around it: the "Command" button and the shortcut that open it, the
// return of focus when it closes, the one run path of project commands with its typed
// confirmation, and the Git initialisation dialog the palette and the bulk bar open.

import { useCallback, useEffect, useMemo, useRef, type ReactNode } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Tooltip from "@mui/material/Tooltip";
import SearchIcon from "@mui/icons-material/Search";
import type { AgentSessionRecord, MetadataStore, ProjectCatalog } from "../../api/types";
import { toLocator, type ProjectRow } from "../../models/inventory";
import { DestructiveCommandDialog } from "../confirm/DestructiveCommandDialog";
import { useCommandRunPath } from "../confirm/useCommandRunPath";
import { GitInitDialog } from "../gitInit/GitInitDialog";
import { BatchPublishDialog } from "../publish/BatchPublishDialog";
import { PublishDialog } from "../publish/PublishDialog";
import type { FlowController } from "../shell/FlowController";
import { isLocalMutationBusy, type ShellController, type ShellState } from "../shell/ShellController";
import { isNavigationLocked } from "../../models/updater";
import { deriveRows } from "../table/rows";
import { CommandPalette, type CommandPaletteProps } from "./CommandPalette";
import { agentSessionsKey } from "../../models/paletteEntries";
import { isApplePlatform, isPaletteShortcut, paletteShortcutLabel, paletteUnavailableReason } from "../../models/paletteShortcut";

const COMMAND_BUTTON_ID = "command-palette-button";

/**
 * Any dialog, menu or popover is open (the palette itself included). The page's layers are
 * portalled to the body itself; content the page shows inside its own tree (a README) is none.
 */
const modalLayerOpen = () => document.querySelector("body > .MuiModal-root") !== null;

export function CommandButton({ reason, shortcutLabel, onOpen }: { reason: string | null; shortcutLabel: string; onOpen: () => void }) {
  return (
    <Tooltip title={reason ?? `Open Command Palette (${shortcutLabel})`}>
      <span>
        <Button
          id={COMMAND_BUTTON_ID}
          size="small"
          variant="outlined"
          color="inherit"
          disabled={reason !== null}
          startIcon={<SearchIcon fontSize="small" />}
          onClick={onOpen}
        >
          Command
          <Box
            component="kbd"
            sx={{ ml: 1, px: 0.75, border: 1, borderColor: "divider", borderRadius: 0.5, fontFamily: "ui-monospace, monospace", fontSize: 11, lineHeight: "18px" }}
          >
            {shortcutLabel}
          </Box>
        </Button>
      </span>
    </Tooltip>
  );
}

export interface PaletteLayerProps {
  shell: ShellController;
  flow: FlowController;
  state: ShellState;
  projects: ProjectRow[];
  catalog: ProjectCatalog;
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  appIconActiveProjectIds: ReadonlySet<string>;
  /** Renders the "Command" button where the header wants it. */
  children: (commandButton: ReactNode) => ReactNode;
}

export function usePaletteAvailability(state: ShellState, projectCount: number): string | null {
  return paletteUnavailableReason({
    navigationLocked: isNavigationLocked(state.updaterState),
    developerSettingsDirty: state.toolDraftDirty,
    projectCount,
    blockingDialogOpen: state.workspaceDialogOpen || state.tokenDialogOpen || state.gitInit !== null || state.publish !== null,
  });
}

export function PaletteLayer(props: PaletteLayerProps) {
  const { shell, flow, state, projects, catalog, metadataStore, metadataReady } = props;
  const apple = useMemo(() => isApplePlatform(navigator.userAgent), []);
  const shortcutLabel = useMemo(() => paletteShortcutLabel(navigator.userAgent), []);
  const reason = usePaletteAvailability(state, projects.length);
  const remembered = useRef<HTMLElement | null>(null);
  /** Where the focus goes once the palette has closed, set by the close that chose it. */
  const focusAfterClose = useRef<(() => void) | null>(null);
  const open = state.paletteOpen;

  const openPalette = useCallback(() => {
    if (reason !== null || modalLayerOpen()) return;
    const focused = document.activeElement;
    remembered.current = focused instanceof HTMLElement && focused !== document.body && focused !== document.documentElement ? focused : null;
    focusAfterClose.current = null;
    shell.openPalette();
  }, [reason, shell]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPaletteShortcut(event, apple)) return;
      event.preventDefault();
      openPalette();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [apple, openPalette]);

  // Becoming unavailable or leaving the projects view closes it where focus is.
  useEffect(() => {
    if (open && (reason !== null || state.view !== "projects")) shell.closePalette();
  }, [open, reason, state.view, shell]);

  const onClose = useCallback(
    (restoreFocus: boolean) => {
      const element = remembered.current;
      remembered.current = null;
      focusAfterClose.current = () => {
        if (!restoreFocus) {
          document.querySelector<HTMLElement>('header h1[aria-label="Vantorel"]')?.focus();
        } else if (element !== null && element.isConnected) {
          element.focus();
        } else {
          document.getElementById(COMMAND_BUTTON_ID)?.focus();
        }
      };
      shell.closePalette();
    },
    [shell],
  );
  // The focus moves in the commit that closes the palette, after the dialog's focus trap has let
  // it go (its cleanup runs before this effect). A frame later is too late on a loaded machine:
  // the palette may be open again by then, and the late move would take the focus from its
  // search field, so that the keys typed there went nowhere.
  useEffect(() => {
    const focus = focusAfterClose.current;
    focusAfterClose.current = null;
    if (!open) focus?.();
  }, [open]);

  const commandRunning = state.projectCommandRunKey !== null;
  const runPath = useCommandRunPath(flow.runProjectCommand, commandRunning);
  useEffect(() => {
    flow.runPath = runPath.request;
    return () => {
      flow.runPath = null;
    };
  }, [flow, runPath.request]);

  // The table search's fields and the effective configurations, only while the palette shows.
  const derived = useMemo(
    () => (open ? deriveRows(projects, metadataReady ? metadataStore : null, catalog, state.login) : null),
    [open, projects, metadataReady, metadataStore, catalog, state.login],
  );
  const maps = useMemo(() => {
    const searchFields = new Map<string, readonly string[]>();
    const configs: CommandPaletteProps["projectConfigByProjectId"] = new Map();
    const icons = new Map<string, string | null>();
    for (const [id, facts] of derived?.byId ?? []) {
      searchFields.set(id, facts.searchFields);
      (configs as Map<string, typeof facts.config>).set(id, facts.config);
      icons.set(id, facts.config.iconDataUrl);
    }
    return { searchFields, configs, icons };
  }, [derived]);

  const actions = useMemo(
    () => ({
      onOpenDetails: (row: ProjectRow) => shell.requestProjectAction({ action: "details", locator: toLocator(row) }),
      onInspectChanges: (row: ProjectRow) => shell.requestProjectAction({ action: "inspect-changes", locator: toLocator(row) }),
      onEditMetadata: (row: ProjectRow) => shell.requestProjectAction({ action: "organize", locator: toLocator(row) }),
      onManageResources: (row: ProjectRow) => shell.requestProjectAction({ action: "resources", locator: toLocator(row) }),
      onTogglePinned: shell.togglePinned,
      onToggleFavorite: shell.toggleFavorite,
      onOpenExternal: (url: string) => void shell.openExternal(url),
      onInitializeGit: flow.initializeGit,
      onPublish: flow.publish,
      onOpenFolder: (row: ProjectRow) => {
        if (row.local) void shell.onOpenFolder({ rootId: row.local.rootId, folder: row.local.folder });
      },
      onOpenInVscode: (row: ProjectRow) => {
        if (row.local) void shell.onOpenInVscode({ rootId: row.local.rootId, folder: row.local.folder });
      },
      onCheckout: (name: string) => void shell.onCheckout(name),
      onLaunchAgent: (...launch: Parameters<ShellController["onLaunchAgent"]>) => void shell.onLaunchAgent(...launch),
      onOpenTodo: (...open: Parameters<ShellController["onOpenTodo"]>) => void shell.onOpenTodo(...open),
      onCreateAppIcon: (row: ProjectRow) => shell.requestProjectAction({ action: "app-icon", locator: toLocator(row) }),
    }),
    [shell, flow],
  );

  const agentSessionsByProject = useMemo(() => {
    const byProject = new Map<string, AgentSessionRecord[]>();
    for (const session of catalog.agentSessions) {
      const key = agentSessionsKey(session.local);
      byProject.set(key, [...(byProject.get(key) ?? []), session]);
    }
    return byProject;
  }, [catalog]);

  const publishProps = {
    request: state.publish,
    owner: state.login,
    onRunEvent: shell.onRunEvent,
    onClose: flow.closePublish,
    onFinished: () => void flow.publishFinished(),
  };

  return (
    <>
      {props.children(<CommandButton reason={reason} shortcutLabel={shortcutLabel} onOpen={openPalette} />)}
      <CommandPalette
        open={open}
        shortcutLabel={shortcutLabel}
        projects={projects}
        searchFieldsByProjectId={maps.searchFields}
        projectIconsByProjectId={maps.icons}
        projectConfigByProjectId={maps.configs}
        favoriteIds={props.favoriteIds}
        pinnedIds={props.pinnedIds}
        preferencesEnabled={state.login !== ""}
        busy={state.applyingChanges || state.githubRefreshing || !state.inventoryReady}
        localMutationBusy={isLocalMutationBusy(state)}
        localActionsReady={state.localActionsReady && !state.scanning}
        checkoutConfigured={(state.workspaceSettings?.defaultRootId ?? null) !== null}
        checkoutName={state.checkoutName}
        metadataReady={metadataReady}
        metadataReadOnly={props.metadataReadOnly}
        metadataSaving={state.metadataSaving}
        vscodeAvailable={state.vscodeAvailable}
        vscodeLaunchProject={state.vscodeLaunchProject}
        projectCommandRunKey={state.projectCommandRunKey}
        agentTools={state.agentTools}
        agentSessionsByProject={agentSessionsByProject}
        agentLaunchKey={state.agentLaunchKey}
        todoLaunchProject={state.todoLaunchProject}
        appIconActiveProjectIds={props.appIconActiveProjectIds}
        actions={actions}
        onRunProjectCommand={runPath.request}
        onCreateIssue={shell.createIssue}
        onClose={onClose}
      />
      <DestructiveCommandDialog {...runPath.dialog} />
      <PublishDialog {...publishProps} />
      <BatchPublishDialog {...publishProps} />
      <GitInitDialog
        request={state.gitInit}
        onRunEvent={shell.onRunEvent}
        onClose={flow.closeGitInit}
        onFinished={() => void flow.gitInitFinished()}
      />
    </>
  );
}
