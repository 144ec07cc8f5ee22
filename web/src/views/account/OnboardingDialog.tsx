// The first-run setup dialog "Set up Vantorel": welcome, a first workspace
// folder, then the GitHub connection or the choice to stay local. Every step is
// saved through the shell, so an interrupted setup resumes where it stopped.
//
// Actions run one at a time: a press while one runs is ignored, and while one
// runs the dialog cannot be dismissed.

import { useRef, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Stack from "@mui/material/Stack";
import Step from "@mui/material/Step";
import StepLabel from "@mui/material/StepLabel";
import Stepper from "@mui/material/Stepper";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import CloseIcon from "@mui/icons-material/Close";
import RocketLaunchIcon from "@mui/icons-material/RocketLaunch";
import {
  pickFolder,
  type OnboardingGitHubMode,
  type OnboardingState,
  type OnboardingStep,
  type WorkspaceSettings,
} from "../../api";
import type { AccountGeneration } from "../../models/inventory";
import { DeviceFlowPanel } from "./DeviceFlowPanel";
import { useExclusiveStep } from "./useExclusiveStep";
import {
  addWorkspaceRoot,
  isMonitoredPath,
  WORKSPACE_ALREADY_MONITORED,
  WORKSPACE_SETTINGS_NOT_LOADED,
  workspaceRootFromPath,
} from "./workspaceRoots";

export interface OnboardingDialogProps {
  open: boolean;
  /** The kept state; the dialog is mounted only once one is loaded. */
  state: OnboardingState;
  settings: WorkspaceSettings | null;
  /** Null while the shell does not know yet whether a token is stored. */
  hasToken: boolean | null;
  login: string;
  /** The page-wide generation a browser sign-in advances and checks. */
  accountGeneration: AccountGeneration;
  /** Saves the state; the shell closes the dialog when the answer is completed. Rejects on failure. */
  onChangeState: (state: OnboardingState) => Promise<void>;
  /** The shell's workspace save (then a full scan). Rejects on failure. */
  onSaveWorkspace: (settings: WorkspaceSettings) => Promise<void>;
  /** Adopts the account a browser sign-in connected. Rejects on failure. */
  onGithubConnected: (login: string) => Promise<void>;
  /** Clears the shell's open flag; nothing is saved. */
  onClose: () => void;
}

const STEPS: readonly { step: OnboardingStep; label: string }[] = [
  { step: "welcome", label: "Welcome" },
  { step: "workspace", label: "Workspace" },
  { step: "github", label: "GitHub" },
];

/** Shown on "Continue locally" while the shell does not know yet whether a token is stored. */
export const CHECKING_GITHUB_ACCESS = "Checking GitHub access";

/** The state that moves the setup to `step`. */
export function onboardingStepState(state: OnboardingState, step: OnboardingStep): OnboardingState {
  return { schemaVersion: state.schemaVersion, step, completed: false, githubMode: null, warning: null };
}

/** The state that completes the setup with GitHub mode `mode`. */
export function onboardingFinishedState(state: OnboardingState, mode: OnboardingGitHubMode): OnboardingState {
  return { schemaVersion: state.schemaVersion, step: "done", completed: true, githubMode: mode, warning: null };
}

function activeStepOf(state: OnboardingState): number {
  const index = STEPS.findIndex((entry) => entry.step === state.step);
  return index < 0 ? 0 : index;
}

export function OnboardingDialog(props: OnboardingDialogProps) {
  const { open, state, settings, hasToken, login, accountGeneration, onClose } = props;
  const { busy, error, running, run: exclusive } = useExclusiveStep();
  const latest = useRef(props);
  latest.current = props;

  const goTo = (step: OnboardingStep) =>
    exclusive(() => latest.current.onChangeState(onboardingStepState(latest.current.state, step)));

  const finish = (mode: OnboardingGitHubMode) =>
    exclusive(() => latest.current.onChangeState(onboardingFinishedState(latest.current.state, mode)));

  const chooseWorkspace = () =>
    exclusive(async () => {
      const path = await pickFolder();
      const current = latest.current.settings;
      if (path === null || current === null) {
        return;
      }
      if (isMonitoredPath(current, path)) {
        throw WORKSPACE_ALREADY_MONITORED;
      }
      await latest.current.onSaveWorkspace(addWorkspaceRoot(current, workspaceRootFromPath(path)));
    });

  // Its failures show in this dialog, so the panel hears none.
  const signedIn = async (signedInLogin: string) => {
    await exclusive(async () => {
      await latest.current.onGithubConnected(signedInLogin);
      await latest.current.onChangeState(onboardingFinishedState(latest.current.state, "connected"));
    });
  };

  const dismiss = () => {
    if (!running()) {
      onClose();
    }
  };

  const roots = settings?.roots ?? [];
  const warning = typeof state.warning === "string" && state.warning !== "" ? state.warning : null;

  let body: ReactNode = null;
  if (state.step === "welcome") {
    body = (
      <Stack spacing={2} sx={{ alignItems: "center", textAlign: "center" }}>
        <RocketLaunchIcon color="primary" sx={{ fontSize: 56 }} />
        <Typography variant="h6">Your project command center</Typography>
        <Typography variant="body2" color="text.secondary">
          Discover local projects, connect their GitHub repositories, inspect work in progress, and launch the tools you
          use from one place.
        </Typography>
        <Alert severity="info" variant="outlined" sx={{ textAlign: "left" }}>
          Vantorel only monitors folders you choose. Credentials are stored in this computer's operating-system
          credential store.
        </Alert>
      </Stack>
    );
  } else if (state.step === "workspace") {
    const hasRoots = roots.length > 0;
    const addLabel = hasRoots ? "Add another workspace" : "Choose workspace folder";
    body = (
      <Stack spacing={2}>
        <Typography variant="h6">Choose a workspace</Typography>
        <Typography variant="body2" color="text.secondary">
          Vantorel discovers projects in the direct child folders of each workspace.
        </Typography>
        {hasRoots ? (
          <Stack spacing={1} data-testid="onboarding-roots">
            {roots.map((root) => (
              <Box key={root.id} sx={{ border: 1, borderColor: "divider", borderRadius: 1, px: 1.5, py: 1 }}>
                <Typography variant="subtitle2">{root.label}</Typography>
                <Typography variant="body2" color="text.secondary" sx={{ wordBreak: "break-all" }}>
                  {root.path}
                </Typography>
              </Box>
            ))}
          </Stack>
        ) : (
          <Alert severity="info" variant="outlined">
            No workspace is configured yet. You can continue without one and add folders later.
          </Alert>
        )}
        <Tooltip title={!busy && settings === null ? WORKSPACE_SETTINGS_NOT_LOADED : ""}>
          <Box component="span" sx={{ alignSelf: "flex-start" }}>
            <Button
              variant={hasRoots ? "outlined" : "contained"}
              disabled={busy || settings === null}
              startIcon={busy ? <CircularProgress size={16} color="inherit" /> : undefined}
              onClick={() => void chooseWorkspace()}
            >
              {addLabel}
            </Button>
          </Box>
        </Tooltip>
      </Stack>
    );
  } else if (state.step === "github") {
    body = (
      <Stack spacing={2}>
        <Typography variant="h6">Connect your GitHub account</Typography>
        <Typography variant="body2" color="text.secondary">
          GitHub sign-in adds repository status, checkout, publishing, issues, and administration actions.
        </Typography>
        <Alert severity="info">
          Browser sign-in requests GitHub's{" "}
          <Box component="strong" sx={{ fontWeight: 700 }}>
            repo
          </Box>{" "}
          scope for public and private repositories. Permanent deletion always requires a separate approval.
        </Alert>
        {hasToken === true ? (
          <Alert severity="success">{login !== "" ? `GitHub is connected as ${login}.` : "GitHub is connected."}</Alert>
        ) : (
          <>
            <DeviceFlowPanel
              enabled={open && state.step === "github" && !busy}
              purpose="connect"
              startLabel="Sign in with GitHub"
              accountGeneration={accountGeneration}
              onCompleted={signedIn}
            />
            <Typography variant="caption" color="text.secondary">
              Prefer narrower repository permissions? Continue locally and add a fine-grained personal access token from
              Settings later.
            </Typography>
          </>
        )}
      </Stack>
    );
  }

  let next: ReactNode = null;
  if (state.step === "welcome") {
    next = (
      <Button variant="contained" disabled={busy} onClick={() => void goTo("workspace")}>
        Continue
      </Button>
    );
  } else if (state.step === "workspace") {
    next = (
      <Button variant="contained" disabled={busy} onClick={() => void goTo("github")}>
        Continue
      </Button>
    );
  } else if (state.step === "github" && hasToken === true) {
    next = (
      <Button variant="contained" disabled={busy} onClick={() => void finish("connected")}>
        Finish setup
      </Button>
    );
  } else if (state.step === "github") {
    next = (
      <Tooltip title={!busy && hasToken === null ? CHECKING_GITHUB_ACCESS : ""}>
        <span>
          <Button disabled={busy || hasToken === null} onClick={() => void finish("local")}>
            Continue locally
          </Button>
        </span>
      </Tooltip>
    );
  }

  return (
    <Dialog open={open} onClose={dismiss} maxWidth="sm" fullWidth aria-labelledby="onboarding-title">
      <DialogTitle id="onboarding-title" sx={{ display: "flex", alignItems: "center" }}>
        <Box component="span" sx={{ flexGrow: 1 }}>
          Set up Vantorel
        </Box>
        <IconButton aria-label="Finish setup later" disabled={busy} onClick={onClose} edge="end">
          <CloseIcon />
        </IconButton>
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2.5}>
          <Stepper activeStep={activeStepOf(state)} alternativeLabel>
            {STEPS.map((entry) => (
              <Step key={entry.step}>
                <StepLabel>{entry.label}</StepLabel>
              </Step>
            ))}
          </Stepper>
          {warning !== null && <Alert severity="warning">{warning}</Alert>}
          {error !== null && <Alert severity="error">{error}</Alert>}
          {body}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button disabled={busy} onClick={onClose} sx={{ mr: "auto" }}>
          Finish later
        </Button>
        {next}
      </DialogActions>
    </Dialog>
  );
}
