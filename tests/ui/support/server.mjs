// A static server for ui/ that sends the pages' real content security policy.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";

export const UI_DIR = fileURLToPath(new URL("../../../ui/", import.meta.url));
// The framework's IPC origin stands after "ipc:"; the test bridge never opens
// a connection, so any loopback origin will do.
export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: http://ipc.localhost";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

// failing: paths answered with 404, to play a dictionary that fails to load.
export async function startServer({ failing = [] } = {}) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    const file = normalize(join(UI_DIR, path === "/" ? "index.html" : path));
    if (path === "/favicon.ico") {
      response.writeHead(204).end();
      return;
    }
    if (failing.includes(path) || !file.startsWith(UI_DIR.endsWith(sep) ? UI_DIR : UI_DIR + sep)) {
      response.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      const headers = { "Content-Type": TYPES[extname(file)] || "application/octet-stream", "Cache-Control": "no-store" };
      if (extname(file) === ".html") headers["Content-Security-Policy"] = CSP;
      response.writeHead(200, headers).end(body);
    } catch (_) {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
