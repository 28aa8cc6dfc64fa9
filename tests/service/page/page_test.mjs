// The manager's page of kasix-service driven in headless chromium through the
// DevTools protocol (puppeteer-core on Debian's chromium): clicks, dialogs and
// typing as a person does them, checked on what the page says and on what the
// emulator printed and counted (its paper roll, its state file), while the
// emulator's control socket takes the paper out and puts it back.
//
//   node page_test.mjs SETTINGS.json
//
// SETTINGS (written by page_test.cpp, which starts the emulator and the
// service by pid): scenario ("day" or "https"), url, modules (the folder with
// node_modules), chromium, profile, screenshots, control, state, paper, ask,
// token, fingerprint, second_control (the second printer's control socket). Exit 0 when every check held; else 1, a screenshot
// <screenshots>/<scenario>-failure.png and the page's text on the standard
// error.
import {createRequire} from "node:module";
import {readFileSync, writeFileSync, renameSync, existsSync, unlinkSync, mkdirSync} from "node:fs";
import {join} from "node:path";
import net from "node:net";
import assert from "node:assert/strict";

const settings = JSON.parse(readFileSync(process.argv[2], "utf8"));
const require = createRequire(join(settings.modules, "package.json"));
const puppeteer = require("puppeteer-core");

const TIMEOUT = 15000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The emulator: one line on its control socket, its state file, its paper.
function control(line, socket = settings.control) {
  return new Promise((resolve, reject) => {
    const s = net.connect(socket);
    let reply = "";
    s.setEncoding("utf8");
    s.on("connect", () => s.write(line + "\n"));
    s.on("data", (d) => {
      reply += d;
      if (reply.includes("\n")) {
        s.end();
        resolve(reply.split("\n")[0]);
      }
    });
    s.on("error", reject);
  });
}
async function emulator(line, socket) {
  const reply = await control(line, socket);
  assert.match(reply, /^ok /, "the emulator's control socket: " + line + " -> " + reply);
}
const state = () => JSON.parse(readFileSync(settings.state, "utf8"));
const paper = () => readFileSync(settings.paper, "utf8");
const count = (text, what) => text.split(what).length - 1;

// Asks the test program for what only it can do (stop or start the
// service), through two files of the test's folder.
async function ask(what) {
  const request = join(settings.ask, "ask"), done = join(settings.ask, "done");
  writeFileSync(request + ".tmp", what);
  renameSync(request + ".tmp", request);
  for (let i = 0; i < TIMEOUT / 20; ++i) {
    if (existsSync(done)) {
      const answer = readFileSync(done, "utf8");
      unlinkSync(done);
      assert.equal(answer, "ok", what);
      return;
    }
    await sleep(20);
  }
  throw new Error("the test program did not do: " + what);
}

async function until(what, f, timeout = TIMEOUT) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await f();
    if (last) { return last; }
    await sleep(25);
  }
  throw new Error("never happened: " + what);
}

const args = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"];
if (process.getuid && process.getuid() === 0) { args.push("--no-sandbox"); }
mkdirSync(settings.profile, {recursive: true});
const browser = await puppeteer.launch({
  executablePath: settings.chromium, headless: true, args: args, userDataDir: settings.profile,
  acceptInsecureCerts: settings.scenario === "https"
});
const page = await browser.newPage();
await page.setViewport({width: 1100, height: 1500});
// The shop's time zone, so that the page's local times are not UTC.
const zone = "Europe/Skopje";
await page.emulateTimezone(zone);
const errors = [];
page.on("pageerror", (e) => errors.push(e.message));
page.on("console", (m) => {
  // The browser notes every answer of 400 or more (a refusal the page
  // shows, the favicon it does not have): the page's own errors are the rest.
  if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) { errors.push(m.text()); }
});
page.setDefaultTimeout(TIMEOUT);

const P = "#printer-p1";
const textOf = (sel) => page.$eval(sel, (e) => e.textContent);
const waitText = (sel, want) => page.waitForFunction(
  (s, w) => { const e = document.querySelector(s); return e && e.textContent.includes(w); }, {}, sel, want)
  .catch(async (e) => {
    const got = await page.$eval(sel, (x) => x.textContent).catch(() => "(no such element)");
    throw new Error(sel + " never said \"" + want + "\"; it says \"" + got + "\"");
  });
