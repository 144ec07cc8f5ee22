// The command palette from the keyboard: opening, searching, choosing a project, walking and
// running its entries, going back, and where focus goes afterwards.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { it, busyLabel, chooseAccountMenuItem, eventually, openViewFromAccountMenu, servePage, shownMessage, withSession } from "./support/browser.mjs";
import { configured, paletteFor, plainFolder, workspaceCommands, startedOn } from "./support/projects.mjs";
import { catalog, claudeToolsView, metadataStore, updateCheck, updateInfo } from "./support/fixtures.mjs";

let server;
before(async () => {
  server = await servePage();
});
after(() => server?.close());

const started = (session, names) => startedOn(session, server.url, names);

// A dialog opened from the palette can mount while the palette's own layer is still fading out,
// so this waits for every layer to be gone rather than for one.
const noModalLayer = (page) => eventually(() => page.locator(".MuiModal-root").count(), 0, { awaited: "the end of every modal layer" });
const paletteDialog = (page) => page.getByRole("dialog", { name: "Command Palette" });
const focusedLabel = (page) =>
  page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.getAttribute("placeholder") ?? null);
const highlightedOption = (page) =>
  page.evaluate(() => {
    const input = document.querySelector('[role="dialog"] input[role="combobox"]');
    const id = input?.getAttribute("aria-activedescendant");
    return id ? `${id}|${document.getElementById(id)?.getAttribute("aria-label")}` : null;
  });
const optionNames = (page) =>
  page.locator('[role="listbox"] [role="option"]').evaluateAll((options) => options.map((o) => o.getAttribute("aria-label")));

