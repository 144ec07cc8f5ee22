// Start-up of the page: one style cache that carries the page's style nonce,
// the theme, and the page shell, mounted in strict mode into #root.
//
// The shell serves every load with a fresh nonce in the document's one inline
// style element and a policy that admits style elements only with that nonce,
// so every style element emotion creates must carry it as well.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import createCache, { type EmotionCache } from "@emotion/cache";
import { CacheProvider } from "@emotion/react";
import CssBaseline from "@mui/material/CssBaseline";
import { ThemeProvider } from "@mui/material/styles";
import { theme } from "./theme";
import { AppShell } from "./views/AppShell";

/** The nonce of the first style element that has one; undefined when none does. */
export function readStyleNonce(doc: Document): string | undefined {
  const element = doc.querySelector<HTMLStyleElement>("style[nonce]");
  if (!element) {
    return undefined;
  }
  // Browsers hide a nonce attribute's value once the policy applies; the
  // property keeps it.
  const nonce = element.nonce || element.getAttribute("nonce");
  return nonce ? nonce : undefined;
}

export function createStyleCache(doc: Document): EmotionCache {
  const nonce = readStyleNonce(doc);
  return createCache({ key: "vantorel", prepend: true, ...(nonce === undefined ? {} : { nonce }) });
}

const cache = createStyleCache(document);
const container = document.getElementById("root");
if (!container) {
  throw new Error("The page document has no #root element");
}

createRoot(container).render(
  <StrictMode>
    <CacheProvider value={cache}>
      <ThemeProvider theme={theme}>
        <CssBaseline />
        <AppShell />
      </ThemeProvider>
    </CacheProvider>
  </StrictMode>,
);
