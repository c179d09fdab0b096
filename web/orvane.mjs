// The browser caller: a terminal in the page and a WebSocket to the host.
//
// Binary messages carry the caller's bytes both ways (UTF-8: the host knows
// this terminal speaks it); the one text message, "resize COLS ROWS", tells
// the host the terminal's size whenever it changes. Every URL is relative to
// the page, so the page also works behind a reverse proxy under any path,
// and the socket is wss: whenever the page came over https.
//
// On a touch screen a bar under the terminal holds the keys a phone's
// keyboard lacks and the board asks for (Esc, which ends a chat; Enter;
// Backspace; y and n for its one-key questions). They send what the
// terminal's own keys send (Backspace as DEL) and leave the focus where it
// was, so the phone's keyboard stays up. The terminal runs in xterm.js's
// screen reader mode, which reads new text out, when the browser asks for
// reduced motion or the caller turns it on with the bar's switch; a choice
// made there is kept in the browser for the next visit.
import { Terminal } from "./xterm.mjs";
import { FitAddon } from "./addon-fit.mjs";

const kChunk = 4096;  // the host takes messages of at most 8 KiB

// The sixteen colours of a PC's text screen, which the board's screens are
// drawn for.
const kPcColours = {
  foreground: "#aaaaaa", background: "#000000", cursor: "#aaaaaa",
  black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
  blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
  brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
  brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
};

const kReaderKey = "orvane.screenreader";
const reducedmotion = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
function readerwanted() {
  const kept = window.localStorage?.getItem(kReaderKey);
  return kept === null || kept === undefined ? reducedmotion : kept === "on";
}

const term = new Terminal({
  theme: kPcColours,
  fontFamily: '"Orvane Mono", "DejaVu Sans Mono", monospace',
  fontSize: 16,
  cursorBlink: !reducedmotion,
  screenReaderMode: readerwanted(),
  scrollback: 2000,
  // The host's bytes are ANSI-BBS screens: keep lines as sent.
  convertEol: false,
});
const fit = new FitAddon();
term.loadAddon(fit);

const ended = document.getElementById("ended");
const endedtext = document.getElementById("ended-text");
const again = document.getElementById("again");
const encoder = new TextEncoder();
let socket = null;

function socketurl() {
  const url = new URL("ws", window.location.href);
  url.protocol = window.location.protocol === "https:" ? "wss:" : "ws:";
  url.search = "";
  url.hash = "";
  return url.href;
}

function sendsize() {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(`resize ${term.cols} ${term.rows}`);
}

function send(text) {
  if (!socket || socket.readyState !== WebSocket.OPEN) return;
  const bytes = encoder.encode(text);
  for (let i = 0; i < bytes.length; i += kChunk) socket.send(bytes.subarray(i, i + kChunk));
}

function call() {
  ended.hidden = true;
  term.reset();
  const ws = new WebSocket(socketurl());
  ws.binaryType = "arraybuffer";
  ws.onopen = () => {
    sendsize();
    term.focus();
  };
  ws.onmessage = (e) => {
    if (e.data instanceof ArrayBuffer) term.write(new Uint8Array(e.data));
  };
  ws.onclose = (e) => {
    if (socket !== ws) return;
    socket = null;
    const why = e.code === 1000 || e.code === 1005 ? "The call has ended." : "The connection was lost.";
    term.write("\x1b[0m\r\n");
    endedtext.textContent = why;
    ended.hidden = false;
    again.focus();
  };
  socket = ws;
}

term.onData(send);
term.onResize(sendsize);
again.addEventListener("click", call);
window.addEventListener("resize", () => fit.fit());

const keys = document.getElementById("keys");
const reader = document.getElementById("reader");
const touch = window.matchMedia("(pointer: coarse)").matches || navigator.maxTouchPoints > 0;
keys.hidden = !touch;
for (const button of keys.querySelectorAll("button")) {
  // Pressing a key takes no focus from the terminal.
  button.addEventListener("pointerdown", (e) => e.preventDefault());
  button.addEventListener("mousedown", (e) => e.preventDefault());
  button.addEventListener("click", () => send(button.dataset.key));
}
function showreader() {
  reader.setAttribute("aria-pressed", term.options.screenReaderMode ? "true" : "false");
}
reader.addEventListener("click", () => {
  term.options.screenReaderMode = !term.options.screenReaderMode;
  try {
    window.localStorage?.setItem(kReaderKey, term.options.screenReaderMode ? "on" : "off");
  } catch {
    // A browser that keeps nothing: the switch holds for this page.
  }
  showreader();
});
showreader();

// The terminal's cells are measured in the page's font: wait for it.
await document.fonts.load('16px "Orvane Mono"').catch(() => {});
term.open(document.getElementById("terminal"));
fit.fit();
call();

// In screen reader mode xterm.js lets a key press write into its text area
// (for the reader to announce) and takes no text from the area's input
// events, so text that comes only as an input event (a phone's keyboard,
// a character no key press makes, a dictation) would never be sent. The
// page sends that text itself; what came by a key press xterm.js sends.
let pressed = false;
term.textarea.addEventListener("keypress", () => {
  pressed = true;
}, true);
term.textarea.addEventListener("input", (e) => {
  const bypress = pressed;
  pressed = false;
  if (!term.options.screenReaderMode || bypress || !e.data) return;
  if (e.inputType === "insertText" || e.inputType === "insertReplacementText") send(e.data);
}, true);

// For the end-to-end tests, which read the screen as the caller sees it.
window.orvane = {
  term,
  get reader() { return term.options.screenReaderMode; },
  get connected() { return socket !== null && socket.readyState === WebSocket.OPEN; },
  screen() {
    const b = term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i).translateToString(true));
    return lines.join("\n");
  },
  // The rows of the screen itself (not the scrollback), top to bottom.
  rows() {
    const b = term.buffer.active;
    const rows = [];
    for (let i = 0; i < term.rows; i++) rows.push(b.getLine(b.baseY + i)?.translateToString(true) ?? "");
    return rows;
  },
};