describe("command palette", () => {
  it("shows each project's icon, and the first letter of its name without one or when it does not load", async () => {
    const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const withIcon = (folder, iconDataUrl) => ({ ...plainFolder(folder), projectConfig: { ...configured([]), iconDataUrl } });
    const folders = [withIcon("drawn", pixel), withIcon("broken", "data:image/png;base64,AAAA"), plainFolder("plain")];
    await withSession({ commands: workspaceCommands({ folders }), setup: () => {} }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "drawn", "broken", "plain"]);
      await page.keyboard.press("Control+k");
      await paletteDialog(page).waitFor();
      const icon = (name) =>
        page.evaluate((label) => {
          const option = [...document.querySelectorAll('[role="listbox"] [role="option"]')].find((o) => o.getAttribute("aria-label").startsWith(`${label}. `));
          const image = option?.querySelector("img");
          return image ? `img ${image.getAttribute("src").slice(0, 22)} ${image.getBoundingClientRect().width}` : (option?.firstElementChild?.textContent ?? null);
        }, name);
      await eventually(() => icon("drawn"), "img data:image/png;base64, 32");
      await eventually(() => icon("broken"), "B");
      assert.equal(await icon("plain"), "P");
    });
  });

  it("runs an entry with the keyboard only and returns focus to the search field", async () => {
    await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")] }), setup: () => {} }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "notes"]);
      await page.getByPlaceholder("Filter projects…").focus();
      await page.keyboard.press("Control+k");
      const palette = paletteDialog(page);
      await palette.waitFor();
      assert.equal(await palette.getByText("Search all 3 projects").count(), 1);
      // With an empty query the projects are listed by name.
      assert.deepEqual(await optionNames(page), [
        "api. GitHub only",
        "notes. Local · no Git · Work/notes",
        "shop. Local + GitHub · Work/shop",
      ]);
      await page.keyboard.type("sho");
      await eventually(() => highlightedOption(page), "command-palette-option-0|shop. Local + GitHub · Work/shop");
      await page.keyboard.press("Enter");
      const commands = page.getByRole("dialog", { name: "shop" });
      await commands.getByText("Choose or search a project command").waitFor();
      await eventually(() => focusedLabel(page), "Search commands for shop");
      // Build order, whatever the display groups.
      await eventually(() => highlightedOption(page), "command-palette-option-0|Open project workspace. README, identity, Git health, resources, metadata, and activity");
      await page.keyboard.press("ArrowUp");
      await eventually(async () => (await highlightedOption(page))?.split("|")[1], "Open GitHub issue form. Use templates, labels, assignees, and projects");
      await page.keyboard.press("ArrowDown");
      await eventually(async () => (await highlightedOption(page))?.split("|")[0], "command-palette-option-0");
      // Backspace in the empty field goes back to project search.
      await page.keyboard.press("Backspace");
      await paletteDialog(page).getByText("Search all 3 projects").waitFor();
      await eventually(() => focusedLabel(page), "Search projects");
      await page.keyboard.type("shop");
      await page.keyboard.press("Enter");
      await commands.getByText("Choose or search a project command").waitFor();
      await page.keyboard.type("issue form");
      await page.keyboard.press("Backspace");
      // Backspace with text edits it.
      assert.equal(await commands.getByRole("combobox").inputValue(), "issue for");
      await page.keyboard.type("m");
      await eventually(() => optionNames(page), ["Open GitHub issue form. Use templates, labels, assignees, and projects"]);
      await page.keyboard.press("Enter");
      await session.waitForCalls("open_external_url");
      const opened = (await session.calls()).filter((c) => c.cmd === "open_external_url").map((c) => c.args.request.url);
      assert.deepEqual(opened, ["https://github.com/octo/shop/issues/new/choose"]);
      await paletteDialog(page).waitFor({ state: "hidden" });
      await eventually(() => focusedLabel(page), "Filter projects…");
    });
  });

  it("closes with Escape from project search, steps back with Escape from commands, and finds nothing for a stray query", async () => {
    await withSession({ commands: workspaceCommands() }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await page.getByPlaceholder("Filter projects…").focus();
      const chosen = await paletteFor(page, "api");
      await page.keyboard.press("Escape");
      await paletteDialog(page).getByText("Search all 2 projects").waitFor();
      assert.equal(await chosen.count(), 0);
      await page.keyboard.type("zzz");
      await paletteDialog(page).getByText("No matching projects").waitFor();
      await page.keyboard.press("Enter");
      assert.equal(await paletteDialog(page).count(), 1);
      await page.keyboard.press("Escape");
      await paletteDialog(page).waitFor({ state: "hidden" });
      await eventually(() => focusedLabel(page), "Filter projects…");
    });
  });

  it("ignores Ctrl+Shift+K, Alt+Ctrl+K, a repeated Ctrl+K and the shortcut over an open dialog", async () => {
    await withSession({ commands: workspaceCommands() }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await page.keyboard.press("Control+Shift+K");
      await page.keyboard.press("Alt+Control+k");
      await page.evaluate(() =>
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true, repeat: true, bubbles: true, cancelable: true })),
      );
      await page.waitForTimeout(200);
      assert.equal(await paletteDialog(page).count(), 0);
      await chooseAccountMenuItem(page, "GitHub connection");
      await page.getByRole("dialog", { name: "GitHub connection" }).waitFor();
      const button = page.locator("#command-palette-button");
      assert.equal(await button.isDisabled(), true);
      await page.keyboard.press("Control+k");
      await page.waitForTimeout(200);
      assert.equal(await paletteDialog(page).count(), 0);
    });
  });

  it("needs Meta+K under a Macintosh user agent", async () => {
    const mac = () => {
      Object.defineProperty(Navigator.prototype, "userAgent", {
        get: () => "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)",
      });
    };
    await withSession({ commands: workspaceCommands(), setup: mac }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      assert.equal(await page.locator("#command-palette-button kbd").textContent(), "⌘K");
      await page.keyboard.press("Control+k");
      await page.waitForTimeout(200);
      assert.equal(await paletteDialog(page).count(), 0);
      await page.keyboard.press("Meta+k");
      await paletteDialog(page).waitFor();
    });
  });

  it("hands focus to the title for an entry without focus restore and runs it on the next frame", async () => {
    const recordFocus = () => {
      window.__focusTrail = [];
      document.addEventListener("focusin", (event) => {
        const target = event.target;
        window.__focusTrail.push(target.getAttribute("aria-label") ?? target.tagName);
      });
    };
    await withSession({ commands: workspaceCommands({ folders: [plainFolder("notes")] }), setup: recordFocus }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api", "notes"]);
      await paletteFor(page, "notes");
      await page.keyboard.type("initialize");
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Initialize Work/notes" });
      await dialog.waitFor();
      const trail = await page.evaluate(() => window.__focusTrail);
      const title = trail.lastIndexOf("Vantorel");
      assert.ok(title > trail.lastIndexOf("Search commands for notes"), `focus trail ${JSON.stringify(trail)}`);
    });
  });

  // On a loaded machine the page's frames lag behind its timers and the keys typed: this holds
  // every animation-frame callback until the test lets the frames through, as such a lag does.
  const framesLag = () => {
    const deliver = window.requestAnimationFrame.bind(window);
    const cancel = window.cancelAnimationFrame.bind(window);
    const held = new Map();
    let nextId = -1;
    window.__frames = {
      lagging: false,
      lag() {
        this.lagging = true;
      },
      catchUp() {
        this.lagging = false;
        for (const callback of held.values()) deliver(callback);
        held.clear();
      },
    };
    window.requestAnimationFrame = (callback) => {
      if (!window.__frames.lagging) return deliver(callback);
      held.set(nextId, callback);
      return nextId--;
    };
    window.cancelAnimationFrame = (id) => (held.delete(id) ? undefined : cancel(id));
  };
  const lagFrames = (page) => page.evaluate(() => window.__frames.lag());
  // Lets the held frames through and waits until two more have run.
  const catchUpFrames = (page) =>
    page.evaluate(() => {
      window.__frames.catchUp();
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });

  it("moves no focus a frame late: the field has it as soon as a project is chosen, and it stays in a palette opened again", async () => {
    const commands = workspaceCommands({ overrides: { open_local_folder: null } });
    await withSession({ commands, setup: framesLag }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await page.getByPlaceholder("Filter projects…").focus();
      await lagFrames(page);
      // A project chosen with the mouse: the field has the focus before any frame.
      await page.keyboard.press("Control+k");
      await paletteDialog(page).getByRole("option", { name: "shop. Local + GitHub · Work/shop" }).click();
      await eventually(() => focusedLabel(page), "Search commands for shop");
      // Back and closed straight away: the focus is where it was before the palette opened, and
      // the frames that run afterwards leave it there.
      await page.keyboard.press("Escape");
      await paletteDialog(page).getByText("Search all 2 projects").waitFor();
      await page.keyboard.press("Escape");
      await noModalLayer(page);
      await catchUpFrames(page);
      assert.equal(await focusedLabel(page), "Filter projects…");

      // An entry run, and the palette opened again before the next frame: its search field
      // keeps the focus when the frames catch up, and takes what is typed.
      await paletteFor(page, "shop");
      await page.keyboard.type("open folder");
      await eventually(() => optionNames(page), ["Open folder. Work/shop"]);
      await lagFrames(page);
      await page.keyboard.press("Enter");
      await session.waitForCalls("open_local_folder");
      await noModalLayer(page);
      await page.keyboard.press("Control+k");
      await paletteDialog(page).waitFor();
      await catchUpFrames(page);
      assert.equal(await focusedLabel(page), "Search projects");
      await page.keyboard.type("api");
      await eventually(() => optionNames(page), ["api. GitHub only"]);
    });
  });

  it("disables the Command button without projects and says why", async () => {
    await withSession({ commands: workspaceCommands({ overrides: { has_github_token: false } }) }, async (session) => {
      const { page } = session;
      await started(session, ["shop"]);
      assert.equal(await page.locator("#command-palette-button").isDisabled(), false);
    });
    const { startupCommands } = await import("./support/fixtures.mjs");
    await withSession({ commands: startupCommands() }, async (session) => {
      const { page } = session;
      await session.page.goto(server.url);
      await eventually(() => busyLabel(page), null);
      assert.equal(await page.locator("#command-palette-button").isDisabled(), true);
      await page.locator("#command-palette-button").locator("..").hover();
      await page.getByRole("tooltip", { name: "No projects are available yet" }).waitFor();
    });
  });

  it("stays shut while tool settings hold unsaved edits and while an update installs, saying why", async () => {
    const commandTooltip = (page) => page.locator("#command-palette-button").locator("xpath=..").getAttribute("aria-label");
    const commands = workspaceCommands({ overrides: { check_app_update: updateCheck(updateInfo("0.7.0")) } });
    await withSession({ commands, hold: ["install_app_update"] }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      assert.equal(await commandTooltip(page), "Open Command Palette (Ctrl+K)");
      await openViewFromAccountMenu(session, "Settings");
      const tools = page.getByRole("region", { name: "Developer tools" });
      await tools.getByLabel("Claude parameters").fill("--model x");
      await eventually(() => commandTooltip(page), "Finish editing Developer tool settings first");
      await page.keyboard.press("Control+k");
      await page.waitForTimeout(200);
      assert.equal(await paletteDialog(page).count(), 0);
      await tools.getByLabel("Claude parameters").fill("");
      await eventually(() => commandTooltip(page), "Open Command Palette (Ctrl+K)");

      const card = page.getByRole("region", { name: "Vantorel updates" });
      await card.getByRole("button", { name: "Download & restart…" }).click();
      const confirm = page.getByRole("dialog", { name: "Download and restart Vantorel?" });
      await confirm.getByRole("button", { name: "Download, install & restart" }).click();
      await confirm.waitFor({ state: "detached" });
      await session.waitForPending("install_app_update");
      await eventually(() => commandTooltip(page), "Finish installing the update before opening project commands");
      await page.keyboard.press("Control+k");
      await page.waitForTimeout(200);
      assert.equal(await paletteDialog(page).count(), 0);
      assert.equal(await page.getByRole("heading", { name: "Settings", level: 1 }).count(), 1, "the lock keeps the page on Settings");
    });
  });

  it("opens a saved resource of the project's metadata from its Resources entry", async () => {
    const site = {
      id: "res-docs",
      label: "Docs site",
      url: "https://docs.example.com/shop",
      provider: "Netlify",
      kind: "documentation",
      environment: "production",
      notes: "",
      pinned: false,
      source: "manual",
      sourceKey: null,
      evidence: null,
      createdAt: 1,
      updatedAt: 1,
    };
    const record = { categoryId: null, tagIds: [], roleId: null, priority: null, pillarIds: [], notes: "", resources: [site] };
    const commands = workspaceCommands({ overrides: { load_project_metadata: metadataStore({ projects: { "github:octo/shop": record } }) } });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await paletteFor(page, "shop");
      await page.keyboard.type("docs site");
      await eventually(() => optionNames(page), ["Open Docs site. Netlify · Documentation · Production"]);
      await page.keyboard.press("Enter");
      await session.waitForCalls("open_external_url");
      const opened = (await session.calls()).filter((c) => c.cmd === "open_external_url").map((c) => c.args.request.url);
      assert.deepEqual(opened, ["https://docs.example.com/shop"]);
    });
  });

  it("hands the project page, the organize dialog and the resource manager to the projects view", async () => {
    await withSession({ commands: workspaceCommands() }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await paletteFor(page, "shop");
      await page.keyboard.type("organize");
      await page.keyboard.press("Enter");
      const organize = page.getByRole("dialog", { name: "Organize shop" });
      await organize.waitFor();
      await organize.getByRole("button", { name: "Cancel" }).click();
      // The shortcut waits until the closing dialog's layer is gone.
      await noModalLayer(page);

      await paletteFor(page, "shop");
      await page.keyboard.type("manage resources");
      await page.keyboard.press("Enter");
      const resources = page.getByRole("dialog", { name: "Project resources · shop" });
      await resources.waitFor();
      await page.keyboard.press("Escape");
      await noModalLayer(page);

      // From another view the palette returns to the projects view and opens the page there.
      await openViewFromAccountMenu(session, "Statistics");
      await noModalLayer(page);
      await paletteFor(page, "api");
      await page.keyboard.type("workspace");
      await page.keyboard.press("Enter");
      await page.getByRole("region", { name: "api project workspace" }).waitFor();
      await eventually(() => focusedLabel(page), "Back to Projects");
    });
  });
});

