// The control page of a real orvane live run (ORV_ORVANE) in a real browser:
// what the operator does in the page reaches the running graph and shows in
// the video it writes, the subtitles beside it and the page's own figures.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { checks, launch, openPage, request, startHost, until } from "./browser.mjs";

const W = 640, H = 360;
const ffmpeg = process.env.ORV_FFMPEG || "ffmpeg";
const work = mkdtempSync(path.join(tmpdir(), "orv-live-page-"));
const video = path.join(work, "live.mp4");
const playlist = path.join(work, "hls", "live.m3u8");
mkdirSync(path.dirname(playlist));
// No captions of its own: the page's are the only ones. A grey desktop and
// an opaque box, so that the caption's box and the unkeyed camera's green
// are plain to see.
writeFileSync(path.join(work, "none.srt"), "");
const desktop = path.join(work, "grey.mp4");
execFileSync(ffmpeg, ["-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:size=" + W + "x" + H + ":rate=30", "-t", "40",
  "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2", "-pix_fmt", "yuv420p", desktop]);
const host = await startHost(process.env.ORV_ORVANE, ["live", "--seconds", "unlimited", "--size", W + "x" + H,
  "--desktop", desktop, "--camera", "presenter:160x120@30", "--out", video, "--out", playlist,
  "--thumbnail", "none", "--captions", path.join(work, "none.srt"), "--text-box", "000000,100,4",
  "--control-http", "127.0.0.1:0"], 20,
  { fromStderr: true, signal: "SIGINT", env: { ...process.env, ORVANE_REGISTRY: path.join(work, "registry") } });
const base = new URL(host.url);
const token = base.searchParams.get("token");

let browser;
const { check, done } = checks();
// A request outside the browser (a POST of a command asks for the logo off).
const ask = (method, route, headers) =>
  request(base, method, route, headers, method === "POST" && route === "/api/command" ? "logo off" : undefined);
const status = async () => JSON.parse((await ask("GET", "/api/status", { Host: base.host, "X-Orvane-Token": token })).body);

// The video's frame at `seconds`, as rows of RGB from the top.
function frameAt(seconds) {
  return execFileSync(ffmpeg, ["-v", "error", "-ss", String(seconds), "-i", video, "-frames:v", "1", "-f", "rawvideo",
    "-pix_fmt", "rgb24", "-"], { maxBuffer: W * H * 3 + 1024 });
}
// The share of pixels in [x0,x1) x [y0,y1) (from the top) that `is` holds for.
function share(frame, [x0, y0, x1, y1], is) {
  let n = 0;
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const i = (y * W + x) * 3;
      if (is(frame[i], frame[i + 1], frame[i + 2])) n++;
    }
  return n / ((x1 - x0) * (y1 - y0));
}
const pureGreen = (r, g, b) => g > 200 && r < 90 && b < 90;
const black = (r, g, b) => r < 40 && g < 40 && b < 40;
// Where the caption goes after the clock at the bottom-left, on its box.
const captionStrip = [180, H - 44, 320, H - 20];
// The camera's 160x120 at the top-left (16 in) below the logo (100 high), at
// the top-right, and where it lies under the logo's letters.
const belowLogo = [20, 120, 170, 134], topRight = [W - 170, 20, W - 20, 130], underLogo = [64, 30, 170, 82];

