// The page's one message: the newest replaces the shown one and each hides
// 6,000 ms after it appeared, or when closed. The timer is the page's own, so
// neither pointer hover nor a click elsewhere keeps or drops a message.

import { useEffect } from "react";
import Alert from "@mui/material/Alert";
import Snackbar from "@mui/material/Snackbar";
import { MESSAGE_HIDE_MS, type Message } from "./messages";

export interface MessageLineProps {
  message: Message | null;
  onClose: (serial: number) => void;
}

export function MessageLine({ message, onClose }: MessageLineProps) {
  const serial = message?.serial ?? null;
  useEffect(() => {
    if (serial === null) return undefined;
    const timer = window.setTimeout(() => onClose(serial), MESSAGE_HIDE_MS);
    return () => window.clearTimeout(timer);
  }, [serial, onClose]);

  return (
    <Snackbar key={serial ?? "none"} open={message !== null}>
      {message ? (
        <Alert severity={message.severity} variant="filled" onClose={() => onClose(message.serial)} sx={{ width: "100%" }}>
          {message.message}
        </Alert>
      ) : undefined}
    </Snackbar>
  );
}
