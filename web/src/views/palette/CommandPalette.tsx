// The keyboard-first launcher: search every project, choose one, then search and run any
// action that applies to it through the same handlers the rest of the page uses.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import Avatar from "@mui/material/Avatar";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import IconButton from "@mui/material/IconButton";
import InputBase from "@mui/material/InputBase";
import Typography from "@mui/material/Typography";
import ArrowBackIcon from "@mui/icons-material/ArrowBack";
import PushPinIcon from "@mui/icons-material/PushPin";
import SearchIcon from "@mui/icons-material/Search";
import StarIcon from "@mui/icons-material/Star";
import type { ProjectConfigCommand } from "../../api/types";
import type { EffectiveProjectConfig } from "../../models/effectiveConfig";
import type { ProjectRow } from "../../models/inventory";
import { SessionNameDialog } from "../project/AgentMenu";
import { PendingQuickIssue } from "../quickIssue/QuickIssueDialog";
import {
  agentSessionsKey,
  buildPaletteCommands,
  filterCommands,
  groupCommands,
  projectOptionSecondary,
  type PaletteActions,
  type PaletteCommand,
  type PaletteContext,
  type NewSessionRequest,
} from "../../models/paletteEntries";
import { rankProjects } from "../../models/paletteRanking";
import { keepHighlight, moveHighlight } from "../../models/paletteWalk";

/** What the entries depend on besides the chosen project. */
export type PaletteState = Omit<PaletteContext, "project" | "config" | "pinned" | "favorite">;

export interface CommandPaletteProps extends PaletteState {
  open: boolean;
  shortcutLabel: string;
  projects: readonly ProjectRow[];
  searchFieldsByProjectId: ReadonlyMap<string, readonly string[]>;
  projectIconsByProjectId: ReadonlyMap<string, string | null>;
  projectConfigByProjectId: ReadonlyMap<string, EffectiveProjectConfig>;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  /** Handlers of the actions the page offers; an action without one is not listed. */
  actions: Omit<PaletteActions, "onQuickIssue" | "onRunProjectCommand" | "onNewAgentSession">;
  onRunProjectCommand?: (row: ProjectRow, command: ProjectConfigCommand) => void;
  onCreateIssue?: (repositoryName: string, title: string, body: string) => Promise<void>;
  onClose: (restoreFocus: boolean) => void;
}

/** The same object while every field keeps its value, so memos over it hold. */
function useShallowStable<T extends object>(value: T): T {
  const kept = useRef(value);
  const previous = kept.current as Record<string, unknown>;
  const next = value as Record<string, unknown>;
  const keys = Object.keys(next);
  if (keys.length !== Object.keys(previous).length || keys.some((key) => previous[key] !== next[key])) kept.current = value;
  return kept.current;
}

const nextFrame = (run: () => void) => window.requestAnimationFrame(() => run());

export const PALETTE_TITLE_ID = "project-command-palette-title";
export const PALETTE_LIST_ID = "command-palette-results";
const optionId = (index: number) => `command-palette-option-${index}`;

function ProjectIcon({ row, icon }: { row: ProjectRow; icon: string | null | undefined }) {
  return (
    <Avatar variant="rounded" src={icon ?? undefined} alt="" sx={{ width: 32, height: 32, fontSize: 15 }}>
      {row.name.charAt(0).toUpperCase()}
    </Avatar>
  );
}

