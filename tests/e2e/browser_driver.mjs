// Drives headless Chromium (the system's, over the DevTools protocol with
// puppeteer-core) for the browser end-to-end tests, one command a line on
// standard input, one answer a line on standard output:
//
//   open "URL"        load the page, wait until its terminal is up
//   openphone "URL"   the same on a phone: a small touch screen whose
//                     browser asks for reduced motion
//   controls ""       the page's visible buttons under the terminal, each
//                     "LABEL WIDTHxHEIGHT" (its aria-label, CSS pixels)
//   tap "LABEL"       tap the button with that aria-label
//   reader ""         whether the terminal is in screen reader mode
//   expect "TEXT"     wait until TEXT came over the page's WebSocket after
//                     the last match (the bytes as the host sent them)
//   screen "TEXT"     wait until the rendered terminal shows TEXT
//   rows "TEXT"       wait until a row of the screen (scrollback left out)
//                     shows TEXT; the rows, top to bottom
//   type "KEYS"       type keys into the terminal (\r is Enter, \x1b is Escape)
//   resize "WxH"      resize the page's window; the control message it sent
//   ended ""          wait until the page says the call has ended; its words
//   again ""          press the page's "Call again"
//   foreign ""        the requests the page made to anywhere but its own host
//   shot "PATH"       a screenshot of the page
//   closetab ""       close the tab (the call hangs up)
//   quit ""           close the browser and end
//
// The argument is a JSON string. Answers are `ok JSON` or `fail JSON`.
// With ORVANE_BROWSER_SPKI (the base64 SHA-256 of a certificate's public
// key), Chromium trusts a certificate with that key, the tests' own, for
// pages over HTTPS; no other certificate error is let through.
import { createRequire } from "node:module";
import readline from "node:readline";

const require = createRequire(process.env.ORVANE_NPM_DIR + "/");
const puppeteer = require("puppeteer-core");

const kWait = 10000;
let browser = null;
let page = null;
let origin = "";
const requests = [];
let stream = "";
let cursor = 0;
const sent = [];  // the page's text messages (controls)

function answer(ok, value) {
  process.stdout.write(`${ok ? "ok" : "fail"} ${JSON.stringify(value ?? null)}\n`);
}

// What a wait looks at changes on an event: a frame over the page's
// WebSocket, either way, or the terminal having parsed a write or changed
// its size (the page tells the driver, see hooked). Each wait tries again
// at every change, and at most a quarter second apart should a change come
// that tells nothing (a screen drawn after its parse).
let waiters = [];
function changed() {
  const woken = waiters;
  waiters = [];
  for (const wake of woken) wake();
}

async function until(test, what) {
  const deadline = Date.now() + kWait;
  for (;;) {
    const next = new Promise((r) => waiters.push(r));  // armed first: no change is missed
    const got = await test();
    if (got) return got;
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`timed out waiting for ${what}`);
    await Promise.race([next, new Promise((r) => setTimeout(r, Math.min(left, 250)))]);
  }
}

// The page's terminal tells each parsed write and resize to the driver
// (window.orvaneChanged); hooked in the same call that reads the screen,
// so a page loaded anew (a reload, the call again) is hooked at its first read.
function hooked(read) {
  return page.evaluate((what) => {
    if (!window.orvane) return null;
    if (!window.orvaneHooked) {
      window.orvaneHooked = true;
      window.orvane.term.onWriteParsed(() => window.orvaneChanged());
      window.orvane.term.onResize(() => window.orvaneChanged());
    }
    return what === "rows" ? window.orvane.rows() : window.orvane.screen();
  }, read);
}

async function screen() {
  return hooked("screen");
}

const kPhone = { width: 390, height: 740, isMobile: true, hasTouch: true, deviceScaleFactor: 1 };