const at = {};  // the video's time when each step was taken
try {
  browser = await launch();
  const { page, errors } = await openPage(browser);
  // One control of the page: done when the job has answered ok.
  const steer = async (what, act) => {
    await act();
    await until(what + " answered", () => page.$eval("#answer", (e, w) => e.textContent.startsWith(w + ": ok"), what));
    at[what] = (await status()).video;
  };

  await check("the URL opens the page; the status and the preview come from the run", async () => {
    const response = await page.goto(host.url, { waitUntil: "domcontentloaded" });
    assert.equal(response.status(), 200);
    await until("the running state", () => page.$eval("#state", (e) => e.textContent === "running"));
    await until("the preview", () => page.$eval("#preview", (img, w) => img.naturalWidth === w, W), 15);
    await until("a second of video", async () => (await status()).video > 1.2, 15);
  });

  await check("the run's HLS output plays in the page's player", async () => {
    await until("the player", () => page.$eval("#player-box", (b) => !b.hidden));
    await until("the video playing", () => page.$eval("#player", (v) => v.currentTime > 0.3), 20);
  });

  await check("a caption typed and Enter goes out through the script stream", async () => {
    await page.focus("#caption");
    await page.keyboard.type("Hello from the control room");
    await steer("caption Hello from the control room", () => page.keyboard.press("Enter"));
    await until("the caption in the list", () =>
      page.$eval("#captions li .text", (e) => e.textContent === "Hello from the control room"));
    await until("the caption received", async () => (await status()).captionsReceived === 1);
    await until("the page's counters", () => page.$eval("#st-received", (e) => e.textContent === "1"));
  });

  await check("the camera unkeyed and moved to the top-left, the logo toggled", async () => {
    await steer("key off", () => page.click("#key"));
    await until("a second on", async () => (await status()).video > at["key off"] + 1);
    await steer("camera top-left+16", () => page.click('button[data-place="top-left"]'));
    await until("a second on", async () => (await status()).video > at["camera top-left+16"] + 1);
    await steer("logo off", () => page.click("#logo"));
    await until("a second on", async () => (await status()).video > at["logo off"] + 1);
    await steer("logo on", () => page.click("#logo"));
    await until("a second on", async () => (await status()).video > at["logo on"] + 1);
  });

  await check("a snapshot of the run comes back as a JPEG", async () => {
    await page.click("#snapshot");
    await until("the snapshot shown", () => page.$eval("#snapshot-img", (img) => img.naturalWidth === 320), 15);
    const r = await ask("POST", "/api/snapshot", { Host: base.host, "X-Orvane-Token": token });
    assert.equal(r.status, 200);
    assert.equal(r.type, "image/jpeg");
    assert.deepEqual([...r.body.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  });

  await check("the status counters move", async () => {
    const mixed = Number(await page.$eval("#st-mixed", (e) => e.textContent));
    await until("more frames mixed", async () => Number(await page.$eval("#st-mixed", (e) => e.textContent)) > mixed + 20);
    assert.equal(await page.$eval("#st-sent", (e) => e.textContent), "1");
  });

  await check("without the token, and with a foreign Host, every route answers 403", async () => {
    const routes = [["GET", "/"], ["GET", "/page.js"], ["GET", "/api/status"], ["GET", "/api/preview.jpg"],
                    ["POST", "/api/command"], ["POST", "/api/snapshot"], ["GET", "/?token=" + token]];
    for (const [method, route] of routes) {
      if (!route.includes("token="))
        assert.equal((await ask(method, route, { Host: base.host })).status, 403, method + " " + route);
      const foreign = { Host: "attacker.example:" + base.port, "X-Orvane-Token": token, Cookie: "orv_token=" + token };
      assert.equal((await ask(method, route, foreign)).status, 403, method + " " + route + " with a foreign Host");
    }
    assert.equal((await status()).settings.logo, "on", "the refused logo off changed nothing");
  });

  await check("no errors in the page", async () => assert.deepEqual(errors, []));
} finally {
  if (browser) await browser.close();
}

const code = await host.stop();
await check("the run ends cleanly at Ctrl-C", async () => assert.equal(code, 0, host.lines.join("\n")));

await check("the caption is in the subtitles and burned in from about its time", async () => {
  const srt = readFileSync(path.join(work, "live.srt"), "utf8");
  assert.match(srt, /Hello from the control room/);
  const track = execFileSync(ffmpeg, ["-v", "error", "-i", video, "-map", "0:s:0", "-f", "srt", "-"]).toString();
  assert.match(track, /Hello from the control room/, "the video's subtitle track");
  const sent = at["caption Hello from the control room"];
  const before = share(frameAt(Math.max(0, sent - 0.8)), captionStrip, black);
  const after = share(frameAt(sent + 0.6), captionStrip, black);
  assert.ok(before < 0.3 && after > 0.4, "black of the caption's box: " + before + " before, " + after + " after");
});

await check("later frames show the camera where the page put it, the logo as toggled", async () => {
  const keyed = frameAt(at["key off"] + 0.6);
  const moved = frameAt(at["camera top-left+16"] + 0.6);
  const noLogo = frameAt(at["logo off"] + 0.6);
  const logo = frameAt(at["logo on"] + 0.6);
  const g = (f, r) => share(f, r, pureGreen);
  assert.ok(g(keyed, topRight) > 0.3 && g(keyed, belowLogo) < 0.1, "unkeyed at the top-right: " +
    g(keyed, topRight) + ", " + g(keyed, belowLogo));
  assert.ok(g(moved, belowLogo) > 0.3 && g(moved, topRight) < 0.1, "moved to the top-left: " +
    g(moved, belowLogo) + ", " + g(moved, topRight));
  assert.ok(g(noLogo, underLogo) > 0.3, "the camera shows where the logo was: " + g(noLogo, underLogo));
  assert.ok(g(logo, underLogo) < g(noLogo, underLogo) - 0.15, "the logo back over it: " + g(logo, underLogo) +
    " of green against " + g(noLogo, underLogo));
});

rmSync(work, { recursive: true, force: true });
process.exit(done());
