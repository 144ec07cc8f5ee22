// What each cell of a project row shows. Chips in cells narrow the table through the same
// toggle rules as the filter controls; a click on a chip or button never reaches the row.

import type { MouseEvent, ReactNode } from "react";
import Box from "@mui/material/Box";
import Chip from "@mui/material/Chip";
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import SvgIcon from "@mui/material/SvgIcon";
import { CellTooltip } from "./TableTooltips";
import Typography from "@mui/material/Typography";
import CallSplitIcon from "@mui/icons-material/CallSplit";
import ChevronRightIcon from "@mui/icons-material/ChevronRight";
import CodeIcon from "@mui/icons-material/Code";
import ExpandMoreIcon from "@mui/icons-material/ExpandMore";
import FavoriteIcon from "@mui/icons-material/Favorite";
import OpenInFullIcon from "@mui/icons-material/OpenInFull";
import GitHubIcon from "@mui/icons-material/GitHub";
import LockIcon from "@mui/icons-material/Lock";
import PushPinIcon from "@mui/icons-material/PushPin";
import StarIcon from "@mui/icons-material/Star";
import type { ProjectProtection } from "../../api/types";
import { formatBytes, formatKilobytes, formatRelativeTime } from "../../models/formats";
import { gitHealthOf, lacksUpstream } from "../../models/health";
import { STATUS_LABELS, type ProjectRow, type ProjectStatus } from "../../models/inventory";
import { definitionColor, orderedDefinitions } from "../../models/metadata";
import type { ColumnId, FlagFacet, HealthFacet } from "../../models/tablePreferences";
import { outsideColor, withAlpha } from "./colors";
import {
  chipAccessibleName,
  chipTooltip,
  toggleFlag,
  toggleHealth,
  toggleOrganization,
  toggleStatus,
  toggleTag,
  toggleTagGroup,
  toggleVisibility,
} from "./filters";
import { languageLogo } from "./languageLogos";
import { MoreActionsMenu, QuickLaunchButton } from "./RowMenus";
import type { ProjectRowContext } from "./rowContext";
import { rowLanguage } from "./summary";

export type ChipColor = "default" | "primary" | "secondary" | "error" | "info" | "success" | "warning";

export const STATUS_COLORS: Readonly<Record<ProjectStatus, ChipColor>> = {
  "local-github": "success",
  "github-only": "default",
  "no-git": "error",
  "no-remote": "warning",
  "other-remote": "info",
  unknown: "default",
};

const additiveClick = (event: MouseEvent) => event.ctrlKey || event.metaKey;

/** Keeps a click inside a cell control from reaching the row. */
const contained = (handler: (event: MouseEvent) => void) => (event: MouseEvent) => {
  event.stopPropagation();
  handler(event);
};

interface FilterChipProps {
  label: ReactNode;
  filterName: string;
  active: boolean;
  color: ChipColor;
  detail?: string | null;
  compact?: boolean;
  icon?: React.ReactElement;
  onToggle: (additive: boolean) => void;
}

export function FilterChip({ label, filterName, active, color, detail = null, compact = true, icon, onToggle }: FilterChipProps) {
  return (
    <CellTooltip title={chipTooltip(filterName, active, detail)}>
      <Chip
        size="small"
        label={label}
        icon={icon}
        color={color}
        variant={active ? "filled" : "outlined"}
        aria-label={chipAccessibleName(filterName, active)}
        aria-pressed={active}
        onClick={contained((event) => onToggle(additiveClick(event)))}
        sx={compact ? { height: 18, "& .MuiChip-label": { fontSize: 10.5, px: 0.75 }, "& .MuiChip-icon": { fontSize: 12 } } : undefined}
      />
    </CellTooltip>
  );
}

