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
    ['<div aria-details="d1 d2">x</div>', "div", "aria-details", "user-content-d1 user-content-d2"],
    ['<input aria-errormessage="e">', "input", "aria-errormessage", "user-content-e"],
    ['<div role="listbox" Aria-Actions="command-palette-button  close">x</div>', "div", "aria-actions", "user-content-command-palette-button user-content-close"],
    ['<div role="region" aria-labeledby="command-palette-button">x</div>', "div", "aria-labeledby", "user-content-command-palette-button"],
    ['<input name="choice" type="radio">', "input", "name", "user-content-choice"],
  ])("rewrites %s: %s %s to %s", (html, selector, attribute, expected) => {
    const element = parsed(html).querySelector(selector);
    expect(element?.getAttribute(attribute)).toBe(expected);
  });

  // GitHub puts a heading's id on an empty permalink anchor beside it or inside it; a link to the
  // id must land on the heading, so the id moves there. Any other anchor keeps its id.
  const SVG = '<svg class="octicon octicon-link" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="m7.775 3.275"></path></svg>';
  it.each([
    [
      "empty, beside the heading in GitHub's wrapper",
      "h2",
      `<div class="markdown-heading"><h2 class="heading-element">Usage</h2><a id="user-content-usage" class="anchor" aria-label="Permalink: Usage" href="#usage">${SVG}</a></div>`,
    ],
    ["empty, inside the heading", "h2", `<h2><a id="user-content-usage" class="anchor" aria-hidden="true" href="#usage">${SVG}</a>Usage</h2>`],
    ["blank, inside a deeper heading, unprefixed", "h4", '<h4><span><a id="usage"> </a></span>Usage</h4>'],
    ["empty, beside a heading with an id of its own", "a", '<div><h2 id="own">Usage</h2><a id="usage"></a></div>'],
    ["empty, between two headings", "a", '<h2>Intro</h2><a id="usage"></a><h2>Usage</h2>'],
    ["empty, in a paragraph after a heading", "a", '<h2>Intro</h2><p><a id="usage"></a></p>'],
    ["with text, beside a heading", "a", '<div><h2>Intro</h2><a id="usage" href="#usage">Usage</a></div>'],
    ["with an image, inside a heading", "a", '<h2><a id="usage" href="https://e/"><img src="https://x/l.png" alt="Logo"></a> Usage</h2>'],
  ])("the id of an anchor %s ends on the %s", (_case, holder, html) => {
    const box = parsed(html);
    const holders = box.querySelectorAll("#user-content-usage");
    expect(holders).toHaveLength(1);
    expect(holders[0].tagName.toLowerCase()).toBe(holder);
    // A permalink still leads to where the id went.
    for (const link of box.querySelectorAll('a[href^="#"]')) expect(box.querySelector(link.getAttribute("href") ?? "")).toBe(holders[0]);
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
