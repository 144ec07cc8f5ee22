// The workspace of one project, shown in place of the table: how it was matched and the
// controls that override the matching, its product group, quick actions, Git health with the
// exact change list, resources, metadata, the configuration switch, protection, recent activity
// and the README. It changes nothing itself except through commands and the host's callbacks.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Divider from "@mui/material/Divider";
import FormControlLabel from "@mui/material/FormControlLabel";
import MenuItem from "@mui/material/MenuItem";
import Switch from "@mui/material/Switch";
import Tab from "@mui/material/Tab";
import Tabs from "@mui/material/Tabs";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import AccountTreeOutlinedIcon from "@mui/icons-material/AccountTreeOutlined";
import LockIcon from "@mui/icons-material/Lock";
import PublicIcon from "@mui/icons-material/Public";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import ContentCopyOutlinedIcon from "@mui/icons-material/ContentCopyOutlined";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import FolderOpenOutlinedIcon from "@mui/icons-material/FolderOpenOutlined";
import TerminalOutlinedIcon from "@mui/icons-material/TerminalOutlined";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import GitHubIcon from "@mui/icons-material/GitHub";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import ShieldOutlinedIcon from "@mui/icons-material/ShieldOutlined";
import {
  availableProjectEditors,
  errorText,
  openExternalUrl,
  openLocalFolder,
  openProjectEditor,
  openProjectTerminal,
  openSystemTrash,
  resolveProjectPath,
} from "../../api";
import type { AgentToolsView, EditorOption, LocalProjectRequest, MetadataStore, ProjectCatalog, RepoRequest } from "../../api/types";
import { isAgentLaunchFor, isTodoPendingFor, type AgentSessionChoice } from "../../models/agents";
import { linkFor, protectionFor, sessionsFor } from "../../models/catalog";
import { APPLIED_FIELD_LABELS, type EffectiveProjectConfig } from "../../models/effectiveConfig";
import type { GroupIndex } from "../../models/groups";
import { GITHUB_WEB_HOST, isPublishable, needsGit, parseRemoteUrl, type ProjectRow } from "../../models/inventory";
import { metadataFor } from "../../models/metadata";
import {
  configStatusChip,
  issuePosition,
  metadataDisplay,
  projectEditorKey,
  projectPageKey,
  projectSubtitle,
  protectionReason,
  recentActivity,
} from "../../models/projectPage";
import { resourceSuggestionsOf, plural } from "../../models/resources";
import { activityTimeMs } from "../../models/runs";
import { localeCompare } from "../../models/sorting";
import { AgentLaunchMenu } from "./AgentMenu";
import { LocalChangesPanel } from "./LocalChangesPanel";
import { TodoOpener } from "./TodoOpener";
import { ReadmeView, type ReadmeCache } from "./ReadmeView";
import { SavedResourceList } from "./ResourceList";

export type ProjectTab = "overview" | "readme" | "git" | "resources" | "settings" | "activity";

const TABS: readonly [ProjectTab, string][] = [
  ["overview", "Overview"],
  ["readme", "README"],
  ["git", "Git"],
  ["resources", "Resources"],
  ["settings", "Settings"],
  ["activity", "Activity"],
];

const OUTSIDE_GITHUB =
  "The primary Git remote is outside GitHub. GitHub actions and metadata refer only to the linked GitHub repository; they do not manage the primary host or its mirrors.";
const MONOSPACE = "ui-monospace, SFMono-Regular, Menlo, monospace";

