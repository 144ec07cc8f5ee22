import { describe, expect, it } from "vitest";

import type { MonitorInfo, PhysicalPosition, PhysicalSize } from "../../../../src/api";
import {
  isSnapped,
  NO_MONITOR_MESSAGE,
  planWidening,
  widenWindow,
  WIDENING_FAILED_MESSAGE,
  type Rect,
  type WindowServices,
} from "../../../../src/views/table/widening";

const AREA: Rect = { x: 0, y: 30, width: 1920, height: 1050 };
const rect = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });

describe("snapped windows stay as they are", () => {
  it.each([
    ["free in the middle", rect(300, 200, 1000, 700), false],
    ["top-left corner", rect(5, 35, 1000, 700), true],
    ["bottom-right corner", rect(915, 375, 1000, 700), true],
    ["left and right edges", rect(0, 200, 1918, 700), true],
    ["top and bottom edges", rect(300, 30, 1000, 1050), true],
    ["only the left edge", rect(8, 200, 1000, 700), false],
    ["13 pixels off", rect(13, 43, 1000, 700), false],
  ])("%s: %s", (_, window, snapped) => {
    expect(isSnapped(window, AREA)).toBe(snapped);
  });
});

describe("the planned width and position", () => {
  it.each([
    ["overflow of 1 pixel", 1, rect(300, 200, 1000, 700), null],
    ["grows by overflow and slack, centred", 100, rect(300, 200, 1000, 700), { width: 1116, x: 242 }],
    ["capped by the work area less the margins", 5000, rect(300, 200, 1000, 700), { width: 1896, x: 12 }],
    ["kept inside the right margin", 200, rect(800, 200, 1000, 700), { width: 1216, x: 692 }],
    ["no wider than the work area allows", 200, rect(20, 200, 1900, 700), null],
    ["a snapped window", 200, rect(0, 30, 1000, 700), null],
  ])("%s", (_, overflow, window, plan) => {
    expect(planWidening(overflow, window, AREA)).toEqual(plan);
  });
});

function services(overrides: Partial<Record<keyof WindowServices, unknown>> = {}) {
  const calls: string[] = [];
  const monitor: MonitorInfo = {
    name: "m",
    position: { x: 0, y: 0 },
    size: { width: 3840, height: 2160 },
    workArea: { x: 0, y: 60, width: 3840, height: 2100 },
    scaleFactor: 2,
  };
  const value = <T>(key: keyof WindowServices, fallback: T) => async () => {
    if (key in overrides) {
      const given = overrides[key];
      if (given instanceof Error) throw given;
      return given as T;
    }
    return fallback;
  };
  const fake: WindowServices = {
    isMaximized: value("isMaximized", false),
    isFullscreen: value("isFullscreen", false),
    scaleFactor: value("scaleFactor", 2),
    outerSize: value<PhysicalSize>("outerSize", { width: 2000, height: 1400 }),
    outerPosition: value<PhysicalPosition | null>("outerPosition", { x: 600, y: 400 }),
    currentMonitor: value<MonitorInfo | null>("currentMonitor", monitor),
    setSize: async (size) => void calls.push(`size ${size.width}x${size.height}`),
    setPosition: async (position) => void calls.push(`position ${position.x},${position.y}`),
  };
  return { fake, calls };
}

describe("widening the window through the shell", () => {
  const run = async (overrides: Parameters<typeof services>[0], isCurrent = () => true) => {
    const { fake, calls } = services(overrides);
    const logged: string[] = [];
    await widenWindow(fake, { overflow: 84, viewport: { width: 1000, height: 680 }, isCurrent, log: (message) => logged.push(message) });
    return { calls, logged };
  };

  it("sets the inner size in physical pixels, then the position, from logical measures", async () => {
    // Logical: window 1000 wide at x 300, grows by 84 + 16 = 100, so x = 250.
    expect(await run({})).toEqual({ calls: ["size 2200x1360", "position 500,400"], logged: [] });
  });

  it.each([
    ["maximized", { isMaximized: true }, [], []],
    ["full-screen", { isFullscreen: true }, [], []],
    ["without a monitor", { currentMonitor: null }, [], [NO_MONITOR_MESSAGE]],
    ["without a window position", { outerPosition: null }, [], [WIDENING_FAILED_MESSAGE]],
    ["a failing shell call", { outerSize: new Error("The Vantorel window is not shown yet") }, [], [WIDENING_FAILED_MESSAGE]],
  ])("%s", async (_, overrides, calls, logged) => {
    expect(await run(overrides)).toEqual({ calls, logged });
  });

  it("stops before moving when the table changed meanwhile", async () => {
    let checks = 0;
    expect(await run({}, () => ++checks < 2)).toEqual({ calls: ["size 2200x1360"], logged: [] });
  });
});
