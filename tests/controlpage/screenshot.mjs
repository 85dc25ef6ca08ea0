// node screenshot.mjs OUT.png: the control page at 1280x720 with a few
// captions sent, the camera moved, a snapshot taken, as an operator has it
// during a run. ORV_FAKE_HOST serves it; ORV_FRAMES, a folder of JPEG
// frames, gives its preview.
import { launch, startHost, until } from "./browser.mjs";

const out = process.argv[2];
if (!out) throw new Error("usage: node screenshot.mjs OUT.png");
const args = ["--listen", "127.0.0.1:0"];
if (process.env.ORV_FRAMES) args.push("--frames", process.env.ORV_FRAMES);
const host = await startHost(process.env.ORV_FAKE_HOST, args);
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 720 });
  await page.goto(host.url, { waitUntil: "domcontentloaded" });
  await until("the preview", () => page.$eval("#preview", (img) => img.naturalWidth > 0));
  for (const caption of ["Welcome to the live stream", "Questions after the break", "Next: the keyed camera"]) {
    await page.focus("#caption");
    await page.keyboard.type(caption);
    await page.keyboard.press("Enter");
    await until("the caption in the list", () =>
      page.$eval("#captions li .text", (e, sent) => e.textContent === sent, caption));
  }
  await page.click('button[data-place="top-left"]');
  await page.click("#snapshot");
  await until("the snapshot", () => page.$eval("#snapshot-img", (img) => img.naturalWidth > 0));
  await page.focus("#caption");
  await page.keyboard.type("The next caption, typed");
  // Two rounds of the status and the preview.
  const mixed = Number(await page.$eval("#st-mixed", (e) => e.textContent));
  await until("the status", async () => Number(await page.$eval("#st-mixed", (e) => e.textContent)) > mixed + 45);
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await host.stop();
}
