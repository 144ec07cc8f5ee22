// A signed test release and the loopback feed that offers it, made as the release build makes
// them: a key pair of the real minisign program, the artifact's signature, the canonical
// attestation of its SHA-256 signed in minisign's default (prehashed) mode, and the feed
// document listing all four targets (the others carry their own URLs and the Linux entry's
// signatures, which no Linux check reads). The core gets the feed and the key through
// vantorel-ipc's updater options.

import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const MINISIGN = "/usr/bin/minisign";

/** A minisign key pair without a password in a folder of `parent`. */
export function makeUpdaterKey(parent) {
  const dir = mkdtempSync(join(parent, "minisign-"));
  const publicPath = join(dir, "key.pub");
  const secretPath = join(dir, "key.sec");
  execFileSync(MINISIGN, ["-G", "-W", "-f", "-p", publicPath, "-s", secretPath], { stdio: ["ignore", "ignore", "pipe"] });
  let signed = 0;
  return {
    /** The base64 of the public key file, the form of the build's updater key setting. */
    publicKeyBase64: readFileSync(publicPath).toString("base64"),
    /** The base64 of the signature file over `bytes`. */
    sign(bytes) {
      const message = join(dir, `message-${signed++}`);
      writeFileSync(message, bytes);
      execFileSync(MINISIGN, ["-S", "-s", secretPath, "-m", message, "-t", "timestamp:1767225600"], {
        stdio: ["ignore", "ignore", "pipe"],
      });
      return readFileSync(`${message}.minisig`).toString("base64");
    },
  };
}

export const linuxArtifactPath = (version) => `/downloads/Vantorel_${version}_amd64.AppImage`;

/** The feed document of one release whose Linux artifact is `artifact` (a Buffer). */
export function makeRelease(key, origin, version, artifact, notes) {
  const sha256 = createHash("sha256").update(artifact).digest("hex");
  const filename = `Vantorel_${version}_amd64.AppImage`;
  const attestation = `${JSON.stringify({ version, target: "linux-x86_64", filename, sha256 })}\n`;
  const linux = {
    signature: key.sign(artifact),
    url: origin + linuxArtifactPath(version),
    attestation: Buffer.from(attestation).toString("base64"),
    attestation_signature: key.sign(attestation),
  };
  return {
    version,
    notes,
    pub_date: "2026-03-01T09:05:00Z",
    platforms: {
      "linux-x86_64": linux,
      "windows-x86_64": { ...linux, url: `${origin}/downloads/Vantorel_${version}_x64-setup.exe` },
      "darwin-x86_64": { ...linux, url: `${origin}/updates/Vantorel_${version}_x64.app.tar.gz` },
      "darwin-aarch64": { ...linux, url: `${origin}/updates/Vantorel_${version}_aarch64.app.tar.gz` },
    },
  };
}

/**
 * The feed on 127.0.0.1 (a port the system picks): the document at /updates/latest.json and the
 * artifacts at their paths, each sent with its length. An artifact may be held after its first
 * `heldAfter` bytes until the test calls releaseDownload(), so the page can be seen mid-download.
 */
export async function startUpdateFeed() {
  let feed = {};
  const artifacts = new Map();
  const requests = [];
  let sentFirstPart = null;
  let releaseHeld = null;
  const server = createServer(async (request, response) => {
    requests.push(request.url);
    if (request.url === "/updates/latest.json") {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify(feed));
      return;
    }
    const artifact = artifacts.get(request.url);
    if (!artifact) {
      response.writeHead(404);
      response.end();
      return;
    }
    const { bytes, heldAfter } = artifact;
    response.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
    if (heldAfter === null) {
      response.end(bytes);
      return;
    }
    const released = new Promise((resolve) => {
      releaseHeld = resolve;
    });
    response.write(bytes.subarray(0, heldAfter));
    sentFirstPart?.();
    await released;
    response.end(bytes.subarray(heldAfter));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    endpoint: `${origin}/updates/latest.json`,
    setFeed(document) {
      feed = document;
    },
    /** Serves `bytes` at `path`; with `heldAfter`, downloadHeld() resolves once that part is sent. */
    setArtifact(path, bytes, heldAfter = null) {
      artifacts.set(path, { bytes, heldAfter });
    },
    downloadHeld: () =>
      new Promise((resolve) => {
        sentFirstPart = resolve;
      }),
    releaseDownload: () => releaseHeld?.(),
    artifactRequests: () => requests.filter((url) => url !== "/updates/latest.json"),
    close: () =>
      new Promise((resolve) => {
        releaseHeld?.();
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
