// The resources manager of one project: a working list taken at opening, edited through one
// form at a time, and saved with the whole store only on "Save resources".

import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import MenuItem from "@mui/material/MenuItem";
import Paper from "@mui/material/Paper";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import AddIcon from "@mui/icons-material/Add";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import EditOutlinedIcon from "@mui/icons-material/EditOutlined";
import LinkIcon from "@mui/icons-material/Link";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import PushPinIcon from "@mui/icons-material/PushPin";
import PushPinOutlinedIcon from "@mui/icons-material/PushPinOutlined";
import type { MetadataStore, ProjectResource } from "../../api/types";
import { PRESERVED_DRAFT_WARNING } from "../../models/bulkEdit";
import type { ProjectRow } from "../../models/inventory";
import { metadataFor } from "../../models/metadata";
import {
  applyResourceForm,
  blankResourceForm,
  detectResourceProvider,
  formFromResource,
  formFromSuggestion,
  hasResourceFormProblem,
  MAX_PROJECT_RESOURCES,
  RESOURCE_ENVIRONMENTS,
  RESOURCE_KINDS,
  resourceFormProblems,
  resourceSuggestionsOf,
  sortResources,
  touchTime,
  validateResourceUrl,
  withProjectResources,
  type ResourceForm,
  type ResourceSuggestionEntry,
} from "../../models/resources";
import { SaveActions, useOnIdentityChange, usePreservedLock, useSaveStep } from "./definitionFields";
import { ResourceChips, ResourceLine } from "./ResourceList";

export interface ProjectResourcesDialogProps {
  project: ProjectRow | null;
  login: string;
  store: MetadataStore;
  readOnly: boolean;
  onClose: () => void;
  onSave: (store: MetadataStore) => Promise<void>;
  onOpenExternal: (url: string) => void;
}

function SuggestionLine({ suggestion, disabled, onReview }: { suggestion: ResourceSuggestionEntry; disabled: boolean; onReview: () => void }) {
  return (
    <Box data-resource-suggestion="" sx={{ display: "flex", gap: 1, alignItems: "flex-start", py: 1 }}>
      <LinkIcon color="info" fontSize="small" sx={{ mt: 0.25 }} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, alignItems: "center" }}>
          <Typography variant="body2" fontWeight={700}>
            {suggestion.label}
          </Typography>
          <ResourceChips kind={null} provider={suggestion.provider} environment={null} source={suggestion.source} />
        </Box>
        <Typography variant="caption" color="text.secondary" component="div">
          {`Evidence: ${suggestion.evidence}`}
        </Typography>
        <Typography variant="caption" component="div" noWrap>
          {suggestion.url ?? "Provider detected; enter the exact project dashboard URL."}
        </Typography>
      </Box>
      <Button size="small" variant="outlined" disabled={disabled} onClick={onReview}>
        Review &amp; add
      </Button>
    </Box>
  );
}

