// One metadata edit for every selected row. The form holds modes and typed values only; the
// store is read at the moment of Apply, so definitions made elsewhere meanwhile are seen.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import MenuItem from "@mui/material/MenuItem";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import type { DefinitionCollection, MetadataStore } from "../../api/types";
import {
  applyBulkEditForm,
  emptyBulkEditForm,
  isBulkEditFormUnchanged,
  PRESERVED_DRAFT_WARNING,
  type BulkEditForm,
} from "../../models/bulkEdit";
import type { ProjectRow } from "../../models/inventory";
import { orderedDefinitions } from "../../models/metadata";
import { DefinitionChoice, DefinitionsChoice, SaveActions, usePreservedLock, useSaveStep } from "./definitionFields";

export interface BulkMetadataDialogProps {
  /** The selected rows in selection order; null while closed. */
  rows: readonly ProjectRow[] | null;
  login: string;
  store: MetadataStore;
  readOnly: boolean;
  onSave: (store: MetadataStore) => Promise<void>;
  onClose: () => void;
}

const SINGLE_MODES = [
  ["unchanged", "Unchanged"],
  ["set", "Set"],
  ["clear", "Clear"],
] as const;
const LIST_MODES = [
  ["unchanged", "Unchanged"],
  ["add", "Add"],
  ["remove", "Remove"],
  ["replace", "Replace"],
  ["clear", "Clear"],
] as const;
export const PRIORITY_OPTIONS: readonly (readonly [number, string])[] = [
  [5, "5 — Highest"],
  [4, "4"],
  [3, "3"],
  [2, "2"],
  [1, "1 — Lowest"],
];

function ModeSelect<M extends string>({
  label,
  modes,
  value,
  disabled,
  onChange,
}: {
  label: string;
  modes: readonly (readonly [M, string])[];
  value: M;
  disabled: boolean;
  onChange: (mode: M) => void;
}) {
  return (
    <TextField select size="small" label={label} value={value} disabled={disabled} onChange={(event) => onChange(event.target.value as M)} sx={{ width: 160, flex: "none" }}>
      {modes.map(([mode, text]) => (
        <MenuItem key={mode} value={mode}>
          {text}
        </MenuItem>
      ))}
    </TextField>
  );
}

const SINGLE_FIELDS: readonly { field: "category" | "role"; label: string; value: string; collection: DefinitionCollection }[] = [
  { field: "category", label: "Category", value: "Category value", collection: "categories" },
  { field: "role", label: "Role", value: "Role value", collection: "roles" },
];
const LIST_FIELDS: readonly { field: "tags" | "pillars"; label: string; value: string; collection: DefinitionCollection }[] = [
  { field: "tags", label: "Tags", value: "Tag values", collection: "tags" },
  { field: "pillars", label: "Pillars", value: "Pillar values", collection: "pillars" },
];

const Line = ({ children }: { children: React.ReactNode }) => <Box sx={{ display: "flex", gap: 1.5, alignItems: "flex-start" }}>{children}</Box>;

export function BulkMetadataDialog({ rows, login, store, readOnly, onSave, onClose }: BulkMetadataDialogProps) {
  const open = rows !== null;
  const [form, setForm] = useState<BulkEditForm>(emptyBulkEditForm);
  const { saving, error, setError, run } = useSaveStep(onClose);
  const [openedWith, setOpenedWith] = useState<readonly ProjectRow[] | null>(null);
  if (open && openedWith === null) {
    setOpenedWith(rows);
    setForm(emptyBulkEditForm());
    setError(null);
  } else if (!open && openedWith !== null) {
    setOpenedWith(null);
  }
  const preserved = usePreservedLock(open, readOnly);
  const count = rows?.length ?? 0;
  const change = <K extends keyof BulkEditForm>(field: K, entry: Partial<BulkEditForm[K]>) =>
    setForm((current) => ({ ...current, [field]: { ...current[field], ...entry } }));

  const apply = () => {
    if (!rows) return;
    setError(null);
    // The store as it is now: definitions made elsewhere since the opening are reused.
    const edited = applyBulkEditForm(store, login, rows, form);
    if (typeof edited === "string") setError(edited);
    else void run(() => onSave(edited));
  };

  const single = ({ field, label, value, collection }: (typeof SINGLE_FIELDS)[number]) => (
    <Line key={field}>
      <ModeSelect label={label} modes={SINGLE_MODES} value={form[field].mode} disabled={saving} onChange={(mode) => change(field, { mode })} />
      {form[field].mode === "set" && (
        <DefinitionChoice label={value} options={orderedDefinitions(store[collection])} value={form[field].value} disabled={saving} onChange={(chosen) => change(field, { value: chosen })} />
      )}
    </Line>
  );
  const list = ({ field, label, value, collection }: (typeof LIST_FIELDS)[number]) => {
    const mode = form[field].mode;
    return (
      <Line key={field}>
        <ModeSelect label={label} modes={LIST_MODES} value={mode} disabled={saving} onChange={(next) => change(field, { mode: next })} />
        {(mode === "add" || mode === "remove" || mode === "replace") && (
          <DefinitionsChoice label={value} options={orderedDefinitions(store[collection])} values={form[field].values} disabled={saving} onChange={(values) => change(field, { values })} />
        )}
      </Line>
    );
  };

  return (
    <Dialog open={open} onClose={saving ? undefined : onClose} disableEscapeKeyDown={saving} maxWidth="md" fullWidth aria-labelledby="bulk-metadata-title">
      <DialogTitle id="bulk-metadata-title">{`Edit metadata for ${count} projects`}</DialogTitle>
      <DialogContent dividers sx={{ display: "flex", flexDirection: "column", gap: 2 }}>
        {error !== null && <Alert severity="error">{error}</Alert>}
        {preserved && <Alert severity="warning">{PRESERVED_DRAFT_WARNING}</Alert>}
        <Typography variant="body2" color="text.secondary">
          Unchanged fields retain each project's current value. New labels are created once and shared across the selection. Remove mode accepts
          existing labels only.
        </Typography>
        {single(SINGLE_FIELDS[0])}
        {list(LIST_FIELDS[0])}
        {single(SINGLE_FIELDS[1])}
        <Line>
          <ModeSelect label="Priority" modes={SINGLE_MODES} value={form.priority.mode} disabled={saving} onChange={(mode) => change("priority", { mode })} />
          {form.priority.mode === "set" && (
            <TextField
              select
              size="small"
              label="Priority value"
              value={form.priority.value}
              disabled={saving}
              onChange={(event) => change("priority", { value: Number(event.target.value) })}
              sx={{ width: 200 }}
            >
              {PRIORITY_OPTIONS.map(([value, text]) => (
                <MenuItem key={value} value={value}>
                  {text}
                </MenuItem>
              ))}
            </TextField>
          )}
        </Line>
        {list(LIST_FIELDS[1])}
        <Line>
          <ModeSelect label="Notes" modes={SINGLE_MODES} value={form.notes.mode} disabled={saving} onChange={(mode) => change("notes", { mode })} />
          {form.notes.mode === "set" && (
            <TextField
              label="Notes value"
              multiline
              minRows={3}
              fullWidth
              size="small"
              value={form.notes.value}
              disabled={saving}
              slotProps={{ htmlInput: { maxLength: 2000 } }}
              onChange={(event) => change("notes", { value: event.target.value })}
            />
          )}
        </Line>
      </DialogContent>
      <SaveActions saving={saving} disabled={preserved || isBulkEditFormUnchanged(form)} label={`Apply to ${count}`} onCancel={onClose} onSave={apply} />
    </Dialog>
  );
}
