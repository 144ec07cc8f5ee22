// How saved resources and suggestions are drawn wherever they appear: the chips of one entry,
// the project page's list, and the quick menu of a row.

import { useState, type MouseEvent } from "react";
import Badge from "@mui/material/Badge";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import Divider from "@mui/material/Divider";
import IconButton from "@mui/material/IconButton";
import ListItemIcon from "@mui/material/ListItemIcon";
import ListItemText from "@mui/material/ListItemText";
import Menu from "@mui/material/Menu";
import MenuItem from "@mui/material/MenuItem";
import Tooltip from "@mui/material/Tooltip";
import Typography from "@mui/material/Typography";
import LinkIcon from "@mui/icons-material/Link";
import OpenInNewIcon from "@mui/icons-material/OpenInNew";
import PushPinIcon from "@mui/icons-material/PushPin";
import type { ProjectResource } from "../../api/types";
import type { ProjectRow } from "../../models/inventory";
import {
  plural,
  resourceCountBadge,
  resourceEnvironmentLabel,
  resourceKindLabel,
  resourceSourceLabel,
  resourceSuggestionsOf,
  sortResources,
} from "../../models/resources";

export function ResourceChips({
  kind,
  provider,
  environment,
  source,
}: {
  kind: string | null;
  provider: string;
  environment: string | null;
  source: string;
}) {
  return (
    <>
      {kind !== null && <Chip size="small" label={resourceKindLabel(kind)} />}
      {provider !== "" && <Chip size="small" variant="outlined" label={provider} />}
      {environment !== null && (
        <Chip size="small" color={environment === "production" ? "success" : "default"} label={resourceEnvironmentLabel(environment)} />
      )}
      <Chip size="small" variant="outlined" color={source === "manual" ? "default" : "info"} label={resourceSourceLabel(source)} />
    </>
  );
}

/** One saved resource: its link icon, label, chips and URL, then the caller's buttons. */
export function ResourceLine({ resource, bordered, children }: { resource: ProjectResource; bordered?: boolean; children: React.ReactNode }) {
  return (
    <Box data-saved-resource="" sx={{ display: "flex", gap: 1, alignItems: "flex-start", py: 1, ...(bordered ? { borderTop: 1, borderColor: "divider" } : {}) }}>
      <LinkIcon color={resource.pinned ? "primary" : "inherit"} fontSize="small" sx={{ mt: 0.25 }} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.75, alignItems: "center" }}>
          <Typography variant="body2" fontWeight={700}>
            {resource.label}
          </Typography>
          <ResourceChips kind={resource.kind} provider={resource.provider} environment={resource.environment} source={resource.source} />
        </Box>
        <Typography variant="caption" component="div" noWrap>
          {resource.url}
        </Typography>
        {bordered && resource.evidence !== null && (
          <Typography variant="caption" color="text.secondary" component="div">
            {`Evidence: ${resource.evidence}`}
          </Typography>
        )}
      </Box>
      {children}
    </Box>
  );
}

/** The project page's read-only list of saved resources, each with an open button. */
export function SavedResourceList({
  resources,
  openDisabled,
  onOpen,
}: {
  resources: readonly ProjectResource[];
  openDisabled: boolean;
  onOpen: (url: string) => void;
}) {
  if (resources.length === 0) {
    return (
      <Typography variant="body2" color="text.secondary">
        No websites, services, domains, or dashboards have been saved.
      </Typography>
    );
  }
  return (
    <Box>
      {sortResources(resources).map((resource) => (
        <ResourceLine key={resource.id} resource={resource}>
          <Tooltip title={`Open ${resource.label}`}>
            <span>
              <IconButton size="small" aria-label={`Open ${resource.label}`} disabled={openDisabled} onClick={() => onOpen(resource.url)}>
                <OpenInNewIcon fontSize="small" />
              </IconButton>
            </span>
          </Tooltip>
        </ResourceLine>
      ))}
    </Box>
  );
}

export interface ProjectResourcesMenuProps {
  project: ProjectRow;
  resources: readonly ProjectResource[];
  disabled: boolean;
  manageDisabled: boolean;
  onOpen: (url: string) => void;
  onManage: (row: ProjectRow) => void;
  labeled?: boolean;
  onAction?: () => void;
}

