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
