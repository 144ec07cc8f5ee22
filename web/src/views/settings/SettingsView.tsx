// Settings: where the portfolio data lives, the GitHub account, the developer tools, the
// workspace folders and application updates. The only state of its own is the developer tool
// settings draft; every action is a callback into the shell.

import { useEffect, useState, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Avatar from "@mui/material/Avatar";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Divider from "@mui/material/Divider";
import FormControl from "@mui/material/FormControl";
import FormHelperText from "@mui/material/FormHelperText";
import InputLabel from "@mui/material/InputLabel";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import Select from "@mui/material/Select";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import CloudOffIcon from "@mui/icons-material/CloudOff";
import CloudSyncIcon from "@mui/icons-material/CloudSync";
import FolderIcon from "@mui/icons-material/Folder";
import GitHubIcon from "@mui/icons-material/GitHub";
import RefreshIcon from "@mui/icons-material/Refresh";
import SaveIcon from "@mui/icons-material/Save";
import type {
  AgentOption,
  AgentToolSettings,
  AgentToolsView,
  EditorOption,
  MetadataStorageStatus,
  WorkspaceRootError,
  WorkspaceSettings,
} from "../../api/types";
import type { UpdaterState } from "../../models/updater";
import { avatarUrl } from "../account/githubLinks";
import { UpdateCard } from "../update/UpdateCard";
import { canSaveToolDraft, isToolDraftDirty } from "./toolDraft";

export interface SettingsViewProps {
  login: string;
  hasToken: boolean;
  settings: WorkspaceSettings | null;
  agentTools: AgentToolsView | null;
  metadataStorage: MetadataStorageStatus | null;
  agentSettingsSaving: boolean;
  rootErrors: readonly WorkspaceRootError[];
  refreshing: boolean;
  updaterState: UpdaterState;
  appMutationBusy: boolean;
  navigationLocked: boolean;
  onBack: () => void;
  onRefresh: () => void;
  onOpenProfile: () => void;
  onOpenToken: () => void;
  onManageWorkspaces: () => void;
  /** Completes, or rejects with the failure text. */
  onSaveAgentTools: (settings: AgentToolSettings) => Promise<void>;
  onDraftStateChange: (dirty: boolean) => void;
  onCheckForUpdates: () => void;
  onDownloadAndRestartUpdate: () => void;
  onRestartUpdate: () => void;
}

const MAX_ARGUMENTS = 2000;
const MONOSPACE = "ui-monospace, SFMono-Regular, Menlo, monospace";

function Card({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Paper variant="outlined" component="section" aria-label={label} sx={{ p: 2.5, display: "grid", gap: 1.5 }}>
      {children}
    </Paper>
  );
}

function CardHeading({ icon, overline, title, text, action }: { icon: ReactNode; overline?: string; title: string; text: string; action?: ReactNode }) {
  return (
    <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1.5 }}>
      <Box sx={{ mt: 0.5, display: "flex" }}>{icon}</Box>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        {overline && (
          <Typography variant="overline" color="text.secondary">
            {overline}
          </Typography>
        )}
        <Typography variant="h6" component="h2">
          {title}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {text}
        </Typography>
      </Box>
      {action}
    </Box>
  );
}

function PathLine({ caption, path }: { caption: string; path: string }) {
  return (
    <Box sx={{ minWidth: 0 }}>
      <Typography variant="caption" color="text.secondary">
        {caption}
      </Typography>
      <Tooltip title={path}>
        <Typography variant="body2" noWrap>
          {path}
        </Typography>
      </Tooltip>
    </Box>
  );
}

function storageChip(status: MetadataStorageStatus | null): { label: string; color: "warning" | "primary" | "default" } {
  if (status?.readOnly) return { label: status.available ? "Protected · read-only" : "Offline · read-only", color: "warning" };
  if (status?.syncEnabled) return { label: status.label ?? "", color: "primary" };
  return { label: "Local only", color: "default" };
}