function CategoryCell({ context }: { context: ProjectRowContext }) {
  const { store, derived, filters, actions } = context;
  const id = derived.metadata.categoryId;
  const category = id === null ? undefined : store.categories.find((definition) => definition.id === id);
  if (!category) return <Typography variant="body2" color="text.disabled">—</Typography>;
  const active = filters.metadata.categoryIds.includes(category.id);
  const color = definitionColor(category);
  return (
    <CellTooltip
      title={
        active
          ? `Category ${category.label} is active. Click to remove it.`
          : `Filter only ${category.label}. Hold Command or Control to add it.`
      }
    >
      <Chip
        size="small"
        label={category.label}
        variant="outlined"
        aria-label={active ? `Remove active category filter ${category.label}` : `Filter projects by category ${category.label}`}
        aria-pressed={active}
        onClick={contained((event) =>
          actions.changeState((state) => toggleOrganization(state, "categoryIds", category.id, additiveClick(event))),
        )}
        sx={{ maxWidth: "100%", color, borderColor: color, bgcolor: withAlpha(color, active ? "40" : "18") }}
      />
    </CellTooltip>
  );
}

function StatusCell({ context }: { context: ProjectRowContext }) {
  const { row, derived, filters, actions } = context;
  const change = actions.changeState;
  const flag = (value: FlagFacet) => filters.facets.flags.includes(value);
  const label = STATUS_LABELS[row.status];
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.5 }}>
      <FilterChip
        label={label}
        filterName={`status ${label}`}
        active={filters.facets.statuses.includes(row.status)}
        color={STATUS_COLORS[row.status]}
        onToggle={(additive) => change((state) => toggleStatus(state, row.status, additive))}
      />
      {row.repo && (
        <FilterChip
          label={row.repo.isPrivate ? "private" : "public"}
          filterName={`${row.repo.isPrivate ? "private" : "public"} repositories`}
          active={filters.visibility === (row.repo.isPrivate ? "private" : "public")}
          color={row.repo.isPrivate ? "warning" : "success"}
          onToggle={() => change((state) => toggleVisibility(state, row.repo?.isPrivate ? "private" : "public"))}
        />
      )}
      {derived.protection && (
        <FilterChip
          label="protected"
          icon={<LockIcon />}
          filterName="protected projects"
          active={flag("protected")}
          color="warning"
          detail={protectionDetail(derived.protection)}
          onToggle={(additive) => change((state) => toggleFlag(state, "protected", additive))}
        />
      )}
      {row.repo?.isArchived && (
        <FilterChip
          label="archived"
          filterName="archived repositories"
          active={flag("archived")}
          color="default"
          onToggle={(additive) => change((state) => toggleFlag(state, "archived", additive))}
        />
      )}
      {row.repo?.isFork && (
        <FilterChip
          label="fork"
          filterName="forked repositories"
          active={flag("fork")}
          color="info"
          onToggle={(additive) => change((state) => toggleFlag(state, "fork", additive))}
        />
      )}
    </Box>
  );
}

const protectionDetail = (protection: ProjectProtection) =>
  protection.reason !== null && protection.reason.trim() !== "" ? protection.reason : "Protected from local Trash and GitHub deletion.";

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

function HealthCell({ context }: { context: ProjectRowContext }) {
  const { row, filters, actions } = context;
  if (!row.local || !row.local.isGit) return null;
  const health = gitHealthOf(row);
  if (!health) {
    return (
      <Typography variant="caption" color="text.secondary">
        unavailable
      </Typography>
    );
  }
  const active = (facet: HealthFacet) => filters.facets.health.includes(facet);
  const toggle = (facet: HealthFacet) => (additive: boolean) =>
    actions.changeState((state) => toggleHealth(state, facet, additive));
  if (health.error !== null) {
    return (
      <FilterChip
        label="Git error"
        filterName="Git error"
        active={active("git-error")}
        color="error"
        detail={health.error}
        compact={false}
        onToggle={toggle("git-error")}
      />
    );
  }
  return (
    <Box sx={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 0.5 }}>
      <CellTooltip title={health.upstream !== null ? `Upstream: ${health.upstream}` : "Current local branch"}>
        <Box sx={{ display: "inline-flex", alignItems: "center", gap: 0.25, maxWidth: 100, minWidth: 0 }}>
          <CallSplitIcon sx={{ fontSize: 14 }} color={health.detached ? "error" : "inherit"} />
          <Typography variant="caption" noWrap>
            {health.detached ? "detached" : (health.branch ?? "unknown")}
          </Typography>
        </Box>
      </CellTooltip>
      {health.unborn && (
        <FilterChip label="no commits" filterName="projects with no commits" active={active("no-commits")} color="warning" onToggle={toggle("no-commits")} />
      )}
      {health.dirty && (
        <FilterChip label="dirty" filterName="projects with local changes" active={active("dirty")} color="warning" onToggle={toggle("dirty")} />
      )}
      {health.ahead > 0 && (
        <FilterChip
          label={`↑${health.ahead}`}
          filterName="projects ahead of their upstream"
          active={active("ahead")}
          color="info"
          detail={`${plural(health.ahead, "unpushed commit")}.`}
          onToggle={toggle("ahead")}
        />
      )}
      {health.behind > 0 && (
        <FilterChip
          label={`↓${health.behind}`}
          filterName="projects behind their upstream"
          active={active("behind")}
          color="error"
          detail={`${plural(health.behind, "commit")} behind the cached upstream.`}
          onToggle={toggle("behind")}
        />
      )}
      {lacksUpstream(row) && (
        <FilterChip
          label="no upstream"
          filterName="projects with no branch upstream"
          active={active("no-upstream")}
          color="default"
          detail="The current branch has no configured upstream."
          onToggle={toggle("no-upstream")}
        />
      )}
    </Box>
  );
}

