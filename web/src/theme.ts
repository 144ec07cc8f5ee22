// The page's one dark theme. Every MUI component takes its colours from here,
// so the surfaces and borders below are the only place these values live.

import { createTheme } from "@mui/material/styles";

export const surfaces = {
  canvas: "#090909",
  sunken: "#0d0d0d",
  base: "#111111",
  raised: "#171717",
  overlay: "#1c1c1c",
} as const;

export const borders = {
  subtle: "rgba(255,255,255,0.07)",
  default: "rgba(255,255,255,0.10)",
  strong: "rgba(255,255,255,0.15)",
} as const;

const textPrimary = "#f2f2f2";
const textSecondary = "#a3a3a3";
const accent = "#58a6ff";

export const theme = createTheme({
  palette: {
    mode: "dark",
    background: { default: surfaces.canvas, paper: surfaces.base },
    primary: { main: accent, contrastText: surfaces.canvas },
    secondary: { main: "#c4c4c4", contrastText: surfaces.canvas },
    error: { main: "#f85149" },
    success: { main: "#3fb950" },
    warning: { main: "#d29922" },
    info: { main: "#79c0ff" },
    divider: borders.default,
    text: { primary: textPrimary, secondary: textSecondary, disabled: "rgba(242,242,242,0.38)" },
    action: {
      active: "#d4d4d4",
      hover: "rgba(255,255,255,0.055)",
      selected: "rgba(255,255,255,0.09)",
      focus: "rgba(88,166,255,0.20)",
      disabled: "rgba(242,242,242,0.38)",
      disabledBackground: "rgba(255,255,255,0.04)",
    },
  },
  shape: { borderRadius: 8 },
  typography: {
    fontFamily: '-apple-system, BlinkMacSystemFont, "Segoe UI", Helvetica, Arial, sans-serif',
    fontSize: 13,
    h6: { fontWeight: 700, letterSpacing: "-0.02em" },
    subtitle1: { fontWeight: 600 },
    button: { fontWeight: 600, textTransform: "none" },
  },
  components: {
    MuiCssBaseline: {
      styleOverrides: {
        "html, body, #root": { backgroundColor: surfaces.canvas },
        body: { color: textPrimary },
        "::selection": { backgroundColor: "rgba(88,166,255,0.32)" },
      },
    },
    MuiPaper: {
      defaultProps: { variant: "outlined" },
      styleOverrides: {
        root: { backgroundColor: surfaces.base, backgroundImage: "none", borderColor: borders.default },
      },
    },
    MuiAppBar: {
      styleOverrides: {
        root: { backgroundColor: surfaces.sunken, backgroundImage: "none", color: textPrimary },
      },
    },
    MuiDialog: {
      styleOverrides: { paper: { backgroundColor: surfaces.raised } },
    },
    MuiPopover: {
      styleOverrides: {
        paper: {
          backgroundColor: surfaces.overlay,
          border: `1px solid ${borders.strong}`,
          boxShadow: "0 16px 48px rgba(0,0,0,0.52)",
        },
      },
    },
    MuiTableCell: {
      styleOverrides: {
        root: { borderBottom: `1px solid ${borders.subtle}`, padding: "6px 12px" },
        head: {
          fontWeight: 600,
          color: textSecondary,
          fontSize: 12,
          backgroundColor: surfaces.raised,
          borderBottom: `1px solid ${borders.default}`,
        },
      },
    },
    MuiTableRow: {
      styleOverrides: {
        root: {
          "&.MuiTableRow-hover:hover": { backgroundColor: "rgba(255,255,255,0.035)" },
          "&.Mui-selected": { backgroundColor: "rgba(255,255,255,0.075)" },
          "&.Mui-selected:hover": { backgroundColor: "rgba(255,255,255,0.12)" },
        },
      },
    },
    // The core's sentences may hold line breaks (Git's own hints, for one); they stay lines.
    MuiAlert: {
      styleOverrides: { message: { whiteSpace: "pre-wrap" } },
    },
    MuiChip: {
      styleOverrides: {
        root: { fontSize: 11, height: 20 },
        label: { paddingLeft: 8, paddingRight: 8 },
      },
    },
    MuiToggleButton: {
      styleOverrides: {
        root: {
          textTransform: "none",
          paddingTop: 3,
          paddingBottom: 3,
          fontWeight: 600,
          borderColor: borders.strong,
          "&.Mui-selected": { color: textPrimary, backgroundColor: "rgba(255,255,255,0.10)" },
          "&.Mui-selected:hover": { backgroundColor: "rgba(255,255,255,0.14)" },
        },
      },
    },
    MuiTab: {
      styleOverrides: { root: { textTransform: "none", fontWeight: 600, minHeight: 48 } },
    },
    MuiTooltip: {
      styleOverrides: {
        tooltip: {
          backgroundColor: surfaces.overlay,
          border: `1px solid ${borders.strong}`,
          color: textPrimary,
          fontSize: 12,
        },
      },
    },
    MuiOutlinedInput: {
      styleOverrides: {
        root: {
          backgroundColor: surfaces.sunken,
          "& .MuiOutlinedInput-notchedOutline": { borderColor: borders.strong },
          "&:hover:not(.Mui-error):not(.Mui-disabled):not(.Mui-focused) .MuiOutlinedInput-notchedOutline": {
            borderColor: borders.strong,
          },
          "&.Mui-focused:not(.Mui-error) .MuiOutlinedInput-notchedOutline": { borderColor: accent },
        },
      },
    },
    MuiMenuItem: {
      styleOverrides: {
        root: {
          "&.Mui-selected": { backgroundColor: "rgba(255,255,255,0.09)" },
          "&.Mui-selected:hover": { backgroundColor: "rgba(255,255,255,0.13)" },
        },
      },
    },
    MuiListItemButton: {
      styleOverrides: {
        root: {
          "&.Mui-selected": { backgroundColor: "rgba(255,255,255,0.09)" },
          "&.Mui-selected:hover": { backgroundColor: "rgba(255,255,255,0.13)" },
        },
      },
    },
  },
});
