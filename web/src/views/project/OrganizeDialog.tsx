// The portfolio metadata of one project. The form starts from the stored record, not the
// effective one, so defaults of `.vantorel.yaml` are never copied into the store.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { MetadataDefinition, MetadataStore } from "../../api/types";
import { PRESERVED_DRAFT_WARNING } from "../../models/bulkEdit";
import { APPLIED_FIELD_LABELS, type EffectiveProjectConfig } from "../../models/effectiveConfig";
import type { ProjectRow } from "../../models/inventory";
import {
  metadataFor,
  normalizeMetadataStore,
  orderedDefinitions,
  resolveDefinition,
  resolveDefinitions,
  withProjectMetadata,
  type DefinitionValue,
} from "../../models/metadata";
import { PRIORITY_OPTIONS } from "./BulkMetadataDialog";
import { DefinitionChoice, DefinitionsChoice, SaveActions, useOnIdentityChange, usePreservedLock, useSaveStep } from "./definitionFields";

export interface OrganizeDialogProps {
  project: ProjectRow | null;
  login: string;
  store: MetadataStore;
  readOnly: boolean;
  projectConfig: EffectiveProjectConfig | null;
  onClose: () => void;
  onSave: (store: MetadataStore) => Promise<void>;
}

interface OrganizeForm {
  category: DefinitionValue;
  tags: (string | MetadataDefinition)[];
  role: DefinitionValue;
  priority: number | null;
  pillars: (string | MetadataDefinition)[];
  notes: string;
}

function formOf(store: MetadataStore, login: string, row: ProjectRow): OrganizeForm {
  const stored = metadataFor(store, login, row);
  const byId = (definitions: readonly MetadataDefinition[], id: string | null) => definitions.find((definition) => definition.id === id) ?? null;
  const inStore = (definitions: readonly MetadataDefinition[], ids: readonly string[]) => definitions.filter((definition) => ids.includes(definition.id));
  return {
    category: byId(store.categories, stored.categoryId),
    tags: inStore(store.tags, stored.tagIds),
    role: byId(store.roles, stored.roleId),
    priority: stored.priority,
    pillars: inStore(store.pillars, stored.pillarIds),
    notes: stored.notes,
  };
}

/** "Category, Tags currently use read-only defaults …" for the fields the file filled. */
export function appliedDefaultsText(config: EffectiveProjectConfig): string | null {
  const labels = config.appliedFields.map((field) => APPLIED_FIELD_LABELS[field]);
  if (labels.length === 0) return null;
  return `${labels.join(", ")} currently${labels.length === 1 ? " uses" : " use"} read-only defaults from .vantorel.yaml. Saving a value here makes synchronized Organize metadata authoritative.`;
}

const NO_PRIORITY = "none";

export function OrganizeDialog({ project, login, store, readOnly, projectConfig, onClose, onSave }: OrganizeDialogProps) {
  const open = project !== null;
  const [form, setForm] = useState<OrganizeForm | null>(null);
  const { saving, error, setError, run } = useSaveStep(onClose);
  useOnIdentityChange(project ? `${login}:${project.id}` : "", () => {
    setForm(project ? formOf(store, login, project) : null);
    setError(null);
  });
  const locked = usePreservedLock(open, readOnly);
  const applied = projectConfig ? appliedDefaultsText(projectConfig) : null;
  const change = (patch: Partial<OrganizeForm>) => setForm((current) => (current ? { ...current, ...patch } : current));

  const save = () => {
    if (!project || !form) return;
    void run(() => {
      const working = structuredClone(store);
      const categoryId = resolveDefinition(working, "categories", form.category);
      const tagIds = resolveDefinitions(working, "tags", form.tags);
      const roleId = resolveDefinition(working, "roles", form.role);
      const pillarIds = resolveDefinitions(working, "pillars", form.pillars);
      const resources = metadataFor(store, login, project).resources;
      const written = withProjectMetadata(working, login, project, {
        categoryId,
        tagIds,
        roleId,
        priority: form.priority,
        pillarIds,
        notes: form.notes,
        resources: structuredClone(resources),
      });
      return onSave(normalizeMetadataStore(written));
    });
  };

  return (
    <Dialog open={open} onClose={saving ? undefined : onClose} disableEscapeKeyDown={saving} maxWidth="md" fullWidth aria-labelledby="organize-dialog-title">
      <DialogTitle id="organize-dialog-title">{`Organize ${project?.name ?? ""}`}</DialogTitle>
      <DialogContent dividers sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
        {error !== null && <Alert severity="error">{error}</Alert>}
        {locked && <Alert severity="warning">{PRESERVED_DRAFT_WARNING}</Alert>}
        <Typography variant="body2" color="text.secondary">
          Choose existing labels or type a new value and press Enter to create it.
        </Typography>
        {applied !== null && <Alert severity="info">{applied}</Alert>}
        {form && (
          <>
            <Box sx={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 2 }}>
              <DefinitionChoice label="Primary category" options={orderedDefinitions(store.categories)} value={form.category} disabled={saving} onChange={(category) => change({ category })} />
              <DefinitionChoice label="Portfolio role" options={orderedDefinitions(store.roles)} value={form.role} disabled={saving} onChange={(role) => change({ role })} />
            </Box>
            <DefinitionsChoice label="Custom tags" options={orderedDefinitions(store.tags)} values={form.tags} limitTags={4} disabled={saving} onChange={(tags) => change({ tags })} />
            <Box sx={{ display: "flex", gap: 2, alignItems: "flex-start" }}>
              <TextField
                select
                size="small"
                label="Priority"
                value={form.priority === null ? NO_PRIORITY : String(form.priority)}
                disabled={saving}
                onChange={(event) => change({ priority: event.target.value === NO_PRIORITY ? null : Number(event.target.value) })}
                sx={{ width: 180, flex: "none" }}
              >
                <MenuItem value={NO_PRIORITY}>No priority</MenuItem>
                {PRIORITY_OPTIONS.map(([value, text]) => (
                  <MenuItem key={value} value={String(value)}>
                    {text}
                  </MenuItem>
                ))}
              </TextField>
              <DefinitionsChoice label="Portfolio pillars" options={orderedDefinitions(store.pillars)} values={form.pillars} disabled={saving} onChange={(pillars) => change({ pillars })} />
            </Box>
            <TextField
              label="Purpose / notes"
              multiline
              minRows={3}
              fullWidth
              value={form.notes}
              disabled={saving}
              slotProps={{ htmlInput: { maxLength: 2000 } }}
              onChange={(event) => change({ notes: event.target.value })}
            />
          </>
        )}
      </DialogContent>
      <SaveActions saving={saving} disabled={locked} label="Save" onCancel={onClose} onSave={save} />
    </Dialog>
  );
}