function ResourceFormView({
  form,
  working,
  onChange,
  onCancel,
  onApply,
}: {
  form: ResourceForm;
  working: readonly ProjectResource[];
  onChange: (form: ResourceForm) => void;
  onCancel: () => void;
  onApply: () => void;
}) {
  const problems = resourceFormProblems(form, working);
  const set = (patch: Partial<ResourceForm>) => onChange({ ...form, ...patch });
  return (
    <Box data-resource-form="" sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
      <Typography variant="subtitle2">{form.id !== null ? "Edit resource" : "Add resource"}</Typography>
      <Box sx={{ display: "grid", gridTemplateColumns: { xs: "1fr", md: "1fr 1fr" }, gap: 1.5 }}>
        <TextField
          size="small"
          label="Label"
          value={form.label}
          error={problems.label !== null}
          helperText={problems.label ?? " "}
          slotProps={{ htmlInput: { maxLength: 80 } }}
          onChange={(event) => set({ label: event.target.value })}
        />
        <TextField
          size="small"
          label="URL"
          value={form.url}
          error={problems.url !== null}
          helperText={problems.url ?? " "}
          slotProps={{ htmlInput: { maxLength: 2048 } }}
          onChange={(event) => set({ url: event.target.value })}
          onBlur={() => {
            if (form.provider.trim() === "" && validateResourceUrl(form.url) === null) set({ provider: detectResourceProvider(form.url) });
          }}
          sx={{ gridColumn: "1 / -1" }}
        />
        <TextField select size="small" label="Type" value={form.kind} onChange={(event) => set({ kind: event.target.value })}>
          {RESOURCE_KINDS.map(([kind, label]) => (
            <MenuItem key={kind} value={kind}>
              {label}
            </MenuItem>
          ))}
        </TextField>
        <TextField
          size="small"
          label="Provider"
          value={form.provider}
          error={problems.provider !== null}
          helperText={problems.provider ?? "For example: Vercel, Namecheap, Cloudflare"}
          slotProps={{ htmlInput: { maxLength: 80 } }}
          onChange={(event) => set({ provider: event.target.value })}
        />
        <TextField
          select
          size="small"
          label="Environment"
          value={form.environment}
          slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
          onChange={(event) => set({ environment: event.target.value })}
        >
          <MenuItem value="">Not specified</MenuItem>
          {RESOURCE_ENVIRONMENTS.map(([environment, label]) => (
            <MenuItem key={environment} value={environment}>
              {label}
            </MenuItem>
          ))}
        </TextField>
        <Box sx={{ display: "flex", gap: 1, alignItems: "center" }}>
          <Button size="small" variant={form.pinned ? "contained" : "outlined"} onClick={() => set({ pinned: !form.pinned })}>
            {form.pinned ? "Pinned" : "Pin in quick menu"}
          </Button>
          <ResourceChips kind={null} provider="" environment={null} source={form.source} />
        </Box>
        <TextField
          size="small"
          label="Notes"
          multiline
          minRows={2}
          value={form.notes}
          error={problems.notes !== null}
          helperText={problems.notes ?? form.evidence ?? "Optional operational context; never store secrets."}
          slotProps={{ htmlInput: { maxLength: 500 } }}
          onChange={(event) => set({ notes: event.target.value })}
          sx={{ gridColumn: "1 / -1" }}
        />
      </Box>
      <Box sx={{ display: "flex", gap: 1, justifyContent: "flex-end" }}>
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="contained" disabled={hasResourceFormProblem(problems)} onClick={onApply}>
          {form.id !== null ? "Apply changes" : "Add resource"}
        </Button>
      </Box>
    </Box>
  );
}

