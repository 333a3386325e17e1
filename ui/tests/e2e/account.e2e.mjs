// The sign-in and account pages end to end: the client's test build runs
// under Wine with the stand-in core beside it, Chromium shows its real page
// on the stand-in web view, and a user's clicks and keys drive it against the
// stand-in operator servers. One client runs through the cases in order:
// registration with the e-mail code, sign-out, sign-in (a wrong password
// first), the account page, connect and disconnect from the dashboard, the
// panel's notices, an order paid by QR code and cancelled, a ticket, a
// reminder, a password change that signs out, then a subscription link
// imported without an account, its sources and an unchanged refresh.
// Runs inside with-standins:
//
// node account.e2e.mjs --client <test build .exe> --launcher <launch_with_env.exe>
//   --wine-run <scripts/wine-run> --chromium <chromium> --ui <ui folder>
//   [--screenshots <folder>] [--only <case>]
//
// --only runs one case after the cases it builds on.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

import {
  LIMIT_MS, StandinClient, loadChromium, openClientPage, readOptions, waitFor,
} from "../../../tests/client-standin/standin_client.mjs";
import {
  ACCOUNT_PROFILE, SUBSCRIPTION_PROFILE, control, coreProcesses,
} from "../../../tests/client-standin/dispatch_e2e_support.mjs";

const options = readOptions(["client", "launcher", "wine-run", "chromium", "ui"]);
if (!process.env.CORVENT_STANDIN_CONTROL) throw new Error("run inside tests/standin-operator/with-standins (no CORVENT_STANDIN_CONTROL)");
const chromium = loadChromium(options.ui);
const work = mkdtempSync(join(tmpdir(), "corvent-account-e2e-"));

// ---- what the cases share -----------------------------------------------------------------------------------

const NEWCOMER = { email: "newcomer@example.test", password: "newcomer-pass-1" };
// What the panel's user API answers for any signed-in account (its default user).
const PANEL_EMAIL = "standin@example.test";
// The stand-in panel's refusal of a wrong password.
const PANEL_WRONG_PASSWORD = "邮箱或密码错误";
const NOT_MODIFIED = "订阅已是最新，节点配置未变化。";
// Connecting starts the core under Wine and settles its selections.
const CONNECT_MS = 120_000;

let browser;
let client;
let page;
const problems = [];
const shared = {};  // what a case leaves for later ones

const acctE2eText = (value) => page.getByText(value, { exact: true });
const acctE2eNav = (label) => page.getByRole("navigation").getByRole("button", { name: label, exact: true });
const acctE2eDialog = () => page.getByRole("dialog");
const acctE2ePower = () => page.locator("button.power");

async function acctE2eShot(name) {
  if (typeof options.screenshots !== "string") return;
  mkdirSync(options.screenshots, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(options.screenshots, `${name}-1360x840.png`) });
}

async function acctE2eSignInShown() {
  await page.getByRole("heading", { name: "欢迎回来" }).waitFor({ timeout: LIMIT_MS });
}

async function acctE2eShellShown() {
  await page.getByRole("navigation", { name: "主导航" }).waitFor({ timeout: LIMIT_MS });
}

async function acctE2eSignOut() {
  await acctE2eNav("我的").click();
  await page.getByRole("button", { name: "退出登录" }).click();
  await acctE2eDialog().getByRole("button", { name: "确认退出" }).click();
  await acctE2eSignInShown();
}

async function acctE2eSignIn(account, password) {
  await page.getByLabel("账号或邮箱").fill(account);
  await page.getByLabel("密码", { exact: true }).fill(password);
  await page.getByRole("button", { name: "登录", exact: true }).click();
}

// Every text the page's status lines showed, in order: notices that a later
// step replaces are still there to check.
function acctE2eRecordNotices() {
  window.__acctE2eNotices = [];
  const last = new WeakMap();
  const record = () => {
    for (const node of document.querySelectorAll("[role=status], [role=alert]")) {
      const text = node.textContent.trim();
      if (text && last.get(node) !== text) window.__acctE2eNotices.push(text);
      last.set(node, text);
    }
  };
  new MutationObserver(record).observe(document, { subtree: true, childList: true, characterData: true });
}
const acctE2eNotices = () => page.evaluate(() => window.__acctE2eNotices);

