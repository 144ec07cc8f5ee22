// The page's one root component. It holds the shared state through the shell
// controller, keeps it current from the first display on, and hands values and
// callbacks to the header, the projects view and the page-wide dialogs.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import Box from "@mui/material/Box";
import { drawsOwnWindowButtons, type WorkspaceRootError } from "../api";
import { emptyCatalog, linksOfOwner, markedRowIds } from "../models/catalog";
import { matchProjects } from "../models/inventory";
import { emptyMetadataStore, isMetadataReadOnly, isMetadataReady } from "../models/metadata";
import { AccountMenu } from "./account/AccountMenu";
import { GitHubConnectionDialog } from "./account/GitHubTokenDialog";
import { OnboardingDialog } from "./account/OnboardingDialog";
import { WorkspaceFoldersDialog } from "./account/WorkspaceFoldersDialog";
import { busyTexts } from "./shell/busyTexts";
import { HeaderBar } from "./shell/HeaderBar";
import { MessageLine } from "./shell/MessageLine";
import { isAppMutationBusy, isLocalMutationBusy, ShellController } from "./shell/ShellController";
import { isNavigationLocked } from "../models/updater";
import { SettingsView } from "./settings/SettingsView";
import { StatisticsView } from "./statistics/StatisticsView";
import type { ReadmeCache } from "./project/ReadmeView";
import { ProjectTable } from "./table/ProjectTable";
import { activityRun, mergeRuns } from "../models/runs";
import { PaletteLayer } from "./palette/PaletteLayer";
import { RunsPage } from "./runs/RunsPage";

const NO_ROOT_ERRORS: readonly WorkspaceRootError[] = [];

