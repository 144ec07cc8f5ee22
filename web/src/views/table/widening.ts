// Widens the window when the table overflows it, within the monitor's work area, unless the
// window is maximized, full-screen or snapped to the work area's edges.

import {
  currentMonitor,
  isWindowFullscreen,
  isWindowMaximized,
  setWindowPosition,
  setWindowSize,
  windowOuterPosition,
  windowOuterSize,
  windowScaleFactor,
  type MonitorInfo,
  type PhysicalPosition,
  type PhysicalSize,
} from "../../api";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Keeps the window this far from the work area's edges, and counts an edge this close as snapped. */
export const EDGE_MARGIN = 12;
export const WIDENING_SLACK = 16;
export const WIDENING_DELAY_MS = 180;
export const NO_MONITOR_MESSAGE = "Vantorel could not detect a monitor for automatic window expansion";
export const WIDENING_FAILED_MESSAGE = "Vantorel could not automatically expand the project window";

export const shellWindowServices: WindowServices = {
  isMaximized: isWindowMaximized,
  isFullscreen: isWindowFullscreen,
  scaleFactor: windowScaleFactor,
  outerSize: windowOuterSize,
  outerPosition: windowOuterPosition,
  currentMonitor,
  setSize: setWindowSize,
  setPosition: setWindowPosition,
};

export function isSnapped(window: Rect, area: Rect): boolean {
  const near = (a: number, b: number) => Math.abs(a - b) <= EDGE_MARGIN;
  const left = near(window.x, area.x);
  const right = near(window.x + window.width, area.x + area.width);
  const top = near(window.y, area.y);
  const bottom = near(window.y + window.height, area.y + area.height);
  return ((left || right) && (top || bottom)) || (left && right) || (top && bottom);
}

/** The new width and left edge, in logical pixels, or null when the window stays as it is. */
export function planWidening(overflow: number, window: Rect, area: Rect): { width: number; x: number } | null {
  if (overflow <= 1 || isSnapped(window, area)) return null;
  const width = Math.min(area.width - 2 * EDGE_MARGIN, window.width + overflow + WIDENING_SLACK);
  if (width <= window.width) return null;
  const growth = width - window.width;
  const lowest = area.x + EDGE_MARGIN;
  const highest = area.x + area.width - EDGE_MARGIN - width;
  const x = Math.round(Math.min(highest, Math.max(lowest, window.x - growth / 2)));
  return { width, x };
}

export interface WindowServices {
  isMaximized(): Promise<boolean>;
  isFullscreen(): Promise<boolean>;
  scaleFactor(): Promise<number>;
  outerSize(): Promise<PhysicalSize>;
  /** Null where the window system does not tell a window its position. */
  outerPosition(): Promise<PhysicalPosition | null>;
  currentMonitor(): Promise<MonitorInfo | null>;
  setSize(size: PhysicalSize): Promise<void>;
  setPosition(position: PhysicalPosition): Promise<void>;
}

export interface WideningInputs {
  overflow: number;
  /** The page's own viewport in logical pixels: the window's inner size, which `setSize` sets. */
  viewport: PhysicalSize;
  /** False once the table's widths, density or rows changed since the measurement. */
  isCurrent: () => boolean;
  log: (message: string) => void;
}

const scaled = (rect: Rect, scale: number): Rect => ({
  x: rect.x / scale,
  y: rect.y / scale,
  width: rect.width / scale,
  height: rect.height / scale,
});

export async function widenWindow(services: WindowServices, inputs: WideningInputs): Promise<void> {
  try {
    if ((await services.isMaximized()) || (await services.isFullscreen())) return;
    const scale = await services.scaleFactor();
    const size = await services.outerSize();
    const position = await services.outerPosition();
    const monitor = await services.currentMonitor();
    if (!monitor) {
      inputs.log(NO_MONITOR_MESSAGE);
      return;
    }
    if (!position || !(scale > 0) || !(monitor.scaleFactor > 0)) {
      inputs.log(WIDENING_FAILED_MESSAGE);
      return;
    }
    const area = scaled(monitor.workArea, monitor.scaleFactor);
    const window = scaled({ ...position, ...size }, scale);
    const plan = planWidening(inputs.overflow, window, area);
    if (!plan || !inputs.isCurrent()) return;
    // The shell sets the inner size; the frame keeps its own width around it.
    const innerWidth = inputs.viewport.width + (plan.width - window.width);
    await services.setSize({
      width: Math.round(innerWidth * scale),
      height: Math.round(inputs.viewport.height * scale),
    });
    if (!inputs.isCurrent()) return;
    await services.setPosition({ x: Math.round(plan.x * scale), y: Math.round(position.y) });
  } catch {
    inputs.log(WIDENING_FAILED_MESSAGE);
  }
}