// The requests a stand-in received on `listener` for `target`.
async function acctE2eRequests(listener, target) {
  return (await control("GET", "/__log")).entries.filter((e) => e.listener === listener && e.target === target);
}

async function acctE2ePhase(phase) {
  await waitFor(`the power button showing ${phase}`,
    async () => (await acctE2ePower().getAttribute("data-phase")) === phase, CONNECT_MS);
}

const acctE2eCard = (name) => page.locator(".source-card", { hasText: name });

async function acctE2eConnect() {
  await acctE2eNav("连接").click();
  await waitFor("the power button enabled", async () => !(await acctE2ePower().isDisabled()));
  await acctE2ePower().click();
  await acctE2ePhase("connected");
  // The local proxy's state text, once the connect action has ended.
  await acctE2ePower().locator(".power-state", { hasText: /^代理就绪$/ }).waitFor({ timeout: LIMIT_MS });
}

// The panel's state of the signed-in account (the only user with state there).
async function acctE2ePanelUser() {
  const users = Object.values((await control("GET", "/__panel")).users);
  assert.equal(users.length, 1, "one account used the panel");
  return users[0];
}
const acctE2ePanelOrders = async () => (await acctE2ePanelUser()).orders;

// ---- the cases, in order --------------------------------------------------------------------------------------
// Each names the cases it builds on; --only <name> runs those first.