export interface ProjectWorkspacePageProps {
  project: ProjectRow;
  projects: readonly ProjectRow[];
  login: string;
  catalog: ProjectCatalog;
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  catalogBusy: boolean;
  actionsBusy: boolean;
  localActionsReady: boolean;
  inspectChangesRequest: number;
  /** The row's effective configuration; without one the page shows nothing. */
  config: EffectiveProjectConfig | null;
  groupIndex: GroupIndex;
  readmeCache: ReadmeCache;
  onBack: () => void;
  onSetLink: (local: LocalProjectRequest, repository: string | null) => Promise<void>;
  onClearLink: (local: LocalProjectRequest) => Promise<void>;
  onSaveProtection: (local: LocalProjectRequest | null, github: RepoRequest | null, isProtected: boolean, reason: string | null) => Promise<void>;
  onSetProjectConfigEnabled: (local: LocalProjectRequest, enabled: boolean) => Promise<void>;
  onEditMetadata: (row: ProjectRow) => void;
  onManageResources: (row: ProjectRow) => void;
  onOpenProject: (row: ProjectRow) => void;
  agentTools: AgentToolsView | null;
  agentLaunchKey: string | null;
  todoLaunchProject: LocalProjectRequest | null;
  onLaunchAgent: (local: LocalProjectRequest, agent: string, choice: AgentSessionChoice) => void | Promise<void>;
  onOpenTodo: (local: LocalProjectRequest, editor: string) => void | Promise<void>;
  /** The host's GitHub or local work forbids starting a publish now. */
  publishBusy: boolean;
  /** Opens the Git initialisation dialog for this one folder. */
  onInitializeGit: (row: ProjectRow) => void;
  /** Opens the publish flow for this one folder, private or public. */
  onPublish: (row: ProjectRow, isPrivate: boolean) => void;
}

const SCAN_WAIT = "Wait for the workspace scan to finish";
const LOCAL_BUSY = "Another local project action is in progress";

function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <Box component="section" aria-label={title} sx={{ display: "flex", flexDirection: "column", gap: 1 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        <Typography variant="subtitle1" fontWeight={600} sx={{ flex: 1 }}>
          {title}
        </Typography>
        {action}
      </Box>
      {children}
    </Box>
  );
}

function Bordered({ children }: { children: ReactNode }) {
  return <Box sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5, display: "flex", flexDirection: "column", gap: 1 }}>{children}</Box>;
}

function Field({ label, value }: { label: string; value: ReactNode }) {
  return (
    <Box data-field={label} sx={{ display: "grid", gridTemplateColumns: "180px 1fr", gap: 1 }}>
      <Typography variant="body2" color="text.secondary">
        {label}
      </Typography>
      <Typography variant="body2" sx={{ fontFamily: MONOSPACE, overflowWrap: "anywhere" }}>
        {value}
      </Typography>
    </Box>
  );
}

/** A button that keeps its tooltip while disabled. */
function ActionButton({
  tooltip,
  disabled,
  running,
  icon,
  children,
  ...rest
}: {
  tooltip: string;
  disabled: boolean;
  running?: boolean;
  icon: ReactNode;
  children: ReactNode;
  onClick: () => void;
  endIcon?: ReactNode;
  variant?: "text" | "outlined" | "contained";
  "aria-label"?: string;
}) {
  return (
    <Tooltip title={tooltip}>
      <span>
        <Button size="small" variant="outlined" disabled={disabled} startIcon={running ? <CircularProgress size={16} /> : icon} {...rest}>
          {children}
        </Button>
      </span>
    </Tooltip>
  );
}