describe("command palette developer tools", () => {
  const SHOP = { rootId: "work", folder: "shop" };
  const tools = claudeToolsView();
  const argsOf = async (session, cmd) => (await session.calls()).filter((call) => call.cmd === cmd).map((call) => call.args.request);
  const toolOptions = (page) =>
    page
      .locator('[role="listbox"] [role="option"]')
      .evaluateAll((options) =>
        options.map((o) => [o.getAttribute("aria-label"), o.getAttribute("aria-disabled") === "true"]).filter(([label]) => /Claude|Copilot|TODO/.test(label)),
      );

  it("names a new agent session from the keyboard and launches it, holding this folder's agent entries meanwhile", async () => {
    const commands = workspaceCommands({
      overrides: {
        load_agent_tool_settings: tools,
        load_project_catalog: catalog({
          agentSessions: [{ id: "s-1", local: SHOP, agent: "claude", name: "fix login", createdAt: 1_700_000_000, lastOpenedAt: 1_700_000_000 }],
        }),
        launch_project_agent: { agentLabel: "Claude", terminalLabel: "GNOME Terminal", action: "new", sessionName: "nightly fix", warning: null },
      },
    });
    await withSession({ commands, hold: ["launch_project_agent"] }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await paletteFor(page, "shop");
      await page.keyboard.type("claude");
      // The page's own locale formats the time stored in seconds.
      const lastOpened = await page.evaluate(() => new Date(1_700_000_000_000).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }));
      await eventually(() => toolOptions(page), [
        ["New Claude session…. Create and remember an exact session ID in GNOME Terminal", false],
        [`Resume Claude: fix login. Last opened ${lastOpened}`, false],
        ["Choose Claude session…. Use Claude's native session picker", false],
      ]);
      await page.keyboard.press("Enter");
      await paletteDialog(page).waitFor({ state: "hidden" });
      const dialog = page.getByRole("dialog", { name: "New Claude session" });
      await dialog.waitFor();
      await dialog.getByText("Vantorel stores the generated session ID locally for shop.").waitFor();
      const field = dialog.getByRole("textbox", { name: "Session name" });
      await eventually(() => field.evaluate((input) => input === document.activeElement), true);
      // Blanks cannot be sent; the name goes out trimmed.
      await page.keyboard.type("   ");
      await page.keyboard.press("Enter");
      assert.equal(await dialog.getByRole("button", { name: "Create session" }).isDisabled(), true);
      await page.keyboard.type("nightly fix  ");
      await page.keyboard.press("Enter");
      await session.waitForPending("launch_project_agent");
      await dialog.waitFor({ state: "hidden" });
      assert.deepEqual(await argsOf(session, "launch_project_agent"), [{ local: SHOP, agent: "claude", action: "new", sessionId: null, name: "nightly fix" }]);

      // While it runs, this folder's agent entries say so and cannot run.
      await noModalLayer(page);
      await paletteFor(page, "shop");
      await page.keyboard.type("claude");
      await eventually(
        async () => (await toolOptions(page)).map(([label, disabled]) => [label.split(". ")[1], disabled]),
        [
          ["Opening a coding-agent session for this project", true],
          ["Opening a coding-agent session for this project", true],
          ["Opening a coding-agent session for this project", true],
        ],
      );
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await paletteDialog(page).waitFor({ state: "hidden" });
      await session.fake.release("launch_project_agent");
      await eventually(() => shownMessage(page), { severity: "success", text: "Opened new Claude session “nightly fix” in GNOME Terminal" });
      assert.equal((await argsOf(session, "launch_project_agent")).length, 1);
    });
  });

  const launches = [
    ["Open folder", "open folder", "open_local_folder", SHOP],
    ["Visual Studio Code", "visual studio", "open_project_editor", { local: SHOP, editor: "vscode" }],
    ["the agent's own picker", "choose claude", "launch_project_agent", { local: SHOP, agent: "claude", action: "picker", sessionId: null, name: null }],
    ["TODO.md in the second editor", "todo system", "open_project_todo", { local: SHOP, editor: "system" }],
  ];
  it("sends each tool entry's request to the core", async () => {
    const commands = workspaceCommands({
      overrides: {
        load_agent_tool_settings: tools,
        available_project_editors: [{ id: "vscode", label: "Visual Studio Code" }],
        open_local_folder: null,
        open_project_editor: null,
        open_project_todo: { created: false, editorLabel: "System default" },
        launch_project_agent: { agentLabel: "Claude", terminalLabel: "GNOME Terminal", action: "picker", sessionName: null, warning: null },
      },
    });
    await withSession({ commands }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      for (const [name, query, cmd, request] of launches) {
        await noModalLayer(page);
        await paletteFor(page, "shop");
        await page.keyboard.type(query);
        await page.keyboard.press("Enter");
        await session.waitForCalls(cmd);
        assert.deepEqual(await argsOf(session, cmd), [request], name);
      }
    });
  });

  it("opens the app icon dialog for the chosen project and checks a repository out", async () => {
    const commands = workspaceCommands({ overrides: { load_agent_tool_settings: tools } });
    await withSession({ commands, hold: ["checkout_repo"] }, async (session) => {
      const { page } = session;
      await started(session, ["shop", "api"]);
      await paletteFor(page, "shop");
      await page.keyboard.type("app icon");
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Create App Icon" });
      await dialog.waitFor();
      await dialog.getByText("shop").first().waitFor();
      await page.keyboard.press("Escape");
      await noModalLayer(page);

      await paletteFor(page, "api");
      await page.keyboard.type("check out locally");
      await page.keyboard.press("Enter");
      await session.waitForPending("checkout_repo");
      assert.deepEqual(await argsOf(session, "checkout_repo"), [{ owner: "octo", name: "api" }]);
      await noModalLayer(page);
      await paletteFor(page, "api");
      await page.keyboard.type("check out locally");
      await eventually(() => optionNames(page), ["Check out locally. Checking out this project"]);
    });
  });
});