const CASES = [
  {
    name: "signin_page",
    about: "a client with no session opens on the sign-in page",
    async run() {
      await control("POST", "/__reset", {});
      await control("POST", "/__options", {
        guest: { is_email_verify: 1, is_invite_force: 0, stop_register: 0 }, new_account_profile: ACCOUNT_PROFILE });
      client = new StandinClient(options, { work, local: join(work, "local"), name: "account" });
      ({ page } = await openClientPage(browser, client));
      await page.setViewportSize({ width: 1360, height: 840 });
      // Wine refuses WinINet's settings refresh, so the system proxy cannot be
      // taken over here: the takeover the page remembers is the local proxy.
      await page.evaluate(() => localStorage.setItem("quendara.proxyMode.v1", "local_proxy"));
      await page.addInitScript(acctE2eRecordNotices);
      await page.reload();
      page.setDefaultTimeout(LIMIT_MS);
      page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
      await acctE2eSignInShown();
      await acctE2eShot("e2e-signin");
    },
  },
  {
    name: "register",
    needs: ["signin_page"],
    about: "registration with the code the stand-in mailed signs the new account in",
    async run() {
      await page.getByRole("button", { name: "注册账号" }).click();
      await page.getByRole("heading", { name: "创建账号" }).waitFor();
      await page.getByLabel("邮箱", { exact: true }).fill(` ${NEWCOMER.email} `);
      await page.getByRole("button", { name: "获取验证码" }).click();
      await page.getByRole("button", { name: /^\d+ 秒后重发$/ }).waitFor({ timeout: LIMIT_MS });
      const code = await waitFor("the mailed code", async () => (await control("GET", "/__codes")).codes[NEWCOMER.email]);
      await page.getByLabel("密码", { exact: true }).fill(NEWCOMER.password);
      await page.getByLabel("邮箱验证码").fill(code);
      await page.getByRole("button", { name: "完成注册" }).click();
      await acctE2eShellShown();
      const accounts = (await control("GET", "/__accounts")).accounts;
      assert.ok(accounts.some((a) => a.email === NEWCOMER.email && a.password === NEWCOMER.password),
        JSON.stringify(accounts.map((a) => a.email)));
      // The account's panel pages are there for an account, and its figures come from the panel.
      assert.equal(await acctE2eNav("服务").count(), 1);
    },
  },
  {
    name: "sign_out",
    needs: ["register"],
    about: "sign-out through the account page's confirmation returns to the sign-in page",
    async run() {
      await acctE2eSignOut();
      assert.equal(await acctE2eNav("我的").count(), 0);
    },
  },
  {
    name: "sign_in",
    needs: ["sign_out"],
    about: "a wrong password is refused with the panel's text and the field cleared; the right one enters",
    async run() {
      await acctE2eSignIn(NEWCOMER.email, "not-the-password");
      // The panel's own Chinese refusal is what the user reads.
      await acctE2eText(PANEL_WRONG_PASSWORD).waitFor({ timeout: LIMIT_MS });
      assert.equal(await page.getByLabel("密码", { exact: true }).inputValue(), "");
      assert.equal(await acctE2eNav("我的").count(), 0);
      await acctE2eSignIn(NEWCOMER.email, NEWCOMER.password);
      await acctE2eShellShown();
      const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join("\n"));
      assert.ok(!stored.includes(NEWCOMER.password), "the password is in local storage");
    },
  },
  {
    name: "account_page",
    needs: ["sign_in"],
    about: "the account page shows the panel's account",
    async run() {
      await acctE2eNav("我的").click();
      await page.getByText(PANEL_EMAIL).first().waitFor({ timeout: LIMIT_MS });
      await page.getByRole("button", { name: "退出登录" }).waitFor();
      await acctE2eShot("e2e-account");
    },
  },
  {
    name: "connect",
    needs: ["sign_in"],
    about: "the dashboard's power button connects through the stand-in core and shows it",
    async run() {
      await acctE2eConnect();
      assert.match(await acctE2ePower().getAttribute("aria-label"), /^代理就绪，/);
      assert.notDeepEqual(coreProcesses(options.client), [], "no core process while the page shows connected");
    },
  },
  {
    name: "disconnect",
    needs: ["connect"],
    about: "the power button disconnects: the page shows it and the core is gone",
    async run() {
      await acctE2ePower().click();
      await acctE2ePhase("disconnected");
      assert.match(await acctE2ePower().getAttribute("aria-label"), /^未连接，/);
      await waitFor("the core's end", async () => coreProcesses(options.client).length === 0);
    },
  },
  {
    name: "notices",
    needs: ["sign_in"],
    about: "the panel's notices show as cleaned text, an untitled one by its fallback",
    async run() {
      await acctE2eNav("服务").click();
      await page.getByRole("tab", { name: "公告" }).click();
      await acctE2eText("维护通知").waitFor({ timeout: LIMIT_MS });
      await page.getByText("今晚维护").first().waitFor();
      await acctE2eText("无标题公告").waitFor();
      assert.equal(await page.locator(".tab-panel p").filter({ hasText: "<p>" }).count(), 0);
    },
  },
  {
    name: "order_qr",
    needs: ["sign_in"],
    about: "a plan is ordered through the second panel and its QR checkout is shown",
    async run() {
      await acctE2eNav("服务").click();
      await page.getByRole("tab", { name: "套餐" }).click();
      await page.locator(".plan-card", { hasText: "基础版" }).getByRole("button", { name: "选择套餐" }).click();
      await page.getByLabel("下单到").waitFor({ timeout: LIMIT_MS });
      await page.getByRole("button", { name: "创建订单" }).click();
      await acctE2eText("订单已创建，请选择支付方式。").waitFor({ timeout: LIMIT_MS });
      const orders = await acctE2ePanelOrders();
      assert.equal(orders.length, 1, JSON.stringify(orders));
      assert.equal(orders[0].plan_id, 1);
      shared.tradeNo = orders[0].trade_no;
      await page.getByLabel("支付方式").selectOption({ label: "扫码支付" });
      await page.getByRole("button", { name: "前往支付" }).click();
      await page.getByRole("img", { name: "扫码支付" }).waitFor({ timeout: LIMIT_MS });
      await acctE2eText("支付后由服务端确认结果，请勿重复付款。").waitFor();
      assert.equal((await acctE2ePanelOrders())[0].status, 0, "the order is no longer pending");
    },
  },
  {
    name: "order_cancel",
    needs: ["order_qr"],
    about: "the pending order is cancelled from the order list after a confirmation",
    async run() {
      await page.getByRole("tab", { name: "订单" }).click();
      await page.getByRole("button", { name: "取消订单" }).first().click();
      await acctE2eDialog().getByText(`确认取消订单 ${shared.tradeNo}？`).waitFor();
      await acctE2eDialog().getByRole("button", { name: "取消订单" }).click();
      await acctE2eText("订单已取消，正在刷新。").waitFor({ timeout: LIMIT_MS });
      await waitFor("the order cancelled at the panel", async () => (await acctE2ePanelOrders())[0]?.status === 2);
    },
  },
  {
    name: "ticket",
    needs: ["sign_in"],
    about: "a ticket is submitted and listed as open",
    async run() {
      // An earlier, closed ticket: with none at all the tab shows only its
      // empty state, which has no way to start a ticket.
      const account = (await control("GET", "/__accounts")).accounts.find((a) => a.email === NEWCOMER.email);
      await control("POST", "/__panel/user", { authorization: account.auth_data, tickets: [{
        id: 90, subject: "旧问题", level: 1, status: 1, created_at: 1700000000, updated_at: 1700000000,
        message: [{ id: 1, message: "已解决", is_me: true, created_at: 1700000000 }] }] });
      await acctE2eNav("服务").click();
      await page.getByRole("tab", { name: "工单" }).click();
      await page.locator(".tickets .card", { hasText: "旧问题" }).waitFor();
      await page.getByRole("button", { name: "新建工单" }).click();
      await page.getByLabel("主题").fill("无法连接");
      await page.getByLabel("问题描述").fill("<b>节点</b> 超时");
      await page.getByRole("button", { name: "提交工单" }).click();
      await acctE2eText("工单已提交。").waitFor({ timeout: LIMIT_MS });
      const card = page.locator(".tickets .card", { hasText: "无法连接" });
      await card.waitFor({ timeout: LIMIT_MS });
      assert.match(await card.textContent(), /处理中/);
      const tickets = (await acctE2ePanelUser()).tickets;
      assert.deepEqual(tickets.map((t) => [t.subject, t.status]), [["旧问题", 1], ["无法连接", 0]]);
    },
  },
  {
    name: "reminders",
    needs: ["sign_in"],
    about: "the traffic reminder is switched on at the panel",
    async run() {
      await acctE2eNav("我的").click();
      // The account's own reminder (each second-panel subscription has one too).
      const reminder = page.locator(".switch-row", { hasText: "流量即将用尽时由服务端发送邮件" }).getByRole("switch");
      await reminder.waitFor({ timeout: LIMIT_MS });
      assert.equal(await reminder.getAttribute("aria-checked"), "false");
      await reminder.click();
      await acctE2eText("已开启邮件提醒。").waitFor({ timeout: LIMIT_MS });
      assert.equal(await reminder.getAttribute("aria-checked"), "true");
      assert.equal((await acctE2ePanelUser()).remind_traffic, 1);
    },
  },
  {
    name: "password_change",
    needs: ["sign_in"],
    about: "a password change at the panel signs the client out",
    async run() {
      await acctE2eNav("我的").click();
      await page.getByLabel("当前密码").fill(NEWCOMER.password);
      await page.getByLabel("新密码（8–64 位）").fill("changed-pass-22");
      await page.getByLabel("重复新密码").fill("changed-pass-22");
      await page.locator("section[aria-labelledby=password-title]").getByRole("button", { name: "修改密码" }).click();
      await acctE2eSignInShown();
      assert.equal((await acctE2ePanelUser()).password, "changed-pass-22");
    },
  },
  {
    name: "import",
    needs: ["sign_in"],
    about: "signed out, a subscription link is imported from the sign-in page; the panel pages stay hidden",
    async run() {
      // The password change has signed the account out already.
      if (await acctE2eNav("我的").count() > 0) await acctE2eSignOut();
      await control("POST", "/__subs", { alpha: {
        body: SUBSCRIPTION_PROFILE, etag: "\"a-1\"", userinfo: "upload=1; download=2; total=30",
        disposition: "attachment; filename=Alpha.yaml" } });
      await page.getByRole("button", { name: "导入其他机场订阅" }).click();
      await page.getByLabel("订阅链接").fill("http://subs.test/s/alpha");
      await page.getByRole("button", { name: "导入并进入" }).click();
      await acctE2eText("请粘贴以 https:// 开头的订阅链接。").waitFor();
      await page.getByLabel("订阅链接").fill("https://subs.test/s/alpha");
      await page.getByRole("button", { name: "导入并进入" }).click();
      await acctE2eShellShown();
      assert.ok((await acctE2eRequests("subs.test:443", "/s/alpha")).length >= 1, "the link was not fetched");
      assert.equal(await acctE2eNav("服务").count(), 0);
    },
  },
  {
    name: "sources",
    needs: ["import"],
    about: "the imported source is renamed, a second link is added and used, the first switched back to and the second removed",
    async run() {
      await control("POST", "/__subs", { beta: { body: ACCOUNT_PROFILE } });
      await acctE2eNav("订阅").click();
      const first = acctE2eCard("线路甲");
      const second = page.locator(".source-card").filter({ hasNotText: "线路甲" });
      await page.locator(".source-card").first().getByRole("button", { name: "重命名" }).click();
      await page.getByLabel("订阅名称").fill("线路甲");
      await page.getByLabel("订阅名称").press("Enter");
      await first.locator("[aria-current=true]").waitFor({ timeout: LIMIT_MS });
      assert.equal(await page.locator(".source-card").count(), 1);

      await page.getByLabel("添加订阅链接").fill("https://subs.test/s/beta");
      await page.getByRole("button", { name: "导入并切换" }).click();
      await second.locator("[aria-current=true]").waitFor({ timeout: LIMIT_MS });
      assert.equal(await first.locator("[aria-current=true]").count(), 0);
      assert.ok((await acctE2eRequests("subs.test:443", "/s/beta")).length >= 1, "the second link was not fetched");

      await first.getByRole("button", { name: /^线路甲/ }).click();
      await first.locator("[aria-current=true]").waitFor({ timeout: LIMIT_MS });
      assert.equal(await second.locator("[aria-current=true]").count(), 0);

      await second.getByRole("button", { name: "删除" }).click();
      await acctE2eDialog().getByText(/^删除订阅“.+”？$/).waitFor();
      await acctE2eDialog().getByRole("button", { name: "删除" }).click();
      await waitFor("the removed card gone", async () => (await second.count()) === 0);
      await first.locator("[aria-current=true]").waitFor();
    },
  },
  {
    name: "refresh",
    needs: ["sources"],
    about: "refreshing an unchanged link (304) keeps the profile and says so",
    async run() {
      await acctE2eNav("订阅").click();
      await page.getByRole("button", { name: "更新订阅" }).first().click();
      await acctE2eText(NOT_MODIFIED).first().waitFor();
      assert.equal((await acctE2eRequests("subs.test:443", "/s/alpha")).at(-1)?.status, 304);
      await page.getByText("2 个节点 · 1 个策略组", { exact: false }).first().waitFor();
    },
  },
];

