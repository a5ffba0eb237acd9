// Drives headless Chromium through the web viewer: node web_viewer_browser.js <chromium> <url>
// <read|reopen> [position]. "read" opens the book, turns to the next section and closes the
// page, printing the position it reached; "reopen" checks that the page comes back there.
"use strict";
const { chromium } = require("playwright-core");

async function main() {
  const [executablePath, url, mode, expected] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-proxy-server"],
  });
  try {
    const page = await browser.newPage();
    const position = () => page.evaluate(() => document.body.getAttribute("data-position") || "");
    const sectionText = () =>
      page.evaluate(() => {
        const frame = document.querySelector("#viewer iframe");
        return frame && frame.contentDocument ? frame.contentDocument.body.textContent : "";
      });
    await page.goto(url);
    await page.waitForFunction(() => document.body.getAttribute("data-position"), null, { timeout: 60000 });
    if (mode === "read") {
      await page.waitForFunction(() => {
        const frame = document.querySelector("#viewer iframe");
        return frame && frame.contentDocument && frame.contentDocument.body.textContent.includes("Chapter 1 paragraph");
      }, null, { timeout: 60000 });
      const first = await position();
      await page.keyboard.press("ArrowRight");
      await page.waitForFunction((before) => document.body.getAttribute("data-position") !== before, first, { timeout: 60000 });
      const text = await sectionText();
      if (!text.includes("Chapter 2 paragraph")) throw new Error("The next section did not show: " + text.slice(0, 200));
      const reached = await position();
      await page.close({ runBeforeUnload: true });
      console.log("POSITION " + reached);
    } else {
      await page.waitForFunction((cfi) => document.body.getAttribute("data-position") === cfi, expected, { timeout: 60000 });
      const text = await sectionText();
      if (!text.includes("Chapter 2 paragraph")) throw new Error("Reopened elsewhere: " + text.slice(0, 200));
      console.log("URL " + page.url());
      await page.close({ runBeforeUnload: true });
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
