import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../../src/models/inventory";
import { readmeCacheKey } from "../../../../src/views/project/ReadmeView";
import { sanitizeReadme } from "../../../../src/views/project/readmeSanitizer";
import { local, repo } from "../../models/fixtures";

describe("readmeCacheKey", () => {
  it("keys a local README by root and folder as written, and anything else by login and repository", () => {
    const [upper, lower] = matchProjects([local("App", { hasReadme: true }), local("app", { hasReadme: true })], [], "octo", true, "work", []);
    expect([readmeCacheKey("octo", upper), readmeCacheKey("octo", lower)]).toEqual(["local:work:App", "local:work:app"]);
    const [matched] = matchProjects([local("site", { remote: "https://github.com/octo/site.git" })], [repo("Site")], "Octo", true, "work", []);
    expect(readmeCacheKey("Octo", matched)).toBe("github:octo/site");
    const [plain] = matchProjects([local("plain")], [], "", true, "work", []);
    expect(readmeCacheKey("", plain)).toBe("github:/");
  });
});

describe("sanitizeReadme", () => {
  it("drops the four forbidden tags, srcdoc, scripts and handlers, and keeps ordinary markup", () => {
    const clean = sanitizeReadme(
      '<form><input></form><iframe srcdoc="x"></iframe><object></object><embed><div srcdoc="y" style="position:fixed">kept</div><img src="https://x/y.png" onerror="z()"><script>z()</script><map name="m"><area href="https://e/s"></map>',
    );
    expect(clean).not.toMatch(/<(form|iframe|object|embed|script)\b|srcdoc|onerror/);
    expect(clean).toContain('<div style="position:fixed">kept</div>');
    expect(clean).toContain('<area href="https://e/s">');
    expect(sanitizeReadme(null)).toBe("");
    expect(sanitizeReadme("")).toBe("");
  });
});

// The sanitised markup parsed back, to read what reached it element by element.
function parsed(html: string): HTMLElement {
  const box = document.createElement("div");
  box.innerHTML = sanitizeReadme(html);
  return box;
}

describe("sanitizeReadme keeps a README off the top layer and away from the page's selectors", () => {
  // Each element reaches the top layer, goes fullscreen or restyles the page; written in any case.
  it.each([
    ["dialog", '<DiaLog open id="d">dialog text</DiaLog>', "dialog text"],
    ["dialog", '<dialog id="d" style="width:100vw">modal</dialog>', "modal"],
    ["style", "<div><STYLE>body{display:none}</STYLE></div>", ""],
    ["style", "<p>a</p><sTyLe>p{color:red}</sTyLe>", "a"],
    ["video", '<Video controls poster="https://x/p.png" src="https://x/v.mp4"></Video>', ""],
    ["form", "<FORM><input></FORM>", ""],
  ])("drops the %s element of %s", (tag, html, text) => {
    const box = parsed(html);
    expect(box.querySelector(tag)).toBeNull();
    expect(box.textContent).toBe(text);
  });

  // Each attribute opens the top layer, hides the page from assistive technology, or lets the
  // page's class and data selectors match the README; written in any case.
  it.each([
    ["popover", '<div POPOVER="manual" id="lock">x</div>'],
    ["popover", '<div popover>x</div>'],
    ["popovertarget", '<button popoverTarget="lock">x</button>'],
    ["popovertargetaction", '<button PopoverTargetAction="show">x</button>'],
    ["popovertarget", '<input type="button" POPOVERTARGET="lock">'],
    ["command", '<button Command="show-modal">x</button>'],
    ["commandfor", '<button CommandFor="d">x</button>'],
    ["interestfor", '<a href="https://e/" InterestFor="lock">x</a>'],
    ["aria-modal", '<div role="dialog" Aria-Modal="true">x</div>'],
    ["class", '<div class="MuiModal-root">x</div>'],
    ["class", '<span CLASS="MuiTableRow-hover vantorel-1x2y3z">x</span>'],
    ["data-readme", "<div DATA-README>x</div>"],
    ["data-project-row-key", '<p data-project-row-key="k">x</p>'],
    ["srcdoc", '<div SrcDoc="x">x</div>'],
  ])("drops the %s attribute of %s", (attribute, html) => {
    const box = parsed(html);
    expect(box.firstElementChild).not.toBeNull();
    expect(box.querySelector(`[${attribute}]`)).toBeNull();
  });

  // Ids and names get the prefix once, and so does every attribute that points at one, so the
  // README's own references still meet.
  it.each([
    ['<h2 ID="usage">Usage</h2>', "h2", "id", "user-content-usage"],
    ['<a id="user-content-usage" href="#usage">x</a>', "a", "id", "user-content-usage"],
    ['<a NAME="top">x</a>', "a", "name", "user-content-top"],
    ['<a href="#usage">x</a>', "a", "href", "#user-content-usage"],
    ['<a HREF="#user-content-fn-1">x</a>', "a", "href", "#user-content-fn-1"],
    ['<a href="#">top</a>', "a", "href", "#"],
    ['<a href="docs/a.md#usage">x</a>', "a", "href", "docs/a.md#usage"],
    ['<img src="https://x/y.png" UseMap="#spots"><map name="spots"></map>', "img", "usemap", "#user-content-spots"],
    ['<map Name="spots"></map>', "map", "name", "user-content-spots"],
    ['<label FOR="command-palette-button">x</label>', "label", "for", "user-content-command-palette-button"],
    ['<table><tr><td Headers=" a  b ">x</td></tr></table>', "td", "headers", "user-content-a user-content-b"],
    ['<input LIST="choices">', "input", "list", "user-content-choices"],
    ['<div aria-LabelledBy="root x">x</div>', "div", "aria-labelledby", "user-content-root user-content-x"],
    ['<div Aria-Owns=":r1:">x</div>', "div", "aria-owns", "user-content-:r1:"],
    ['<div aria-controls="menu">x</div>', "div", "aria-controls", "user-content-menu"],
    ['<div aria-describedby="tip">x</div>', "div", "aria-describedby", "user-content-tip"],
    ['<div aria-activedescendant="o">x</div>', "div", "aria-activedescendant", "user-content-o"],
    ['<div aria-details="d" aria-errormessage="e" aria-flowto="f">x</div>', "div", "aria-flowto", "user-content-f"],
    ['<input name="choice" type="radio">', "input", "name", "user-content-choice"],
  ])("rewrites %s: %s %s to %s", (html, selector, attribute, expected) => {
    const element = parsed(html).querySelector(selector);
    expect(element?.getAttribute(attribute)).toBe(expected);
  });

  it("keeps what READMEs use: centred logos, sizes, kept styles, details, pictures, task lists, tables and links", () => {
    const html = [
      '<p align="center"><img src="https://x/logo.png" alt="Logo" width="64" height="32"></p>',
      '<div style="position:fixed;inset:0">fixed</div>',
      "<details><summary>More</summary><p>Hidden</p></details>",
      '<picture><source media="(prefers-color-scheme: dark)" srcset="https://x/d.png"><img src="https://x/l.png" alt="Mode"></picture>',
      '<a href="https://github.com/o/r/actions"><img src="https://x/badge.svg" alt="CI"></a>',
      '<ul><li><input type="checkbox" disabled checked> done</li></ul>',
      "<table><thead><tr><th>A</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
      '<select><option>one</option></select><input type="color"><input type="date">',
    ].join("");
    expect(sanitizeReadme(html)).toBe(html.replace("disabled checked", 'disabled="" checked=""'));
  });
});
