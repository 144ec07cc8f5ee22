// The organization filter popover and the two rows of chips that show active filters.

import { useState, type ReactNode } from "react";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Checkbox from "@mui/material/Checkbox";
import Chip from "@mui/material/Chip";
import Divider from "@mui/material/Divider";
import ListItemText from "@mui/material/ListItemText";
import MenuItem from "@mui/material/MenuItem";
import Popover from "@mui/material/Popover";
import TextField from "@mui/material/TextField";
import ToggleButton from "@mui/material/ToggleButton";
import ToggleButtonGroup from "@mui/material/ToggleButtonGroup";
import Typography from "@mui/material/Typography";
import FilterListIcon from "@mui/icons-material/FilterList";
import type { MetadataStore } from "../../api/types";
import { definitionColor, orderedDefinitions } from "../../models/metadata";
import type { FacetFilters, TableViewState } from "../../models/tablePreferences";
import { STATUS_COLORS, type ChipColor } from "./cells";
import {
  activeFacetCount,
  activeOrganizationCount,
  clearFacets,
  clearOrganization,
  FLAG_FACET_LABELS,
  healthChipLabel,
  ORGANIZATION_LISTS,
  organizationLabel,
  PRIORITY_VALUES,
  priorityLabel,
  selectionSummary,
  statusChipLabel,
  type OrganizationCounts,
  type OrganizationList,
} from "./filters";

type Change = (update: (state: TableViewState) => TableViewState) => void;

const projectsText = (count: number) => `${count} projects`;

interface Choice<T> {
  value: T;
  label: string;
  color: string | null;
  count: number;
}

function MultipleChoice<T extends string | number>({
  title,
  choices,
  selected,
  onChange,
}: {
  title: string;
  choices: Choice<T>[];
  selected: readonly T[];
  onChange: (values: T[]) => void;
}) {
  const labelOf = (value: T) => choices.find((choice) => choice.value === value)?.label ?? String(value);
  return (
    <TextField
      select
      size="small"
      fullWidth
      label={title}
      value={selected as T[]}
      slotProps={{
        select: {
          multiple: true,
          renderValue: (values) => selectionSummary((values as T[]).map(labelOf)),
          MenuProps: { slotProps: { paper: { sx: { maxHeight: 360 } } } },
        },
      }}
      onChange={(event) => onChange(event.target.value as unknown as T[])}
    >
      {choices.map((choice) => (
        <MenuItem key={String(choice.value)} value={choice.value} dense>
          <Checkbox size="small" checked={selected.includes(choice.value)} sx={{ p: 0.5, mr: 1 }} />
          {choice.color !== null && (
            <Box sx={{ width: 10, height: 10, borderRadius: "50%", bgcolor: choice.color, mr: 1, flexShrink: 0 }} />
          )}
          <ListItemText primary={choice.label} secondary={projectsText(choice.count)} />
        </MenuItem>
      ))}
    </TextField>
  );
}

export function OrganizationFilters({
  state,
  store,
  counts,
  onChange,
  manageDisabled,
  onManageLabels,
}: {
  state: TableViewState;
  store: MetadataStore;
  counts: OrganizationCounts;
  onChange: Change;
  /** Metadata is read-only or being saved. */
  manageDisabled: boolean;
  onManageLabels: () => void;
}) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const filters = state.metadataFilters;
  const active = activeOrganizationCount(filters);
  const setList = (list: OrganizationList, values: string[]) =>
    onChange((current) => ({ ...current, metadataFilters: { ...current.metadataFilters, [list]: values } }));
  const listChoices = (entry: (typeof ORGANIZATION_LISTS)[number]): Choice<string>[] => [
    { value: entry.none, label: entry.noneLabel, color: null, count: counts.lists[entry.list].get(entry.none) ?? 0 },
    ...orderedDefinitions(store[entry.collection]).map((definition) => ({
      value: definition.id,
      label: definition.label,
      color: definitionColor(definition),
      count: counts.lists[entry.list].get(definition.id) ?? 0,
    })),
  ];
  const list = (entry: (typeof ORGANIZATION_LISTS)[number]) => (
    <MultipleChoice
      key={entry.list}
      title={entry.title}
      choices={listChoices(entry)}
      selected={filters[entry.list]}
      onChange={(values) => setList(entry.list, values)}
    />
  );
  const [categories, tags, roles, pillars] = ORGANIZATION_LISTS;
  return (
    <>
      <Button
        size="small"
        variant={active > 0 ? "contained" : "outlined"}
        startIcon={<FilterListIcon />}
        onClick={(event) => setAnchor(event.currentTarget)}
        aria-haspopup="dialog"
      >
        {active > 0 ? `Filters (${active})` : "Filters"}
      </Button>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: "bottom", horizontal: "left" }}
        slotProps={{ paper: { sx: { width: 390, p: 2, display: "flex", flexDirection: "column", gap: 1.5 } } }}
      >
        <Typography variant="subtitle1" component="h2">
          Project organization filters
        </Typography>
        {list(categories)}
        {list(tags)}
        <Box>
          <Typography variant="caption" color="text.secondary" component="div">
            Selected tags must match
          </Typography>
          <ToggleButtonGroup
            exclusive
            size="small"
            value={filters.tagMode}
            onChange={(_, mode: "all" | "any" | null) => {
              if (mode) onChange((current) => ({ ...current, metadataFilters: { ...current.metadataFilters, tagMode: mode } }));
            }}
          >
            <ToggleButton value="all">All</ToggleButton>
            <ToggleButton value="any">Any</ToggleButton>
          </ToggleButtonGroup>
        </Box>
        {list(roles)}
        <MultipleChoice
          title="Priorities"
          choices={PRIORITY_VALUES.map((priority) => ({
            value: priority,
            label: priorityLabel(priority),
            color: null,
            count: counts.priorities.get(priority) ?? 0,
          }))}
          selected={filters.priorities}
          onChange={(values) =>
            onChange((current) => ({ ...current, metadataFilters: { ...current.metadataFilters, priorities: values } }))
          }
        />
        {list(pillars)}
        <Divider />
        <Box sx={{ display: "flex", gap: 1 }}>
          <Button size="small" disabled={active === 0} onClick={() => onChange(clearOrganization)}>
            Clear filters
          </Button>
          <Button
            size="small"
            disabled={manageDisabled}
            onClick={() => {
              setAnchor(null);
              onManageLabels();
            }}
          >
            Manage labels
          </Button>
        </Box>
      </Popover>
    </>
  );
}

