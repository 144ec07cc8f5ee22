// The page's frame: a full-height canvas under a header bar. On Windows the
// header carries the window buttons, since that window has no system title bar.
// A failed window action is shown as an error message at the bottom.

import { useState } from "react";
import Alert from "@mui/material/Alert";
import AppBar from "@mui/material/AppBar";
import Box from "@mui/material/Box";
import Snackbar from "@mui/material/Snackbar";
import Toolbar from "@mui/material/Toolbar";
import { drawsOwnWindowButtons } from "../api";
import { WindowControls } from "../components/WindowControls";

export const MESSAGE_HIDE_MS = 6000;

export function AppFrame() {
  const [windowButtons] = useState(drawsOwnWindowButtons);
  const [error, setError] = useState<string | null>(null);
  const clearError = () => setError(null);

  return (
    <Box sx={{ height: "100%", display: "flex", flexDirection: "column", bgcolor: "background.default" }}>
      <AppBar position="static" elevation={0} sx={{ border: 0, borderBottom: 1, borderColor: "divider" }}>
        <Toolbar
          variant="dense"
          sx={{
            minHeight: 52,
            gap: 1.5,
            // Doubled selector: the gutters' breakpoint padding would otherwise win,
            // and the window buttons must reach the window's edge.
            ...(windowButtons ? { "&&": { pr: 0 } } : {}),
          }}
        >
          <Box sx={{ flexGrow: 1 }} />
          {windowButtons && <WindowControls onError={setError} />}
        </Toolbar>
      </AppBar>
      <Box component="main" sx={{ flex: 1, minHeight: 0 }} />
      <Snackbar open={error !== null} autoHideDuration={MESSAGE_HIDE_MS} onClose={clearError}>
        <Alert severity="error" variant="filled" onClose={clearError}>
          {error}
        </Alert>
      </Snackbar>
    </Box>
  );
}
