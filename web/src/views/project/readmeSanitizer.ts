// The one sanitiser of README HTML, local and GitHub-rendered alike. Beyond what a sanitiser
// usually removes (scripts, handlers, frames, forms), a README must not leave its box: nothing
// of it may reach the browser's top layer (popovers, modal dialogs, fullscreen video) or cover
// the page from there, carry style rules, or be matched by the page's own selectors. So its
// ids and names get a prefix the page never uses, every attribute that points at an id gets the
// same prefix (the README's own references keep working, none reaches the page's elements), and
// its class and data attributes are dropped (the page styles and finds its layers by class).
// A GitHub-rendered heading carries its id on an empty permalink anchor beside or inside it; the
// id moves onto the heading, so a link to it shows the heading rather than what follows it.

import DOMPurify, { type Config, type DOMPurify as Purifier } from "dompurify";

/** What every README id and name begins with; no id of the page's own does. */
export const README_ID_PREFIX = "user-content-";

const README_CONFIG = {
  USE_PROFILES: { html: true },
  // dialog: a modal one sits in the top layer above the whole window; style: rules for the page;
  // video: its controls and menu go fullscreen or picture-in-picture (the page's policy admits no
  // README media anyway).
  FORBID_TAGS: ["form", "iframe", "object", "embed", "dialog", "style", "video"],
  FORBID_ATTR: [
    "srcdoc",
    // A popover, and the buttons that open one or a modal dialog, reach the top layer, where
    // the README box's containment no longer applies.
    "popover",
    "popovertarget",
    "popovertargetaction",
    "command",
    "commandfor",
    "interestfor",
    // Hides everything outside the element from assistive technology, the page included.
    "aria-modal",
    "class",
  ],
  ALLOW_DATA_ATTR: false,
  SANITIZE_NAMED_PROPS: true,
} satisfies Config;

/**
 * Attributes whose value is a list of ids: labels, table headers, datalists and every ARIA
 * reference, Chromium's "aria-labeledby" spelling of aria-labelledby included (DOMPurify keeps
 * every aria- attribute).
 */
const ID_LIST_ATTRIBUTES = new Set([
  "for",
  "headers",
  "list",
  "aria-actions",
  "aria-activedescendant",
  "aria-controls",
  "aria-describedby",
  "aria-details",
  "aria-errormessage",
  "aria-flowto",
  "aria-labeledby",
  "aria-labelledby",
  "aria-owns",
]);

const prefixed = (id: string) => (id.startsWith(README_ID_PREFIX) ? id : README_ID_PREFIX + id);

/** One attribute's value with its id references prefixed as the README's ids are; others as they are. */
export function prefixIdReferences(attribute: string, value: string): string {
  if (ID_LIST_ATTRIBUTES.has(attribute)) {
    return value
      .split(/[\t\n\f\r ]+/)
      .filter((id) => id !== "")
      .map(prefixed)
      .join(" ");
  }
  // An in-document link or an image's map: "#" then an id or a name. A bare "#" names the top.
  if ((attribute === "href" || attribute === "usemap") && value.startsWith("#") && value.length > 1) {
    return `#${prefixed(value.slice(1))}`;
  }
  return value;
}

let purifier: Purifier | null = null;

// A purifier of its own, so its hook touches no other use of the library.
function readmePurifier(): Purifier {
  if (purifier === null) {
    purifier = DOMPurify(window);
    purifier.addHook("uponSanitizeAttribute", (_node, data) => {
      data.attrValue = prefixIdReferences(data.attrName, data.attrValue);
    });
  }
  return purifier;
}

const HEADING = /^H[1-6]$/;

// An anchor that marks a place and shows nothing: no text, no image.
const isEmptyAnchor = (element: Element) => element.tagName === "A" && (element.textContent ?? "").trim() === "" && element.querySelector("img") === null;

/**
 * The heading an empty anchor stands for: the one it sits in, or the one it follows as the other
 * half of a wrapper that holds just the two (GitHub's rendering); null for any other anchor.
 */
function headingOfAnchor(anchor: Element): Element | null {
  const around = anchor.parentElement?.closest("h1, h2, h3, h4, h5, h6") ?? null;
  if (around !== null) return around;
  const before = anchor.previousElementSibling;
  const alone = before !== null && before.previousElementSibling === null && anchor.nextElementSibling === null;
  return alone && HEADING.test(before.tagName) ? before : null;
}

function moveAnchorIdsToHeadings(root: Element) {
  for (const anchor of root.querySelectorAll("a[id]")) {
    if (!isEmptyAnchor(anchor)) continue;
    const heading = headingOfAnchor(anchor);
    if (heading === null || heading.hasAttribute("id")) continue;
    heading.setAttribute("id", anchor.getAttribute("id") ?? "");
    anchor.removeAttribute("id");
  }
}

export function sanitizeReadme(html: string | null | undefined): string {
  if (!html) return "";
  // The clean tree, in the sanitiser's own inert document, becomes text as the string form would.
  const clean = readmePurifier().sanitize(html, { ...README_CONFIG, RETURN_DOM: true });
  if (clean === null) return "";
  moveAnchorIdsToHeadings(clean);
  return clean.innerHTML;
}