const waitReason = (reason, colour, printer = P) => page.waitForFunction(
  (s, r, c) => { const e = document.querySelector(s); return e && e.dataset.reason === r && e.querySelector(".state").classList.contains(c); },
  {}, printer, reason, colour)
  .catch(async () => {
    throw new Error(printer + " never showed " + reason + " in " + colour + "; it shows " +
      await page.$eval(printer, (e) => e.dataset.reason + ": " + e.querySelector(".state").className));
  });
// A call of the service's API from the page's own origin, with the token.
const call = (method, path, body) => page.evaluate(async (m, p, b, t) => {
  const h = {"Content-Type": "application/json"};
  if (t) { h["Authorization"] = "Bearer " + t; }
  if (m !== "GET") { h["Idempotency-Key"] = "check-" + Math.random().toString(16).slice(2); }
  const r = await fetch(p, {method: m, headers: h, body: m === "GET" ? undefined : JSON.stringify(b || {})});
  return {status: r.status, body: await r.json()};
}, method, path, body || null, settings.token || "");

// Answers the confirmation dialog after checking what it says.
async function confirm(says, yes) {
  await page.waitForSelector("dialog#confirm[open]", {visible: true});
  const text = await textOf("dialog#confirm");
  for (const w of says) { assert.ok(text.includes(w), "the dialog says \"" + text + "\", not \"" + w + "\""); }
  await page.click(yes ? "#confirm-yes" : "#confirm-no");
  await page.waitForSelector("dialog#confirm:not([open])", {hidden: true});
}

// Local HH:MM:SS of a moment in the shop's time zone.
function shopTime(iso) {
  return new Intl.DateTimeFormat("en-GB", {timeZone: zone, hour: "2-digit", minute: "2-digit", second: "2-digit",
                                           hour12: false}).format(new Date(iso));
}

const steps = [];
async function step(name, f) {
  const started = Date.now();
  process.stdout.write("step: " + name + "\n");
  await f();
  steps.push([name, Date.now() - started]);
}

