// Publishing one local folder: name it, scan exactly what would be pushed, review what the
// scan found. The dialog works on the project as the request named it, so the rescans that
// follow do not reset it.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import AlertTitle from "@mui/material/AlertTitle";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import FormControlLabel from "@mui/material/FormControlLabel";
import Stack from "@mui/material/Stack";
import Table from "@mui/material/Table";
import TableBody from "@mui/material/TableBody";
import TableCell from "@mui/material/TableCell";
import TableHead from "@mui/material/TableHead";
import TableRow from "@mui/material/TableRow";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { errorText, publishRepo, scanPublish } from "../../api";
import type { PublishResult, SecretScanReport } from "../../api/types";
import { localKey, suggestRepositoryName, toLocator, type ProjectRow } from "../../models/inventory";
import { sessionRunId, type RunEvent } from "../../models/runs";
import { PublishSteps, RepositoryLink } from "./PublishedResult";
import { assessScan, blocksPublishing, findingLocation, isCleanReport, reviewAlert, scanRunOutcome, warningSteps } from "./scanAssessment";

export interface PublishRequest {
  /** A new id for every request; the dialog starts over only for a new one. */
  id: number;
  projects: ProjectRow[];
  isPrivate: boolean;
  /** Repository names remembered from a retried run, by local key. */
  repositoryNames?: ReadonlyMap<string, string>;
}

export interface PublishDialogProps {
  request: PublishRequest | null;
  owner: string;
  onRunEvent: (event: RunEvent) => void;
  onClose: () => void;
  /** After every publish attempt, whatever its outcome: the shell refreshes what it may have changed. */
  onFinished: () => void;
}

type Phase = "form" | "scanning" | "review" | "pushing" | "done";

const mono = { fontFamily: "ui-monospace, monospace", fontSize: 13 };