function StorageCard({ status }: { status: MetadataStorageStatus | null }) {
  const chip = storageChip(status);
  const icon = status?.readOnly ? (
    <CloudOffIcon color="warning" />
  ) : (
    <CloudSyncIcon color={status?.syncEnabled ? "primary" : "action"} />
  );
  return (
    <Card label="Portfolio data sync">
      <CardHeading
        icon={icon}
        title="Portfolio data sync"
        text="Categories, tags, roles, notes, and project resources are shared across devices. Credentials and machine-specific settings always stay local."
        action={<Chip variant="outlined" color={chip.color} label={chip.label} data-testid="storage-chip" />}
      />
      {status === null ? (
        <Typography variant="body2" color="text.secondary">
          Detecting portfolio data storage…
        </Typography>
      ) : (
        <>
          {status.warning && <Alert severity="warning">{status.warning}</Alert>}
          <PathLine caption="Authoritative data" path={status.path ?? ""} />
          {status.syncEnabled && <PathLine caption="Offline mirror" path={status.localMirrorPath ?? ""} />}
          <Alert severity="info" variant="outlined">
            Vantorel auto-detects iCloud Drive on macOS and OneDrive on Windows. If the provider is offline, the mirror remains viewable
            but saves are blocked to prevent divergent copies. A synced revision journal preserves concurrent device versions; Vantorel
            blocks editing if those versions conflict.
          </Alert>
        </>
      )}
    </Card>
  );
}

function agentState(agent: AgentOption): { text: string; color: "success" | "warning" | "default" } {
  if (agent.available && agent.managedAvailable) return { text: "available · managed jobs", color: "success" };
  if (agent.available) return { text: "Open Agent only", color: "warning" };
  return { text: "not found", color: "default" };
}

interface OptionSelectProps {
  id: string;
  label: string;
  options: readonly EditorOption[];
  value: string;
  disabled: boolean;
  helper?: string;
  onChange: (id: string) => void;
}

/** A select of detected options that shows no value when the stored id is not among them. */
function OptionSelect({ id, label, options, value, disabled, helper, onChange }: OptionSelectProps) {
  return (
    <FormControl fullWidth disabled={disabled}>
      <InputLabel id={id}>{label}</InputLabel>
      <Select
        labelId={id}
        label={label}
        value={options.some((option) => option.id === value) ? value : ""}
        onChange={(event) => onChange(String(event.target.value))}
      >
        {options.map((option) => (
          <MenuItem key={option.id} value={option.id}>
            {option.label}
          </MenuItem>
        ))}
      </Select>
      {helper && <FormHelperText>{helper}</FormHelperText>}
    </FormControl>
  );
}

interface ToolsCardProps {
  agentTools: AgentToolsView | null;
  draft: AgentToolSettings | null;
  saveError: string | null;
  saving: boolean;
  navigationLocked: boolean;
  onChange: (draft: AgentToolSettings) => void;
  onDismissError: () => void;
  onSave: () => void;
}

