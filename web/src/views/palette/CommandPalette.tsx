// The keyboard-first launcher: search every project, choose one, then search and run any
// action that applies to it through the same handlers the rest of the page uses.

import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type MutableRefObject,
  type ReactNode,
} from "react";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import Dialog from "@mui/material/Dialog";
import IconButton from "@mui/material/IconButton";
import Typography from "@mui/material/Typography";
import { styled } from "@mui/material/styles";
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

// The search field, the list and every option are plain elements styled by these rules, which
// sit around the palette's content and render with the dialog, not with each keystroke: a
// keystroke over thousands of projects re-renders up to 40 options, and none of them builds
// styles of its own.
const PaletteFrame = styled("div")(({ theme }) => {
  const column = { display: "flex", flexDirection: "column", minHeight: 0, flex: 1 } as const;
  const oneLine = { margin: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;
  return {
    ...column,
    "& .palette-body": column,
    "& .palette-search": {
      display: "flex",
      alignItems: "center",
      gap: theme.spacing(1),
      margin: theme.spacing(1.5, 2),
      padding: theme.spacing(0.5, 1.5),
      border: `1px solid ${theme.palette.divider}`,
      borderRadius: theme.shape.borderRadius,
    },
    "& .palette-search-input": {
      ...theme.typography.body1,
      flex: 1,
      minWidth: 0,
      height: "1.4375em",
      lineHeight: "1.4375em",
      boxSizing: "content-box",
      padding: "4px 0 5px",
      margin: 0,
      border: 0,
      outline: "none",
      background: "none",
      color: theme.palette.text.primary,
      "&::placeholder": { color: "currentColor", opacity: 0.5 },
    },
    "& .palette-results": { listStyle: "none", margin: 0, padding: 0, flex: 1, minHeight: 0, overflow: "auto" },
    "& .palette-results ul": { listStyle: "none", margin: 0, padding: 0 },
    "& .palette-option": { display: "flex", alignItems: "center", gap: theme.spacing(1.5), padding: theme.spacing(1, 2), cursor: "pointer" },
    "& .palette-option[aria-selected='true']": { backgroundColor: theme.palette.action.selected },
    "& .palette-option[aria-disabled='true']": { cursor: "default", opacity: 0.5 },
    "& .palette-option-text": { minWidth: 0, flex: 1 },
    "& .palette-option-label": { ...theme.typography.body2, ...oneLine },
    "& .palette-option-secondary": { ...theme.typography.caption, ...oneLine, color: theme.palette.text.secondary },
    "& .palette-option-icon": {
      width: 32,
      height: 32,
      flexShrink: 0,
      display: "flex",
      alignItems: "center",
      justifyContent: "center",
      overflow: "hidden",
      borderRadius: theme.shape.borderRadius,
      fontFamily: theme.typography.fontFamily,
      fontSize: 15,
      lineHeight: 1,
      userSelect: "none",
    },
    "& .palette-option-letter": { color: theme.palette.background.default, backgroundColor: theme.palette.grey[600] },
    "& .palette-option-icon img": { width: "100%", height: "100%", objectFit: "cover" },
    "& .palette-group-heading": { ...theme.typography.overline, color: theme.palette.text.secondary, padding: theme.spacing(1, 2, 0) },
  };
});

const SEARCH_ICON = <SearchIcon fontSize="small" color="action" />;

/** The project's icon, or the first letter of its name when it has none or it fails to load. */
function ProjectIcon({ name, icon }: { name: string; icon: string | null | undefined }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (icon && failed !== icon) {
    return (
      <span className="palette-option-icon">
        <img src={icon} alt="" onError={() => setFailed(icon)} />
      </span>
    );
  }
  return <span className="palette-option-icon palette-option-letter">{name.charAt(0).toUpperCase()}</span>;
}

interface OptionItemProps {
  index: number;
  id: string;
  label: string;
  secondary: string;
  selected: boolean;
  disabled: boolean;
  onHighlight: (id: string) => void;
  onChoose: () => void;
  children?: ReactNode;
}

function OptionItem({ index, id, label, secondary, selected, disabled, onHighlight, onChoose, children }: OptionItemProps) {
  return (
    <li
      id={optionId(index)}
      role="option"
      className="palette-option"
      aria-selected={selected}
      aria-disabled={disabled || undefined}
      aria-label={`${label}. ${secondary}`}
      onMouseMove={() => {
        if (!disabled && !selected) onHighlight(id);
      }}
      onClick={(event) => {
        if (event.detail > 1) return;
        onChoose();
      }}
    >
      {children}
    </li>
  );
}

const OptionText = ({ label, secondary }: { label: string; secondary: string }) => (
  <div className="palette-option-text">
    <div className="palette-option-label">{label}</div>
    <div className="palette-option-secondary">{secondary}</div>
  </div>
);

interface ProjectOptionProps {
  index: number;
  row: ProjectRow;
  icon: string | null | undefined;
  pinned: boolean;
  favorite: boolean;
  selected: boolean;
  onHighlight: (id: string) => void;
  onChoose: (row: ProjectRow) => void;
}

const ProjectOption = memo(function ProjectOption({ row, icon, pinned, favorite, onChoose, ...item }: ProjectOptionProps) {
  const secondary = projectOptionSecondary(row);
  return (
    <OptionItem {...item} id={row.id} label={row.name} secondary={secondary} disabled={false} onChoose={() => onChoose(row)}>
      <ProjectIcon name={row.name} icon={icon} />
      <OptionText label={row.name} secondary={secondary} />
      {pinned && <PushPinIcon fontSize="small" color="action" aria-hidden />}
      {favorite && <StarIcon fontSize="small" color="warning" aria-hidden />}
    </OptionItem>
  );
});

interface CommandOptionProps {
  index: number;
  entry: PaletteCommand;
  selected: boolean;
  onHighlight: (id: string) => void;
  onChoose: (entry: PaletteCommand) => void;
}

const CommandOption = memo(function CommandOption({ entry, onChoose, ...item }: CommandOptionProps) {
  return (
    <OptionItem
      {...item}
      id={entry.id}
      label={entry.label}
      secondary={entry.secondary}
      disabled={entry.disabledReason !== null}
      onChoose={() => onChoose(entry)}
    >
      <OptionText label={entry.label} secondary={entry.secondary} />
    </OptionItem>
  );
});

// The parts of the dialog a keystroke leaves as they were: memoised, so typing renders only
// the search field and the list.
const PaletteHeader = memo(function PaletteHeader(props: {
  title: string;
  caption: string;
  /** Null in command mode, which shows no shortcut chip. */
  shortcutLabel: string | null;
  /** Null in project mode, which has no way back. */
  onBack: (() => void) | null;
}) {
  return (
    <Box sx={{ display: "flex", alignItems: "center", gap: 1, px: 2, pt: 2 }}>
      {props.onBack && (
        <IconButton size="small" aria-label="Return to project search" onClick={props.onBack}>
          <ArrowBackIcon fontSize="small" />
        </IconButton>
      )}
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography id={PALETTE_TITLE_ID} variant="h6" component="h2" noWrap>
          {props.title}
        </Typography>
        <Typography variant="caption" color="text.secondary">
          {props.caption}
        </Typography>
      </Box>
      {props.shortcutLabel !== null && <Chip size="small" variant="outlined" label={props.shortcutLabel} />}
    </Box>
  );
});

const PaletteFooter = memo(function PaletteFooter({ commandMode }: { commandMode: boolean }) {
  return (
    <Box sx={{ display: "flex", gap: 2, px: 2, py: 1, borderTop: 1, borderColor: "divider", color: "text.secondary" }}>
      <Typography variant="caption">↑↓ Navigate</Typography>
      <Typography variant="caption">↵ Select</Typography>
      {commandMode && <Typography variant="caption">⌫ Projects</Typography>}
      <Typography variant="caption">{`Esc ${commandMode ? "Projects" : "Close"}`}</Typography>
    </Box>
  );
});

/** The session-name and quick-issue dialogs that entries of command mode open. */
const PaletteChildDialogs = memo(function PaletteChildDialogs(props: {
  newSession: NewSessionRequest | null;
  quickIssueRepo: string | null;
  agentTools: PaletteState["agentTools"];
  agentLaunchKey: string | null;
  onLaunchAgent: PaletteActions["onLaunchAgent"];
  onCreateIssue: CommandPaletteProps["onCreateIssue"];
  setNewSession: (request: NewSessionRequest | null) => void;
  setQuickIssueRepo: (repositoryName: string | null) => void;
}) {
  const { newSession, onLaunchAgent, onCreateIssue, setNewSession, setQuickIssueRepo } = props;
  return (
    <>
      {onLaunchAgent && (
        <SessionNameDialog
          open={newSession !== null}
          agentId={newSession?.agentId ?? ""}
          agentTools={props.agentTools}
          projectName={newSession?.projectName ?? ""}
          projectKey={newSession ? agentSessionsKey(newSession.local) : ""}
          busy={props.agentLaunchKey !== null}
          onClose={() => setNewSession(null)}
          onSubmit={(name) => {
            setNewSession(null);
            if (newSession !== null) onLaunchAgent(newSession.local, newSession.agentId, { action: "new", name });
          }}
        />
      )}
      {onCreateIssue && (
        <PendingQuickIssue repoName={props.quickIssueRepo} onClose={() => setQuickIssueRepo(null)} onCreateIssue={onCreateIssue} />
      )}
    </>
  );
});

interface PaletteBodyProps extends CommandPaletteProps {
  /** Where the body leaves its way back while in command mode, for Escape on the dialog. */
  backRef: MutableRefObject<(() => void) | null>;
  onQuickIssue: (repositoryName: string) => void;
  onNewAgentSession: (request: NewSessionRequest) => void;
}

// The search state lives in the dialog's content, not around the dialog: a keystroke renders the
// field and the list, while the dialog, its backdrop and focus trap stay as they were.
function PaletteBody(props: PaletteBodyProps) {
  const { open, projects, onClose, backRef, onQuickIssue, onNewAgentSession } = props;
  const [query, setQuery] = useState("");
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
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
    backRef: _backRef,
    onQuickIssue: _onQuickIssue,
    onNewAgentSession: _onNewAgentSession,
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
      ...(onCreateIssue ? { onQuickIssue } : {}),
      ...(actions.onLaunchAgent ? { onNewAgentSession } : {}),
    });
  }, [chosen, paletteState, projectConfigByProjectId, pinnedIds, favoriteIds, actions, onRunProjectCommand, onCreateIssue, onQuickIssue, onNewAgentSession]);
  const filtered = useMemo(() => filterCommands(entries, query), [entries, query]);

  const commandMode = chosen !== null;
  const walkable = useMemo(
    () =>
      commandMode
        ? filtered.map((entry) => ({ id: entry.id, disabled: entry.disabledReason !== null }))
        : ranked.map((row) => ({ id: row.id })),
    [commandMode, filtered, ranked],
  );

  // The highlight follows the list as it renders, so a key pressed straight after typing (Enter)
  // acts on the list it sees; the stored one is brought in line before anything below renders,
  // rather than by an effect that would render the whole palette a second time per keystroke.
  const highlightedId = open ? keepHighlight(walkable, highlighted) : null;
  if (open && highlightedId !== highlighted) setHighlighted(highlightedId);
  const highlightIndex = highlightedId === null ? -1 : walkable.findIndex((item) => item.id === highlightedId);
  useEffect(() => {
    if (highlightIndex < 0) return;
    document.getElementById(optionId(highlightIndex))?.scrollIntoView({ block: "nearest" });
  }, [highlightIndex]);

  // At once, not a frame later: a late frame could move the focus into a palette already closing.
  const focusSearch = () => inputRef.current?.focus();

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

  // The options keep the same callbacks across keystrokes, so an unchanged option is not rendered again.
  const latest = useRef({ chooseProject, runEntry, goBack });
  latest.current = { chooseProject, runEntry, goBack };
  const onChooseProject = useCallback((row: ProjectRow) => latest.current.chooseProject(row), []);
  const onRunEntry = useCallback((entry: PaletteCommand) => latest.current.runEntry(entry), []);
  const onHighlight = useCallback((id: string) => setHighlighted(id), []);
  const onGoBack = useCallback(() => latest.current.goBack(), []);
  useLayoutEffect(() => {
    backRef.current = commandMode ? onGoBack : null;
    return () => {
      backRef.current = null;
    };
  }, [backRef, commandMode, onGoBack]);

  const title = commandMode ? chosen.name : "Command Palette";
  const inputLabel = commandMode ? `Search commands for ${chosen.name}` : "Search projects";

  return (
    <div className="palette-body" onKeyDown={onKeyDown}>
      <PaletteHeader
        title={title}
        caption={commandMode ? "Choose or search a project command" : `Search all ${projects.length} projects`}
        shortcutLabel={commandMode ? null : props.shortcutLabel}
        onBack={commandMode ? onGoBack : null}
      />
      <div className="palette-search">
        {SEARCH_ICON}
        <input
          autoFocus
          ref={inputRef}
          className="palette-search-input"
          value={query}
          placeholder={commandMode ? "Search project commands" : "Search projects"}
          onChange={(event) => setQuery(event.target.value)}
          aria-label={inputLabel}
          role="combobox"
          aria-expanded
          aria-controls={PALETTE_LIST_ID}
          aria-autocomplete="list"
          aria-activedescendant={highlightIndex < 0 ? undefined : optionId(highlightIndex)}
        />
      </div>
      <ul className="palette-results" role="listbox" id={PALETTE_LIST_ID} aria-label={commandMode ? "Project commands" : "Projects"}>
        {!commandMode &&
          ranked.map((row, index) => (
            <ProjectOption
              key={row.id}
              index={index}
              row={row}
              icon={props.projectIconsByProjectId.get(row.id)}
              pinned={props.pinnedIds.has(row.id)}
              favorite={props.favoriteIds.has(row.id)}
              selected={highlightedId === row.id}
              onHighlight={onHighlight}
              onChoose={onChooseProject}
            />
          ))}
        {commandMode &&
          groupCommands(filtered).map((section) => (
            <li role="presentation" key={section.group}>
              <div className="palette-group-heading" role="presentation">
                {section.group}
              </div>
              <ul role="group" aria-label={section.group}>
                {section.entries.map((entry) => (
                  <CommandOption
                    key={entry.id}
                    index={filtered.indexOf(entry)}
                    entry={entry}
                    selected={highlightedId === entry.id}
                    onHighlight={onHighlight}
                    onChoose={onRunEntry}
                  />
                ))}
              </ul>
            </li>
          ))}
        {walkable.length === 0 && (
          <Box component="li" role="presentation" sx={{ px: 2, py: 3 }}>
            <Typography variant="body2" color="text.secondary">
              {commandMode ? "No matching commands" : "No matching projects"}
            </Typography>
          </Box>
        )}
      </ul>
      <PaletteFooter commandMode={commandMode} />
    </div>
  );
}

