// The palette's keyboard shortcut and when it may open.

export function isApplePlatform(userAgent: string): boolean {
  return /Macintosh|Mac OS X|iPhone|iPad/.test(userAgent);
}

export function paletteShortcutLabel(userAgent: string): string {
  return isApplePlatform(userAgent) ? "⌘K" : "Ctrl+K";
}

type ShortcutKey = Pick<KeyboardEvent, "key" | "repeat" | "altKey" | "shiftKey" | "ctrlKey" | "metaKey">;

export function isPaletteShortcut(event: ShortcutKey, apple: boolean): boolean {
  if (event.repeat || event.altKey || event.shiftKey || event.key.toLowerCase() !== "k") return false;
  return apple ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}

export interface PaletteAvailability {
  navigationLocked: boolean;
  developerSettingsDirty: boolean;
  projectCount: number;
  blockingDialogOpen: boolean;
}

/** Why the palette cannot open now, the first reason that holds, or null. */
export function paletteUnavailableReason(state: PaletteAvailability): string | null {
  if (state.navigationLocked) return "Finish installing the update before opening project commands";
  if (state.developerSettingsDirty) return "Finish editing Developer tool settings first";
  if (state.projectCount === 0) return "No projects are available yet";
  if (state.blockingDialogOpen) return "Close the current dialog before opening project commands";
  return null;
}