function ChipsRow({ children }: { children: ReactNode }) {
  return <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, px: 1.5, pb: 1 }}>{children}</Box>;
}

export function StatusChipsRow({ facets, onChange }: { facets: FacetFilters; onChange: Change }) {
  const count = activeFacetCount(facets);
  if (count === 0) return null;
  const flagColor: Record<string, ChipColor> = { protected: "warning", fork: "info", archived: "default" };
  const chips: { list: keyof FacetFilters; value: string; label: string; color: ChipColor }[] = [
    ...facets.statuses.map((value) => ({ list: "statuses" as const, value, label: statusChipLabel(value), color: STATUS_COLORS[value] })),
    ...facets.health.map((value) => ({ list: "health" as const, value, label: healthChipLabel(value), color: "default" as const })),
    ...facets.flags.map((value) => ({ list: "flags" as const, value, label: FLAG_FACET_LABELS[value], color: flagColor[value] })),
  ];
  const remove = (list: keyof FacetFilters, value: string) => () =>
    onChange((state) => ({
      ...state,
      facetFilters: { ...state.facetFilters, [list]: (state.facetFilters[list] as string[]).filter((item) => item !== value) },
    }));
  return (
    <ChipsRow>
      {chips.map((chip) => (
        <Chip
          key={`${chip.list}:${chip.value}`}
          size="small"
          variant="outlined"
          color={chip.color}
          label={chip.label}
          onDelete={remove(chip.list, chip.value)}
        />
      ))}
      <Chip size="small" label={`Clear chip filters (${count})`} onClick={() => onChange(clearFacets)} />
    </ChipsRow>
  );
}

export function OrganizationChipsRow({ state, store, onChange }: { state: TableViewState; store: MetadataStore; onChange: Change }) {
  const filters = state.metadataFilters;
  if (activeOrganizationCount(filters) === 0) return null;
  const removeFrom = (list: OrganizationList, id: string) => () =>
    onChange((current) => ({
      ...current,
      metadataFilters: { ...current.metadataFilters, [list]: current.metadataFilters[list].filter((value) => value !== id) },
    }));
  const chips: ReactNode[] = [];
  const push = (entry: (typeof ORGANIZATION_LISTS)[number]) => {
    for (const id of filters[entry.list]) {
      const definition = store[entry.collection].find((candidate) => candidate.id === id);
      const color = definition ? definitionColor(definition) : null;
      chips.push(
        <Chip
          key={`${entry.list}:${id}`}
          size="small"
          variant="outlined"
          label={entry.chipPrefix + organizationLabel(store, entry.list, id)}
          onDelete={removeFrom(entry.list, id)}
          sx={color ? { color, borderColor: color } : undefined}
        />,
      );
    }
  };
  const [categories, tags, roles, pillars] = ORGANIZATION_LISTS;
  push(categories);
  push(tags);
  push(roles);
  for (const priority of filters.priorities) {
    chips.push(
      <Chip
        key={`priority:${priority}`}
        size="small"
        variant="outlined"
        label={priorityLabel(priority)}
        onDelete={() =>
          onChange((current) => ({
            ...current,
            metadataFilters: {
              ...current.metadataFilters,
              priorities: current.metadataFilters.priorities.filter((value) => value !== priority),
            },
          }))
        }
      />,
    );
  }
  push(pillars);
  return (
    <ChipsRow>
      {chips}
      <Chip size="small" label="Clear all" onClick={() => onChange(clearOrganization)} />
    </ChipsRow>
  );
}