export function AppShell() {
  const [controller] = useState(() => new ShellController(window.localStorage));
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const [windowButtons] = useState(drawsOwnWindowButtons);
  // READMEs stay cached for the page's whole life, across accounts and table remounts.
  const [readmeCache] = useState<ReadmeCache>(() => new Map());
  useEffect(() => controller.start(), [controller]);
  const flow = controller.flows;

  const { login, repos, scan, catalog, workspaceSettings, metadataStore, storageStatus, preferences } = state;
  const shownCatalog = useMemo(() => catalog ?? emptyCatalog(), [catalog]);
  const shownMetadata = useMemo(() => metadataStore ?? emptyMetadataStore(), [metadataStore]);
  const projects = useMemo(
    () =>
      matchProjects(
        scan?.entries ?? [],
        repos ?? [],
        login,
        scan !== null,
        workspaceSettings?.defaultRootId ?? null,
        linksOfOwner(shownCatalog, login),
      ),
    [scan, repos, login, workspaceSettings, shownCatalog],
  );
  const marks = useMemo(() => markedRowIds(preferences, login, projects), [preferences, login, projects]);
  const appIconActiveProjectIds = useMemo(() => new Set(state.appIconJobs.values()), [state.appIconJobs]);
  useEffect(() => {
    flow.rows = projects;
    flow.consumePublishRetry();
  }, [flow, projects, state.publishRetry]);
  const shownRuns = useMemo(
    () => mergeRuns(state.runs, shownCatalog.activity.map((entry) => activityRun(entry, projects, login))),
    [state.runs, shownCatalog, projects, login],
  );

  const busy = busyTexts(state);
  const onWindowError = (message: string) => controller.notify(message, "error");
  const rootErrors = scan?.rootErrors ?? NO_ROOT_ERRORS;
  const { onboarding } = state;
  const navigationLocked = isNavigationLocked(state.updaterState);

  const accountMenu = (
    <AccountMenu
      login={login}
      hasToken={state.hasToken === true}
      onboardingPending={onboarding !== null && !onboarding.completed}
      rootErrorCount={rootErrors.length}
      currentView={state.view}
      refreshDisabled={state.githubRefreshing || state.scanning}
      navigationLocked={navigationLocked}
      onRefresh={controller.refreshAll}
      onOpenProfile={controller.openProfile}
      onOpenOnboarding={() => controller.setOnboardingOpen(true)}
      onOpenProjects={() => controller.showView("projects")}
      onOpenRuns={() => controller.openRuns(shownRuns.active.length > 0 ? "active" : "recent")}
      activeRunCount={shownRuns.active.length}
      onOpenStatistics={() => controller.showView("statistics")}
      onOpenSettings={() => controller.showView("settings")}
      onOpenToken={() => controller.setTokenDialogOpen(true)}
      onOpenWorkspaces={() => controller.setWorkspaceDialogOpen(true)}
    />
  );

  return (
    <Box sx={{ height: "100%", display: "flex", flexDirection: "column", bgcolor: "background.default" }}>
      <PaletteLayer
        shell={controller}
        flow={flow}
        state={state}
        projects={projects}
        catalog={shownCatalog}
        metadataStore={shownMetadata}
        metadataReady={isMetadataReady(metadataStore)}
        metadataReadOnly={isMetadataReadOnly(metadataStore, storageStatus)}
        favoriteIds={marks.favorites}
        pinnedIds={marks.pinned}
        appIconActiveProjectIds={appIconActiveProjectIds}
      >
        {(commandButton) => (
          <HeaderBar
            busyTexts={busy}
            windowButtons={windowButtons}
            accountMenu={accountMenu}
            onWindowError={onWindowError}
            commandButton={commandButton}
            onOpenActiveRuns={shownRuns.active.length > 0 ? () => controller.openRuns("active") : undefined}
          />
        )}
      </PaletteLayer>
      <Box component="main" sx={{ flex: 1, minHeight: 0 }}>
        {state.view === "settings" && (
          <SettingsView
            login={login}
            hasToken={state.hasToken === true}
            settings={workspaceSettings}
            agentTools={state.agentTools}
            metadataStorage={storageStatus}
            agentSettingsSaving={state.agentSettingsSaving}
            rootErrors={rootErrors}
            refreshing={state.githubRefreshing || state.scanning || state.agentToolsLoading || state.vscodeDetecting}
            updaterState={state.updaterState}
            appMutationBusy={isAppMutationBusy(state)}
            navigationLocked={navigationLocked}
            onBack={() => controller.showView("projects")}
            onRefresh={controller.refreshAll}
            onOpenProfile={controller.openProfile}
            onOpenToken={() => controller.setTokenDialogOpen(true)}
            onManageWorkspaces={() => controller.setWorkspaceDialogOpen(true)}
            onSaveAgentTools={controller.saveAgentTools}
            onDraftStateChange={controller.setToolDraftDirty}
            onCheckForUpdates={() => void controller.checkForUpdates()}
            onDownloadAndRestartUpdate={() => void controller.installUpdate()}
            onRestartUpdate={() => void controller.restartForUpdate()}
          />
        )}
        {state.view === "statistics" && (
          <StatisticsView
            projects={projects}
            login={login}
            metadataStore={shownMetadata}
            catalog={shownCatalog}
            favoriteIds={marks.favorites}
            pinnedIds={marks.pinned}
            refreshing={state.githubRefreshing || state.scanning || state.metadataSaving || state.catalogSaving}
            onBack={() => controller.showView("projects")}
            onRefresh={controller.refreshAll}
          />
        )}
        {state.view === "runs" && (
          <RunsPage
            tab={state.runsTab}
            activeRuns={shownRuns.active}
            recentRuns={shownRuns.recent}
            refreshing={state.githubRefreshing || state.scanning}
            onTabChange={controller.setRunsTab}
            onBack={() => controller.showView("projects")}
            onRefresh={controller.refreshAll}
            onCancel={flow.cancelRun}
            onRetry={flow.retryRun}
            onOpenProject={flow.openRunProject}
          />
        )}
        {state.view === "projects" && (
        <ProjectTable
          key={login === "" ? "anonymous" : login}
          projects={projects}
          login={login}
          busy={state.applyingChanges || state.githubRefreshing || !state.inventoryReady}
          localActionsReady={state.localActionsReady && !state.scanning}
          favoriteIds={marks.favorites}
          pinnedIds={marks.pinned}
          metadataStore={shownMetadata}
          metadataReady={isMetadataReady(metadataStore)}
          metadataReadOnly={isMetadataReadOnly(metadataStore, storageStatus)}
          metadataReadOnlyReason={storageStatus?.warning ?? null}
          catalog={shownCatalog}
          onToggleFavorite={controller.toggleFavorite}
          onTogglePinned={controller.togglePinned}
          onOpenExternal={controller.openExternal}
          onArchive={controller.archive}
          onVisibility={controller.visibility}
          metadataSaving={state.metadataSaving}
          catalogBusy={catalog === null || state.catalogSaving}
          localMutationBusy={isLocalMutationBusy(state)}
          readmeCache={readmeCache}
          onSaveMetadata={controller.saveMetadataStore}
          onSetProjectLink={controller.setProjectLink}
          onClearProjectLink={controller.clearProjectLink}
          onSaveProjectProtection={controller.saveProjectProtection}
          onSetProjectConfigEnabled={controller.setProjectConfigEnabled}
          onPreviewProjectGroup={controller.previewProjectGroup}
          onSetProjectGroup={controller.setProjectGroup}
          checkoutConfigured={Boolean(workspaceSettings?.defaultRootId)}
          checkoutName={state.checkoutName}
          agentTools={state.agentTools}
          agentLaunchKey={state.agentLaunchKey}
          todoLaunchProject={state.todoLaunchProject}
          vscodeAvailable={state.vscodeAvailable}
          vscodeLaunchProject={state.vscodeLaunchProject}
          appIconActiveProjectIds={appIconActiveProjectIds}
          accountGeneration={controller.generation}
          onOpenFolder={controller.onOpenFolder}
          onOpenInVscode={controller.onOpenInVscode}
          onLaunchAgent={controller.onLaunchAgent}
          onOpenTodo={controller.onOpenTodo}
          onCheckout={controller.onCheckout}
          onTrashLocal={controller.onTrashLocal}
          onDelete={controller.onDelete}
          onGenerateAppIcon={controller.onGenerateAppIcon}
          onCancelAppIconJobs={controller.onCancelAppIconJobs}
          onAppIconsChanged={controller.onAppIconsChanged}
          onInitializeGit={flow.initializeGit}
          onPublish={flow.publish}
          onOpenRuns={() => controller.openRuns("recent")}
          onRunProjectCommand={flow.requestProjectCommand}
          onCreateIssue={controller.createIssue}
          projectCommandRunKey={state.projectCommandRunKey}
          requestedProjectAction={state.requestedProjectAction}
          onRequestedProjectHandled={controller.projectActionHandled}
        />
        )}
      </Box>
      <GitHubConnectionDialog
        open={state.tokenDialogOpen}
        hasToken={state.hasToken === true}
        accountGeneration={controller.generation}
        onConnected={controller.connected}
        onSave={controller.saveToken}
        onClear={controller.signOut}
        onClose={() => controller.setTokenDialogOpen(false)}
      />
      {onboarding !== null && (
        <OnboardingDialog
          open={state.onboardingOpen}
          state={onboarding}
          settings={workspaceSettings}
          hasToken={state.hasToken}
          login={login}
          accountGeneration={controller.generation}
          onChangeState={controller.saveOnboarding}
          onSaveWorkspace={controller.saveWorkspace}
          onGithubConnected={controller.githubConnected}
          onClose={() => controller.setOnboardingOpen(false)}
        />
      )}
      <WorkspaceFoldersDialog
        open={state.workspaceDialogOpen}
        settings={workspaceSettings}
        rootErrors={rootErrors}
        onClose={() => controller.setWorkspaceDialogOpen(false)}
        onSave={controller.saveWorkspace}
      />
      <MessageLine message={state.message} onClose={controller.clearMessage} />
    </Box>
  );
}