// ---- running them ---------------------------------------------------------------------------------------------

function acctE2eSelected() {
  if (!options.only) return CASES;
  const byName = new Map(CASES.map((c) => [c.name, c]));
  if (!byName.has(options.only)) throw new Error(`no case ${options.only}; the cases: ${[...byName.keys()].join(", ")}`);
  const wanted = new Set();
  const add = (name) => {
    if (wanted.has(name)) return;
    wanted.add(name);
    for (const need of byName.get(name).needs ?? []) add(need);
  };
  add(options.only);
  return CASES.filter((c) => wanted.has(c.name));
}

before(async () => {
  browser = await chromium.launch({ executablePath: options.chromium, args: ["--no-sandbox", "--lang=zh-CN"], headless: true });
});

after(async () => {
  await browser?.close();
  client?.kill();
  rmSync(work, { recursive: true, force: true });
});

const failed = new Set();
for (const entry of acctE2eSelected()) {
  test(`${entry.name}: ${entry.about}`, async (t) => {
    const blocked = (entry.needs ?? []).filter((need) => failed.has(need));
    if (blocked.length > 0 || (entry.name !== "signin_page" && !page)) {
      failed.add(entry.name);
      t.skip(`needs ${blocked.join(", ") || "signin_page"}`);
      return;
    }
    try {
      await entry.run();
      assert.deepEqual(problems.splice(0), [], "the page reported errors");
    } catch (error) {
      failed.add(entry.name);
      // What the user would have seen, to tell a wrong text from a stuck page.
      const shown = await page?.evaluate(() => document.body.innerText).catch(() => null);
      if (shown) error.message += `\n--- the page showed:\n${shown}`;
      const notices = await acctE2eNotices().catch(() => null);
      if (notices) error.message += `\n--- its status lines, in order:\n${notices.join("\n")}`;
      const log = await control("GET", "/__log").catch(() => null);
      const last = (log?.entries ?? []).slice(-12).map((e) => `${e.listener} ${e.method} ${e.inner?.path ?? e.target} ${e.inner?.status ?? e.status}`);
      error.message += `\n--- the stand-ins' last requests:\n${last.join("\n")}`;
      throw error;
    }
  });
}