function ToolsCard({ agentTools, draft, saveError, saving, navigationLocked, onChange, onDismissError, onSave }: ToolsCardProps) {
  const platform = agentTools?.platform ? agentTools.platform : "this platform";
  const argumentsField = (label: string, key: "copilotArgs" | "claudeArgs", placeholder: string, helper: string) =>
    draft && (
      <TextField
        label={label}
        value={draft[key]}
        placeholder={placeholder}
        helperText={helper}
        disabled={navigationLocked}
        fullWidth
        slotProps={{ htmlInput: { maxLength: MAX_ARGUMENTS, spellCheck: false, style: { fontFamily: MONOSPACE } } }}
        onChange={(event) => onChange({ ...draft, [key]: event.target.value })}
      />
    );
  return (
    <Card label="Developer tools">
      <CardHeading
        icon={<SaveIcon color="action" />}
        title="Developer tools"
        text={`Configure the terminal, coding agents, and default TODO.md editor used for local projects on ${platform}.`}
      />
      {agentTools?.warning && <Alert severity="warning">{agentTools.warning}</Alert>}
      {saveError !== null && (
        <Alert severity="error" onClose={onDismissError}>
          {saveError}
        </Alert>
      )}
      {draft === null || agentTools === null ? (
        <Typography variant="body2" color="text.secondary">
          Loading terminal and agent settings…
        </Typography>
      ) : (
        <>
          <Box sx={{ display: "grid", gap: 2, gridTemplateColumns: { xs: "1fr", md: "1fr 1fr" } }}>
            <OptionSelect
              id="settings-terminal"
              label="Terminal"
              options={agentTools.terminals}
              value={draft.terminalId}
              disabled={navigationLocked}
              onChange={(terminalId) => onChange({ ...draft, terminalId })}
            />
            <OptionSelect
              id="settings-todo-editor"
              label="Default TODO.md editor"
              options={agentTools.todoEditors}
              value={draft.todoEditorId}
              disabled={navigationLocked || agentTools.todoEditors.length === 0}
              helper="The project TODO menu lists this editor first."
              onChange={(todoEditorId) => onChange({ ...draft, todoEditorId })}
            />
          </Box>
          <Box sx={{ display: "flex", gap: 1, flexWrap: "wrap" }}>
            {agentTools.agents.map((agent) => {
              const state = agentState(agent);
              return <Chip key={agent.id} variant="outlined" color={state.color} label={`${agent.label}: ${state.text}`} />;
            })}
          </Box>
          <Typography variant="caption" color="text.secondary">
            App-icon jobs use fixed managed arguments and do not reuse the Open Agent parameters below.
          </Typography>
          {argumentsField(
            "GitHub Copilot parameters",
            "copilotArgs",
            "Example: --model gpt-5.6-sol",
            "Arguments only. Vantorel always launches the detected copilot executable.",
          )}
          {argumentsField(
            "Claude parameters",
            "claudeArgs",
            "Example: --permission-mode plan",
            "Arguments only. Vantorel always launches the detected claude executable.",
          )}
          <Alert severity="info" variant="outlined">
            Parameters are parsed as arguments, not as shell commands. Project paths and arguments are escaped by the native launcher on
            each platform. Vantorel creates TODO.md only at the validated project root and never overwrites it.
          </Alert>
          <Box>
            <Button
              variant="contained"
              startIcon={saving ? <CircularProgress size={16} color="inherit" /> : <SaveIcon />}
              disabled={!canSaveToolDraft(draft, agentTools, saving, navigationLocked)}
              onClick={onSave}
            >
              Save tool settings
            </Button>
          </Box>
        </>
      )}
    </Card>
  );
}

function WorkspacesCard(props: {
  settings: WorkspaceSettings | null;
  rootErrors: readonly WorkspaceRootError[];
  navigationLocked: boolean;
  onManageWorkspaces: () => void;
}) {
  const { settings, rootErrors } = props;
  return (
    <Card label="Workspace folders">
      <CardHeading
        icon={<FolderIcon color={rootErrors.length > 0 ? "error" : "action"} />}
        title="Workspace folders"
        text="Direct child projects are discovered automatically. One workspace receives GitHub checkouts."
        action={
          <Button variant="outlined" disabled={props.navigationLocked} onClick={props.onManageWorkspaces}>
            Manage workspaces
          </Button>
        }
      />
      {settings?.warning && <Alert severity="warning">{settings.warning}</Alert>}
      <Alert severity="info" variant="outlined">
        Vantorel monitors workspace folders but does not sync project files itself. A workspace may live inside iCloud Drive, Google
        Drive, Dropbox, or another mounted sync provider.
      </Alert>
      <Divider />
      {settings === null ? (
        <Typography variant="body2" color="text.secondary">
          Loading workspace settings…
        </Typography>
      ) : settings.roots.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          No workspace folders configured. Add one to discover local projects and choose a checkout destination.
        </Typography>
      ) : (
        <Box component="ul" sx={{ listStyle: "none", m: 0, p: 0, display: "grid", gap: 1 }}>
          {settings.roots.map((root) => {
            const error = rootErrors.find((entry) => entry.rootId === root.id);
            return (
              <Box
                component="li"
                key={root.id}
                aria-label={root.label}
                sx={{ border: 1, borderColor: error ? "error.main" : "divider", borderRadius: 1, p: 1.25, minWidth: 0 }}
              >
                <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                  <Typography variant="subtitle2">{root.label}</Typography>
                  {root.id === settings.defaultRootId && <Chip size="small" variant="outlined" color="primary" label="Checkout destination" />}
                </Box>
                <Tooltip title={root.path}>
                  <Typography variant="caption" color="text.secondary" noWrap component="p">
                    {root.path}
                  </Typography>
                </Tooltip>
                {error && (
                  <Typography variant="body2" color="error">
                    {error.message}
                  </Typography>
                )}
              </Box>
            );
          })}
        </Box>
      )}
    </Card>
  );
}