function LanguageCell({ context }: { context: ProjectRowContext }) {
  const language = rowLanguage(context.row);
  if (!language) return null;
  if (context.languageMode === "text") {
    return (
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.75, minWidth: 0 }}>
        <Box
          data-language-dot=""
          sx={{ width: 10, height: 10, borderRadius: "50%", flexShrink: 0, bgcolor: outsideColor(language.color) }}
        />
        <Typography variant="body2" noWrap>
          {language.name}
        </Typography>
      </Box>
    );
  }
  const logo = languageLogo(language.name);
  const color = language.color === null ? "text.secondary" : outsideColor(language.color);
  return (
    <CellTooltip title={language.name}>
      <Box role="img" aria-label={`Language: ${language.name}`} sx={{ display: "inline-flex", color }}>
        {logo ? (
          <SvgIcon sx={{ fontSize: 20 }} data-language-logo={logo.slug}>
            <path d={logo.path} />
          </SvgIcon>
        ) : (
          <CodeIcon sx={{ fontSize: 20 }} data-language-logo="" />
        )}
      </Box>
    </CellTooltip>
  );
}

function SizeCell({ row }: { row: ProjectRow }) {
  if (row.repo) return <>{formatKilobytes(row.repo.diskUsage)}</>;
  if (!row.local) return null;
  const incomplete = row.local.sizeIncomplete;
  return (
    <CellTooltip
      title={
        incomplete
          ? "Partial local project footprint; the bounded scan reached its time or entry limit"
          : "Local project footprint, excluding generated dependency and build directories"
      }
    >
      <span>{`${incomplete ? "~" : ""}${formatBytes(row.local.sourceSizeBytes)}`}</span>
    </CellTooltip>
  );
}