function PublishBody({ request, owner, onRunEvent, onClose, onFinished, project }: PublishDialogProps & { request: PublishRequest; project: ProjectRow }) {
  const local = project.local;
  const repo = project.repo;
  const existing = repo !== null;
  const [name, setName] = useState(
    () => repo?.name ?? (local ? request.repositoryNames?.get(localKey(local)) : undefined) ?? suggestRepositoryName(project),
  );
  const [description, setDescription] = useState(() => repo?.description ?? "");
  const [isPrivate, setPrivate] = useState(() => repo?.isPrivate ?? request.isPrivate);
  const [phase, setPhase] = useState<Phase>("form");
  const [report, setReport] = useState<SecretScanReport | null>(null);
  const [accepted, setAccepted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<PublishResult | null>(null);
  if (!local) return null;
  const folder = local.folder;
  const trimmed = name.trim();
  const visibility = isPrivate ? "private" : "public";

  const scan = async () => {
    setError(null);
    setAccepted(false);
    setReport(null);
    setPhase("scanning");
    const id = sessionRunId("publish-scan");
    onRunEvent({
      type: "started",
      run: {
        id,
        kind: "publish-scan",
        title: "Scan project before publishing",
        project: toLocator(project),
        projectName: project.name || folder,
        target: folder,
        summary: "Scanning the exact files and Git history that could be published",
        cancellable: false,
        retry: retry(),
      },
    });
    try {
      const scanned = await scanPublish({ rootId: local.rootId, folder });
      const outcome = scanRunOutcome(scanned);
      onRunEvent({ type: "finished", id, status: "succeeded", summary: outcome.summary, details: outcome.details });
      setReport(scanned);
      setPhase("review");
    } catch (failure) {
      const text = errorText(failure);
      onRunEvent({ type: "finished", id, status: "failed", summary: "The publish scan failed", details: [text] });
      setError(text);
      setPhase("form");
    }
  };

  const retry = () => ({ type: "publish" as const, owner, targets: [{ project: toLocator(project), repository: trimmed }], isPrivate });

  const push = async () => {
    if (!report) return;
    setError(null);
    setPhase("pushing");
    const id = sessionRunId("publish");
    onRunEvent({
      type: "started",
      run: {
        id,
        kind: "publish",
        title: existing ? "Publish to existing repository" : "Publish project to GitHub",
        project: toLocator(project),
        projectName: project.name || folder,
        target: trimmed,
        summary: existing ? "Pushing the reviewed content without force" : "Creating the GitHub repository and pushing the reviewed content",
        cancellable: false,
        retry: retry(),
      },
    });
    try {
      const published = await publishRepo({
        rootId: local.rootId,
        folder,
        name: trimmed,
        description: description.trim(),
        isPrivate,
        useExistingRepository: existing,
        overrideRisks: accepted,
        scanSnapshot: report.snapshot,
      });
      onRunEvent({ type: "finished", id, status: "succeeded", summary: `Published ${folder} to ${trimmed}`, details: warningSteps(published) });
      setResult(published);
      setPhase("done");
    } catch (failure) {
      const text = errorText(failure);
      onRunEvent({ type: "finished", id, status: "failed", summary: `Could not publish ${folder}`, details: [text] });
      setError(text);
      setPhase("review");
    }
    onFinished();
  };

  const busy = phase === "scanning" || phase === "pushing";
  const assessment = report ? assessScan(report) : null;

  return (
    <Dialog open onClose={() => !busy && onClose()} maxWidth="md" fullWidth aria-labelledby="publish-dialog-title">
      <DialogTitle id="publish-dialog-title" sx={{ display: "flex", alignItems: "center", gap: 1 }}>
        Publish <Chip label={folder} size="small" /> to GitHub
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          {phase === "form" && (
            <>
              {existing && (
                <Alert severity="info" variant="outlined">
                  This project is matched to the existing repository <strong>{repo.name}</strong>. Vantorel will use a normal non-force push,
                  so existing GitHub history cannot be overwritten.
                </Alert>
              )}
              <TextField label="Repository name" value={name} disabled={existing} onChange={(event) => setName(event.target.value)} />
              <ToggleButtonGroup
                exclusive
                size="small"
                disabled={existing}
                value={visibility}
                onChange={(_event, value: "private" | "public" | null) => {
                  if (value !== null) setPrivate(value === "private");
                }}
              >
                <ToggleButton value="private">Private</ToggleButton>
                <ToggleButton value="public">Public</ToggleButton>
              </ToggleButtonGroup>
              <TextField
                label="Description (optional)"
                value={description}
                disabled={existing}
                onChange={(event) => setDescription(event.target.value)}
              />
              <Typography variant="body2" color="text.secondary">
                Next step scans every file that would be pushed (and the git history, if any) for credentials before anything leaves your
                machine.
              </Typography>
            </>
          )}
          {phase === "scanning" && (
            <Box role="status" sx={{ display: "flex", alignItems: "center", gap: 2, py: 2 }}>
              <CircularProgress size={24} />
              <Typography>Scanning for secrets…</Typography>
            </Box>
          )}
          {phase === "pushing" && (
            <Box role="status" sx={{ display: "flex", alignItems: "center", gap: 2, py: 2 }}>
              <CircularProgress size={24} />
              <Typography>{existing ? "Pushing to existing repository…" : "Creating repository and pushing…"}</Typography>
            </Box>
          )}
          {phase === "done" && result && (
            <>
              <Alert severity="success">
                {"Published to "}
                <RepositoryLink result={result} onError={setError} inline />
              </Alert>
              <PublishSteps result={result} label="Publish steps" />
            </>
          )}
          {phase === "review" && report && assessment && (
            <>
              {isCleanReport(report) ? (
                <Alert severity="success">
                  {`No secrets found in ${report.files} files${report.historyScanned ? " or git history" : ""}. Ready to push.`}
                </Alert>
              ) : (
                <Alert severity={reviewAlert(report, assessment).severity}>
                  <AlertTitle>{reviewAlert(report, assessment).title}</AlertTitle>
                  {`Scanned ${report.files} files${report.historyScanned ? " and full git history" : ""}. Credential matches are fully redacted.`}
                </Alert>
              )}
              {assessment.hardBlocks.length > 0 && (
                <Alert severity="error" variant="outlined">
                  Git LFS payloads were not inspected or uploaded, so these findings cannot be overridden. Replace the pointers with regular Git
                  content before publishing.
                </Alert>
              )}
              {report.findings.length > 0 && (
                <Table size="small" aria-label="Scan findings">
                  <TableHead>
                    <TableRow>
                      <TableCell>Severity</TableCell>
                      <TableCell>Location</TableCell>
                      <TableCell>Rule</TableCell>
                      <TableCell>Match</TableCell>
                    </TableRow>
                  </TableHead>
                  <TableBody>
                    {report.findings.map((finding, index) => (
                      <TableRow key={index}>
                        <TableCell>
                          <Chip size="small" variant="outlined" color={finding.severity === "critical" ? "error" : "warning"} label={finding.severity} />
                        </TableCell>
                        <TableCell sx={mono}>{findingLocation(finding)}</TableCell>
                        <TableCell>{finding.rule}</TableCell>
                        <TableCell sx={mono}>{finding.match}</TableCell>
                      </TableRow>
                    ))}
                  </TableBody>
                </Table>
              )}
              {report.skipped > 0 && <Alert severity="warning">{`Unscanned text files: ${report.skippedFiles.join(", ")}`}</Alert>}
              {assessment.hardBlocks.length === 0 && assessment.overridableRisks && (
                <FormControlLabel
                  control={<Checkbox checked={accepted} onChange={(event) => setAccepted(event.target.checked)} />}
                  label="I reviewed every finding and unscanned file above and accept the risk — push anyway"
                />
              )}
              <Typography variant="body2">
                {existing ? "Will push without force to existing repo " : `Will create ${visibility} repo `}
                <strong>{trimmed}</strong>
                {report.historyScanned
                  ? " and push the existing history."
                  : " with an initial commit (a default .gitignore is added if missing — node_modules, .env, …)."}
                {existing && " If its branch has unrelated or newer history, GitHub will reject the push."}
              </Typography>
            </>
          )}
        </Stack>
      </DialogContent>
      {!busy && phase === "done" && (
        <DialogActions>
          <Button variant="contained" onClick={onClose}>
            Done
          </Button>
        </DialogActions>
      )}
      {!busy && phase !== "done" && (
        <DialogActions>
          <Button onClick={onClose}>Cancel</Button>
          {phase === "form" && (
            <Button variant="contained" disabled={trimmed === ""} onClick={() => void scan()}>
              Scan for secrets
            </Button>
          )}
          {phase === "review" && (
            <Button
              onClick={() => {
                setAccepted(false);
                setPhase("form");
              }}
            >
              Back
            </Button>
          )}
          {phase === "review" && assessment && (
            <Button
              variant="contained"
              color={assessment.criticals.length > 0 ? "error" : "primary"}
              disabled={blocksPublishing(assessment, accepted)}
              onClick={() => void push()}
            >
              {existing ? "Push to existing repo" : `Create ${visibility} repo & push`}
            </Button>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}

export function PublishDialog(props: PublishDialogProps) {
  const { request } = props;
  const project = request !== null && request.projects.length === 1 ? request.projects[0] : null;
  if (request === null || project === null || project.local === null) return null;
  return <PublishBody key={request.id} {...props} request={request} project={project} />;
}