export function ProjectResourcesDialog({ project, login, store, readOnly, onClose, onSave, onOpenExternal }: ProjectResourcesDialogProps) {
  const open = project !== null;
  const [working, setWorking] = useState<ProjectResource[]>([]);
  const [form, setForm] = useState<ResourceForm | null>(null);
  const { saving, error, setError, run } = useSaveStep(onClose);
  useOnIdentityChange(project ? `${login}:${project.id}` : "", () => {
    setWorking(project ? sortResources(structuredClone(metadataFor(store, login, project).resources)) : []);
    setForm(null);
    setError(null);
  });
  const locked = usePreservedLock(open, readOnly);
  const suggestions = project ? resourceSuggestionsOf(project, working) : [];
  const formOpen = form !== null;

  const apply = () => {
    if (!form || hasResourceFormProblem(resourceFormProblems(form, working))) return;
    setWorking(applyResourceForm(working, form));
    setForm(null);
    setError(null);
  };

  const save = () => {
    if (project) void run(() => onSave(withProjectResources(store, login, project, working)));
  };

  return (
    <Dialog open={open} onClose={saving ? undefined : onClose} disableEscapeKeyDown={saving} maxWidth="md" fullWidth aria-labelledby="project-resources-title">
      <DialogTitle id="project-resources-title">{`Project resources · ${project?.name ?? ""}`}</DialogTitle>
      <DialogContent dividers sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        {locked && <Alert severity="warning">{PRESERVED_DRAFT_WARNING}</Alert>}
        <Alert severity="info">Store links and notes only. Vantorel never needs passwords, API keys, tokens, or signed URLs here.</Alert>
        {error !== null && <Alert severity="error">{error}</Alert>}
        <Box sx={{ display: "flex", alignItems: "center", gap: 1 }}>
          <Box sx={{ flex: 1 }}>
            <Typography variant="subtitle1">Saved resources</Typography>
            <Typography variant="caption" color="text.secondary">
              Pinned resources appear first in each project’s quick menu.
            </Typography>
          </Box>
          <Button
            startIcon={<AddIcon />}
            disabled={saving || formOpen || working.length >= MAX_PROJECT_RESOURCES}
            onClick={() => setForm(blankResourceForm())}
          >
            Add resource
          </Button>
        </Box>
        {working.length === 0 ? (
          <Paper variant="outlined" sx={{ p: 2 }}>
            <Typography variant="body2" color="text.secondary">
              No resources have been saved for this project.
            </Typography>
          </Paper>
        ) : (
          <Box>
            {working.map((resource) => (
              <ResourceLine key={resource.id} resource={resource} bordered>
                <Tooltip title={resource.pinned ? "Unpin resource" : "Pin resource"}>
                  <span>
                    <IconButton
                      size="small"
                      aria-label={resource.pinned ? "Unpin resource" : "Pin resource"}
                      disabled={saving}
                      onClick={() =>
                        setWorking((current) =>
                          sortResources(current.map((item) => (item.id === resource.id ? { ...item, pinned: !item.pinned, updatedAt: touchTime(item) } : item))),
                        )
                      }
                    >
                      {resource.pinned ? <PushPinIcon fontSize="small" /> : <PushPinOutlinedIcon fontSize="small" />}
                    </IconButton>
                  </span>
                </Tooltip>
                <Tooltip title="Open resource">
                  <IconButton size="small" aria-label="Open resource" onClick={() => onOpenExternal(resource.url)}>
                    <OpenInNewIcon fontSize="small" />
                  </IconButton>
                </Tooltip>
                <Tooltip title="Edit resource">
                  <span>
                    <IconButton size="small" aria-label="Edit resource" disabled={saving || formOpen} onClick={() => setForm(formFromResource(resource))}>
                      <EditOutlinedIcon fontSize="small" />
                    </IconButton>
                  </span>
                </Tooltip>
                <Tooltip title="Delete resource">
                  <span>
                    <IconButton
                      size="small"
                      color="error"
                      aria-label="Delete resource"
                      disabled={saving}
                      onClick={() => {
                        setWorking((current) => current.filter((item) => item.id !== resource.id));
                        if (form?.id === resource.id) setForm(null);
                      }}
                    >
                      <DeleteOutlineIcon fontSize="small" />
                    </IconButton>
                  </span>
                </Tooltip>
              </ResourceLine>
            ))}
          </Box>
        )}
        {suggestions.length > 0 && (
          <>
            <Divider />
            <Box>
              <Typography variant="subtitle1">Evidence-based suggestions</Typography>
              <Typography variant="caption" color="text.secondary">
                Suggestions identify their exact source and are never saved automatically.
              </Typography>
            </Box>
            {suggestions.map((suggestion) => (
              <SuggestionLine
                key={`${suggestion.key}\u0000${suggestion.url ?? ""}`}
                suggestion={suggestion}
                disabled={saving || formOpen}
                onReview={() => setForm(formFromSuggestion(suggestion))}
              />
            ))}
          </>
        )}
        {form && (
          <>
            <Divider />
            <ResourceFormView form={form} working={working} onChange={setForm} onCancel={() => setForm(null)} onApply={apply} />
          </>
        )}
      </DialogContent>
      <SaveActions saving={saving} disabled={formOpen || locked} label="Save resources" onCancel={onClose} onSave={save} />
    </Dialog>
  );
}