function GitHubCard(props: { login: string; hasToken: boolean; navigationLocked: boolean; onOpenProfile: () => void; onOpenToken: () => void }) {
  const { login, hasToken } = props;
  return (
    <Card label="GitHub account">
      <Typography variant="overline" color="text.secondary">
        GitHub account
      </Typography>
      <Box sx={{ display: "flex", alignItems: "center", gap: 2, flexWrap: "wrap" }}>
        {login !== "" ? (
          <Avatar src={avatarUrl(login, 96)} alt={login} sx={{ width: 52, height: 52 }} />
        ) : (
          <Avatar sx={{ width: 52, height: 52 }}>
            <GitHubIcon aria-hidden />
          </Avatar>
        )}
        <Box sx={{ flex: 1, minWidth: 200 }}>
          <Typography variant="h6" component="h2">
            {login !== "" ? login : "Local mode"}
          </Typography>
          <Typography variant="body2" color="text.secondary">
            {hasToken
              ? "Connected to GitHub. The credential is stored in the operating system credential store."
              : "Local project management is available without a GitHub connection."}
          </Typography>
        </Box>
        {login !== "" && <Button onClick={props.onOpenProfile}>Open profile</Button>}
        <Button variant="contained" disabled={props.navigationLocked} onClick={props.onOpenToken}>
          {hasToken ? "Manage GitHub" : "Connect GitHub"}
        </Button>
      </Box>
    </Card>
  );
}

export function SettingsView(props: SettingsViewProps) {
  const { agentTools, navigationLocked, onDraftStateChange } = props;
  const [draft, setDraft] = useState<AgentToolSettings | null>(() => (agentTools ? { ...agentTools.settings } : null));
  const [saveError, setSaveError] = useState<string | null>(null);

  // Every new answer of the core replaces the draft, edits and all.
  useEffect(() => {
    setDraft(agentTools ? { ...agentTools.settings } : null);
    setSaveError(null);
  }, [agentTools]);

  const dirty = isToolDraftDirty(draft, agentTools);
  useEffect(() => onDraftStateChange(dirty), [dirty, onDraftStateChange]);
  useEffect(() => () => onDraftStateChange(false), [onDraftStateChange]);

  const save = () => {
    if (draft === null) return;
    setSaveError(null);
    props.onSaveAgentTools(draft).catch((error: unknown) => setSaveError(error instanceof Error ? error.message : String(error)));
  };

  return (
    <Box sx={{ height: "100%", overflow: "auto" }}>
      <Box sx={{ maxWidth: 980, mx: "auto", p: 3, display: "grid", gap: 2 }}>
        <Box sx={{ display: "flex", alignItems: "center", gap: 2 }}>
          <Button startIcon={<ArrowBackIcon />} disabled={navigationLocked} onClick={props.onBack}>
            Projects
          </Button>
          <Typography variant="h5" component="h1" sx={{ flex: 1 }}>
            Settings
          </Typography>
          <Button
            variant="outlined"
            startIcon={props.refreshing ? <CircularProgress size={16} /> : <RefreshIcon />}
            disabled={props.refreshing || navigationLocked}
            onClick={props.onRefresh}
          >
            Refresh
          </Button>
        </Box>
        <StorageCard status={props.metadataStorage} />
        <GitHubCard
          login={props.login}
          hasToken={props.hasToken}
          navigationLocked={navigationLocked}
          onOpenProfile={props.onOpenProfile}
          onOpenToken={props.onOpenToken}
        />
        <ToolsCard
          agentTools={agentTools}
          draft={draft}
          saveError={saveError}
          saving={props.agentSettingsSaving}
          navigationLocked={navigationLocked}
          onChange={setDraft}
          onDismissError={() => setSaveError(null)}
          onSave={save}
        />
        <WorkspacesCard
          settings={props.settings}
          rootErrors={props.rootErrors}
          navigationLocked={navigationLocked}
          onManageWorkspaces={props.onManageWorkspaces}
        />
        <UpdateCard
          updaterState={props.updaterState}
          appMutationBusy={props.appMutationBusy}
          draftDirty={dirty}
          onCheckForUpdates={props.onCheckForUpdates}
          onDownloadAndRestartUpdate={props.onDownloadAndRestartUpdate}
          onRestartUpdate={props.onRestartUpdate}
        />
      </Box>
    </Box>
  );
}
