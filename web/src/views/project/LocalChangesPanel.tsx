// The exact change list of one local Git project, read on request. The host makes a new panel
// whenever the folder's identity changes, so a snapshot never outlives the folder it was for.

import { useEffect, useRef, useState } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import ManageSearchOutlinedIcon from "@mui/icons-material/ManageSearchOutlined";
import RefreshOutlinedIcon from "@mui/icons-material/RefreshOutlined";
import { errorText, inspectProjectChanges } from "../../api";
import type { LocalProjectEntry } from "../../api/types";
import { readChangeSnapshot, sideStatistics, type ChangeEntry, type ChangeSnapshot } from "../../models/gitChanges";

const MONOSPACE = "ui-monospace, SFMono-Regular, Menlo, monospace";

function countColor(count: number, color: "success" | "warning" | "info" | "error") {
  return count > 0 ? color : "default";
}

function ChangeRow({ change }: { change: ChangeEntry }) {
  const staged = sideStatistics(change.stagedBinary, change.stagedAdditions, change.stagedDeletions);
  const unstaged = sideStatistics(change.unstagedBinary, change.unstagedAdditions, change.unstagedDeletions);
  return (
    <Box data-change-row="" sx={{ py: 1, borderTop: 1, borderColor: "divider" }}>
      <Typography variant="body2" sx={{ fontFamily: MONOSPACE, overflowWrap: "anywhere" }}>
        {change.path}
      </Typography>
      {change.originalPath !== null && (
        <Typography variant="caption" component="div" sx={{ fontFamily: MONOSPACE, overflowWrap: "anywhere" }}>
          {`from ${change.originalPath}`}
        </Typography>
      )}
      <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.5, mt: 0.5 }}>
        {change.conflict && <Chip size="small" color="error" label="Conflict" />}
        {change.untracked && <Chip size="small" color="info" variant="outlined" label="Untracked" />}
        {change.indexStatus !== null && !change.conflict && (
          <Chip size="small" color="success" variant="outlined" label={`Staged: ${change.indexStatus}${staged === null ? "" : ` (${staged})`}`} />
        )}
        {change.worktreeStatus !== null && !change.conflict && (
          <Chip size="small" color="warning" variant="outlined" label={`Unstaged: ${change.worktreeStatus}${unstaged === null ? "" : ` (${unstaged})`}`} />
        )}
        {change.submoduleCommitChanged && <Chip size="small" variant="outlined" label="Submodule commit changed" />}
        {change.submoduleModified && <Chip size="small" variant="outlined" label="Submodule modified" />}
        {change.submoduleUntracked && <Chip size="small" variant="outlined" label="Submodule has untracked files" />}
      </Box>
      {(change.pathEscaped || change.originalPathEscaped) && (
        <Typography variant="caption" color="warning.main" component="div">
          This path contains control or non-UTF-8 bytes and is escaped for safe display.
        </Typography>
      )}
    </Box>
  );
}

export function LocalChangesPanel({ local, disabled, autoInspect = false }: { local: LocalProjectEntry; disabled: boolean; autoInspect?: boolean }) {
  const [snapshot, setSnapshot] = useState<ChangeSnapshot | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const autoRan = useRef(false);
  const mounted = useRef(true);

  const inspect = async () => {
    setLoading(true);
    setError(null);
    try {
      const answer = await inspectProjectChanges({ rootId: local.rootId, folder: local.folder, directoryIdentity: local.directoryIdentity });
      if (mounted.current) setSnapshot(readChangeSnapshot(answer));
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setLoading(false);
    }
  };

  useEffect(() => {
    mounted.current = true;
    if (autoInspect && !autoRan.current) {
      autoRan.current = true;
      void inspect();
    }
    return () => {
      mounted.current = false;
    };
    // Once per panel: the host makes a new panel for another folder or request.
  }, []);

  return (
    <Box data-local-changes="" sx={{ border: 1, borderColor: "divider", borderRadius: 1, p: 1.5 }}>
      <Box sx={{ display: "flex", alignItems: "flex-start", gap: 1 }}>
        <Box sx={{ flex: 1 }}>
          <Typography variant="body2" fontWeight={600}>
            Local changes
          </Typography>
          <Typography variant="caption" color="text.secondary">
            Exact file statuses and line counts; file contents are never loaded.
          </Typography>
        </Box>
        {loading ? (
          <Button size="small" disabled startIcon={<CircularProgress size={14} />}>
            Inspecting
          </Button>
        ) : snapshot ? (
          <Button size="small" disabled={disabled} startIcon={<RefreshOutlinedIcon />} onClick={() => void inspect()}>
            Refresh
          </Button>
        ) : (
          <Button size="small" variant="outlined" disabled={disabled} startIcon={<ManageSearchOutlinedIcon />} onClick={() => void inspect()}>
            Inspect changes
          </Button>
        )}
      </Box>
      {error !== null && (
        <Alert severity="error" sx={{ mt: 1 }}>
          {error}
        </Alert>
      )}
      {snapshot && (
        <Box sx={{ mt: 1 }}>
          <Box sx={{ display: "flex", flexWrap: "wrap", gap: 0.5, mb: 1 }}>
            <Chip size="small" variant="outlined" color={countColor(snapshot.stagedCount, "success")} label={`${snapshot.stagedCount} staged`} />
            <Chip size="small" variant="outlined" color={countColor(snapshot.unstagedCount, "warning")} label={`${snapshot.unstagedCount} unstaged`} />
            <Chip size="small" variant="outlined" color={countColor(snapshot.untrackedCount, "info")} label={`${snapshot.untrackedCount} untracked`} />
            <Chip size="small" variant="outlined" color={countColor(snapshot.conflictCount, "error")} label={`${snapshot.conflictCount} conflicts`} />
          </Box>
          {snapshot.totalChanges === 0 ? (
            <Alert severity="success">The working tree is clean.</Alert>
          ) : (
            snapshot.changes.map((change) => <ChangeRow key={change.id} change={change} />)
          )}
          {snapshot.truncated && (
            <Alert severity="warning" sx={{ mt: 1 }}>
              {`Showing the first ${snapshot.changes.length} of ${snapshot.totalChanges} changes.`}
            </Alert>
          )}
          <Typography variant="caption" component="div" sx={{ fontFamily: MONOSPACE, mt: 1 }}>
            {`Snapshot ${snapshot.snapshotId.slice(0, 12)}`}
          </Typography>
        </Box>
      )}
    </Box>
  );
}
