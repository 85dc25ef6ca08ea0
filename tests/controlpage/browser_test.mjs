// The control page in a real browser against a stand-in job
// (controlpage_fake_host, ORV_FAKE_HOST): what the operator does reaches the
// job as its command lines, and what the job does shows in the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { checks, launch, openPage, request, startHost, until } from "./browser.mjs";

// A short HLS output beside the job, made by ffmpeg (ORV_FFMPEG), for the player.
const hls = mkdtempSync(path.join(tmpdir(), "orv-hls-"));
execFileSync(process.env.ORV_FFMPEG || "ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10",
  "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-threads", "2", "-pix_fmt", "yuv420p", "-f", "hls",
  "-hls_time", "1", "-hls_playlist_type", "vod", path.join(hls, "live.m3u8")]);
const host = await startHost(process.env.ORV_FAKE_HOST, ["--listen", "127.0.0.1:0", "--hls", path.join(hls, "live.m3u8")]);
const base = new URL(host.url);
const token = base.searchParams.get("token");
const commands = () => host.lines.filter((l) => l.startsWith("command ")).map((l) => l.slice(8));
const sent = (line) => until("the job to receive '" + line + "'", () => commands().includes(line));

const downloads = mkdtempSync(path.join(tmpdir(), "orv-downloads-"));
let browser;
const { check, done } = checks();
// A request outside the browser (a POST asks for the logo off): its status.
const statusOf = async (method, route, headers) =>
  (await request(base, method, route, headers, method === "POST" ? "logo off" : undefined)).status;

try {
  browser = await launch();
  const { page, errors } = await openPage(browser);

  await check("the URL opens the page, and the status comes in", async () => {
    const response = await page.goto(host.url, { waitUntil: "domcontentloaded" });
    assert.equal(response.status(), 200);
    assert.equal(new URL(page.url()).search, "", "the token is dropped from the address");
    await until("the running state", () => page.$eval("#state", (e) => e.textContent === "running"));
    await until("the preview", () => page.$eval("#preview", (img) => img.naturalWidth === 640));
  });

  await check("the job's HLS output plays in the page's player, from our own server", async () => {
    await until("the player", () => page.$eval("#player-box", (b) => !b.hidden));
    await until("the video playing", () => page.$eval("#player", (v) => v.currentTime > 0.3), 20);
    assert.equal(await page.evaluate(() => typeof window.Hls), "function", "hls.js from /hls.min.js");
  });

  await check("a caption typed and Enter: the job receives it, the list shows it", async () => {
    await page.focus("#caption");
    await page.keyboard.type("Hello from the control room");
    await page.keyboard.press("Enter");
    await sent("caption Hello from the control room");
    await until("the caption in the list", () =>
      page.$eval("#captions li .text", (e) => e.textContent === "Hello from the control room"));
    assert.equal(await page.$eval("#caption", (e) => e.value), "", "the field is cleared for the next");
    assert.equal(await page.evaluate(() => document.activeElement.id), "caption", "the field keeps the focus");
    // "/" comes back to the field from anywhere else.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press("/");
    assert.equal(await page.evaluate(() => document.activeElement.id), "caption");
  });

  await check("top-left for the camera", async () => {
    await page.click('button[data-place="top-left"]');
    await sent("camera top-left+16");
    await until("top-left shown as the camera's place", () =>
      page.$eval('button[data-place="top-left"]', (b) => b.classList.contains("now")));
  });

  await check("the logo toggled off and on", async () => {
    assert.equal(await page.$eval("#logo", (e) => e.checked), true, "the logo starts on");
    await page.click("#logo");
    await sent("logo off");
    await page.click("#logo");
    await until("logo on after logo off", () => commands().lastIndexOf("logo on") > commands().indexOf("logo off"));
  });

  await check("the other controls send their lines", async () => {
    await page.select("#clock", "both");
    await sent("clock both");
    await page.click('input[name="main"][value="desktop"]');
    await sent("main desktop");
    await page.click("#key");
    await sent("key off");
    await page.$eval("#cam-x", (e) => (e.value = "40"));
    await page.$eval("#cam-y", (e) => (e.value = "30"));
    await page.click('#xy-form button[type="submit"]');
    await sent("camera 40,30");
    await page.$eval("#text-opacity", (e) => {
      e.value = "55";
      e.dispatchEvent(new Event("change"));
    });
    await sent("text-opacity 55");
  });

  await check("a snapshot comes back as a JPEG to download", async () => {
    await page.click("#snapshot");
    await until("the download link", () => page.$eval("#snapshot-link", (a) => !a.hidden));
    const name = await page.$eval("#snapshot-link", (a) => a.download);
    assert.match(name, /^snapshot-\d{8}-\d{6}\.jpg$/);
    await until("the snapshot shown", () => page.$eval("#snapshot-img", (img) => img.naturalWidth === 640));
    // Downloaded as the operator would: the link clicked, the file in the downloads folder.
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.click("#snapshot-link");
    const file = path.join(downloads, name);
    const bytes = await until("the downloaded file", () => existsSync(file) && readFileSync(file));
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    assert.ok(bytes.length > 1000, "a whole picture: " + bytes.length + " bytes");
  });

  await check("the status counters move, and the layout does not jump", async () => {
    const boxes = () =>
      page.evaluate(() =>
        ["#preview", ".status", ".steer", "#st-mixed", "#caption"].map((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return [s, r.x, r.y, r.width, r.height].join(" ");
        }));
    const before = await boxes();
    const mixed = Number(await page.$eval("#st-mixed", (e) => e.textContent));
    await until("more frames mixed", async () => Number(await page.$eval("#st-mixed", (e) => e.textContent)) > mixed + 20);
    assert.deepEqual(await boxes(), before);
  });

  await check("readable at 1280x720 and at a phone's width, nothing wider than the screen", async () => {
    for (const [width, height] of [[1280, 720], [390, 844]]) {
      await page.setViewport({ width, height });
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= width, width + " wide: the page is " + wide);
      const caption = await page.$eval("#caption", (e) => e.getBoundingClientRect().width);
      assert.ok(caption > 150, "the caption field keeps room at " + width + ": " + caption);
    }
  });

  await check("no errors in the page", async () => assert.deepEqual(errors, []));

  await check("without the token, and with a foreign Host, every route answers 403", async () => {
    // A browser that has no cookie: the page and the API are refused.
    const fresh = await browser.createBrowserContext();
    const stranger = await fresh.newPage();
    const r = await stranger.goto(base.origin + "/", { waitUntil: "domcontentloaded" });
    assert.equal(r.status(), 403);
    await fresh.close();
    const routes = [["GET", "/"], ["GET", "/page.js"], ["GET", "/page.css"], ["GET", "/api/status"],
                    ["GET", "/api/preview.jpg"], ["GET", "/hls/live.m3u8"], ["POST", "/api/command"],
                    ["POST", "/api/snapshot"], ["GET", "/?token=" + token]];
    const before = commands().length;
    for (const [method, path] of routes) {
      if (!path.includes("token="))
        assert.equal(await statusOf(method, path, { Host: base.host }), 403, method + " " + path + " without the token");
      const foreign = { Host: "attacker.example:" + base.port, "X-Orvane-Token": token, Cookie: "orv_token=" + token };
      assert.equal(await statusOf(method, path, foreign), 403, method + " " + path + " with a foreign Host");
    }
    assert.equal(commands().length, before, "nothing reached the job");
  });
} finally {
  if (browser) await browser.close();
  await host.stop();
  rmSync(downloads, { recursive: true, force: true });
  rmSync(hls, { recursive: true, force: true });
}
process.exit(done());
