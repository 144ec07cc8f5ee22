// "GitHub connection": a browser sign-in through the device flow, or a pasted
// personal access token; and the disconnection of the stored credential.
//
// A pasted token is a secret: the field is emptied whenever the dialog closes,
// by any road, and when the user goes back to the browser sign-in. Only a failed
// save keeps it, while the dialog stays open for another try.

import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import Link from "@mui/material/Link";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import { errorText, openExternalUrl } from "../../api";
import type { AccountGeneration } from "../../models/inventory";
import { DeviceFlowPanel } from "./DeviceFlowPanel";
import { useExclusiveStep } from "./useExclusiveStep";
import { NEW_FINE_GRAINED_TOKEN_URL, oauthApplicationSettingsUrl } from "./githubLinks";

export interface GitHubConnectionDialogProps {
  open: boolean;
  /** True only when the shell knows a credential is stored. */
  hasToken: boolean;
  /** The page-wide generation a browser sign-in advances and checks. */
  accountGeneration: AccountGeneration;
  /**
   * Adopts the account a browser sign-in connected, under the generation the
   * sign-in took at its start (a new one when none is given); the shell closes
   * the dialog when that generation is still current.
   */
  onConnected: (login: string, generation?: number) => Promise<void>;
  /** Stores a pasted token (already trimmed) and adopts its account. Rejects on failure. */
  onSave: (token: string) => Promise<void>;
  /** Removes the stored credential and forgets the account. Rejects on failure. */
  onClear: () => Promise<void>;
  onClose: () => void;
}

/** The name the shell mounts the dialog by. */
export type GitHubTokenDialogProps = GitHubConnectionDialogProps;

type Mode = "browser" | "token";

// The prefixes of GitHub's fine-grained and classic personal access tokens.
export const TOKEN_PLACEHOLDER = "github_pat_… or ghp_…";
export const EMPTY_TOKEN_REASON = "Enter a GitHub access token";

const Bold = ({ children }: { children: ReactNode }) => (
  <Box component="strong" sx={{ fontWeight: 700 }}>
    {children}
  </Box>
);

export function GitHubConnectionDialog({
  open,
  hasToken,
  accountGeneration,
  onConnected,
  onSave,
  onClear,
  onClose,
}: GitHubConnectionDialogProps) {
  const [token, setToken] = useState("");
  const [mode, setMode] = useState<Mode>("browser");
  const { busy, error, setError, running, run } = useExclusiveStep();

  // However the dialog was closed (its own buttons, the shell after a sign-in or
  // a save), it opens again on a blank browser sign-in.
  useEffect(() => {
    if (!open) {
      setToken("");
      setMode("browser");
      setError(null);
    }
  }, [open, setError]);

  const close = () => {
    if (running()) {
      return;
    }
    setMode("browser");
    setToken("");
    setError(null);
    onClose();
  };

  // A token that reached the credential store leaves the field.
  const runClearingToken = (step: () => Promise<void>) =>
    run(async () => {
      await step();
      setToken("");
    });

  const trimmed = token.trim();
  const saveToken = () => {
    if (trimmed === "" || running()) {
      return;
    }
    void runClearingToken(() => onSave(trimmed));
  };

  const openLink = async (url: string) => {
    try {
      await openExternalUrl(url);
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const onTokenKey = (event: KeyboardEvent) => {
    if (event.key === "Enter") {
      event.preventDefault();
      saveToken();
    }
  };

  const saveDisabledReason = busy ? null : trimmed === "" ? EMPTY_TOKEN_REASON : null;

  return (
    <Dialog open={open} onClose={close} maxWidth="sm" fullWidth aria-labelledby="github-connection-title">
      <DialogTitle id="github-connection-title">GitHub connection</DialogTitle>
      <DialogContent>
        {mode === "browser" ? (
          <Stack spacing={2}>
            <Typography variant="body2" color="text.secondary">
              Sign in through GitHub in your browser. GitHub handles your password, passkey, two-factor authentication,
              and organization SSO; Vantorel receives only an access token and stores it in this computer's
              operating-system credential store.
            </Typography>
            <Alert severity="info">
              Vantorel requests GitHub's <Bold>repo</Bold> OAuth scope so it can manage public and private repositories.
              GitHub OAuth does not offer fine-grained repository permissions. Permanent deletion requires a separate
              approval at the time you use it.
            </Alert>
            {hasToken && (
              <Alert severity="success">
                GitHub is connected. Signing in again replaces the credential only after the new account has been
                validated.
              </Alert>
            )}
            <DeviceFlowPanel
              enabled={open && mode === "browser"}
              purpose="connect"
              startLabel={hasToken ? "Sign in with another GitHub account" : "Sign in with GitHub"}
              accountGeneration={accountGeneration}
              onCompleted={onConnected}
            />
            {hasToken && (
              <Link
                component="button"
                type="button"
                variant="body2"
                sx={{ alignSelf: "flex-start" }}
                onClick={() => void openLink(oauthApplicationSettingsUrl())}
              >
                Review or revoke Vantorel in GitHub settings
              </Link>
            )}
            {error !== null && <Alert severity="error">{error}</Alert>}
            <Divider />
            <Box>
              <Button
                size="small"
                disabled={busy}
                onClick={() => {
                  setMode("token");
                  setError(null);
                }}
              >
                Advanced: use a personal access token instead
              </Button>
            </Box>
          </Stack>
        ) : (
          <Stack spacing={2}>
            <Typography variant="body2" color="text.secondary">
              A fine-grained personal access token can limit Vantorel to selected repositories and permissions. Create
              one with <Bold>Administration: read &amp; write</Bold>, <Bold>Contents: read</Bold>,{" "}
              <Bold>Issues: read &amp; write</Bold>, and <Bold>Metadata: read</Bold>. It stays in the operating-system
              credential store.
            </Typography>
            <Link
              component="button"
              type="button"
              variant="body2"
              sx={{ alignSelf: "flex-start" }}
              onClick={() => void openLink(NEW_FINE_GRAINED_TOKEN_URL)}
            >
              Create a fine-grained token
            </Link>
            {error !== null && <Alert severity="error">{error}</Alert>}
            <TextField
              label="Personal access token"
              type="password"
              autoFocus
              fullWidth
              autoComplete="off"
              disabled={busy}
              placeholder={TOKEN_PLACEHOLDER}
              value={token}
              onChange={(event) => setToken(event.target.value)}
              onKeyDown={onTokenKey}
            />
            <Box>
              <Button
                size="small"
                onClick={() => {
                  setMode("browser");
                  setToken("");
                  setError(null);
                }}
              >
                Back to browser sign-in
              </Button>
            </Box>
          </Stack>
        )}
      </DialogContent>
      <DialogActions>
        {hasToken && (
          <Button color="error" disabled={busy} onClick={() => void runClearingToken(onClear)} sx={{ mr: "auto" }}>
            Disconnect GitHub
          </Button>
        )}
        <Button disabled={busy} onClick={close}>
          {hasToken ? "Close" : "Continue locally"}
        </Button>
        {mode === "token" && (
          <Tooltip title={saveDisabledReason ?? ""}>
            <span>
              <Button
                variant="contained"
                disabled={busy || trimmed === ""}
                startIcon={busy ? <CircularProgress size={16} color="inherit" /> : undefined}
                onClick={saveToken}
              >
                Save token
              </Button>
            </span>
          </Tooltip>
        )}
      </DialogActions>
    </Dialog>
  );
}

/** The connection dialog under the name the shell mounts it by. */
export const GitHubTokenDialog = GitHubConnectionDialog;
