// "Manage project organization": the four vocabularies edited on a draft taken at opening.
// Deleting a definition takes it out of every project record at once, in the draft.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Tab from "@mui/material/Tab";
import Tabs from "@mui/material/Tabs";
import TextField from "@mui/material/TextField";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import AddIcon from "@mui/icons-material/Add";
import ArrowDownwardIcon from "@mui/icons-material/ArrowDownward";
import ArrowUpwardIcon from "@mui/icons-material/ArrowUpward";
import DeleteOutlineIcon from "@mui/icons-material/DeleteOutline";
import type { DefinitionCollection, MetadataDefinition, MetadataStore } from "../../api/types";
import {
  addNamedDefinition,
  moveDefinition,
  PRESERVED_DRAFT_WARNING,
  removeDefinition,
  validateDefinitions,
  VOCABULARIES,
} from "../../models/bulkEdit";
import { definitionColor, normalizeMetadataStore } from "../../models/metadata";
import { SaveActions, usePreservedLock, useSaveStep } from "./definitionFields";

export interface OrganizationEditorProps {
  open: boolean;
  store: MetadataStore;
  readOnly: boolean;
  onSave: (store: MetadataStore) => Promise<void>;
  onClose: () => void;
}

export function OrganizationEditor({ open, store, readOnly, onSave, onClose }: OrganizationEditorProps) {
  const [draft, setDraft] = useState<MetadataStore | null>(null);
  const [tab, setTab] = useState<DefinitionCollection>("categories");
  const { saving, error, setError, run } = useSaveStep(onClose);
  if (open && draft === null) {
    setDraft(structuredClone(store));
    setError(null);
  } else if (!open && draft !== null) {
    setDraft(null);
  }
  const preserved = usePreservedLock(open, readOnly);
  const shown = draft ?? store;
  const problem = validateDefinitions(shown);
  const vocabulary = VOCABULARIES.find((entry) => entry.collection === tab) ?? VOCABULARIES[0];
  const definitions = shown[tab];

  const edit = (update: (current: MetadataStore) => MetadataStore) => setDraft((current) => (current ? update(current) : current));
  const editDefinition = (position: number, patch: Partial<MetadataDefinition>) =>
    edit((current) => ({
      ...current,
      [tab]: current[tab].map((definition, index) => (index === position ? { ...definition, ...patch } : definition)),
    }));

  const save = () => {
    if (draft) void run(() => onSave(normalizeMetadataStore(draft)));
  };

  return (
    <Dialog open={open} onClose={saving ? undefined : onClose} disableEscapeKeyDown={saving} maxWidth="md" fullWidth aria-labelledby="organization-editor-title">
      <DialogTitle id="organization-editor-title">Manage project organization</DialogTitle>
      <Tabs value={tab} onChange={(_, value: DefinitionCollection) => setTab(value)} sx={{ px: 2 }}>
        {VOCABULARIES.map((entry) => (
          <Tab key={entry.collection} value={entry.collection} label={entry.tab} />
        ))}
      </Tabs>
      <DialogContent dividers sx={{ display: "flex", flexDirection: "column", gap: 1.5 }}>
        {preserved && <Alert severity="warning">{PRESERVED_DRAFT_WARNING}</Alert>}
        {error !== null && <Alert severity="error">{error}</Alert>}
        {problem !== null && <Alert severity="warning">{problem}</Alert>}
        <Typography variant="body2" color="text.secondary">
          Names and colors are editable. Deleting a definition removes it from every project when you save.
        </Typography>
        {definitions.map((definition, position) => (
          <Box key={definition.id} data-definition-row="" sx={{ display: "flex", gap: 1, alignItems: "center" }}>
            <Box
              component="input"
              type="color"
              aria-label={`${definition.label} color`}
              value={definitionColor(definition)}
              disabled={saving}
              onChange={(event: React.ChangeEvent<HTMLInputElement>) => editDefinition(position, { color: event.target.value })}
              sx={{ width: 36, height: 32, p: 0, border: 0, bgcolor: "transparent", flex: "none" }}
            />
            <TextField
              size="small"
              label="Name"
              value={definition.label}
              disabled={saving}
              slotProps={{ htmlInput: { maxLength: 80 } }}
              onChange={(event) => editDefinition(position, { label: event.target.value })}
              sx={{ width: 220 }}
            />
            <TextField
              size="small"
              label="Description"
              value={definition.description}
              disabled={saving}
              fullWidth
              slotProps={{ htmlInput: { maxLength: 500 } }}
              onChange={(event) => editDefinition(position, { description: event.target.value })}
            />
            <IconButton aria-label="Move up" size="small" disabled={saving || position === 0} onClick={() => edit((current) => moveDefinition(current, tab, position, -1))}>
              <ArrowUpwardIcon fontSize="small" />
            </IconButton>
            <IconButton
              aria-label="Move down"
              size="small"
              disabled={saving || position === definitions.length - 1}
              onClick={() => edit((current) => moveDefinition(current, tab, position, 1))}
            >
              <ArrowDownwardIcon fontSize="small" />
            </IconButton>
            <Tooltip title={`Delete ${vocabulary.singular}`}>
              <span>
                <IconButton
                  aria-label={`Delete ${vocabulary.singular}`}
                  size="small"
                  color="error"
                  disabled={saving}
                  onClick={() => edit((current) => removeDefinition(current, tab, definition.id))}
                >
                  <DeleteOutlineIcon fontSize="small" />
                </IconButton>
              </span>
            </Tooltip>
          </Box>
        ))}
        <Box>
          <Button startIcon={<AddIcon />} disabled={saving} onClick={() => edit((current) => addNamedDefinition(current, tab))}>
            {`Add ${vocabulary.singular}`}
          </Button>
        </Box>
      </DialogContent>
      <SaveActions saving={saving} disabled={problem !== null || preserved} label="Save changes" onCancel={onClose} onSave={save} />
    </Dialog>
  );
}
