// The bar across the top of the page: the brand, what is running, the command
// palette's button and the account menu. On Windows, whose window has no system title bar, it also
// carries the window buttons.

import type { ReactNode } from "react";
import AppBar from "@mui/material/AppBar";
import Box from "@mui/material/Box";
import Toolbar from "@mui/material/Toolbar";
import Typography from "@mui/material/Typography";
import GitHubIcon from "@mui/icons-material/GitHub";
import { WindowControls } from "../../components/WindowControls";
import { BusyIndicator } from "./BusyIndicator";

export interface HeaderBarProps {
  busyTexts: readonly string[];
  windowButtons: boolean;
  accountMenu: ReactNode;
  onWindowError: (message: string) => void;
  /** The command palette's button, after what is running. */
  commandButton?: ReactNode;
  /** Given while runs are active: the busy indicator then opens them. */
  onOpenActiveRuns?: () => void;
}

export function HeaderBar({ busyTexts, windowButtons, accountMenu, onWindowError, commandButton, onOpenActiveRuns }: HeaderBarProps) {
  return (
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
        <Typography
          variant="h6"
          component="h1"
          tabIndex={-1}
          aria-label="Vantorel"
          sx={{
            display: "flex",
            alignItems: "center",
            gap: 1,
            m: 0,
            borderRadius: 1,
            "&:focus": { outline: "none" },
            "&:focus-visible": { outline: "2px solid", outlineColor: "primary.main", outlineOffset: 2 },
          }}
        >
          <GitHubIcon fontSize="small" aria-hidden />
          vantorel
        </Typography>
        <Box sx={{ flexGrow: 1 }} />
        <BusyIndicator texts={busyTexts} onOpenRuns={onOpenActiveRuns} />
        {commandButton}
        {accountMenu}
        {windowButtons && <WindowControls onError={onWindowError} />}
      </Toolbar>
    </AppBar>
  );
}
