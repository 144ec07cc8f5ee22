// The window's own minimize, maximize/restore and close buttons. Only the
// Windows window is drawn without a system title bar, so the header shows these
// there alone.
//
// The middle button follows the window's real state, not only our own clicks:
// the system can maximize the window too (a keyboard shortcut, a double click on
// a drag region). The state is read at mount and again once a burst of resize
// events has settled, since the shell sends many while the window animates.

import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import Box from "@mui/material/Box";
import ButtonBase from "@mui/material/ButtonBase";
import Tooltip from "@mui/material/Tooltip";
import CloseIcon from "@mui/icons-material/Close";
import CropSquareIcon from "@mui/icons-material/CropSquare";
import FilterNoneIcon from "@mui/icons-material/FilterNone";
import RemoveIcon from "@mui/icons-material/Remove";
import type { SxProps, Theme } from "@mui/material/styles";
import {
  closeWindow,
  errorText,
  holdSubscription,
  isWindowMaximized,
  listenWindowResize,
  minimizeWindow,
  toggleMaximizeWindow,
} from "../api";

export const RESIZE_SETTLE_MS = 80;

export interface WindowControlsProps {
  /** Hears the finished message of a failed window action. */
  onError: (message: string) => void;
}

export function windowActionMessage(verb: string, error: unknown): string {
  return `Could not ${verb} the Vantorel window: ${errorText(error)}`;
}

const buttonStyle: SxProps<Theme> = {
  width: 46,
  height: "100%",
  borderRadius: 0,
  color: "text.secondary",
  "&:hover": { backgroundColor: "action.hover", color: "text.primary" },
};

const closeButtonStyle: SxProps<Theme> = {
  ...buttonStyle,
  "&:hover, &.Mui-focusVisible": { backgroundColor: "#c42b1c", color: "#fff" },
};

interface WindowButtonProps {
  tooltip: string;
  label: string;
  icon: ReactElement;
  onClick: () => void;
  sx: SxProps<Theme>;
}

function WindowButton({ tooltip, label, icon, onClick, sx }: WindowButtonProps) {
  return (
    <Tooltip title={tooltip}>
      <ButtonBase aria-label={label} onClick={onClick} sx={sx}>
        {icon}
      </ButtonBase>
    </Tooltip>
  );
}

export function WindowControls({ onError }: WindowControlsProps) {
  const [maximized, setMaximized] = useState(false);
  const mounted = useRef(false);
  // Reads can overlap (mount, resize, a click); only the newest may set the state.
  const latestRead = useRef(0);
  const onErrorRef = useRef(onError);
  onErrorRef.current = onError;

  const readState = useCallback(async () => {
    const read = ++latestRead.current;
    try {
      const value = await isWindowMaximized();
      if (mounted.current && read === latestRead.current) {
        setMaximized(value);
      }
    } catch (error) {
      if (mounted.current) {
        console.warn(windowActionMessage("read the state of", error));
      }
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    let settleTimer: ReturnType<typeof setTimeout> | undefined;
    void readState();
    const release = holdSubscription(
      listenWindowResize(() => {
        clearTimeout(settleTimer);
        settleTimer = setTimeout(() => void readState(), RESIZE_SETTLE_MS);
      }),
      (error) => console.warn(windowActionMessage("monitor", error)),
    );
    return () => {
      mounted.current = false;
      clearTimeout(settleTimer);
      release();
    };
  }, [readState]);

  const run = useCallback((verb: string, action: () => Promise<void>, after?: () => Promise<void>) => {
    void (async () => {
      try {
        await action();
      } catch (error) {
        if (mounted.current) {
          onErrorRef.current(windowActionMessage(verb, error));
        }
        return;
      }
      await after?.();
    })();
  }, []);

  return (
    <Box sx={{ display: "flex", alignSelf: "stretch", ml: 0.5 }}>
      <WindowButton
        tooltip="Minimize"
        label="Minimize window"
        icon={<RemoveIcon sx={{ fontSize: 18 }} />}
        onClick={() => run("minimize", minimizeWindow)}
        sx={buttonStyle}
      />
      <WindowButton
        tooltip={maximized ? "Restore" : "Maximize"}
        label={maximized ? "Restore window" : "Maximize window"}
        icon={maximized ? <FilterNoneIcon sx={{ fontSize: 15 }} /> : <CropSquareIcon sx={{ fontSize: 16 }} />}
        onClick={() => run(maximized ? "restore" : "maximize", toggleMaximizeWindow, readState)}
        sx={buttonStyle}
      />
      <WindowButton
        tooltip="Close"
        label="Close window"
        icon={<CloseIcon sx={{ fontSize: 19 }} />}
        onClick={() => run("close", closeWindow)}
        sx={closeButtonStyle}
      />
    </Box>
  );
}
