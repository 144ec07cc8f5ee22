import { fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi, type Mock } from "vitest";
import { AccountMenu, type AccountMenuProps } from "../../../../src/views/account/AccountMenu";
import { renderInTheme, settle } from "./support";

const ACTIONS = [
  "onRefresh",
  "onOpenProfile",
  "onOpenOnboarding",
  "onOpenProjects",
  "onOpenToken",
  "onOpenWorkspaces",
  "onOpenStatistics",
  "onOpenSettings",
  "onOpenRuns",
] as const;

function renderMenu(overrides: Partial<AccountMenuProps> = {}) {
  const actions = Object.fromEntries(ACTIONS.map((name) => [name, vi.fn<() => void>()])) as Record<
    (typeof ACTIONS)[number],
    Mock<() => void>
  >;
  const props: AccountMenuProps = {
    login: "octocat",
    hasToken: true,
    onboardingPending: false,
    rootErrorCount: 0,
    currentView: "projects",
    refreshDisabled: false,
    navigationLocked: false,
    activeRunCount: 0,
    ...actions,
    ...overrides,
  };
  const view = renderInTheme(<AccountMenu {...props} />);
  return { ...view, actions };
}

async function openMenu() {
  fireEvent.click(screen.getByRole("button", { name: "Open account menu" }));
  await settle();
  return screen.getByRole("menu");
}

const items = (menu: HTMLElement) =>
  within(menu)
    .getAllByRole("menuitem")
    .map((item) => `${item.textContent}${item.getAttribute("aria-disabled") === "true" ? " (disabled)" : ""}`);

describe("the account menu", () => {
  it.each<[string, Partial<AccountMenuProps>, string[]]>([
    [
      "a connected account on the projects view",
      {},
      ["Runs", "Statistics", "Refresh projects", "Open GitHub profile", "Settings", "Workspace folders", "GitHub connection"],
    ],
    [
      "local mode with setup pending and unavailable roots",
      { login: "", hasToken: false, onboardingPending: true, rootErrorCount: 2 },
      ["Finish setup", "Runs", "Statistics", "Refresh projects", "Settings", "Workspace folders2 unavailable", "GitHub connection"],
    ],
    [
      "another view",
      { currentView: "settings" },
      ["Projects", "Runs", "Statistics", "Refresh projects", "Open GitHub profile", "Settings", "Workspace folders", "GitHub connection"],
    ],
    [
      "a running refresh",
      { refreshDisabled: true },
      ["Runs", "Statistics", "Refresh projects (disabled)", "Open GitHub profile", "Settings", "Workspace folders", "GitHub connection"],
    ],
    [
      "active runs",
      { activeRunCount: 2 },
      ["Runs2 active", "Statistics", "Refresh projects", "Open GitHub profile", "Settings", "Workspace folders", "GitHub connection"],
    ],
    [
      "the update navigation lock",
      { navigationLocked: true, onboardingPending: true, currentView: "runs" },
      [
        "Finish setup (disabled)",
        "Projects (disabled)",
        "Runs (disabled)",
        "Statistics (disabled)",
        "Refresh projects",
        "Open GitHub profile",
        "Settings (disabled)",
        "Workspace folders (disabled)",
        "GitHub connection (disabled)",
      ],
    ],
  ])("lists its items for %s", async (_name, props, expected) => {
    renderMenu(props);
    expect(items(await openMenu())).toEqual(expected);
  });

  it.each([
    ["octocat", true, "octocat", "GitHub connected"],
    ["", false, "Local mode", "GitHub access not configured"],
  ])("heads the menu with %j", async (login, hasToken, title, status) => {
    renderMenu({ login, hasToken });
    const menu = await openMenu();
    expect(within(menu).getByText(title)).toBeTruthy();
    expect(within(menu).getByText(status)).toBeTruthy();
  });

  it.each([
    ["Finish setup", "onOpenOnboarding"],
    ["Projects", "onOpenProjects"],
    ["Refresh projects", "onRefresh"],
    ["Open GitHub profile", "onOpenProfile"],
    ["Workspace folders", "onOpenWorkspaces"],
    ["GitHub connection", "onOpenToken"],
    ["Statistics", "onOpenStatistics"],
    ["Settings", "onOpenSettings"],
    ["Runs", "onOpenRuns"],
  ] as const)("closes the menu and runs the action of %s", async (label, action) => {
    const { actions } = renderMenu({ onboardingPending: true, currentView: "settings" });
    const menu = await openMenu();
    fireEvent.click(within(menu).getByRole("menuitem", { name: label }));
    await settle();
    expect(screen.getByRole("button", { name: "Open account menu", hidden: true }).getAttribute("aria-expanded")).toBe("false");
    expect(actions[action]).toHaveBeenCalledOnce();
    for (const other of ACTIONS.filter((name) => name !== action)) {
      expect(actions[other]).not.toHaveBeenCalled();
    }
  });

  it.each([
    ["statistics", "Statistics"],
    ["settings", "Settings"],
    ["runs", "Runs"],
  ] as const)("marks the %s view's item as selected", async (currentView, label) => {
    renderMenu({ currentView });
    const menu = await openMenu();
    const selected = within(menu)
      .getAllByRole("menuitem")
      .filter((item) => item.classList.contains("Mui-selected"))
      .map((item) => item.textContent);
    expect(selected).toEqual([label]);
  });

  it("shows the login's GitHub avatar, or the local mode icon", () => {
    const { unmount } = renderMenu();
    const avatar = screen.getByRole("img", { name: "octocat" }) as HTMLImageElement;
    expect(avatar.src).toBe("https://github.com/octocat.png?size=64");
    unmount();
    renderMenu({ login: "" });
    expect(screen.getByRole("img", { name: "Local mode" })).toBeTruthy();
  });

  it.each([
    [0, false, "none"],
    [0, true, "warning"],
    [1, false, "error"],
    [3, true, "error"],
  ])("wears the badge for %d root errors, setup pending %s: %s", (rootErrorCount, onboardingPending, badge) => {
    renderMenu({ rootErrorCount, onboardingPending });
    const holder = screen.getByTestId("account-badge");
    expect(holder.dataset.badge).toBe(badge);
    const dot = holder.querySelector(".MuiBadge-badge")!;
    expect(dot.className.includes("MuiBadge-invisible")).toBe(badge === "none");
    if (badge !== "none") {
      expect(dot.className).toContain(badge === "error" ? "MuiBadge-colorError" : "MuiBadge-colorWarning");
    }
  });
});
