// The search field keeps its own draft and hands it to the table 150 ms after the last
// keystroke, so typing never re-runs the row pipeline per key. The draft is reported at once,
// for a view saved before the debounce ends.
//
// The table answers a hand-on by passing the text back as `value`, and on a busy machine that
// answer can land after newer keys. So the field remembers what it handed on until it comes
// back: an echo of its own never replaces the draft, only a search set elsewhere does.

import { useEffect, useState } from "react";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import TextField from "@mui/material/TextField";
import ClearIcon from "@mui/icons-material/Clear";
import SearchIcon from "@mui/icons-material/Search";

export const SEARCH_DEBOUNCE_MS = 150;

// Echoes come back in order and React renders them with the hand-on that caused them, so the
// list is almost always empty or one long; the cap only keeps it bounded.
const MAX_UNANSWERED = 16;

export interface SearchFieldProps {
  value: string;
  onApply: (text: string) => void;
  onDraft: (text: string) => void;
}

export function SearchField({ value, onApply, onDraft }: SearchFieldProps) {
  const [draft, setDraft] = useState(value);
  const [seen, setSeen] = useState(value);
  // Texts handed on whose echo has not come back yet, oldest first.
  const [unanswered, setUnanswered] = useState<readonly string[]>([]);
  if (seen !== value) {
    setSeen(value);
    const echo = unanswered.indexOf(value);
    if (echo >= 0) {
      setUnanswered(unanswered.slice(echo + 1));
    } else {
      setUnanswered([]);
      setDraft(value);
    }
  }
  // What the table filters by once every hand-on has come back; the draft is measured against
  // it, not against a `value` that may still be an older text.
  const applied = unanswered.length > 0 ? unanswered[unanswered.length - 1] : value;

  const handOn = (text: string) => {
    if (text === applied) return;
    onApply(text);
    setUnanswered((list) => [...list, text].slice(-MAX_UNANSWERED));
  };

  useEffect(() => {
    if (draft === applied) return;
    const timer = setTimeout(() => handOn(draft), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
    // A keystroke restarts the wait, and so does a move of `applied`: the draft handed on at once
    // or replaced from outside, which ends the wait, or a hand-on that a key rendered before it
    // showed, whose echo then moves `applied` once more. That only hands the newer draft on one
    // wait later; no key is lost.
  }, [draft, applied]);

  const change = (text: string) => {
    setDraft(text);
    onDraft(text);
  };
  const applyNow = () => handOn(draft);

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
                    handOn("");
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
