// Shared by the browser test and the screenshot: Debian's chromium through
// puppeteer-core, and a control page host started and stopped around it.
import { spawn } from "node:child_process";
import http from "node:http";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync, accessSync, constants } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// puppeteer-core from the build tree's install (ORV_NODE_MODULES).
export function puppeteer() {
  const modules = process.env.ORV_NODE_MODULES;
  if (!modules) throw new Error("ORV_NODE_MODULES must name the folder that holds puppeteer-core");
  return createRequire(path.resolve(modules, "noop.js"))("puppeteer-core");
}

// The browser: $CHROMIUM, else chromium on PATH.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(":")) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      try {
        accessSync(p, constants.X_OK);
        return p;
      } catch {}
    }
  }
  throw new Error("no chromium on PATH (scripts/install-deps installs Debian's)");
}

export async function launch() {
  const profile = mkdtempSync(path.join(tmpdir(), "orv-chromium-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--mute-audio"];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer().launch({
    executablePath: chromiumPath(), headless: true, userDataDir: profile, args, protocolTimeout: 60000,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    try {
      await close();
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
  };
  return browser;
}

// A tab at 1280x720 and the errors its scripts throw.
export async function openPage(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { page, errors };
}

// Starts a program that prints its page's URL once it serves it: a line
// "url URL" on its standard output, or (fromStderr) a line of its standard
// error that holds the URL. Resolves to { url, lines, stop, child } where
// lines gathers the rest of what it prints; stop closes its standard input,
// or sends it `signal`, and resolves to its exit code.
export function startHost(program, args, readySeconds = 20, { fromStderr = false, signal = null, env } = {}) {
  const child = spawn(program, args, {
    stdio: ["pipe", "pipe", fromStderr ? "pipe" : "inherit"], env: env || process.env,
  });
  const lines = [];
  let pending = "";
  let found = false;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(program + " printed no URL within " + readySeconds + " s"));
    }, readySeconds * 1000);
    child.on("exit", (code) => reject(new Error(program + " ended (" + code + ") before it printed its URL")));
    const stop = () =>
      new Promise((done) => {
        if (child.exitCode !== null || child.signalCode !== null) return done(child.exitCode);
        child.on("exit", (code) => done(code));
        if (signal) child.kill(signal);
        else child.stdin.end();
      });
    const urlOf = (line) => {
      if (!fromStderr) return line.startsWith("url ") ? line.slice(4) : null;
      const m = /(http:\/\/\S+\?token=\S+)/.exec(line);
      return m ? m[1] : null;
    };
    const take = (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        const url = found ? null : urlOf(line);
        if (url) {
          found = true;
          clearTimeout(timer);
          resolve({ url, lines, stop, child });
        } else {
          lines.push(line);
        }
      }
    };
    child.stdout.on("data", take);
    if (fromStderr) child.stderr.on("data", take);
  });
}

// Polls fn until it gives a truthy value, at most `seconds`.
export async function until(what, fn, seconds = 10) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    // What is not there yet (an element, a line) counts as not yet.
    const v = await Promise.resolve().then(fn).catch(() => false);
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Named checks that go on after one fails; done() prints the tally and gives
// the exit status.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, fn) {
      try {
        await fn();
        passed++;
        console.log("ok   " + name);
      } catch (e) {
        failed++;
        console.log("FAIL " + name + "\n     " + (e.stack || e).toString().split("\n").join("\n     "));
      }
    },
    done() {
      console.log(passed + " passed, " + failed + " failed");
      return failed ? 1 : 0;
    },
  };
}

// One request to the server of `base` (a URL) outside the browser, with
// exactly these headers: resolves to { status, type, body }.
export function request(base, method, route, headers, body) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: base.hostname, port: base.port, method, path: route, headers, setHost: false },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, type: res.headers["content-type"], body: Buffer.concat(chunks) }));
      });
    r.on("error", reject);
    r.end(body);
  });
}
