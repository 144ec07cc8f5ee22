import { describe, expect, it } from "vitest";

import { matchProjects } from "../../../../src/models/inventory";
import { readmeCacheKey, sanitizeReadme } from "../../../../src/views/project/ReadmeView";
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
