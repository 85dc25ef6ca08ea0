// node screenshot.mjs OUT.png: the control page of a real orvane live run
// (ORV_ORVANE) at 1280x720 with a few captions sent, the camera moved, a
// snapshot taken, as an operator has it during a run.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launch, startHost, until } from "./browser.mjs";

const out = process.argv[2];
if (!out) throw new Error("usage: node screenshot.mjs OUT.png");
const work = mkdtempSync(path.join(tmpdir(), "orv-shot-"));
writeFileSync(path.join(work, "none.srt"), "");
const host = await startHost(process.env.ORV_ORVANE, ["live", "--seconds", "unlimited", "--out", path.join(work, "live.mp4"),
  "--thumbnail", "none", "--captions", path.join(work, "none.srt"), "--control-http", "127.0.0.1:0"], 20,
  { fromStderr: true, signal: "SIGINT", env: { ...process.env, ORVANE_REGISTRY: path.join(work, "registry") } });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  await page.goto(host.url, { waitUntil: "domcontentloaded" });
  await until("the preview", () => page.$eval("#preview", (img) => img.naturalWidth > 0), 15);
  for (const caption of ["Welcome to the live stream", "Questions after the break", "Next: the keyed camera"]) {
    await page.focus("#caption");
    await page.keyboard.type(caption);
    await page.keyboard.press("Enter");
    await until("the caption in the list", () =>
      page.$eval("#captions li .text", (e, sent) => e.textContent === sent, caption));
  }
  await page.click('button[data-place="top-left"]');
  await page.click("#snapshot");
  await until("the snapshot", () => page.$eval("#snapshot-img", (img) => img.naturalWidth > 0), 15);
  await page.focus("#caption");
  await page.keyboard.type("The next caption, typed");
  // Two rounds of the status and the preview, the camera's move in it.
  const mixed = Number(await page.$eval("#st-mixed", (e) => e.textContent));
  await until("the status", async () => Number(await page.$eval("#st-mixed", (e) => e.textContent)) > mixed + 45);
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await host.stop();
  rmSync(work, { recursive: true, force: true });
}