export function ProjectWorkspacePage(props: ProjectWorkspacePageProps) {
  const { project, login, catalog, config } = props;
  const local: LocalProjectRequest | null = project.local ? { rootId: project.local.rootId, folder: project.local.folder } : null;
  const repository: RepoRequest | null = project.repo ? { owner: login, name: project.repo.name } : null;
  const link = local ? linkFor(catalog, login, local) : null;
  const protection = protectionFor(catalog, login, project);
  const pageKey = projectPageKey(project, login);

  const [tab, setTab] = useState<ProjectTab>("overview");
  const [linkChoice, setLinkChoice] = useState("");
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [protect, setProtect] = useState(false);
  const [reason, setReason] = useState("");
  const [seenKey, setSeenKey] = useState<string | null>(null);
  const [seenOpening, setSeenOpening] = useState<string | null>(null);
  if (seenKey !== pageKey) {
    setSeenKey(pageKey);
    setLinkChoice(project.repo?.name ?? "");
    setError(null);
    setProtect(protection !== null);
    setReason(protection?.reason ?? "");
  }
  const opening = `${pageKey}\u0000${props.inspectChangesRequest}`;
  if (seenOpening !== opening) {
    setSeenOpening(opening);
    setTab(props.inspectChangesRequest > 0 ? "git" : "overview");
  }

  const backRef = useRef<HTMLButtonElement>(null);
  const contentRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => backRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [opening]);
  useLayoutEffect(() => {
    contentRef.current?.scrollTo(0, 0);
  }, [pageKey, tab]);

  // The installed editors, asked for again for every folder; an answer for an earlier folder is dropped.
  const editorKey = projectEditorKey(project);
  const [editors, setEditors] = useState<EditorOption[] | null>(null);
  const [editorChoice, setEditorChoice] = useState("");
  useEffect(() => {
    setEditors(null);
    if (editorKey === null) {
      setEditorChoice("");
      return;
    }
    let current = true;
    availableProjectEditors().then(
      (list) => {
        if (!current) return;
        setEditors(list);
        setEditorChoice((chosen) => (list.some((editor) => editor.id === chosen) ? chosen : (list[0]?.id ?? "")));
      },
      (failure: unknown) => {
        if (!current) return;
        setEditors([]);
        setError(errorText(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [editorKey]);

  if (!config) return null;

  const actionRunning = running !== null;
  const actionBusy = actionRunning || props.actionsBusy || props.todoLaunchProject !== null;
  const catalogControlsBusy = props.catalogBusy || props.actionsBusy || actionRunning;

  /** Every command of the page runs here: one at a time, its failure shown above the tabs. */
  const run = (key: string, work: () => Promise<unknown>) => {
    setRunning(key);
    setError(null);
    let promise: Promise<unknown>;
    try {
      promise = work();
    } catch (failure) {
      promise = Promise.reject(failure);
    }
    promise.then(
      () => setRunning(null),
      (failure: unknown) => {
        setError(errorText(failure));
        setRunning(null);
      },
    );
  };

  const copyPath = (target: LocalProjectRequest) => async () => {
    // The clipboard is granted only inside the click, and the path arrives after it: the write
    // starts now with the path still to come.
    const path = resolveProjectPath(target);
    const written = navigator.clipboard.write([new ClipboardItem({ "text/plain": path.then((text) => new Blob([text], { type: "text/plain" })) })]);
    written.catch(() => undefined);
    await path;
    await written;
  };

  const membership = props.groupIndex.membershipsByProjectId.get(project.id) ?? null;
  const group = membership ? (props.groupIndex.groupsById.get(membership.id) ?? null) : null;
  const groupWarning = props.groupIndex.warningsByProjectId.get(project.id) ?? null;
  const members = group
    ? group.memberIds
        .map((id) => props.projects.find((row) => row.id === id))
        .filter((row): row is ProjectRow => row !== undefined)
    : [];
  const repositories = [...new Set(props.projects.flatMap((row) => (row.repo ? [row.repo.name] : [])))].sort(localeCompare);
  const primaryRemote = project.local?.remote ?? null;
  const remoteOutsideGithub = project.repo !== null && primaryRemote !== null && parseRemoteUrl(primaryRemote)?.host !== GITHUB_WEB_HOST;
  const resources = props.metadataReady ? metadataFor(props.metadataStore, login, project).resources : [];
  const suggestions = resourceSuggestionsOf(project, resources);
  const manageDisabled = !props.metadataReady || props.metadataReadOnly;
  const statusChip = configStatusChip(config);

  const overview = (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <Section title="Identities and matching">
        <Bordered>
          {project.local ? (
            <>
              <Field label="Local workspace" value={`${project.local.rootLabel}/${project.local.folder}`} />
              <Field label="Local identity" value={`${project.local.rootId}:${project.local.folder}`} />
              <Field
                label="Primary Git remote"
                value={project.local.remote ?? (project.local.remoteError ? "Unavailable" : "No remote configured")}
              />
              {project.local.remotes.map((remote) => (
                <Field key={remote.name} label={`${remote.name} (fetch)`} value={remote.url} />
              ))}
              {project.local.remoteError && <Alert severity="error">{project.local.remoteError}</Alert>}
            </>
          ) : (
            <Typography variant="body2">No local folder is linked.</Typography>
          )}
          {project.repo ? (
            <Field label="GitHub repository" value={`${login}/${project.repo.name}`} />
          ) : (
            <Typography variant="body2">No GitHub repository is linked.</Typography>
          )}
          {link && <Field label="Catalog override" value={link.repository === null ? "Automatic matching suppressed" : `Explicitly linked to ${link.repository}`} />}
        </Bordered>
        {remoteOutsideGithub && <Alert severity="info">{OUTSIDE_GITHUB}</Alert>}
        {local && (
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1, alignItems: "center" }}>
            <TextField
              select
              size="small"
              label="Explicit GitHub link"
              value={linkChoice}
              disabled={catalogControlsBusy || login === ""}
              onChange={(event) => setLinkChoice(event.target.value)}
              sx={{ minWidth: 280 }}
            >
              <MenuItem value="" disabled>
                Choose a repository…
              </MenuItem>
              {repositories.map((name) => (
                <MenuItem key={name} value={name}>
                  {`${login}/${name}`}
                </MenuItem>
              ))}
            </TextField>
            <Button
              variant="contained"
              size="small"
              disabled={catalogControlsBusy || login === "" || linkChoice === ""}
              startIcon={running === "link" ? <CircularProgress size={16} /> : undefined}
              onClick={() => run("link", () => props.onSetLink(local, linkChoice))}
            >
              Set explicit link
            </Button>
            <Button
              size="small"
              disabled={catalogControlsBusy || login === ""}
              startIcon={running === "unlink" ? <CircularProgress size={16} /> : undefined}
              onClick={() => run("unlink", () => props.onSetLink(local, null))}
            >
              Explicitly unlink
            </Button>
            <Button
              size="small"
              disabled={catalogControlsBusy || login === "" || link === null}
              startIcon={running === "restore" ? <CircularProgress size={16} /> : undefined}
              onClick={() => run("restore", () => props.onClearLink(local))}
            >
              Restore automatic matching
            </Button>
          </Box>
        )}
      </Section>
      {group && membership && (
        <>
          <Divider />
          <Section title="Product relationship">
            <Bordered>
              <Field label="Product" value={group.label} />
              <Field label="Group ID" value={group.id} />
              <Field label="Role" value={membership.role === "parent" ? "Parent project" : `Component · ${membership.component ?? project.name}`} />
              {groupWarning && <Alert severity="warning">{groupWarning}</Alert>}
              <Typography variant="caption" color="text.secondary">
                Related projects are declared independently of folder layout in each root .vantorel.yaml file.
              </Typography>
              {members.map((member) => {
                const memberGroup = props.groupIndex.membershipsByProjectId.get(member.id) ?? null;
                return (
                  <Box key={member.id} data-group-member="" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                    <AccountTreeOutlinedIcon fontSize="small" />
                    <Typography variant="body2" sx={{ flex: 1 }}>
                      {member.name}
                      <Typography variant="caption" color="text.secondary" component="span" sx={{ ml: 1 }}>
                        {memberGroup?.role === "parent" ? "Parent" : (memberGroup?.component ?? "Component")}
                      </Typography>
                    </Typography>
                    {member.id === project.id ? (
                      <Chip size="small" label="Current" />
                    ) : (
                      <Button size="small" aria-label={`View ${member.name}`} disabled={actionBusy} onClick={() => props.onOpenProject(member)}>
                        View
                      </Button>
                    )}
                  </Box>
                );
              })}
            </Bordered>
          </Section>
        </>
      )}
      <Divider />
      <Section title="Quick actions">
        <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1, alignItems: "center" }}>
          <ActionButton
            tooltip={local ? "Reveal the local project folder" : "No local folder is available"}
            disabled={!local || !props.localActionsReady || actionBusy}
            running={running === "reveal"}
            icon={<FolderOpenOutlinedIcon />}
            onClick={() => local && run("reveal", () => openLocalFolder(local))}
          >
            Reveal folder
          </ActionButton>
          <ActionButton
            tooltip={project.repo ? "Open this repository on GitHub" : "No GitHub repository is available"}
            disabled={!project.repo || actionBusy}
            running={running === "github"}
            icon={<GitHubIcon />}
            endIcon={<OpenInNewIcon />}
            onClick={() => run("github", () => openExternalUrl(project.repo?.url ?? ""))}
          >
            GitHub
          </ActionButton>
          <ActionButton
            tooltip={local ? "Open a terminal in the local project folder" : "No local folder is available"}
            disabled={!local || !props.localActionsReady || actionBusy}
            running={running === "terminal"}
            icon={<TerminalOutlinedIcon />}
            onClick={() => local && run("terminal", () => openProjectTerminal(local))}
          >
            Terminal
          </ActionButton>
          <AgentLaunchMenu
            projectName={project.name}
            local={local}
            agentTools={props.agentTools}
            sessions={local ? sessionsFor(catalog, local) : []}
            busy={props.agentLaunchKey !== null || actionBusy}
            pending={local !== null && props.agentLaunchKey !== null && isAgentLaunchFor(props.agentLaunchKey, local)}
            onLaunch={(target, agent, choice) => void props.onLaunchAgent(target, agent, choice)}
          />
          <TodoOpener
            projectName={project.name}
            local={local}
            agentTools={props.agentTools}
            ready={props.localActionsReady}
            busy={actionBusy}
            pending={isTodoPendingFor(props.todoLaunchProject, local)}
            onOpen={(target, editor) => void props.onOpenTodo(target, editor)}
          />
          {needsGit(project) && (
            <ActionButton
              tooltip={!props.localActionsReady ? SCAN_WAIT : actionBusy ? LOCAL_BUSY : "Create .git on branch main without committing or pushing"}
              disabled={!props.localActionsReady || actionBusy}
              icon={<AccountTreeOutlinedIcon />}
              onClick={() => props.onInitializeGit(project)}
            >
              Initialize Git
            </ActionButton>
          )}
          {isPublishable(project) &&
            ([true, false] as const).map((isPrivate) => (
              <ActionButton
                key={isPrivate ? "private" : "public"}
                tooltip={
                  !props.localActionsReady
                    ? SCAN_WAIT
                    : actionBusy || props.publishBusy
                      ? "Another project action is in progress"
                      : "Run the safety scan before creating and pushing"
                }
                disabled={!props.localActionsReady || actionBusy || props.publishBusy}
                icon={isPrivate ? <LockIcon /> : <PublicIcon />}
                onClick={() => props.onPublish(project, isPrivate)}
              >
                {isPrivate ? "Publish private" : "Publish public"}
              </ActionButton>
            ))}
          <ActionButton
            tooltip={
              !local
                ? "No local folder is available"
                : !props.localActionsReady
                  ? "Wait for the workspace scan to finish"
                  : "Copy the local project folder's path"
            }
            disabled={!local || !props.localActionsReady || actionBusy}
            running={running === "copy-path"}
            icon={<ContentCopyOutlinedIcon />}
            onClick={() => local && run("copy-path", copyPath(local))}
          >
            Copy path
          </ActionButton>
          <ActionButton
            tooltip="Open the system Trash"
            disabled={actionBusy}
            running={running === "trash"}
            icon={<DeleteOutlineIcon />}
            onClick={() => run("trash", () => openSystemTrash())}
          >
            Open Trash
          </ActionButton>
        </Box>
        {local && (
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 1, alignItems: "center" }}>
            <TextField
              select
              size="small"
              label="Installed editor"
              value={editors?.some((editor) => editor.id === editorChoice) ? editorChoice : ""}
              disabled={!props.localActionsReady || editors === null || editors.length === 0 || actionBusy}
              onChange={(event) => setEditorChoice(event.target.value)}
              sx={{ minWidth: 220 }}
            >
              {(editors ?? []).map((editor) => (
                <MenuItem key={editor.id} value={editor.id}>
                  {editor.label}
                </MenuItem>
              ))}
            </TextField>
            <Button
              size="small"
              variant="outlined"
              disabled={!props.localActionsReady || editorChoice === "" || !editors || editors.length === 0 || actionBusy}
              startIcon={running === "editor" ? <CircularProgress size={16} /> : undefined}
              onClick={() => run("editor", () => openProjectEditor(local, editorChoice))}
            >
              Open editor
            </Button>
            {editors !== null && editors.length === 0 && (
              <Typography variant="caption" color="text.secondary">
                No supported editor found.
              </Typography>
            )}
          </Box>
        )}
      </Section>
    </Box>
  );

  const health = project.local?.gitHealth ?? null;
  const git = (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <Section title="Git health">
        <Bordered>
          {project.local?.isGit && health ? (
            <>
              <Field label="Branch" value={health.detached ? "Detached HEAD" : (health.branch ?? "Unknown")} />
              <Field label="Upstream" value={health.upstream ?? "No upstream"} />
              {health.error ? (
                <Alert severity="error">{health.error}</Alert>
              ) : (
                <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75 }}>
                  {health.dirty ? <Chip size="small" color="warning" label="Dirty working tree" /> : <Chip size="small" color="success" label="Clean working tree" />}
                  <Chip size="small" label={`${health.ahead} ahead`} />
                  <Chip size="small" label={`${health.behind} behind`} />
                  {health.unborn && <Chip size="small" color="warning" label="No commits" />}
                </Box>
              )}
              <Typography variant="caption" color="text.secondary">
                Ahead and behind compare locally cached upstream refs. Vantorel does not fetch, pull, or push during a health scan.
              </Typography>
            </>
          ) : project.local?.isGit ? (
            <Typography variant="body2">Git health is unavailable.</Typography>
          ) : (
            <Typography variant="body2">This local folder is not a Git repository.</Typography>
          )}
        </Bordered>
      </Section>
      {project.local?.isGit && (
        <LocalChangesPanel
          key={JSON.stringify([project.local.rootId, project.local.folder, project.local.directoryIdentity, props.inspectChangesRequest])}
          local={project.local}
          disabled={actionBusy}
          autoInspect={props.inspectChangesRequest > 0}
        />
      )}
    </Box>
  );

  const resourcesTab = (
    <Section
      title="Project resources"
      action={
        <Button size="small" startIcon={<EditOutlinedIcon />} disabled={manageDisabled} onClick={() => props.onManageResources(project)}>
          Manage
        </Button>
      }
    >
      <Bordered>
        <SavedResourceList resources={resources} openDisabled={actionBusy} onOpen={(url) => run("resource", () => openExternalUrl(url))} />
      </Bordered>
      {suggestions.length > 0 && <Alert severity="info">{`${plural(suggestions.length, "evidence-based suggestion")} available.`}</Alert>}
    </Section>
  );

  const shownMetadata = props.metadataReady ? metadataDisplay(config.metadata, props.metadataStore) : null;
  const status = config.status;
  const settings = (
    <Box sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
      <Section
        title="Metadata"
        action={
          <Button size="small" startIcon={<EditOutlinedIcon />} disabled={manageDisabled} onClick={() => props.onEditMetadata(project)}>
            Edit
          </Button>
        }
      >
        <Bordered>
          {shownMetadata ? (
            <>
              <Field label="Category" value={shownMetadata.category} />
              <Field label="Role" value={shownMetadata.role} />
              <Field label="Priority" value={shownMetadata.priority} />
              <Field label="Tags" value={shownMetadata.tags} />
              <Field label="Pillars" value={shownMetadata.pillars} />
              {config.metadata.notes !== "" && <Field label="Notes" value={config.metadata.notes} />}
            </>
          ) : (
            <Typography variant="body2">Metadata is unavailable.</Typography>
          )}
        </Bordered>
      </Section>
      {local && (
        <Section title="Project configuration">
          <Bordered>
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <FormControlLabel
                control={
                  <Switch
                    checked={config.enabled}
                    disabled={catalogControlsBusy}
                    onChange={(event) => {
                      const enabled = event.target.checked;
                      run("config", () => props.onSetProjectConfigEnabled(local, enabled));
                    }}
                  />
                }
                label="Use .vantorel.yaml configuration"
              />
              {running === "config" && <CircularProgress size={16} />}
              <Chip size="small" color={statusChip.color} label={statusChip.label} data-config-status="" />
            </Box>
            <Typography variant="caption" color="text.secondary">
              Enabled by default. Configuration fills only empty Organize fields; synchronized metadata always wins. It also controls configured icons and
              product relationships, while conventional project icons remain available.
            </Typography>
            {status?.schemaVersion != null && (
              <Typography variant="caption" color="text.secondary">{`${status.source} schema version ${status.schemaVersion}`}</Typography>
            )}
            {status === null && (
              <Typography variant="caption" color="text.secondary">
                No .vantorel.yaml file was found at the project root.
              </Typography>
            )}
            {!props.metadataReady && status?.state === "loaded" && (
              <Typography variant="caption" color="text.secondary">
                Organization defaults will be resolved after portfolio metadata finishes loading.
              </Typography>
            )}
            {config.appliedFields.length > 0 && (
              <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.5, alignItems: "center" }}>
                <Typography variant="caption">Active defaults:</Typography>
                {config.appliedFields.map((field) => (
                  <Chip key={field} size="small" color="info" label={APPLIED_FIELD_LABELS[field]} />
                ))}
              </Box>
            )}
            {config.iconDataUrl && (
              <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                <Box component="img" src={config.iconDataUrl} alt={`${project.name} project icon`} sx={{ width: 40, height: 40 }} />
                <Typography variant="caption">{config.iconSource === "config" ? "Icon loaded from .vantorel.yaml" : "Conventional project icon detected"}</Typography>
              </Box>
            )}
            {config.issues
              .filter((issue) => props.metadataReady || issue.code !== "unknown-definition")
              .map((issue, position) => (
                <Alert key={`${issue.code}-${position}`} severity={issue.severity === "error" ? "error" : "warning"}>
                  {`${issue.message}${issuePosition(issue)}`}
                </Alert>
              ))}
          </Bordered>
        </Section>
      )}
      <Section title="Protection">
        <Bordered>
          <FormControlLabel
            control={<Switch checked={protect} disabled={catalogControlsBusy} onChange={(event) => setProtect(event.target.checked)} />}
            label="Protect local Trash and GitHub deletion"
          />
          <TextField
            size="small"
            label="Optional reason"
            value={reason}
            disabled={!protect || catalogControlsBusy}
            slotProps={{ htmlInput: { maxLength: 500 } }}
            onChange={(event) => setReason(event.target.value)}
          />
          <Box>
            <Button
              variant="contained"
              size="small"
              disabled={catalogControlsBusy}
              startIcon={running === "protection" ? <CircularProgress size={16} /> : <ShieldOutlinedIcon />}
              onClick={() => run("protection", () => props.onSaveProtection(local, repository, protect, protectionReason(protect, reason)))}
            >
              Save protection
            </Button>
          </Box>
        </Bordered>
      </Section>
    </Box>
  );

  const activities = recentActivity(catalog.activity, project, login);
  const activity = (
    <Section title="Recent project activity">
      <Bordered>
        {activities.length === 0 ? (
          <Typography variant="body2">No matching catalog activity yet.</Typography>
        ) : (
          activities.map((entry) => (
            <Box key={entry.id} data-activity-entry="" sx={{ display: "flex", flexDirection: "column", gap: 0.25 }}>
              <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                <Typography variant="body2" fontWeight={700}>
                  {entry.action}
                </Typography>
                <Chip size="small" color={entry.outcome.toLowerCase() === "success" ? "success" : "default"} label={entry.outcome} />
                <Typography variant="caption" color="text.secondary" data-activity-time="">
                  {new Date(activityTimeMs(entry.timestamp)).toLocaleString()}
                </Typography>
              </Box>
              <Typography variant="caption">{entry.message}</Typography>
            </Box>
          ))
        )}
      </Bordered>
    </Section>
  );

  const panels: Record<ProjectTab, ReactNode> = {
    overview,
    readme: (
      <Bordered>
        <ReadmeView login={login} project={project} cache={props.readmeCache} />
      </Bordered>
    ),
    git,
    resources: resourcesTab,
    settings,
    activity,
  };

  return (
    <Box component="section" aria-label={`${project.name} project workspace`} sx={{ height: "100%", display: "flex", flexDirection: "column", minHeight: 0 }}>
      <Box sx={{ borderBottom: 1, borderColor: "divider", bgcolor: "background.paper" }}>
        <Box sx={{ maxWidth: 1440, mx: "auto", px: 2, py: 1.5, display: "flex", alignItems: "center", gap: 2 }}>
          <Button ref={backRef} startIcon={<ArrowBackIcon />} aria-label="Back to Projects" disabled={actionRunning} onClick={props.onBack}>
            Projects
          </Button>
          <Divider orientation="vertical" flexItem />
          <Box sx={{ minWidth: 0 }}>
            <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
              <Typography variant="h6" component="h1" noWrap>
                {project.name}
              </Typography>
              {protection && <Chip size="small" color="warning" variant="outlined" icon={<ShieldOutlinedIcon />} label="Protected" />}
            </Box>
            <Typography variant="body2" color="text.secondary" data-project-subtitle="">
              {projectSubtitle(project, link)}
            </Typography>
          </Box>
        </Box>
        <Box sx={{ maxWidth: 1440, mx: "auto", px: 2 }}>
          <Tabs value={tab} onChange={(_, value: ProjectTab) => setTab(value)} variant="scrollable" aria-label="Project workspace sections">
            {TABS.map(([id, label]) => (
              <Tab key={id} value={id} label={label} id={`project-workspace-tab-${id}`} aria-controls={`project-workspace-panel-${id}`} />
            ))}
          </Tabs>
        </Box>
      </Box>
      <Box ref={contentRef} data-project-content="" sx={{ flex: 1, minHeight: 0, overflow: "auto" }}>
        <Box sx={{ maxWidth: 1280, mx: "auto", p: 2, display: "flex", flexDirection: "column", gap: 2 }}>
          {error !== null && (
            <Alert severity="error" onClose={() => setError(null)}>
              {error}
            </Alert>
          )}
          <Box role="tabpanel" id={`project-workspace-panel-${tab}`} aria-labelledby={`project-workspace-tab-${tab}`}>
            {panels[tab]}
          </Box>
        </Box>
      </Box>
    </Box>
  );
}
