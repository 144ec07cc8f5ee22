// One browser sign-in by the GitHub device flow, from the start button to the
// completed authorization: the code to enter, its countdown and the polling.
// The core holds the token; the page only ever learns the login.
//
// Every await re-checks that the panel still wants the answer: still mounted,
// enabled, the same attempt and, for "connect", the same account generation.
// An answer nobody wants any more has its session cancelled in the core, since
// the core keeps a single device-flow slot.

import { useCallback, useEffect, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import Stack from "@mui/material/Stack";
import Typography from "@mui/material/Typography";
import GitHubIcon from "@mui/icons-material/GitHub";
import {
  cancelGithubDeviceFlow,
  errorText,
  openExternalUrl,
  pollGithubDeviceFlow,
  startGithubDeviceFlow,
  type DeviceFlowPollResult,
  type DeviceFlowPurpose,
  type DeviceFlowStartResult,
} from "../../api";
import type { AccountGeneration } from "../../models/inventory";

export interface DeviceFlowPanelProps {
  enabled: boolean;
  purpose: DeviceFlowPurpose;
  /** Text of the start button. */
  startLabel: string;
  disabled?: boolean;
  /** Advanced by a "connect" sign-in at its start and checked after every await. */
  accountGeneration: AccountGeneration;
  /**
   * Hears the login of a completed authorization and, for "connect", the
   * generation the sign-in took at its start. A rejection is shown in the panel.
   */
  onCompleted: (login: string, generation?: number) => Promise<void> | void;
}

/** Polls wait this long when the core names no interval. */
export const DEFAULT_POLL_SECONDS = 5;
const MIN_POLL_SECONDS = 1;
const CLOCK_TICK_MS = 1000;

const STALE_CANCEL_FAILED = "Vantorel could not cancel a stale GitHub authorization";
const TEARDOWN_CANCEL_FAILED = "Vantorel could not cancel GitHub authorization during teardown";

export const DEVICE_CODE_FONT = "ui-monospace, SFMono-Regular, Menlo, monospace";

interface ShownSession extends DeviceFlowStartResult {
  expiresAt: number;
}

/** "m:ss" of the whole seconds left, never below 0:00. */
export function countdownText(expiresAt: number, now: number): string {
  const remaining = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  const minutes = Math.floor(remaining / 60);
  const seconds = remaining % 60;
  return `Expires in ${minutes}:${String(seconds).padStart(2, "0")}`;
}

/** The message a finished poll leaves; null for none. */
export function endedSignInMessage(result: DeviceFlowPollResult): string | null {
  switch (result.status) {
    case "denied":
      return "GitHub authorization was declined. Start again when you are ready.";
    case "expired":
      return "The GitHub verification code expired. Start a new authorization.";
    case "cancelled":
      return null;
    default:
      return "GitHub authorization ended before it completed.";
  }
}

const secondsOr = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

function cancelQuietly(sessionId: string, failureText: string): void {
  cancelGithubDeviceFlow(sessionId).catch((error: unknown) => {
    console.warn(`${failureText}: ${errorText(error)}`);
  });
}

export function DeviceFlowPanel(props: DeviceFlowPanelProps) {
  const { enabled, disabled = false, startLabel } = props;
  const [session, setSession] = useState<ShownSession | null>(null);
  const [starting, setStarting] = useState(false);
  const [finishing, setFinishing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [now, setNow] = useState(() => Date.now());

  // Held values that must not wait for a render.
  const latest = useRef(props);
  latest.current = props;
  const mounted = useRef(false);
  const liveId = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const startInProgress = useRef(false);
  const completing = useRef(false);
  const heldGeneration = useRef<number | null>(null);
  const attempt = useRef(0);

  const clearTimer = () => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  };

  const usable = () => mounted.current && latest.current.enabled && !(latest.current.disabled ?? false);

  const stopSession = useCallback((clearShown: boolean) => {
    const id = liveId.current;
    liveId.current = null;
    heldGeneration.current = null;
    clearTimer();
    if (clearShown && mounted.current) {
      setSession(null);
    }
    if (id !== null) {
      cancelQuietly(id, STALE_CANCEL_FAILED);
    }
  }, []);

  // Declared through a ref so that a scheduled poll always runs the latest code.
  const poll = useRef<(id: string) => Promise<void>>(async () => {});

  const schedulePoll = (id: string, seconds: number) => {
    if (!usable() || completing.current) {
      return;
    }
    clearTimer();
    timer.current = setTimeout(() => {
      timer.current = null;
      void poll.current(id);
    }, Math.max(MIN_POLL_SECONDS, seconds) * 1000);
  };

  /** Whether the poll of `id` may go on; a superseded account stops the session. */
  const pollWanted = (id: string): boolean => {
    if (!usable() || liveId.current !== id) {
      return false;
    }
    const generation = heldGeneration.current;
    if (generation !== null && !latest.current.accountGeneration.isCurrent(generation)) {
      stopSession(true);
      return false;
    }
    return true;
  };

  poll.current = async (id: string) => {
    if (!pollWanted(id)) {
      return;
    }
    let result: DeviceFlowPollResult;
    try {
      result = await pollGithubDeviceFlow(id);
    } catch (failure) {
      if (liveId.current === id) {
        liveId.current = null;
        heldGeneration.current = null;
        clearTimer();
        if (mounted.current) {
          setSession(null);
          setError(errorText(failure));
        }
      }
      return;
    }
    if (!pollWanted(id)) {
      return;
    }
    if (result.status === "pending") {
      setError(null);
      schedulePoll(id, secondsOr(result.retryAfterSeconds, DEFAULT_POLL_SECONDS));
      return;
    }
    liveId.current = null;
    clearTimer();
    const login = result.status === "completed" && typeof result.login === "string" ? result.login : "";
    if (login !== "") {
      completing.current = true;
      setFinishing(true);
      const generation = heldGeneration.current;
      try {
        await latest.current.onCompleted(login, generation ?? undefined);
      } catch (failure) {
        if (mounted.current) {
          setError(errorText(failure));
        }
      } finally {
        heldGeneration.current = null;
        completing.current = false;
        if (mounted.current) {
          setFinishing(false);
          setSession(null);
        }
      }
      return;
    }
    heldGeneration.current = null;
    setSession(null);
    setError(endedSignInMessage(result));
  };

  const start = async () => {
    if (startInProgress.current || completing.current || !usable()) {
      return;
    }
    const { purpose, accountGeneration } = latest.current;
    const number = attempt.current + 1;
    attempt.current = number;
    startInProgress.current = true;
    const generation = purpose === "connect" ? accountGeneration.advance() : null;
    setStarting(true);
    setError(null);
    const valid = () =>
      usable() &&
      latest.current.purpose === purpose &&
      attempt.current === number &&
      (generation === null || latest.current.accountGeneration.isCurrent(generation));
    try {
      stopSession(true);
      if (!valid()) {
        return;
      }
      let started: DeviceFlowStartResult;
      try {
        started = await startGithubDeviceFlow(purpose);
      } catch (failure) {
        if (valid()) {
          setError(errorText(failure));
        }
        return;
      }
      if (!valid()) {
        cancelQuietly(started.sessionId, STALE_CANCEL_FAILED);
        return;
      }
      liveId.current = started.sessionId;
      heldGeneration.current = generation;
      const answeredAt = Date.now();
      setSession({ ...started, expiresAt: answeredAt + secondsOr(started.expiresIn, 0) * 1000 });
      setNow(answeredAt);
      schedulePoll(started.sessionId, secondsOr(started.retryAfterSeconds, DEFAULT_POLL_SECONDS));
      if (!valid()) {
        stopSession(false);
        return;
      }
      try {
        await openExternalUrl(started.verificationUri);
      } catch (failure) {
        if (valid()) {
          setError(`The code is ready, but Vantorel could not open your browser: ${errorText(failure)}`);
        }
      }
    } finally {
      if (attempt.current === number) {
        startInProgress.current = false;
        if (mounted.current) {
          setStarting(false);
        }
      }
    }
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      attempt.current += 1;
      startInProgress.current = false;
      completing.current = false;
      const id = liveId.current;
      liveId.current = null;
      heldGeneration.current = null;
      clearTimer();
      if (id !== null) {
        cancelQuietly(id, TEARDOWN_CANCEL_FAILED);
      }
    };
  }, []);

  useEffect(() => {
    if (enabled && !disabled) {
      return;
    }
    attempt.current += 1;
    startInProgress.current = false;
    setStarting(false);
    if (!completing.current) {
      stopSession(true);
    }
    if (!enabled) {
      setError(null);
    }
  }, [enabled, disabled, stopSession]);

  const shown = session !== null;
  useEffect(() => {
    if (!shown) {
      return;
    }
    setNow(Date.now());
    const tick = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(tick);
  }, [shown]);

  const copyCode = async (code: string) => {
    try {
      await navigator.clipboard.writeText(code);
    } catch (failure) {
      if (mounted.current) {
        setError(errorText(failure));
      }
    }
  };

  const openAgain = async (uri: string) => {
    try {
      await openExternalUrl(uri);
    } catch (failure) {
      if (mounted.current) {
        setError(errorText(failure));
      }
    }
  };

  return (
    <Stack spacing={2}>
      {error !== null && <Alert severity="error">{error}</Alert>}
      {session !== null ? (
        <Stack spacing={1.5} sx={{ alignItems: "center", textAlign: "center" }}>
          <Typography variant="body2">Enter this code on GitHub:</Typography>
          <Typography
            component="div"
            data-testid="device-flow-user-code"
            sx={{ fontFamily: DEVICE_CODE_FONT, fontWeight: 700, fontSize: "2rem", letterSpacing: 2 }}
          >
            {session.userCode}
          </Typography>
          <Typography variant="caption" color="text.secondary">
            {countdownText(session.expiresAt, now)}
          </Typography>
          <Stack direction="row" spacing={1}>
            <Button variant="outlined" disabled={finishing} onClick={() => void copyCode(session.userCode)}>
              Copy code
            </Button>
            <Button variant="contained" disabled={finishing} onClick={() => void openAgain(session.verificationUri)}>
              Open GitHub
            </Button>
          </Stack>
          <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
            <CircularProgress size={14} />
            <Typography variant="body2" color="text.secondary">
              {finishing ? "Finishing GitHub authorization…" : "Waiting for GitHub authorization…"}
            </Typography>
          </Stack>
        </Stack>
      ) : (
        <Box>
          <Button
            variant="contained"
            size="large"
            fullWidth
            startIcon={starting ? <CircularProgress size={18} color="inherit" /> : <GitHubIcon />}
            disabled={!enabled || disabled || starting || finishing}
            onClick={() => void start()}
          >
            {startLabel}
          </Button>
        </Box>
      )}
    </Stack>
  );
}
