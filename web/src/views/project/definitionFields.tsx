// Choices over one vocabulary of the metadata store where the user may also type a new label,
// the lock every metadata editor takes once storage turns read-only while it is open, and the
// save step the editors share.

import { useState, type ReactNode } from "react";
import Autocomplete from "@mui/material/Autocomplete";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import CircularProgress from "@mui/material/CircularProgress";
import DialogActions from "@mui/material/DialogActions";
import Chip from "@mui/material/Chip";
import TextField from "@mui/material/TextField";
import Typography from "@mui/material/Typography";
import { errorText } from "../../api";
import type { MetadataDefinition } from "../../api/types";
import { definitionColor, type DefinitionValue } from "../../models/metadata";

const labelOfValue = (value: string | MetadataDefinition) => (typeof value === "string" ? value : value.label);
// A typed text never equals an option; options are equal when their ids are.
const sameOption = (option: string | MetadataDefinition, value: string | MetadataDefinition) =>
  typeof option !== "string" && typeof value !== "string" && option.id === value.id;

export function ColorDot({ color }: { color: string }) {
  return <Box component="span" sx={{ width: 10, height: 10, borderRadius: "50%", flex: "none", bgcolor: definitionColor({ color }) }} />;
}

function renderOption(props: React.HTMLAttributes<HTMLLIElement> & { key?: string }, option: string | MetadataDefinition): ReactNode {
  const { key, ...rest } = props;
  if (typeof option === "string") {
    return (
      <li key={key} {...rest}>
        {option}
      </li>
    );
  }
  return (
    <li key={key ?? option.id} {...rest}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 1, minWidth: 0 }}>
        <ColorDot color={option.color} />
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="body2">{option.label}</Typography>
          {option.description !== "" && (
            <Typography variant="caption" color="text.secondary" component="div">
              {option.description}
            </Typography>
          )}
        </Box>
      </Box>
    </li>
  );
}

/** One definition or a typed label; the typed text counts as chosen while it is typed. */
export function DefinitionChoice({
  label,
  options,
  value,
  disabled,
  onChange,
}: {
  label: string;
  options: readonly MetadataDefinition[];
  value: DefinitionValue;
  disabled?: boolean;
  onChange: (value: DefinitionValue) => void;
}) {
  return (
    <Autocomplete<string | MetadataDefinition, false, false, true>
      freeSolo
      size="small"
      fullWidth
      disabled={disabled}
      options={options as (string | MetadataDefinition)[]}
      value={value ?? null}
      getOptionLabel={labelOfValue}
      isOptionEqualToValue={sameOption}
      renderOption={renderOption}
      onChange={(_, next) => onChange(next)}
      onInputChange={(_, text, reason) => {
        if (reason === "input") onChange(text === "" ? null : text);
      }}
      renderInput={(params) => <TextField {...params} label={label} />}
    />
  );
}

/** Several definitions or typed labels (Enter makes a typed label a chip). */
export function DefinitionsChoice({
  label,
  options,
  values,
  disabled,
  limitTags,
  onChange,
}: {
  label: string;
  options: readonly MetadataDefinition[];
  values: readonly DefinitionValue[];
  disabled?: boolean;
  limitTags?: number;
  onChange: (values: (string | MetadataDefinition)[]) => void;
}) {
  const chosen = values.filter((value): value is string | MetadataDefinition => value != null);
  return (
    <Autocomplete<string | MetadataDefinition, true, false, true>
      multiple
      freeSolo
      size="small"
      fullWidth
      disabled={disabled}
      filterSelectedOptions
      limitTags={limitTags}
      options={options as (string | MetadataDefinition)[]}
      value={chosen}
      getOptionLabel={labelOfValue}
      isOptionEqualToValue={sameOption}
      renderOption={renderOption}
      onChange={(_, next) => onChange(next)}
      renderTags={(items, getTagProps) =>
        items.map((item, index) => {
          const { key, ...tagProps } = getTagProps({ index });
          const color = typeof item === "string" ? null : definitionColor(item);
          return (
            <Chip
              key={key}
              {...tagProps}
              size="small"
              variant="outlined"
              label={labelOfValue(item)}
              sx={color ? { borderColor: color, color } : undefined}
            />
          );
        })
      }
      renderInput={(params) => <TextField {...params} label={label} />}
    />
  );
}

/**
 * True from the moment storage is read-only while `open` until the editor closes, even when
 * storage comes back meanwhile: the draft was made against data that may have moved on.
 */
export function usePreservedLock(open: boolean, readOnly: boolean): boolean {
  const [locked, setLocked] = useState(false);
  if (!open && locked) setLocked(false);
  if (open && readOnly && !locked) setLocked(true);
  return open && (locked || readOnly);
}

/** Runs when `identity` changes (and on the first render), during render. */
export function useOnIdentityChange(identity: string, reset: () => void): void {
  const [seen, setSeen] = useState<string | null>(null);
  if (seen !== identity) {
    setSeen(identity);
    reset();
  }
}

/**
 * The one step a metadata dialog runs (its save): the error stays in the dialog with the draft,
 * and the dialog closes only when the step succeeds.
 */
export function useSaveStep(onDone: () => void) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    setSaving(true);
    setError(null);
    try {
      await work();
      onDone();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };
  return { saving, error, setError, run };
}

/** "Cancel" and the contained save button, both held while the save runs. */
export function SaveActions({ saving, disabled, label, onCancel, onSave }: { saving: boolean; disabled: boolean; label: string; onCancel: () => void; onSave: () => void }) {
  return (
    <DialogActions>
      <Button onClick={onCancel} disabled={saving}>
        Cancel
      </Button>
      <Button variant="contained" disabled={saving || disabled} startIcon={saving ? <CircularProgress size={16} /> : undefined} onClick={onSave}>
        {label}
      </Button>
    </DialogActions>
  );
}
