// A project's README: the local one rendered by the core, else the one GitHub renders. The
// HTML is outside input, so it is sanitised (readmeSanitizer), kept inside a box that contains
// whatever it positions, and no link in it navigates the window.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import Alert from "@mui/material/Alert";
import Box from "@mui/material/Box";
import CircularProgress from "@mui/material/CircularProgress";
import Typography from "@mui/material/Typography";
import { errorText, fetchReadmeHtml, openExternalUrl, readLocalReadmeHtml } from "../../api";
import { GITHUB_WEB_HOST, type ProjectRow } from "../../models/inventory";
import { sanitizeReadme } from "./readmeSanitizer";

/** README texts by cache key for the page's whole life; failures are never kept. */
export type ReadmeCache = Map<string, string | null>;

export const INVALID_README_LINK = "The README link is invalid";

export function readmeCacheKey(login: string, row: ProjectRow): string {
  if (row.local?.hasReadme) return `local:${row.local.rootId}:${row.local.folder}`;
  return `github:${login.toLowerCase()}/${(row.repo?.name ?? "").toLowerCase()}`;
}

async function loadReadme(login: string, row: ProjectRow): Promise<string | null> {
  if (row.local?.hasReadme) {
    try {
      const html = await readLocalReadmeHtml({ rootId: row.local.rootId, folder: row.local.folder });
      if (html !== null) return html;
    } catch (error) {
      // A README the core refuses (too large, unreadable) is replaced by GitHub's when there is one.
      if (!row.repo) throw error;
    }
  }
  if (!row.repo) return null;
  return fetchReadmeHtml({ owner: login, name: row.repo.name });
}

const README_STYLES = {
  // The policy admits style attributes, so the README may position things: contain them.
  contain: "layout paint",
  position: "relative",
  overflow: "auto",
  fontSize: "13.5px",
  lineHeight: 1.6,
  "& h1, & h2, & h3": { borderBottom: 1, borderColor: "divider", pb: 0.5, mt: 2, mb: 1.5 },
  "& h1": { fontSize: 20 },
  "& h2": { fontSize: 17 },
  "& h3": { fontSize: 15 },
  "& a": { color: "primary.main" },
  "& img": { maxWidth: "100%" },
  "& pre": { bgcolor: "background.default", border: 1, borderColor: "divider", borderRadius: 1, p: 1.5, overflowX: "auto", fontSize: "12.5px" },
  "& code": { fontFamily: "ui-monospace, SFMono-Regular, Menlo, monospace", fontSize: "12.5px" },
  "& :not(pre) > code": { bgcolor: "rgba(110,118,129,0.25)", px: 0.5 },
  "& table": { borderCollapse: "collapse" },
  "& th, & td": { border: 1, borderColor: "divider", px: 1, py: 0.5 },
  "& blockquote": { borderLeft: "3px solid", borderColor: "divider", ml: 0, pl: 2, color: "text.secondary" },
} as const;

export function ReadmeView({ login, project, cache }: { login: string; project: ProjectRow; cache: ReadmeCache }) {
  const key = readmeCacheKey(login, project);
  const [value, setValue] = useState<string | null | undefined>(() => cache.get(key));
  const [error, setError] = useState<string | null>(null);
  // A link that could not be opened is told above the README, which stays.
  const [linkError, setLinkError] = useState<string | null>(null);
  const linkAlert = useRef<HTMLDivElement | null>(null);
  // The link alert's height in whole pixels while it shows, else 0.
  const [linkAlertHeight, setLinkAlertHeight] = useState(0);
  const hasReadme = project.local?.hasReadme === true;
  const rootId = project.local?.rootId ?? null;
  const folder = project.local?.folder ?? null;
  const repository = project.repo?.name ?? null;

  useEffect(() => {
    setError(null);
    setLinkError(null);
    if (cache.has(key)) {
      setValue(cache.get(key));
      return;
    }
    setValue(undefined);
    let current = true;
    loadReadme(login, project).then(
      (html) => {
        cache.set(key, html);
        if (current) setValue(html);
      },
      (failure: unknown) => {
        if (!current) return;
        setError(errorText(failure));
        setValue(null);
      },
    );
    return () => {
      current = false;
    };
    // The row object changes with every rescan; only what the load reads restarts it.
  }, [key, login, hasReadme, rootId, folder, repository, cache]);

  const html = useMemo(() => sanitizeReadme(value), [value]);

  const showsLinkError = linkError !== null && error === null && typeof value === "string";
  // The alert sticks to the top of the scrolled page, where an in-document link brings its
  // target: each element keeps that much room above itself, so the target lands below the alert.
  // Measured before the alert is first painted, and again whenever it wraps differently.
  useLayoutEffect(() => {
    const alert = linkAlert.current;
    if (!showsLinkError || alert === null) {
      setLinkAlertHeight(0);
      return;
    }
    const measure = () => setLinkAlertHeight(Math.ceil(alert.getBoundingClientRect().height));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(alert);
    return () => observer.disconnect();
  }, [showsLinkError]);

  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    // An image map's area is a link too; taking only anchors would let it navigate.
    const link = target.closest("a[href], area[href]");
    if (!link || !event.currentTarget.contains(link)) return;
    const text = link.getAttribute("href") ?? "";
    if (text.startsWith("#")) return;
    event.preventDefault();
    setLinkError(null);
    let url: URL;
    try {
      url = repository !== null ? new URL(text, `https://${GITHUB_WEB_HOST}/${login}/${repository}/`) : new URL(text);
    } catch {
      setLinkError(INVALID_README_LINK);
      return;
    }
    openExternalUrl(url.href).catch((failure: unknown) => setLinkError(errorText(failure)));
  };

  if (value === undefined && error === null) {
    return (
      <Box sx={{ display: "flex", justifyContent: "center", py: 3 }}>
        <CircularProgress size={18} />
      </Box>
    );
  }
  if (error !== null) return <Alert severity="error">{error}</Alert>;
  if (value === null) {
    return (
      <Typography variant="body2" color="text.secondary">
        No README is available for this project.
      </Typography>
    );
  }
  return (
    <>
      {linkError !== null && (
        // Sticky, so that it is in view beside the link that was clicked, however far down.
        <Alert ref={linkAlert} severity="error" onClose={() => setLinkError(null)} sx={{ position: "sticky", top: 0, zIndex: 1 }}>
          {linkError}
        </Alert>
      )}
      <Box
        data-readme=""
        sx={[README_STYLES, linkAlertHeight > 0 && { "& *": { scrollMarginTop: `${linkAlertHeight}px` } }]}
        onClick={onClick}
        dangerouslySetInnerHTML={{ __html: html }}
      />
    </>
  );
}