export function CommandPalette(props: CommandPaletteProps) {
  const { open, projects, onClose } = props;
  const [query, setQuery] = useState("");
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [quickIssueRepo, setQuickIssueRepo] = useState<string | null>(null);
  const [newSession, setNewSession] = useState<NewSessionRequest | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setChosenId(null);
    setHighlighted(null);
  }, [open]);

  const chosen = useMemo(() => (chosenId === null ? null : (projects.find((row) => row.id === chosenId) ?? null)), [projects, chosenId]);
  useEffect(() => {
    // The chosen project left the list: back to project search.
    if (chosenId !== null && chosen === null) {
      setChosenId(null);
      setQuery("");
      setHighlighted(null);
    }
  }, [chosenId, chosen]);

  const ranked = useMemo(
    () =>
      chosen === null && open
        ? rankProjects(
            { projects, searchFieldsByProjectId: props.searchFieldsByProjectId, pinnedIds: props.pinnedIds, favoriteIds: props.favoriteIds },
            query,
          )
        : [],
    [chosen, open, projects, props.searchFieldsByProjectId, props.pinnedIds, props.favoriteIds, query],
  );

  const {
    actions,
    onRunProjectCommand,
    onCreateIssue,
    projectConfigByProjectId,
    pinnedIds,
    favoriteIds,
    open: _open,
    shortcutLabel: _shortcut,
    projects: _projects,
    searchFieldsByProjectId: _fields,
    projectIconsByProjectId: _icons,
    onClose: _onClose,
    ...rest
  } = props;
  const paletteState = useShallowStable<PaletteState>(rest);
  const entries = useMemo(() => {
    if (chosen === null) return [];
    const context: PaletteContext = {
      ...paletteState,
      project: chosen,
      config: projectConfigByProjectId.get(chosen.id) ?? null,
      pinned: pinnedIds.has(chosen.id),
      favorite: favoriteIds.has(chosen.id),
    };
    return buildPaletteCommands(context, {
      ...actions,
      ...(onRunProjectCommand ? { onRunProjectCommand } : {}),
      ...(onCreateIssue ? { onQuickIssue: setQuickIssueRepo } : {}),
      ...(actions.onLaunchAgent ? { onNewAgentSession: setNewSession } : {}),
    });
  }, [chosen, paletteState, projectConfigByProjectId, pinnedIds, favoriteIds, actions, onRunProjectCommand, onCreateIssue]);
  const filtered = useMemo(() => filterCommands(entries, query), [entries, query]);

  const commandMode = chosen !== null;
  const walkable = useMemo(
    () =>
      commandMode
        ? filtered.map((entry) => ({ id: entry.id, disabled: entry.disabledReason !== null }))
        : ranked.map((row) => ({ id: row.id })),
    [commandMode, filtered, ranked],
  );

  useEffect(() => {
    if (!open) return;
    setHighlighted((current) => keepHighlight(walkable, current));
  }, [open, walkable]);

  // The highlight is derived as well as stored: a key pressed before the effect above has run
  // (Enter straight after typing) acts on the list it sees, never on the previous one.
  const highlightedId = open ? keepHighlight(walkable, highlighted) : null;
  const highlightIndex = highlightedId === null ? -1 : walkable.findIndex((item) => item.id === highlightedId);
  useEffect(() => {
    if (highlightIndex < 0) return;
    document.getElementById(optionId(highlightIndex))?.scrollIntoView({ block: "nearest" });
  }, [highlightIndex]);

  const focusSearch = () => nextFrame(() => inputRef.current?.focus());

  const chooseProject = (row: ProjectRow) => {
    setChosenId(row.id);
    setQuery("");
    setHighlighted(null);
    focusSearch();
  };

  const goBack = () => {
    setChosenId(null);
    setQuery("");
    setHighlighted(null);
    focusSearch();
  };

  const runEntry = (entry: PaletteCommand) => {
    if (entry.disabledReason !== null) return;
    const restore = entry.restoreFocus !== false;
    onClose(restore);
    if (restore) entry.execute();
    else nextFrame(entry.execute);
  };

  const chooseHighlighted = () => {
    if (highlightIndex < 0) return;
    if (commandMode) runEntry(filtered[highlightIndex]);
    else chooseProject(ranked[highlightIndex]);
  };

  const onKeyDown = (event: ReactKeyboardEvent) => {
    const target = event.target as HTMLElement;
    if (target.closest("button, [role='option']") || event.nativeEvent.isComposing) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const next = moveHighlight(walkable, highlightIndex < 0 ? null : highlightIndex, event.key === "ArrowDown" ? 1 : -1);
      setHighlighted(next === null ? null : walkable[next].id);
    } else if (event.key === "Enter") {
      if (event.repeat) return;
      event.preventDefault();
      chooseHighlighted();
    } else if (event.key === "Backspace" && commandMode && query === "") {
      event.preventDefault();
      goBack();
    }
  };

  const optionProps = (index: number, id: string, disabled: boolean, onChoose: () => void) => ({
    id: optionId(index),
    role: "option",
    "aria-selected": highlightedId === id,
    "aria-disabled": disabled || undefined,
    onMouseMove: () => {
      if (!disabled && highlightedId !== id) setHighlighted(id);
    },
    onClick: (event: React.MouseEvent) => {
      if (event.detail > 1) return;
      onChoose();
    },
  });

  const optionSx = (selected: boolean, disabled: boolean) => ({
    display: "flex",
    alignItems: "center",
    gap: 1.5,
    px: 2,
    py: 1,
    cursor: disabled ? "default" : "pointer",
    opacity: disabled ? 0.5 : 1,
    bgcolor: selected ? "action.selected" : "transparent",
  });

  const renderEntry = (entry: PaletteCommand) => {
    const index = filtered.indexOf(entry);
    const disabled = entry.disabledReason !== null;
    return (
      <Box
        key={entry.id}
        component="li"
        {...optionProps(index, entry.id, disabled, () => runEntry(entry))}
        aria-label={`${entry.label}. ${entry.secondary}`}
        sx={optionSx(highlightedId === entry.id, disabled)}
      >
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="body2" noWrap>
            {entry.label}
          </Typography>
          <Typography variant="caption" color="text.secondary" noWrap component="div">
            {entry.secondary}
          </Typography>
        </Box>
      </Box>
    );
  };

  const title = commandMode ? chosen.name : "Command Palette";
  const inputLabel = commandMode ? `Search commands for ${chosen.name}` : "Search projects";

  return (
    <>
      <Dialog
        open={open}
        onClose={(_event, reason) => {
          if (reason === "escapeKeyDown" && commandMode) goBack();
          else onClose(true);
        }}
        maxWidth="sm"
        fullWidth
        aria-labelledby={PALETTE_TITLE_ID}
        slotProps={{ paper: { sx: { height: "min(720px, calc(100vh - 80px))", maxHeight: "calc(100vh - 80px)", display: "flex" } } }}
      >
        <Box onKeyDown={onKeyDown} sx={{ display: "flex", flexDirection: "column", minHeight: 0, flex: 1 }}>
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 2, pt: 2 }}>
            {commandMode && (
              <IconButton size="small" aria-label="Return to project search" onClick={goBack}>
                <ArrowBackIcon fontSize="small" />
              </IconButton>
            )}
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography id={PALETTE_TITLE_ID} variant="h6" component="h2" noWrap>
                {title}
              </Typography>
              <Typography variant="caption" color="text.secondary">
                {commandMode ? "Choose or search a project command" : `Search all ${projects.length} projects`}
              </Typography>
            </Box>
            {!commandMode && <Chip size="small" variant="outlined" label={props.shortcutLabel} />}
          </Box>
          <Box sx={{ display: "flex", alignItems: "center", gap: 1, mx: 2, my: 1.5, px: 1.5, py: 0.5, border: 1, borderColor: "divider", borderRadius: 1 }}>
            <SearchIcon fontSize="small" color="action" />
            <InputBase
              autoFocus
              fullWidth
              inputRef={inputRef}
              value={query}
              placeholder={commandMode ? "Search project commands" : "Search projects"}
              onChange={(event) => setQuery(event.target.value)}
              inputProps={{
                "aria-label": inputLabel,
                role: "combobox",
                "aria-expanded": true,
                "aria-controls": PALETTE_LIST_ID,
                "aria-autocomplete": "list",
                "aria-activedescendant": highlightIndex < 0 ? undefined : optionId(highlightIndex),
              }}
            />
          </Box>
          <Box
            component="ul"
            role="listbox"
            id={PALETTE_LIST_ID}
            aria-label={commandMode ? "Project commands" : "Projects"}
            sx={{ listStyle: "none", m: 0, p: 0, flex: 1, minHeight: 0, overflow: "auto" }}
          >
            {!commandMode &&
              ranked.map((row, index) => {
                const secondary = projectOptionSecondary(row);
                return (
                  <Box
                    key={row.id}
                    component="li"
                    {...optionProps(index, row.id, false, () => chooseProject(row))}
                    aria-label={`${row.name}. ${secondary}`}
                    sx={optionSx(highlightedId === row.id, false)}
                  >
                    <ProjectIcon row={row} icon={props.projectIconsByProjectId.get(row.id)} />
                    <Box sx={{ minWidth: 0, flex: 1 }}>
                      <Typography variant="body2" noWrap>
                        {row.name}
                      </Typography>
                      <Typography variant="caption" color="text.secondary" noWrap component="div">
                        {secondary}
                      </Typography>
                    </Box>
                    {props.pinnedIds.has(row.id) && <PushPinIcon fontSize="small" color="action" aria-hidden />}
                    {props.favoriteIds.has(row.id) && <StarIcon fontSize="small" color="warning" aria-hidden />}
                  </Box>
                );
              })}
            {commandMode &&
              groupCommands(filtered).map((section) => (
                <Box component="li" role="presentation" key={section.group}>
                  <Typography variant="overline" color="text.secondary" component="div" role="presentation" sx={{ px: 2, pt: 1 }}>
                    {section.group}
                  </Typography>
                  <Box component="ul" role="group" aria-label={section.group} sx={{ listStyle: "none", m: 0, p: 0 }}>
                    {section.entries.map(renderEntry)}
                  </Box>
                </Box>
              ))}
            {walkable.length === 0 && (
              <Box component="li" role="presentation" sx={{ px: 2, py: 3 }}>
                <Typography variant="body2" color="text.secondary">
                  {commandMode ? "No matching commands" : "No matching projects"}
                </Typography>
              </Box>
            )}
          </Box>
          <Box sx={{ display: "flex", gap: 2, px: 2, py: 1, borderTop: 1, borderColor: "divider", color: "text.secondary" }}>
            <Typography variant="caption">↑↓ Navigate</Typography>
            <Typography variant="caption">↵ Select</Typography>
            {commandMode && <Typography variant="caption">⌫ Projects</Typography>}
            <Typography variant="caption">{`Esc ${commandMode ? "Projects" : "Close"}`}</Typography>
          </Box>
        </Box>
      </Dialog>
      {actions.onLaunchAgent && (
        <SessionNameDialog
          open={newSession !== null}
          agentId={newSession?.agentId ?? ""}
          agentTools={props.agentTools}
          projectName={newSession?.projectName ?? ""}
          projectKey={newSession ? agentSessionsKey(newSession.local) : ""}
          busy={props.agentLaunchKey !== null}
          onClose={() => setNewSession(null)}
          onSubmit={(name) => {
            const request = newSession;
            setNewSession(null);
            if (request !== null) actions.onLaunchAgent?.(request.local, request.agentId, { action: "new", name });
          }}
        />
      )}
      {onCreateIssue && (
        <PendingQuickIssue repoName={quickIssueRepo} onClose={() => setQuickIssueRepo(null)} onCreateIssue={onCreateIssue} />
      )}
    </>
  );
}