const PAPER_SLOT = { paper: { sx: { height: "min(720px, calc(100vh - 80px))", maxHeight: "calc(100vh - 80px)", display: "flex" } } };

export function CommandPalette(props: CommandPaletteProps) {
  const { open, onClose } = props;
  const [quickIssueRepo, setQuickIssueRepo] = useState<string | null>(null);
  const [newSession, setNewSession] = useState<NewSessionRequest | null>(null);
  const back = useRef<(() => void) | null>(null);

  return (
    <>
      <Dialog
        open={open}
        onClose={(_event, reason) => {
          if (reason === "escapeKeyDown" && back.current !== null) back.current();
          else onClose(true);
        }}
        maxWidth="sm"
        fullWidth
        aria-labelledby={PALETTE_TITLE_ID}
        slotProps={PAPER_SLOT}
      >
        <PaletteFrame>
          <PaletteBody {...props} backRef={back} onQuickIssue={setQuickIssueRepo} onNewAgentSession={setNewSession} />
        </PaletteFrame>
      </Dialog>
      <PaletteChildDialogs
        newSession={newSession}
        quickIssueRepo={quickIssueRepo}
        agentTools={props.agentTools}
        agentLaunchKey={props.agentLaunchKey}
        onLaunchAgent={props.actions.onLaunchAgent}
        onCreateIssue={props.onCreateIssue}
        setNewSession={setNewSession}
        setQuickIssueRepo={setQuickIssueRepo}
      />
    </>
  );
}