const webAddress = (url: string) => (/^https?:\/\//i.test(url) ? url : undefined);

function IssuesCell({ context }: { context: ProjectRowContext }) {
  const { row, actions } = context;
  if (!row.repo) return null;
  const count = row.repo.openIssuesCount;
  if (count === null) {
    return (
      <CellTooltip title="Open Issue counts require Issues: read permission on the GitHub token">
        <Typography component="span" variant="body2" color="text.disabled">
          —
        </Typography>
      </CellTooltip>
    );
  }
  if (count === 0) {
    return (
      <Typography component="span" variant="body2" color="text.disabled">
        0
      </Typography>
    );
  }
  const url = `${row.repo.url}/issues?q=is%3Aissue+is%3Aopen`;
  return (
    <Link
      href={webAddress(url)}
      aria-label={`Open ${plural(count, "open issue")} for ${row.name}`}
      onClick={contained((event) => {
        event.preventDefault();
        actions.openExternal(url);
      })}
    >
      {count}
    </Link>
  );
}

function AddedCell({ row, now }: { row: ProjectRow; now: number }) {
  const at = row.local?.discoveredAt;
  if (typeof at !== "number" || !Number.isFinite(at)) return null;
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return null;
  const source =
    row.local?.discoverySource === "folder-created"
      ? "Folder creation date used as the initial Vantorel tracking baseline"
      : "First detected by Vantorel in a monitored folder";
  return (
    <CellTooltip title={`${source}: ${date.toLocaleString()}`}>
      <span>{formatRelativeTime(date.toISOString(), now)}</span>
    </CellTooltip>
  );
}

function ProjectIconCell({ context }: { context: ProjectRowContext }) {
  const { config } = context.derived;
  if (!config.iconDataUrl) return null;
  return (
    <CellTooltip title={config.iconSource === "config" ? "Project icon from .vantorel.yaml" : "Conventional project icon"}>
      <Box
        component="img"
        src={config.iconDataUrl}
        alt={`${context.row.name} project icon`}
        sx={{ width: 30, height: 30, objectFit: "contain", display: "block", mx: "auto" }}
      />
    </CellTooltip>
  );
}

function relationshipLine(context: ProjectRowContext): string | null {
  const { row, placement, groupIndex } = context;
  const membership = groupIndex.membershipsByProjectId.get(row.id);
  if (!membership) return null;
  const group = groupIndex.groupsById.get(membership.id) ?? null;
  const label = group ? group.label : membership.label;
  if (membership.role === "parent") {
    return `${label} · ${plural(group ? group.componentIds.length : 0, "component")}`;
  }
  const own = membership.component ?? row.name;
  return placement.depth === 1 ? own : `${label} · ${own}`;
}

function TagLine({ context }: { context: ProjectRowContext }) {
  const { store, derived, filters, actions } = context;
  const tagIds = new Set(derived.metadata.tagIds);
  const tags = orderedDefinitions(store.tags).filter((tag) => tagIds.has(tag.id));
  if (tags.length === 0) return null;
  const shown = tags.slice(0, 2);
  const rest = tags.slice(2);
  const listed = filters.metadata.tagIds;
  return (
    <Box sx={{ display: "flex", gap: 0.5, mt: 0.25, minWidth: 0 }}>
      {shown.map((tag) => {
        const active = listed.includes(tag.id);
        const color = definitionColor(tag);
        return (
          <CellTooltip
            key={tag.id}
            title={active ? `Tag ${tag.label} is active. Click to remove it.` : `Filter only ${tag.label}. Hold Command or Control to add it.`}
          >
            <Chip
              size="small"
              label={tag.label}
              variant={active ? "filled" : "outlined"}
              aria-label={active ? `Remove active tag filter ${tag.label}` : `Filter projects by tag ${tag.label}`}
              aria-pressed={active}
              onClick={contained((event) => actions.changeState((state) => toggleTag(state, tag.id, additiveClick(event))))}
              sx={{
                height: 18,
                "& .MuiChip-label": { fontSize: 10.5, px: 0.75 },
                color,
                borderColor: color,
                ...(active ? { bgcolor: withAlpha(color, "40") } : {}),
              }}
            />
          </CellTooltip>
        );
      })}
      {rest.length > 0 && (
        <FilterChip
          label={`+${rest.length}`}
          filterName={`remaining tags ${rest.map((tag) => tag.label).join(", ")}`}
          active={rest.every((tag) => listed.includes(tag.id))}
          color="default"
          onToggle={(additive) =>
            actions.changeState((state) =>
              toggleTagGroup(
                state,
                rest.map((tag) => tag.id),
                additive,
              ),
            )
          }
        />
      )}
    </Box>
  );
}

/** A small icon button of the project cell; without `enabled` it is marked disabled but keeps its tooltip. */
function CellButton({
  label,
  tooltip,
  enabled = true,
  expanded,
  onClick,
  children,
}: {
  label: string;
  tooltip: string;
  enabled?: boolean;
  expanded?: boolean;
  onClick: (event: MouseEvent) => void;
  children: ReactNode;
}) {
  return (
    <CellTooltip title={tooltip}>
      <IconButton
        size="small"
        sx={{ p: 0.25, "& .MuiSvgIcon-root": { fontSize: 16 } }}
        aria-label={label}
        aria-disabled={enabled ? undefined : true}
        aria-expanded={expanded}
        onClick={contained((event) => {
          if (enabled) onClick(event);
        })}
      >
        {children}
      </IconButton>
    </CellTooltip>
  );
}

function ProjectCell({ context }: { context: ProjectRowContext }) {
  const { row, placement, groupIndex, actions, preferencesEnabled } = context;
  const group = placement.group;
  const isParent =
    context.grouping &&
    group !== null &&
    group.status === "valid" &&
    group.parentId === row.id &&
    group.componentIds.length > 0;
  const relationship = relationshipLine(context);
  const warning = groupIndex.warningsByProjectId.get(row.id) ?? null;
  const description = row.repo?.description?.trim()
    ? row.repo.description
    : row.status === "other-remote"
      ? (row.local?.remote ?? null)
      : null;
  // The mark buttons vanish once used, so focus goes to the row instead of the page.
  const focusRow = (event: MouseEvent) => (event.currentTarget.closest("tr") as HTMLElement | null)?.focus();
  return (
    <Box sx={{ minWidth: 0 }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.5, minWidth: 0 }}>
        {isParent && group && (
          <CellButton
            label={`${context.collapsed ? "Expand" : "Collapse"} ${group.label} components`}
            tooltip={`${context.collapsed ? "Expand" : "Collapse"} ${group.label} components`}
            expanded={!context.collapsed}
            onClick={() => actions.toggleCollapsed(group.id)}
          >
            {context.collapsed ? <ChevronRightIcon /> : <ExpandMoreIcon />}
          </CellButton>
        )}
        <Typography variant="body2" fontWeight={600} noWrap sx={{ minWidth: 0 }}>
          {row.name}
        </Typography>
        <QuickLaunchButton context={context} />
        {row.repo && (
          <CellButton label={`Open ${row.name} on GitHub`} tooltip={`Open ${row.name} on GitHub`} onClick={() => actions.openExternal(row.repo?.url ?? "")}>
            <GitHubIcon />
          </CellButton>
        )}
        {context.pinned && (
          <CellButton
            label={`Unpin ${row.name}`}
            tooltip={preferencesEnabled ? "Unpin project" : "A GitHub account is required for account-scoped pins"}
            enabled={preferencesEnabled}
            onClick={(event) => {
              focusRow(event);
              actions.togglePinned(row);
            }}
          >
            <PushPinIcon />
          </CellButton>
        )}
        {context.favorite && (
          <CellButton
            label={`Unfavorite ${row.name}`}
            tooltip={preferencesEnabled ? "Remove from favorites" : "A GitHub account is required for account-scoped favorites"}
            enabled={preferencesEnabled}
            onClick={(event) => {
              focusRow(event);
              actions.toggleFavorite(row);
            }}
          >
            <FavoriteIcon color="error" />
          </CellButton>
        )}
      </Box>
      {relationship !== null && (
        <CellTooltip title={warning ?? `Product relationship: ${relationship}`}>
          <Typography variant="caption" noWrap component="div" color={warning ? "warning.main" : "text.secondary"}>
            {relationship}
          </Typography>
        </CellTooltip>
      )}
      <TagLine context={context} />
      {description !== null && (
        <Typography variant="caption" color="text.secondary" noWrap component="div">
          {description}
        </Typography>
      )}
    </Box>
  );
}

