// Serves the built page over loopback the way the desktop shell serves it:
// every load of the document gets a fresh style nonce in place of the
// placeholder and the content security policy built from the built-in
// configuration, with the nonce and the hash of the inline style element
// added to style-src.

import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
};

export function buildPolicy(csp, nonce, styleHash) {
  return csp
    .map(([name, sources]) =>
      name === "style-src" ? `${name} ${sources} 'nonce-${nonce}' 'sha256-${styleHash}'` : `${name} ${sources}`,
    )
    .join("; ");
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server.address().port));
  });
}

export async function startPageServer({ distDir, configPath }) {
  const config = JSON.parse(await readFile(configPath, "utf8"));
  const { csp, styleNoncePlaceholder } = config.app.security;
  const template = await readFile(join(distDir, "index.html"), "utf8");
  const inlineStyle = new RegExp(`<style nonce="${styleNoncePlaceholder}">([\\s\\S]*?)</style>`).exec(template);
  if (!inlineStyle) {
    throw new Error(`${distDir}/index.html has no style element with the nonce placeholder`);
  }
  const styleHash = createHash("sha256").update(inlineStyle[1], "utf8").digest("base64");
  const loads = [];

  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    if (request.method !== "GET") {
      response.writeHead(405).end();
      return;
    }
    if (path === "/" || path === "/index.html") {
      const nonce = randomBytes(18).toString("base64");
      const policy = buildPolicy(csp, nonce, styleHash);
      loads.push({ nonce, policy });
      response.writeHead(200, {
        "Content-Type": CONTENT_TYPES[".html"],
        "Content-Security-Policy": policy,
        "Cache-Control": "no-store",
      });
      response.end(template.replaceAll(styleNoncePlaceholder, nonce));
      return;
    }
    if (path === "/favicon.ico") {
      // Chromium asks every origin for one; the page has none, and the desktop
      // web view never asks.
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(distDir, path));
    if (!file.startsWith(join(distDir, "assets") + sep) || !(extname(file) in CONTENT_TYPES)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { "Content-Type": CONTENT_TYPES[extname(file)], "Cache-Control": "no-store" });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });

  const port = await listen(server);
  return {
    url: `http://127.0.0.1:${port}/`,
    loads,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A one-pixel PNG on another loopback origin: a host the policy does not admit.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

export async function startImageServer() {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    response.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*" });
    response.end(PIXEL);
  });
  const port = await listen(server);
  return {
    origin: `http://127.0.0.1:${port}`,
    pixelBase64: PIXEL.toString("base64"),
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
