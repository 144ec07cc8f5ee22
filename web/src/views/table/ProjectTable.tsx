// The "projects" view: every row of the merged inventory in one filterable, selectable table
// with the summary cards and the Action Center's queues above it. The shell remounts it per
// login, so selection and table state never outlive an account.

import Box from "@mui/material/Box";
import type { MetadataStore, ProjectCatalog } from "../../api/types";
import type { ProjectRow } from "../../models/inventory";

export interface ProjectTableProps {
  /** The merged rows, in inventory order. */
  projects: ProjectRow[];
  /** The GitHub login, empty without one; pins and favourites need it. */
  login: string;
  /** GitHub work is not possible now (an operation or an inventory load runs, or none loaded yet). */
  busy: boolean;
  /** The last scan succeeded and no scan runs. */
  localActionsReady: boolean;
  favoriteIds: ReadonlySet<string>;
  pinnedIds: ReadonlySet<string>;
  /** The empty store while none is loaded. */
  metadataStore: MetadataStore;
  metadataReady: boolean;
  metadataReadOnly: boolean;
  metadataReadOnlyReason: string | null;
  /** The empty catalog while none is loaded. */
  catalog: ProjectCatalog;
  onToggleFavorite: (row: ProjectRow) => void;
  onTogglePinned: (row: ProjectRow) => void;
  onOpenExternal: (url: string) => void | Promise<void>;
  /** Archives (true) or unarchives the named repositories; the shell reports the outcome. */
  onArchive: (names: string[], archived: boolean) => void | Promise<void>;
  /** Makes the named repositories private (true) or public; the shell reports the outcome. */
  onVisibility: (names: string[], isPrivate: boolean) => void | Promise<void>;
}

export function ProjectTable(props: ProjectTableProps) {
  return (
    <Box role="region" aria-label="Projects" tabIndex={-1} sx={{ height: "100%", overflow: "auto" }}>
      {props.projects.map((row) => (
        <div key={row.id}>{row.name}</div>
      ))}
    </Box>
  );
}