/** The content of one cell; the row draws the selection checkbox itself. */
export function CellContent({ column, context }: { column: ColumnId; context: ProjectRowContext }): ReactNode {
  const { row } = context;
  switch (column) {
    case "projectIcon":
      return <ProjectIconCell context={context} />;
    case "project":
      return <ProjectCell context={context} />;
    case "category":
      return <CategoryCell context={context} />;
    case "status":
      return <StatusCell context={context} />;
    case "language":
      return <LanguageCell context={context} />;
    case "health":
      return <HealthCell context={context} />;
    case "size":
      return <SizeCell row={row} />;
    case "stars":
      return row.repo && row.repo.stargazerCount > 0 ? (
        <Box component="span" sx={{ display: "inline-flex", alignItems: "center", gap: 0.25 }}>
          <StarIcon sx={{ fontSize: 14 }} />
          {row.repo.stargazerCount}
        </Box>
      ) : null;
    case "issues":
      return <IssuesCell context={context} />;
    case "added":
      return <AddedCell row={row} now={context.now} />;
    case "pushed":
      return row.repo ? formatRelativeTime(row.repo.pushedAt, context.now) : null;
    case "details":
      return (
        <CellButton label={`Open project workspace for ${row.name}`} tooltip="Open project workspace" onClick={() => context.actions.openProject(row)}>
          <OpenInFullIcon />
        </CellButton>
      );
    case "actions":
      return <MoreActionsMenu context={context} />;
    case "selection":
      return null;
  }
}
