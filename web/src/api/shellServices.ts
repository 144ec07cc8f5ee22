// The few services of the desktop shell itself that the page uses: the folder
// picker, the application version, restart, the operating-system name and the
// current window. The shell admits exactly these calls from the page.

import { invoke, shellInfo } from "../shell/bridge";

/** Asks the user for one folder; null when the dialog was cancelled. */
export async function pickFolder(): Promise<string | null> {
  // Frozen so that nothing between here and the shell can widen the request.
  const options = Object.freeze({ directory: true, multiple: false });
  const chosen = await invoke<unknown>("plugin:dialog|open", { options });
  return typeof chosen === "string" ? chosen : null;
}

export const appVersion = () => invoke<string>("plugin:app|version");

/** Ends this process and starts the program again. */
export const restartApp = async (): Promise<void> => {
  await invoke("plugin:process|restart");
};

/** The operating system the shell runs on, as the shell named it ("windows", "linux", ...). */
export const operatingSystemName = (): string => shellInfo().os;

/** Only Windows windows lack a system title bar, so only there the page draws window buttons. */
export const drawsOwnWindowButtons = (): boolean => operatingSystemName() === "windows";

export const WINDOW_RESIZE_EVENT = "vantorel://resize";

export const isWindowMaximized = async (): Promise<boolean> => (await invoke<unknown>("plugin:window|is_maximized")) === true;

export const minimizeWindow = async (): Promise<void> => {
  await invoke("plugin:window|minimize");
};

export const toggleMaximizeWindow = async (): Promise<void> => {
  await invoke("plugin:window|toggle_maximize");
};

export const closeWindow = async (): Promise<void> => {
  await invoke("plugin:window|close");
};

/** A rectangle of the desktop in physical pixels. */
export interface PhysicalRectangle {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The monitor that shows the window, in physical pixels. */
export interface MonitorInfo {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  /** The monitor less the panels and docks the desktop reserves. */
  workArea: PhysicalRectangle;
  scaleFactor: number;
}

/** Null while the window is not shown or no monitor shows it. */
export const currentMonitor = () => invoke<MonitorInfo | null>("plugin:window|current_monitor");

// Window geometry, for widening the window to fit the project table. Sizes and positions are
// in physical pixels, as the shell measures them.

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export const isWindowFullscreen = async (): Promise<boolean> => (await invoke<unknown>("plugin:window|is_fullscreen")) === true;

export const windowScaleFactor = () => invoke<number>("plugin:window|scale_factor");

export const windowOuterSize = () => invoke<PhysicalSize>("plugin:window|outer_size");

/** Null where the window system keeps a window's position from it (Wayland). */
export const windowOuterPosition = () => invoke<PhysicalPosition | null>("plugin:window|outer_position");

export const setWindowSize = async (size: PhysicalSize): Promise<void> => {
  await invoke("plugin:window|set_size", { width: size.width, height: size.height });
};

export const setWindowPosition = async (position: PhysicalPosition): Promise<void> => {
  await invoke("plugin:window|set_position", { x: position.x, y: position.y });
};
