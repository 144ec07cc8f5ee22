// The typed confirmations of destructive work: moving local folders to the Trash and deleting
// repositories from GitHub. Each resets its typed text when its set of targets changes.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { errorText, githubDeletionAuthorized, isDeletionReauthorizationError, type DeletionProgress } from "../../api";
import {
  deletionConfirmation,
  deletionTargetsKey,
  remainingDeletionTargets,
  trashConfirmation,
  trashTargetName,
  trashTargetsKey,
  type TrashTarget,
} from "../../models/confirmations";
import type { AccountGeneration } from "../../models/inventory";
import { DeviceFlowPanel } from "../account/DeviceFlowPanel";

function Chips({ names }: { names: readonly string[] }) {
  return (
    <Box data-confirmation-targets="" sx={{ maxHeight: 160, overflow: "auto", display: "flex", flexWrap: "wrap", gap: 0.5 }}>
      {names.map((name) => (
        <Chip key={name} size="small" label={name} />
      ))}
    </Box>
  );
}

function PhraseField({ phrase, value, disabled, onChange, onConfirm }: { phrase: string; value: string; disabled?: boolean; onChange: (text: string) => void; onConfirm: () => void }) {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      onConfirm();
    }
  };
  return (
    <>
      <Typography variant="body2">
        Type <strong>{phrase}</strong> to confirm.
      </Typography>
      <TextField
        autoFocus
        fullWidth
        size="small"
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onKeyDown}
        slotProps={{ htmlInput: { "aria-label": "Confirmation text", autoComplete: "off" } }}
      />
    </>
  );
}

export function TrashConfirmation({ targets, onConfirm, onClose }: { targets: readonly TrashTarget[] | null; onConfirm: (targets: TrashTarget[]) => void; onClose: () => void }) {
  const [typed, setTyped] = useState("");
  const key = targets ? trashTargetsKey(targets) : null;
  const [seen, setSeen] = useState(key);
  if (seen !== key) {
    setSeen(key);
    setTyped("");
  }
  if (!targets || targets.length === 0) return null;
  const texts = trashConfirmation(targets);
  const matches = typed === texts.phrase;
  const confirm = () => {
    if (!matches) return;
    onClose();
    onConfirm([...targets]);
  };
  return (
    <Dialog open fullWidth maxWidth="sm" onClose={onClose} onClick={(event) => event.stopPropagation()}>
      <DialogTitle>{texts.title}</DialogTitle>
      <DialogContent sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Alert severity="warning">{texts.warning}</Alert>
        <Chips names={targets.map(trashTargetName)} />
        <PhraseField phrase={texts.phrase} value={typed} onChange={setTyped} onConfirm={confirm} />
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>Cancel</Button>
        <Button variant="contained" color="error" disabled={!matches} onClick={confirm}>
          Move to Trash
        </Button>
      </DialogActions>
    </Dialog>
  );
}

type Authorization = { state: "checking" } | { state: "known"; authorized: boolean } | { state: "failed"; error: string };

export interface DeletionConfirmationProps {
  names: readonly string[] | null;
  accountGeneration: AccountGeneration;
  /**
   * Rejects with a reauthorization error for the names that need a new authorization; the
   * deletion after it gets back the batch so far as `earlier`.
   */
  onDelete: (names: string[], earlier?: DeletionProgress) => Promise<void>;
  onClose: () => void;
}

export function DeletionConfirmation(props: DeletionConfirmationProps) {
  const [targets, setTargets] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const [authorization, setAuthorization] = useState<Authorization>({ state: "checking" });
  const [deleting, setDeleting] = useState(false);
  const [problem, setProblem] = useState<{ severity: "warning" | "error"; text: string } | null>(null);
  // The batch so far while it waits for a new authorization: its own failures are told at its end.
  const [earlier, setEarlier] = useState<DeletionProgress | undefined>(undefined);
  const openKey = props.names ? deletionTargetsKey(props.names) : null;
  const check = useRef(0);

  // Every opening starts over and asks whether deletion is authorized.
  useEffect(() => {
    if (props.names === null) return;
    setTargets([...props.names]);
    setTyped("");
    setProblem(null);
    setEarlier(undefined);
    setDeleting(false);
    setAuthorization({ state: "checking" });
    const ticket = ++check.current;
    githubDeletionAuthorized().then(
      (authorized) => {
        if (ticket === check.current) setAuthorization({ state: "known", authorized: authorized === true });
      },
      (error: unknown) => {
        if (ticket === check.current) setAuthorization({ state: "failed", error: errorText(error) });
      },
    );
    return () => {
      check.current += 1;
    };
    // The names as a set decide a new opening, not the array's identity.
  }, [openKey]);

  if (props.names === null || targets.length === 0) return null;
  const texts = deletionConfirmation(targets);
  const matches = typed === texts.phrase;
  const authorized = authorization.state === "known" && authorization.authorized;
  const canDelete = matches && authorized && !deleting;

  const close = () => {
    if (!deleting) props.onClose();
  };
  const confirm = async () => {
    if (!canDelete) return;
    const names = [...targets];
    setDeleting(true);
    setProblem(null);
    try {
      await props.onDelete(names, earlier);
      setDeleting(false);
      props.onClose();
    } catch (error) {
      setDeleting(false);
      if (isDeletionReauthorizationError(error)) {
        const left = remainingDeletionTargets(names, error.targets);
        if (deletionConfirmation(left).phrase !== texts.phrase) setTyped("");
        setTargets(left);
        setEarlier(error.progress);
        setAuthorization({ state: "known", authorized: false });
        setProblem({ severity: "warning", text: error.message });
      } else {
        setProblem({ severity: "error", text: errorText(error) });
      }
    }
  };

  return (
    <Dialog open fullWidth maxWidth="sm" onClose={close} onClick={(event) => event.stopPropagation()}>
      <DialogTitle>{texts.title}</DialogTitle>
      <DialogContent sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        <Alert severity="error" icon={false}>
          {texts.notice}
        </Alert>
        {targets.length > 1 && <Chips names={targets} />}
        <PhraseField phrase={texts.phrase} value={typed} disabled={deleting} onChange={setTyped} onConfirm={() => void confirm()} />
        {problem && <Alert severity={problem.severity}>{problem.text}</Alert>}
        {authorization.state === "checking" && (
          <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
            <CircularProgress size={16} />
            <Typography variant="body2">Checking deletion authorization…</Typography>
          </Box>
        )}
        {authorization.state === "failed" && <Alert severity="error">{authorization.error}</Alert>}
        {authorization.state === "known" && !authorization.authorized && (
          <>
            <Alert severity="warning">
              Vantorel intentionally does not request permanent deletion permission during normal sign-in. After typing the confirmation above, approve the separate
              GitHub deletion authorization. GitHub will verify that it is the same account.
            </Alert>
            <DeviceFlowPanel
              enabled
              purpose="delete-repositories"
              startLabel="Authorize repository deletion"
              disabled={!matches || deleting}
              accountGeneration={props.accountGeneration}
              onCompleted={() => setAuthorization({ state: "known", authorized: true })}
            />
          </>
        )}
        {authorized && <Alert severity="success">GitHub deletion authorization is available. The typed confirmation is still required for this deletion.</Alert>}
      </DialogContent>
      <DialogActions>
        <Button disabled={deleting} onClick={close}>
          Cancel
        </Button>
        {authorized && (
          <Button variant="contained" color="error" disabled={!canDelete} startIcon={deleting ? <CircularProgress size={16} color="inherit" /> : undefined} onClick={() => void confirm()}>
            Delete from GitHub
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
