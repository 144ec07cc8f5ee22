// Publishing several folders: a name for each, one scan after the other, one review of all.
// The rows are fixed when the request arrives; the rescans that follow do not reset them.

import { useState } from "react";
import Alert from "@mui/material/Alert";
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
import Paper from "@mui/material/Paper";
import Stack from "@mui/material/Stack";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import { publishRepo, scanPublish } from "../../api";
import {
  doneAlert,
  doneChip,
  initialRows,
  isRowReady,
  reviewChip,
  runPublishPass,
  runScanPass,
  scannedLine,
  tallyRows,
  validationMessage,
  type BatchPublishRow,
} from "./batchPublish";
import type { PublishDialogProps, PublishRequest } from "./PublishDialog";
import { PublishSteps, RepositoryLink } from "./PublishedResult";
import { assessScan } from "./scanAssessment";

export type BatchPublishDialogProps = PublishDialogProps;

type Phase = "form" | "scanning" | "review" | "publishing" | "done";

function BatchBody({ request, owner, onRunEvent, onClose, onFinished }: BatchPublishDialogProps & { request: PublishRequest }) {
  const [rows, setRows] = useState<BatchPublishRow[]>(() => initialRows(request.projects, request.repositoryNames));
  const [isPrivate, setPrivate] = useState(request.isPrivate);
  const [phase, setPhase] = useState<Phase>("form");
  const [label, setLabel] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const count = rows.length;
  const messages = rows.map((_row, index) => validationMessage(rows, index));
  const edit = (index: number, patch: Partial<BatchPublishRow>) => setRows((current) => current.map((row, i) => (i === index ? { ...row, ...patch } : row)));

  const scan = async () => {
    setError(null);
    setPhase("scanning");
    await runScanPass(rows, { owner, isPrivate, scan: scanPublish, onRunEvent, onLabel: setLabel, onRows: setRows });
    setPhase("review");
  };

  const publish = async () => {
    setError(null);
    setPhase("publishing");
    await runPublishPass(rows, { owner, isPrivate, publish: publishRepo, onRunEvent, onLabel: setLabel, onRows: setRows });
    setPhase("done");
    onFinished();
  };


  const ready = rows.filter(isRowReady).length;
  const allClear = rows.every((row) => {
    if (!isRowReady(row) || !row.scan) return false;
    const assessment = assessScan(row.scan);
    return !assessment.overridableRisks && assessment.warnings.length === 0;
  });
  const busy = phase === "scanning" || phase === "publishing";
  const done = doneAlert(tallyRows(rows));

  return (
    <Dialog open onClose={() => !busy && onClose()} maxWidth="md" fullWidth aria-labelledby="batch-publish-title">
      <DialogTitle id="batch-publish-title">{`Publish ${count} selected projects to GitHub`}</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {error !== null && <Alert severity="error">{error}</Alert>}
          {phase === "form" && (
            <>
              <Alert severity="info" variant="outlined">
                Vantorel will scan every project before publishing. New repositories are created only after review; existing repositories receive
                normal non-force pushes. No-Git folders are initialized automatically.
              </Alert>
              <Typography variant="caption" color="text.secondary">
                Visibility applies only to new repositories. Existing repositories keep their current visibility and identity.
              </Typography>
              <ToggleButtonGroup
                exclusive
                size="small"
                value={isPrivate ? "private" : "public"}
                onChange={(_event, value: "private" | "public" | null) => {
                  if (value !== null) setPrivate(value === "private");
                }}
              >
                <ToggleButton value="private">Private</ToggleButton>
                <ToggleButton value="public">Public</ToggleButton>
              </ToggleButtonGroup>
              {rows.map((row, index) => {
                const local = row.project.local;
                const existing = row.project.repo !== null;
                const tooLong = [...row.description].length > 350;
                return (
                  <Paper key={row.project.id} variant="outlined" sx={{ p: 1.5, display: "grid", gridTemplateColumns: "1fr 1.2fr 1.5fr", gap: 1.5 }} data-batch-row="">
                    <Box>
                      <Typography variant="body2" sx={{ fontWeight: 700 }}>
                        {local?.folder}
                      </Typography>
                      <Typography variant="caption" color="text.secondary">
                        {local?.rootLabel}
                      </Typography>
                      {existing && <Chip size="small" label="Existing repository" sx={{ ml: 1 }} />}
                    </Box>
                    <TextField
                      size="small"
                      label="Repository name"
                      value={row.name}
                      disabled={existing}
                      error={messages[index] !== null}
                      helperText={messages[index] ?? " "}
                      onChange={(event) => edit(index, { name: event.target.value })}
                    />
                    <TextField
                      size="small"
                      label="Description (optional)"
                      value={row.description}
                      disabled={existing}
                      error={tooLong}
                      onChange={(event) => edit(index, { description: event.target.value })}
                    />
                  </Paper>
                );
              })}
            </>
          )}
          {busy && (
            <Box role="status" sx={{ display: "flex", alignItems: "center", gap: 2, py: 2 }}>
              <CircularProgress size={24} />
              <Typography>{`${phase === "scanning" ? "Scanning" : "Publishing"} ${label ?? "selected projects"}…`}</Typography>
            </Box>
          )}
          {phase === "done" && (
            <>
              <Alert severity={done.severity}>{done.text}</Alert>
              {rows.map((row) => {
                const local = row.project.local;
                const chip = doneChip(row);
                return (
                  <Paper key={row.project.id} variant="outlined" sx={{ p: 1.5 }} data-batch-done="">
                    <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                      <Chip size="small" color={chip.color} label={chip.label} />
                      <Typography variant="body2" sx={{ fontWeight: 700 }}>{`${local?.rootLabel}/${local?.folder} → ${row.name.trim()}`}</Typography>
                    </Box>
                    {row.result && (
                      <>
                        <RepositoryLink result={row.result} onError={setError} />
                        <PublishSteps result={row.result} />
                      </>
                    )}
                    {row.publishError !== null && (
                      <Typography variant="body2" color="error">
                        {row.publishError}
                      </Typography>
                    )}
                  </Paper>
                );
              })}
            </>
          )}
          {phase === "review" && (
            <>
              <Alert severity={ready === count && allClear ? "success" : "warning"}>
                {`${ready} of ${count} projects are ready. Blocked, failed, or unacknowledged projects will be skipped. New repositories will be ${
                  isPrivate ? "private" : "public"
                }; existing repositories keep their current settings and receive non-force pushes.`}
              </Alert>
              {rows.map((row, index) => {
                const local = row.project.local;
                const chip = reviewChip(row);
                const assessment = row.scan ? assessScan(row.scan) : null;
                return (
                  <Paper key={row.project.id} variant="outlined" sx={{ p: 1.5 }} data-batch-review="">
                    <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
                      <Chip size="small" color={chip.color} label={chip.label} />
                      <Typography variant="body2" sx={{ fontWeight: 700 }}>{`${local?.rootLabel}/${local?.folder}`}</Typography>
                      <Typography variant="body2">{`→ ${row.name.trim()}`}</Typography>
                    </Box>
                    {row.scanError !== null && (
                      <Typography variant="body2" color="error">
                        {row.scanError}
                      </Typography>
                    )}
                    {row.scan && assessment && (
                      <>
                        <Typography variant="body2">{scannedLine(row.scan)}</Typography>
                        {assessment.hardBlocks.length > 0 && (
                          <Alert severity="error" variant="outlined" sx={{ my: 1 }}>
                            Git LFS pointers cannot be overridden because their payloads were not scanned.
                          </Alert>
                        )}
                        {row.scan.findings.length > 0 && (
                          <Box component="ul" sx={{ m: 0, pl: 2.5 }}>
                            {row.scan.findings.map((finding, i) => (
                              <Typography key={i} component="li" variant="body2">
                                <strong>{finding.severity}</strong>
                                {` · ${finding.file}${finding.line === null ? "" : `:${finding.line}`} · ${finding.rule} · ${finding.match} · ${
                                  finding.where === "history" ? "Git history" : "worktree"
                                }`}
                              </Typography>
                            ))}
                          </Box>
                        )}
                        {row.scan.skipped > 0 && (
                          <Typography variant="body2" color="warning.main">{`Unscanned: ${row.scan.skippedFiles.join(", ")}`}</Typography>
                        )}
                        {assessment.hardBlocks.length === 0 && assessment.overridableRisks && (
                          <FormControlLabel
                            control={<Checkbox checked={row.overrideRisks} onChange={(event) => edit(index, { overrideRisks: event.target.checked })} />}
                            label="I reviewed this project's findings and unscanned files and accept the risk."
                          />
                        )}
                      </>
                    )}
                  </Paper>
                );
              })}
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
            <Button variant="contained" disabled={count === 0 || messages.some((message) => message !== null)} onClick={() => void scan()}>
              {`Scan ${count} projects`}
            </Button>
          )}
          {phase === "review" && <Button onClick={() => setPhase("form")}>Back</Button>}
          {phase === "review" && (
            <Button variant="contained" disabled={ready === 0} onClick={() => void publish()}>
              {`Publish ${ready} project${ready === 1 ? "" : "s"}`}
            </Button>
          )}
        </DialogActions>
      )}
    </Dialog>
  );
}

export function BatchPublishDialog(props: BatchPublishDialogProps) {
  const { request } = props;
  if (request === null || request.projects.length < 2) return null;
  return <BatchBody key={request.id} {...props} request={request} />;
}