export function ProjectResourcesMenu({ project, resources, disabled, manageDisabled, onOpen, onManage, labeled, onAction }: ProjectResourcesMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const saved = sortResources(resources);
  const suggestions = resourceSuggestionsOf(project, resources);
  const withUrl = suggestions.filter((suggestion) => suggestion.url !== null);
  const color = saved.length > 0 ? "primary" : suggestions.length > 0 ? "info" : undefined;
  const tooltip =
    saved.length > 0
      ? plural(saved.length, "saved project resource")
      : suggestions.length > 0
        ? `${plural(suggestions.length, "resource suggestion")} available`
        : "Add project resources";
  const badge = (icon: React.ReactNode) =>
    saved.length > 0 ? (
      <Badge color="primary" badgeContent={resourceCountBadge(saved.length)}>
        {icon}
      </Badge>
    ) : suggestions.length > 0 ? (
      <Badge color="info" variant="dot">
        {icon}
      </Badge>
    ) : (
      icon
    );
  const open = (event: MouseEvent<HTMLElement>) => {
    event.stopPropagation();
    setAnchor(event.currentTarget);
  };
  const choose = (run: () => void) => {
    setAnchor(null);
    run();
    onAction?.();
  };
  const label = `Open resources for ${project.name}`;
  return (
    <>
      <Tooltip title={tooltip}>
        <span>
          {labeled ? (
            <Button fullWidth size="small" aria-label={label} disabled={disabled} color={color ?? "inherit"} startIcon={badge(<LinkIcon fontSize="small" />)} onClick={open}>
              Resources
            </Button>
          ) : (
            <IconButton size="small" aria-label={label} disabled={disabled} color={color ?? "default"} onClick={open} sx={color ? undefined : { color: "text.disabled" }}>
              {badge(<LinkIcon fontSize="small" />)}
            </IconButton>
          )}
        </span>
      </Tooltip>
      <Menu
        anchorEl={anchor}
        open={anchor !== null}
        onClose={() => setAnchor(null)}
        onClick={(event) => event.stopPropagation()}
        slotProps={{ paper: { sx: { minWidth: 300, maxWidth: 380 } } }}
      >
        <Typography variant="overline" sx={{ px: 2 }} component="div">
          Project resources
        </Typography>
        {saved.length === 0 && withUrl.length === 0 && (
          <MenuItem disabled>
            <ListItemText
              primary="No saved resources"
              secondary={suggestions.length > 0 ? "A detected provider still needs its exact URL." : "Add websites, hosting, domains, and dashboards."}
            />
          </MenuItem>
        )}
        {saved.map((resource) => (
          <MenuItem key={resource.id} onClick={() => choose(() => onOpen(resource.url))}>
            <ListItemIcon>{resource.pinned ? <PushPinIcon fontSize="small" /> : <OpenInNewIcon fontSize="small" />}</ListItemIcon>
            <ListItemText primary={resource.label} secondary={[resource.provider, resourceKindLabel(resource.kind)].filter((part) => part !== "").join(" · ")} />
          </MenuItem>
        ))}
        {withUrl.length > 0 && <Divider />}
        {withUrl.length > 0 && (
          <Typography variant="overline" sx={{ px: 2 }} component="div">
            Evidence-based suggestions
          </Typography>
        )}
        {withUrl.map((suggestion) => (
          <MenuItem key={`${suggestion.key}\u0000${suggestion.url}`} onClick={() => choose(() => onOpen(suggestion.url as string))}>
            <ListItemIcon>
              <LinkIcon fontSize="small" color="info" />
            </ListItemIcon>
            <ListItemText primary={suggestion.label} secondary={`${suggestion.evidence} · not saved`} />
          </MenuItem>
        ))}
        <Divider />
        <MenuItem disabled={manageDisabled} onClick={() => choose(() => onManage(project))}>
          <ListItemText
            primary="Manage resources…"
            secondary={
              manageDisabled
                ? "Portfolio data is currently read-only."
                : suggestions.length > 0
                  ? plural(suggestions.length, "evidence-based suggestion")
                  : undefined
            }
          />
        </MenuItem>
      </Menu>
    </>
  );
}