const commands = {
  async open(url, phone = false) {
    origin = new URL(url).origin;
    browser = await puppeteer.launch({
      executablePath: process.env.ORVANE_BROWSER,
      headless: true,
      pipe: true,
      args: [
        "--no-sandbox",              // the tests run as root
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--window-size=1000,640",
        ...(process.env.ORVANE_BROWSER_SPKI
          ? [`--ignore-certificate-errors-spki-list=${process.env.ORVANE_BROWSER_SPKI}`]
          : []),
      ],
      defaultViewport: phone ? kPhone : { width: 1000, height: 640 },
    });
    page = await browser.newPage();
    if (phone) await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
    page.on("request", (r) => requests.push(r.url()));
    await page.exposeFunction("orvaneChanged", changed);
    const cdp = await page.createCDPSession();
    await cdp.send("Network.enable");
    const decoder = new TextDecoder();
    cdp.on("Network.webSocketFrameReceived", (e) => {
      const f = e.response;
      if (f.opcode === 2) stream += decoder.decode(Buffer.from(f.payloadData, "base64"), { stream: true });
      changed();
    });
    cdp.on("Network.webSocketFrameSent", (e) => {
      if (e.response.opcode === 1) sent.push(e.response.payloadData);
      changed();
    });
    await page.goto(url, { waitUntil: "load" });
    await page.waitForFunction(() => window.orvane && window.orvane.connected, { timeout: kWait });
    return null;
  },

  async openphone(url) {
    return commands.open(url, true);
  },

  async controls() {
    return page.$$eval("#bar button", (buttons) =>
      buttons
        .filter((b) => b.offsetParent !== null)
        .map((b) => {
          const r = b.getBoundingClientRect();
          return `${b.getAttribute("aria-label")} ${Math.round(r.width)}x${Math.round(r.height)}`;
        }));
  },

  async tap(label) {
    await page.tap(`#bar button[aria-label="${label}"]`);
    return null;
  },

  async reader() {
    return page.evaluate(() => window.orvane.reader);
  },

  async expect(text) {
    const at = await until(() => {
      const i = stream.indexOf(text, cursor);
      return i >= 0 ? i + 1 : 0;
    }, JSON.stringify(text) + " after " + JSON.stringify(stream.slice(cursor)));
    const came = stream.slice(cursor, at - 1 + text.length);
    cursor = at - 1 + text.length;
    return came;
  },

  async screen(text) {
    await until(async () => (await screen()).includes(text), "the screen to show " + JSON.stringify(text));
    return screen();
  },

  async rows(text) {
    const rows = () => hooked("rows");
    await until(async () => (await rows()).some((r) => r.includes(text)), "a row to show " + JSON.stringify(text));
    return rows();
  },

  async type(keys) {
    await page.focus(".xterm-helper-textarea");
    for (const c of keys) {
      if (c === "\r") await page.keyboard.press("Enter");
      else if (c === "\x1b") await page.keyboard.press("Escape");
      else await page.keyboard.type(c);
    }
    return null;
  },

  async resize(size) {
    const [width, height] = size.split("x").map(Number);
    const before = sent.length;
    await page.setViewport({ width, height });
    return until(() => sent.length > before && sent[sent.length - 1], "a resize message");
  },

  async ended() {
    await page.waitForSelector("#ended:not([hidden])", { timeout: kWait });
    return page.$eval("#ended-text", (e) => e.textContent);
  },

  async again() {
    await page.click("#again");
    await page.waitForFunction(() => window.orvane.connected, { timeout: kWait });
    return null;
  },

  async foreign() {
    return requests.filter((u) => !u.startsWith(origin + "/"));
  },

  async shot(path) {
    await page.screenshot({ path });
    return path;
  },

  async closetab() {
    await page.close();
    return null;
  },

  async quit() {
    if (browser) await browser.close();
    browser = null;
    return null;
  },
};

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const space = line.indexOf(" ");
  const op = space < 0 ? line : line.slice(0, space);
  try {
    const arg = space < 0 ? "" : JSON.parse(line.slice(space + 1));
    if (!commands[op]) throw new Error(`unknown command ${op}`);
    answer(true, await commands[op](arg));
    if (op === "quit") break;
  } catch (e) {
    let shown = "";
    try { if (page && !page.isClosed()) shown = await screen(); } catch {}
    answer(false, `${e.message}\n--- screen ---\n${shown}`);
  }
}
if (browser) await browser.close();