let settled = 0; // the number of the receipt finished on the page by card
let tillTotal = ""; // the total of the till's receipt finished on the page
// Cents as the Macedonian page writes them.
const mk = (cents) => String(Math.floor(cents / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ".") + "," +
  String(cents % 100).padStart(2, "0");

async function day() {
  await step("the page in Macedonian: the printer's state in words and colour", async () => {
    await page.goto(settings.url);
    await page.waitForSelector("body[data-ready=yes]");
    assert.equal(await page.$eval("html", (e) => e.lang), "mk");
    await waitText("#title", "Фискални печатачи");
    await waitText("#connection", "Поврзано");
    await waitReason("ready", "green");
    await waitText(P + " .state .word", "Подготвен");
    await waitText(P + " .state .sentence", "Печатачот е подготвен.");
    assert.equal(await page.$eval(P + " .state", (e) => e.getAttribute("role")), "status");
    // Only the lines that matter: the clock not set, not the fixed states of
    // the fiscal memory.
    const lines = await page.$$eval(P + " .status-lines li", (l) => l.map((e) => e.textContent));
    assert.deepEqual(lines, ["0.2 Casovnikot ne e podesen"]);
    // Every button says what it does.
    const blank = await page.$$eval("button", (b) => b.filter((e) => !e.textContent.trim()).length);
    assert.equal(blank, 0, "buttons without text");
  });

  await step("English, remembered across a reload, and back", async () => {
    await page.click("#language");
    await waitText(P + " .state .word", "Ready");
    await waitText(P + " .state .sentence", "The printer is ready.");
    await waitText(P + " .x-report", "X report");
    assert.equal(await page.$eval("html", (e) => e.lang), "en");
    await page.reload();
    await page.waitForSelector("body[data-ready=yes]");
    await waitText("#title", "Fiscal printers");
    await waitText(P + " .state .word", "Ready");
    await page.click("#language");
    await waitText(P + " .state .word", "Подготвен");
    await waitText("#language", "English");
  });

  // A marker that a reload would clear: the rest happens without one.
  await page.evaluate(() => { window.notReloaded = true; });

  await step("the test receipt asks first, says it is fiscal, then prints", async () => {
    const before = state();
    await page.click(P + " .test-receipt");
    await confirm(["вистинска фискална сметка", "1,00", "фискалната меморија"], false);
    assert.equal(state().receipts, before.receipts, "cancelled, yet printed");
    await page.click(P + " .test-receipt");
    await confirm(["вистинска фискална сметка"], true);
    await waitText(P + " .message", "Испечатена е фискална сметка бр. 1, вкупно 1,00.");
    const after = state();
    assert.equal(after.receipts, before.receipts + 1);
    const roll = paper();
    assert.ok(roll.includes("Тест сметка"), roll);
    assert.equal(count(roll, "FISKALEN ISECOK"), 1);
    // The day's receipts, from the journal, at the shop's local time.
    await page.waitForSelector(P + " .receipts tbody tr");
    const journal = await call("GET", "/printers/p1/requests?limit=5");
    const created = journal.body.requests.find((r) => r.kind === "receipt").created;
    const row = await page.$$eval(P + " .receipts tbody tr", (r) => Array.from(r[0].cells, (c) => c.textContent));
    assert.deepEqual(row, ["1", shopTime(created), "1,00", "Испечатена"]);
  });

  await step("paper out turns the page red with the reason, without a reload", async () => {
    await emulator("paper out");
    await waitReason("paper-out", "red");
    await waitText(P + " .state .word", "Нема хартија");
    await waitText(P + " .state .action", "Ставете нова ролна хартија");
    await waitText(P + " .status-lines", "2.0 Nema hartija");
    // A receipt now: refused by the printer, said so with the reason;
    // nothing printed.
    const before = state();
    await page.click(P + " .test-receipt");
    await confirm([], true);
    await waitText(P + " .message", "Печатачот одби: Нема хартија");
    assert.equal(state().receipts, before.receipts);
    assert.ok(await page.evaluate(() => window.notReloaded === true), "the page was reloaded");
  });

  await step("paper near its end is amber, paper back is green again", async () => {
    await emulator("paper near-end");
    await waitReason("paper-near-end", "amber");
    await waitText(P + " .state .word", "Хартијата е при крај");
    await emulator("paper ok");
    await waitReason("ready", "green");
    await waitText(P + " .state .word", "Подготвен");
    assert.ok(await page.evaluate(() => window.notReloaded === true), "the page was reloaded");
  });

  // Before the Z report: the printer takes no clock before its last
  // closure.
  await step("the clock: read, then set from the computer", async () => {
    assert.equal((await call("PUT", "/printers/p1/clock", {date: "01-01-26", time: "08:00"})).status, 200);
    await page.click(P + " .read-clock");
    await waitText(P + " .printer-clock", "01-01-26 08:00");
    await page.click(P + " .set-clock");
    await waitText(P + " .message", "Часовникот на печатачот е поставен");
    // The printer now tells the computer's local time (the shop's zone).
    const read = await call("GET", "/printers/p1/clock");
    const parts = Object.fromEntries(new Intl.DateTimeFormat("en-GB", {
      timeZone: zone, year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit",
      second: "2-digit", hour12: false
    }).formatToParts(new Date()).map((p) => [p.type, p.value]));
    const shopNow = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
    const printerNow = Date.parse(read.body.iso + "Z");
    assert.ok(Math.abs(printerNow - shopNow) < 5000, "printer " + read.body.iso + ", shop " + new Date(shopNow).toISOString());
    await page.waitForFunction((s) => !document.querySelector(s).textContent.includes("01-01-26"), {}, P + " .printer-clock");
    // The clock is set: its status line goes.
    await page.waitForFunction((s) => !document.querySelector(s).textContent.includes("0.2 Casovnikot"), {}, P + " .state + .lines");
  });

  await step("X report, then a Z report through its confirmation", async () => {
    const before = state();
    await page.click(P + " .x-report");
    await waitText(P + " .message", "X извештај: вкупно 1,00.");
    assert.equal(state().closures, before.closures);
    assert.equal(count(paper(), "DNEVEN IZVESTAJ X"), 1);
    await page.click(P + " .z-report");
    await confirm(["го затвора денот", "не може да се врати"], false);
    assert.equal(state().closures, before.closures, "cancelled, yet closed");
    await page.click(P + " .z-report");
    await confirm([], true);
    await waitText(P + " .message", "Z извештај бр. 1: вкупно 1,00. Денот е затворен.");
    assert.equal(state().closures, before.closures + 1);
    assert.equal(count(paper(), "DNEVEN IZVESTAJ Z"), 1);
    // The day totals after the closure: zero.
    await page.waitForSelector(P + " .totals:not(.hidden)");
    await waitText(P + " .totals tr[data-key=total]", "0,00");
    await waitText(P + " .totals tr[data-key=receipts]", "0");
  });

  await step("cash in and out reach the drawer", async () => {
    const before = state();
    await page.type(P + " .cash-amount", "150,50");
    await page.click(P + " .cash-in");
    await waitText(P + " .message", "Внесени 150,50.");
    let now = state();
    assert.equal(now.cash_in, before.cash_in + 15050);
    assert.equal(now.drawer, before.drawer + 15050);
    await waitText(P + " .message", "Во касата: " + mk(now.drawer) + ".");
    assert.equal(await page.$eval(P + " .cash-amount", (e) => e.value), "");
    await page.type(P + " .cash-amount", "50");
    await page.click(P + " .cash-out");
    await waitText(P + " .message", "Исплатени 50,00.");
    now = state();
    assert.equal(now.cash_out, before.cash_out + 5000);
    assert.equal(now.drawer, before.drawer + 15050 - 5000);
    // An amount that is not one: said at once, nothing sent.
    await page.type(P + " .cash-amount", "12,345");
    await page.click(P + " .cash-in");
    await waitText(P + " .message", "Внесете износ од 0,01 нагоре");
    assert.equal(state().executed, now.executed);
    await page.$eval(P + " .cash-amount", (e) => { e.value = ""; });
  });

  await step("a receipt left open: leave it to the till, then finish it by card", async () => {
    // A till opens a receipt and sells a line behind the service's back.
    assert.equal((await call("POST", "/printers/p1/raw", {command: "01,5823,1"})).status, 200);
    assert.equal((await call("POST", "/printers/p1/raw", {command: "1Kafe\tА+45.50"})).status, 200);
    await waitReason("receipt-open-unknown", "amber");
    await waitText(P + " .state .word", "Отворена непозната сметка");
    await page.waitForSelector(P + " .unfinished:not(.hidden)");
    await waitText(P + " .open-receipt", "е отворена на печатачот: 1 ред, вкупно 45,50, платено 0,00.");
    settled = state().open_receipt;
    const number = settled;
    await page.click(P + " .leave");
    await confirm(["не се праќа ништо"], true);
    await waitText(P + " .message", "Сметка бр. " + number + " е оставена на касата.");
    assert.equal(state().mode, "sale");
    const before = state();
    await page.select(P + " .way", "card");
    await page.click(P + " .finish");
    await confirm(["45,50", "Картичка", "вистинска фискална сметка"], false);
    assert.equal(state().mode, "sale", "cancelled, yet finished");
    await page.click(P + " .finish");
    await confirm([], true);
    await waitText(P + " .message", "Сметка бр. " + number + " е довршена: доплатено 45,50, вкупно 45,50.");
    const after = state();
    assert.equal(after.mode, "closed");
    assert.equal(after.receipts, before.receipts + 1);
    assert.ok(paper().includes("KARTICKA"), "paid by card");
    await waitReason("ready", "green");
    await page.waitForSelector(P + " .unfinished.hidden");
    await waitText(P + " .receipts tbody tr:first-child", "Довршена тука (Картичка)");
    const row = await page.$eval(P + " .receipts tbody tr", (r) => Array.from(r.cells, (c) => c.textContent));
    assert.deepEqual([row[0], row[2], row[3]], [String(number), "45,50", "Довршена тука (Картичка)"]);
  });

  await step("a till's receipt stopped by paper out: the journal's request shown, then finished here", async () => {
    await ask("interrupt-receipt");
    await waitReason("paper-out", "red");
    await page.waitForSelector(P + " .unfinished:not(.hidden)");
    await waitText(P + " .journal-receipt", "Барањето „till-sale-1“ на касата запре на половина (Недовршена)");
    await waitText(P + " .receipts tbody tr:first-child", "Недовршена");
    // Paper back: the receipt is open, known to the journal.
    await emulator("paper ok");
    await waitReason("receipt-open", "amber");
    await waitText(P + " .state .word", "Недовршена сметка");
    const open = state();
    assert.equal(open.mode, "sale");
    await page.select(P + " .way", "cash");
    await page.click(P + " .finish");
    await confirm(["Готово"], true);
    // What the printer holds of it: the lines before the paper ran out.
    tillTotal = mk(open.open_total);
    await waitText(P + " .message", "Сметка бр. " + open.open_receipt + " е довршена: доплатено " + tillTotal + ", вкупно " + tillTotal + ".");
    assert.equal(state().mode, "closed");
    assert.equal(state().receipts, open.receipts + 1);
    await waitReason("ready", "green");
    await page.waitForSelector(P + " .unfinished.hidden");
    // The till's request is abandoned: its id is never sent again.
    const request = await call("GET", "/printers/p1/requests/till-sale-1");
    assert.equal(request.body.state, "abandoned");
    await waitText(P + " .receipts tbody tr:nth-child(2)", "Откажана");
  });

  await step("the day's receipts and the log's tail", async () => {
    const rows = await page.$$eval(P + " .receipts tbody tr", (r) => r.map((e) => Array.from(e.cells, (c) => c.textContent)));
    // Newest first: the till's receipt finished here and its abandoned
    // request, the receipt finished here by card, the test receipt; the one
    // the printer refused for want of paper never was a receipt.
    assert.deepEqual(rows.map((r) => [r[0], r[2], r[3]]), [
      [String(settled + 1), tillTotal, "Довршена тука (Готово)"], ["—", "45,00", "Откажана"],
      [String(settled), "45,50", "Довршена тука (Картичка)"], ["1", "1,00", "Испечатена"]]);
    await page.click("#log-refresh");
    await waitText("#log", "POST /printers/p1/reports/z 200");
    await waitText("#log", "printer p1: paper-out: The printer has no paper.");
    await waitText("#log", "PUT /printers/p1/clock 200");
  });

  await step("the service restarts: the page says so, reconnects and keeps its events", async () => {
    await ask("stop-service");
    await waitText("#connection", "Нема врска со сервисот");
    await page.waitForSelector("#connection.lost");
    await ask("start-service");
    await waitText("#connection", "Поврзано");
    await emulator("paper out");
    await waitReason("paper-out", "red");
    await emulator("paper ok");
    await waitReason("ready", "green");
    const rows = await page.$$(P + " .receipts tbody tr");
    assert.equal(rows.length, 4);
    assert.ok(await page.evaluate(() => window.notReloaded === true), "the page was reloaded");
  });
}

async function https() {
  await step("over HTTPS with a token: the certificate's fingerprint and the state", async () => {
    await page.goto(settings.url + "#token=" + settings.token);
    await page.waitForSelector("body[data-ready=yes]");
    // The token left the address bar; the calls carry it.
    assert.ok(!page.url().includes(settings.token), page.url());
    await waitText("#fingerprint", "HTTPS сертификат (SHA-256): " + settings.fingerprint);
    await waitReason("ready", "green");
    await waitText("#connection", "Поврзано");
  });
  await step("the events come with the token too, each printer's to its section", async () => {
    const ids = await page.$$eval("section.printer", (l) => l.map((e) => e.id));
    assert.deepEqual(ids, ["printer-p1", "printer-p2"]);
    await emulator("paper out", settings.second_control);
    await waitReason("paper-out", "red", "#printer-p2");
    assert.equal(await page.$eval(P, (e) => e.dataset.reason), "ready");
    await emulator("paper near-end");
    await waitReason("paper-near-end", "amber");
    await emulator("paper ok", settings.second_control);
    await waitReason("ready", "green", "#printer-p2");
    await emulator("paper ok");
    await waitReason("ready", "green");
  });
  await step("a wrong token: the page says that the service refused", async () => {
    const other = await browser.newPage();
    await other.goto(settings.url + "#token=wrong-token-000000000000");
    await other.waitForFunction(() => document.getElementById("printers").textContent.includes("Сервисот одби"));
    const text = await other.$eval("#printers", (e) => e.textContent);
    assert.ok(text.includes("клуч за пристап"), text);
    await other.close();
  });
}

let failed = false;
try {
  await (settings.scenario === "https" ? https() : day());
  assert.deepEqual(errors, [], "errors on the page");
} catch (e) {
  failed = true;
  process.stderr.write("FAILED: " + (e.stack || e) + "\n");
  try {
    mkdirSync(settings.screenshots, {recursive: true});
    const shot = join(settings.screenshots, settings.scenario + "-failure.png");
    await page.screenshot({path: shot, fullPage: true});
    process.stderr.write("screenshot: " + shot + "\n");
    process.stderr.write("the page says:\n" + await page.evaluate(() => document.body.innerText) + "\n");
  } catch (e2) {
    process.stderr.write("no screenshot: " + e2 + "\n");
  }
  if (errors.length) { process.stderr.write("errors on the page:\n" + errors.join("\n") + "\n"); }
}
for (const [name, ms] of steps) { process.stdout.write(ms + " ms  " + name + "\n"); }
await browser.close();
process.exit(failed ? 1 : 0);
