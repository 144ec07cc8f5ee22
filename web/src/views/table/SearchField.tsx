// The search field keeps its own draft and hands it to the table 150 ms after the last
// keystroke, so typing never re-runs the row pipeline per key. The draft is reported at once,
// for a view saved before the debounce ends.

import { useEffect, useState } from "react";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import TextField from "@mui/material/TextField";
import ClearIcon from "@mui/icons-material/Clear";
import SearchIcon from "@mui/icons-material/Search";

export const SEARCH_DEBOUNCE_MS = 150;

export interface SearchFieldProps {
  value: string;
  onApply: (text: string) => void;
  onDraft: (text: string) => void;
}

export function SearchField({ value, onApply, onDraft }: SearchFieldProps) {
  const [draft, setDraft] = useState(value);
  const [seen, setSeen] = useState(value);
  if (seen !== value) {
    setSeen(value);
    setDraft(value);
  }

  useEffect(() => {
    if (draft === value) return;
    const timer = setTimeout(() => onApply(draft), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // Only a keystroke restarts the wait; a new `value` that equals the draft needs none.
  }, [draft]);

  const change = (text: string) => {
    setDraft(text);
    onDraft(text);
  };
  const applyNow = () => {
    if (draft !== value) onApply(draft);
  };

  return (
    <TextField
      size="small"
      placeholder="Filter projects…"
      value={draft}
      onChange={(event) => change(event.target.value)}
      onBlur={applyNow}
      onKeyDown={(event) => {
        if (event.key === "Enter") applyNow();
      }}
      sx={{ width: 240 }}
      slotProps={{
        input: {
          startAdornment: (
            <InputAdornment position="start">
              <SearchIcon fontSize="small" />
            </InputAdornment>
          ),
          endAdornment:
            draft !== "" ? (
              <InputAdornment position="end">
                <IconButton
                  size="small"
                  edge="end"
                  aria-label="Clear project filter"
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => {
                    change("");
                    onApply("");
                  }}
                >
                  <ClearIcon fontSize="small" />
                </IconButton>
              </InputAdornment>
            ) : undefined,
        },
      }}
    />
  );
}
