// Creates or edits one product group in two steps: the form, then the exact files the core
// previews. Only the reviewed batch is saved, and only while the form still asks for it.

import { useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import MenuItem from "@mui/material/MenuItem";
import Radio from "@mui/material/Radio";
import Step from "@mui/material/Step";
import StepLabel from "@mui/material/StepLabel";
import Stepper from "@mui/material/Stepper";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { errorText } from "../../api";
import type { ProjectGroupMember, ProjectGroupPreviewEntry } from "../../api/types";
import type { EffectiveProjectConfig } from "../../models/effectiveConfig";
import {
  GROUP_CHANGED_AFTER_REVIEW,
  groupBatch,
  groupIdOf,
  groupSelectionIdentity,
  initialGroupForm,
  memberName,
  reviewedGroupBatch,
  sameGroupBatch,
  validateGroupForm,
  type ProjectGroupForm,
} from "../../models/groupForm";
import type { GroupAssessment, GroupIndex } from "../../models/groups";
import type { ProjectRow } from "../../models/inventory";

export interface ProjectGroupEditorProps {
  /** The selected rows in selection order; null while closed. */
  projects: readonly ProjectRow[] | null;
  configs: ReadonlyMap<string, EffectiveProjectConfig>;
  groupIndex: GroupIndex;
  assessment: GroupAssessment | null;
  busy: boolean;
  onClose: () => void;
  onPreview: (batch: ProjectGroupMember[]) => Promise<ProjectGroupPreviewEntry[]>;
  onSave: (batch: ProjectGroupMember[]) => Promise<void>;
}

const MODE_NOTES = {
  create: "Vantorel will create one parent/component relationship across the selected projects.",
  expand: "Every current member is selected. The additional projects will be added to this group.",
  edit: "Every current member is selected, so this existing group can be edited safely.",
} as const;

interface Opened {
  identity: string;
  rows: readonly ProjectRow[];
  configs: ReadonlyMap<string, EffectiveProjectConfig>;
  groupIndex: GroupIndex;
  assessment: GroupAssessment;
}

export function ProjectGroupEditor(props: ProjectGroupEditorProps) {
  const open = props.projects !== null && props.assessment !== null;
  const [opened, setOpened] = useState<Opened | null>(null);
  const [form, setForm] = useState<ProjectGroupForm | null>(null);
  const [idEdited, setIdEdited] = useState(false);
  const [step, setStep] = useState<0 | 1>(0);
  const [preview, setPreview] = useState<ProjectGroupPreviewEntry[] | null>(null);
  const [reviewed, setReviewed] = useState<ProjectGroupMember[] | null>(null);
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const counter = useRef(0);

  // Every watcher delta replaces the rows; the form follows only a change of what identifies
  // the selection, and never while a preview or save is out.
  const identity = open ? groupSelectionIdentity(props.projects as ProjectRow[], props.configs, props.assessment as GroupAssessment) : null;
  if (!open && opened !== null) {
    setOpened(null);
  } else if (open && identity !== null && (opened === null || (opened.identity !== identity && !pending))) {
    const rows = props.projects as ProjectRow[];
    const assessment = props.assessment as GroupAssessment;
    const initial = initialGroupForm(rows, props.groupIndex, assessment);
    counter.current += 1;
    setOpened({ identity, rows, configs: props.configs, groupIndex: props.groupIndex, assessment });
    setForm(initial?.form ?? null);
    setIdEdited(initial?.idEdited ?? false);
    setStep(0);
    setPreview(null);
    setReviewed(null);
    setError(null);
  }

  const rows = opened?.rows ?? [];
  const assessment = opened?.assessment ?? null;
  const configs = opened?.configs ?? props.configs;
  const groupIndex = opened?.groupIndex ?? props.groupIndex;
  const problem = form && assessment ? validateGroupForm(form, rows, groupIndex, assessment) : null;
  const locked = pending || props.busy;

  const edit = (update: (current: ProjectGroupForm) => ProjectGroupForm) => {
    counter.current += 1;
    setForm((current) => (current ? update(current) : current));
    setPreview(null);
    setReviewed(null);
    setError(null);
  };
  const editMember = (id: string, patch: Partial<ProjectGroupForm["members"][string]>) =>
    edit((current) => ({ ...current, members: { ...current.members, [id]: { ...current.members[id], ...patch } } }));

  const review = async () => {
    if (!form || problem !== null) return;
    setPending(true);
    setError(null);
    const ticket = ++counter.current;
    const batch = groupBatch(form, rows, configs);
    try {
      const entries = await props.onPreview(batch);
      if (counter.current !== ticket) return;
      const result = reviewedGroupBatch(batch, entries);
      if (typeof result === "string") {
        setError(result);
        return;
      }
      setPreview(entries);
      setReviewed(result);
      setStep(1);
    } catch (failure) {
      if (counter.current === ticket) setError(errorText(failure));
    } finally {
      if (counter.current === ticket) setPending(false);
    }
  };

  const current = form ? groupBatch(form, rows, configs) : [];
  const matchesReview = sameGroupBatch(current, reviewed);

  const save = async () => {
    if (!reviewed || !matchesReview) {
      counter.current += 1;
      setPreview(null);
      setReviewed(null);
      setStep(0);
      setError(GROUP_CHANGED_AFTER_REVIEW);
      return;
    }
    setPending(true);
    setError(null);
    try {
      await props.onSave(reviewed);
      props.onClose();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPending(false);
    }
  };

  const back = () => {
    counter.current += 1;
    setStep(0);
    setPreview(null);
    setReviewed(null);
    setError(null);
  };

  const mode = assessment?.mode ?? "create";
  return (
    <Dialog open={open} onClose={locked ? undefined : props.onClose} disableEscapeKeyDown={locked} maxWidth="md" fullWidth aria-labelledby="project-group-dialog-title">
      <DialogTitle id="project-group-dialog-title">{mode === "create" ? "Group projects" : "Edit project group"}</DialogTitle>
      <DialogContent dividers sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
        <Stepper activeStep={step}>
          <Step>
            <StepLabel>Configure</StepLabel>
          </Step>
          <Step>
            <StepLabel>Review files</StepLabel>
          </Step>
        </Stepper>
        {assessment && !assessment.allowed && <Alert severity="error">{assessment.reason}</Alert>}
        {assessment?.allowed && <Alert severity="info">{MODE_NOTES[assessment.mode]}</Alert>}
        {error !== null && <Alert severity="error">{error}</Alert>}
        {step === 0 && form && (
          <>
            <Box sx={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 2 }}>
              <TextField
                size="small"
                label="Product name"
                helperText="Shown in grouped project rows."
                value={form.label}
                disabled={locked}
                slotProps={{ htmlInput: { maxLength: 80 } }}
                onChange={(event) => {
                  const label = event.target.value;
                  edit((current) => ({ ...current, label, id: idEdited ? current.id : groupIdOf(label) }));
                }}
              />
              <TextField
                size="small"
                label="Group ID"
                helperText="Portable lowercase ID stored in every .vantorel.yaml."
                value={form.id}
                disabled={locked}
                slotProps={{ htmlInput: { maxLength: 80, spellCheck: false } }}
                onChange={(event) => {
                  const id = event.target.value;
                  setIdEdited(true);
                  edit((current) => ({ ...current, id }));
                }}
              />
            </Box>
            <TextField
              select
              size="small"
              fullWidth
              label="Parent project"
              value={form.parentProjectId}
              disabled={locked}
              onChange={(event) => {
                const parentProjectId = event.target.value;
                edit((current) => ({ ...current, parentProjectId }));
              }}
            >
              {rows.map((row) => (
                <MenuItem key={row.id} value={row.id}>
                  {memberName(row)}
                </MenuItem>
              ))}
            </TextField>
            <Divider />
            <Box>
              <Typography variant="subtitle1">Members</Typography>
              <Typography variant="body2" color="text.secondary">
                Choose one parent, then name and order every component.
              </Typography>
            </Box>
            <Box sx={{ display: "grid", gridTemplateColumns: "44px minmax(150px, 1fr) minmax(180px, 1fr) 104px", gap: 1, alignItems: "center" }}>
              {["Parent", "Project", "Component label", "Order"].map((caption) => (
                <Typography key={caption} variant="caption" color="text.secondary">
                  {caption}
                </Typography>
              ))}
              {rows.map((row) => {
                const name = memberName(row);
                const parent = row.id === form.parentProjectId;
                const member = form.members[row.id];
                return (
                  <Box key={row.id} data-group-member={name} sx={{ display: "contents" }}>
                    <Radio
                      checked={parent}
                      disabled={locked}
                      inputProps={{ "aria-label": `Set ${name} as the parent project` }}
                      onChange={() => edit((current) => ({ ...current, parentProjectId: row.id }))}
                    />
                    <Box sx={{ minWidth: 0 }}>
                      <Typography variant="body2" noWrap>
                        {name}
                      </Typography>
                      <Typography variant="caption" color="text.secondary">
                        {row.local?.rootLabel ?? ""}
                      </Typography>
                    </Box>
                    {parent ? (
                      <Box>
                        <Chip size="small" label="Parent project" />
                      </Box>
                    ) : (
                      <TextField
                        size="small"
                        value={member?.label ?? ""}
                        disabled={locked}
                        slotProps={{ htmlInput: { maxLength: 80, "aria-label": `Component label for ${name}` } }}
                        onChange={(event) => editMember(row.id, { label: event.target.value })}
                      />
                    )}
                    {parent ? (
                      <Box />
                    ) : (
                      <TextField
                        size="small"
                        type="number"
                        value={Number.isNaN(member?.order) ? "" : String(member?.order ?? "")}
                        disabled={locked}
                        slotProps={{ htmlInput: { min: 0, max: 9999, step: 1, "aria-label": `Component order for ${name}` } }}
                        onChange={(event) => editMember(row.id, { order: event.target.value === "" ? Number.NaN : Number(event.target.value) })}
                      />
                    )}
                  </Box>
                );
              })}
            </Box>
            {problem !== null && <Alert severity="warning">{problem}</Alert>}
            <Typography variant="caption" color="text.secondary">
              Content outside the group block—including comments, defaults, icons, and line endings—is preserved. Schema 1 files are upgraded to schema 2.
            </Typography>
          </>
        )}
        {step === 1 && preview && (
          <>
            <Typography variant="body2">These are the exact resulting files. Save rechecks every fingerprint before replacing anything.</Typography>
            {preview.map((entry) => (
              <Box key={`${entry.local.rootId}\u0000${entry.local.folder}`} data-group-preview={entry.local.folder} sx={{ border: 1, borderColor: "divider", borderRadius: 1 }}>
                <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 1.5, py: 1, borderBottom: 1, borderColor: "divider" }}>
                  <Typography variant="body2" sx={{ flex: 1, fontFamily: "ui-monospace, SFMono-Regular, Menlo, monospace" }}>
                    {`${entry.local.folder}/.vantorel.yaml`}
                  </Typography>
                  {entry.action === "create" ? <Chip size="small" color="success" label="Create" /> : <Chip size="small" color="info" label="Update" />}
                </Box>
                <Box component="pre" sx={{ m: 0, p: 1.5, maxHeight: 260, overflow: "auto", fontSize: 12, lineHeight: 1.55, whiteSpace: "pre" }}>
                  {entry.contents}
                </Box>
              </Box>
            ))}
          </>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={locked}>
          Cancel
        </Button>
        {step === 1 && (
          <Button onClick={back} disabled={locked}>
            Back
          </Button>
        )}
        {step === 0 ? (
          <Button
            variant="contained"
            disabled={locked || !assessment?.allowed || problem !== null || !form}
            startIcon={pending ? <CircularProgress size={16} /> : undefined}
            onClick={() => void review()}
          >
            {pending ? "Preparing preview…" : "Review changes"}
          </Button>
        ) : (
          <Button
            variant="contained"
            disabled={locked || preview === null || !matchesReview}
            startIcon={pending ? <CircularProgress size={16} /> : undefined}
            onClick={() => void save()}
          >
            {pending ? "Saving…" : mode === "create" ? "Create group" : "Save group"}
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}
