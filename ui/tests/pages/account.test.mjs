// The sign-in, subscription and account panel pages in Chromium against the
// bridge double. Usage: node --test account.test.mjs (options by
// environment: UI_TEST_DIST, UI_TEST_CHROMIUM, UI_TEST_SCREENSHOTS).
import assert from "node:assert/strict";
import { mkdir, readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { connected, session } from "../fixtures.mjs";
import { guestRules, panelAnswers, signedOut, switched } from "../account-fixtures.mjs";
import { calls, emit, heldCount, launch, openPage, option, release, setAnswer, startServer } from "./harness.mjs";

const dist = option("dist");
const screenshots = option("screenshots");
const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
let browser;
let server;
let url;

before(async () => {
  ({ server, url } = await startServer(dist));
  browser = await launch(option("chromium", "/usr/bin/chromium"));
});
after(async () => {
  await browser?.close();
  server?.close();
});

const acctUntil = async (fn, message) => {
  for (let i = 0; i < 150; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(message);
};

async function acctOpen({ answers = {}, viewport } = {}) {
  return openPage(browser, url, { viewport, answers: { ...panelAnswers(), account_guest_config: { value: guestRules }, ...answers } });
}
async function acctDone({ context, check }) {
  assert.deepEqual(await check(), []);
  await context.close();
}
const signInOpen = (answers = {}) => acctOpen({ answers: { session_snapshot: { value: signedOut }, ...answers } });
const nav = (p, label) => p.getByRole("navigation").getByRole("button", { name: label, exact: true }).click();
const text = (p, value) => p.getByText(value, { exact: true });

describe("sign-in page", () => {
  it("refuses an http:// import link before any command", async () => {
    const opened = await signInOpen();
    const p = opened.page;
    await p.getByRole("button", { name: "导入其他机场订阅" }).click();
    await p.getByLabel("订阅链接").fill("http://sub.example/clash");
    await p.getByRole("button", { name: "导入并进入" }).click();
    await text(p, "请粘贴以 https:// 开头的订阅链接。").waitFor();
    assert.deepEqual(await calls(p, "subscription_import"), []);
    await acctDone(opened);
  });

  it("ignores a cancelled sign-in's late answer and sends login_cancel with its id", async () => {
    const opened = await signInOpen({ login_start: { hold: true } });
    const p = opened.page;
    await p.getByLabel("账号或邮箱").fill("  user@example.com ");
    await p.getByLabel("密码", { exact: true }).fill("secret-pass");
    await p.getByRole("button", { name: "登录" }).click();
    await acctUntil(async () => (await heldCount(p, "login_start")) === 1, "sign-in not sent");
    await text(p, "正在提交服务端验证…").waitFor();
    await p.getByRole("button", { name: "取消" }).click();
    await text(p, "操作已取消，保留上次已确认状态。").waitFor();
    const [sent] = await calls(p, "login_start");
    assert.equal(sent.request.identifier, "quendara");
    assert.equal(sent.request.account, "user@example.com");
    assert.match(sent.request.requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await acctUntil(async () => (await calls(p, "login_cancel")).length === 1, "no login_cancel");
    assert.deepEqual(await calls(p, "login_cancel"), [{ requestId: sent.request.requestId }]);
    await setAnswer(p, "session_snapshot", { value: session });
    await release(p, "login_start", { value: { session } });
    await p.clock.runFor(100);
    assert.equal(await p.getByRole("heading", { name: "欢迎回来" }).count(), 1);
    assert.equal((await calls(p, "session_snapshot")).length, 1);
    await acctDone(opened);
  });

  it("clears the password field at submit and never writes it to local storage", async () => {
    const opened = await signInOpen({ login_start: { value: { errorCode: "invalid_credentials" } } });
    const p = opened.page;
    await p.getByLabel("账号或邮箱").fill("user@example.com");
    await p.getByLabel("密码", { exact: true }).fill("Sup3r-Secret-Value");
    await p.getByRole("button", { name: "登录" }).click();
    await text(p, "账号或密码不正确，请检查后重试。").waitFor();
    assert.equal(await p.getByLabel("密码", { exact: true }).inputValue(), "");
    assert.equal((await calls(p, "login_start"))[0].request.password, "Sup3r-Secret-Value");
    const stored = await p.evaluate(() => Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join("\n"));
    assert.doesNotMatch(stored, /Sup3r-Secret-Value/);
    await acctDone(opened);
  });

  it("returns to sign-in when registration closes while its form is open", async () => {
    const opened = await signInOpen();
    const p = opened.page;
    await p.getByRole("button", { name: "注册账号" }).waitFor();
    await setAnswer(p, "account_guest_config", { value: { ...guestRules, registerEnabled: false } });
    await p.getByRole("button", { name: "注册账号" }).click();
    await text(p, "当前服务端已关闭新用户注册。").waitFor();
    assert.equal(await p.getByRole("heading", { name: "欢迎回来" }).count(), 1);
    assert.equal(await p.getByRole("button", { name: "注册账号" }).count(), 0);
    await acctDone(opened);
  });

  it("counts the e-mail code down from 60 s and sends trimmed fields on registration", async () => {
    const opened = await signInOpen({ account_register: { value: { ok: true } } });
    const p = opened.page;
    await p.getByRole("button", { name: "注册账号" }).click();
    await p.getByLabel("邀请码（可选）").waitFor();
    await p.getByLabel("邮箱", { exact: true }).fill(" new@example.com ");
    await p.getByRole("button", { name: "获取验证码" }).click();
    await text(p, "60 秒后重发").waitFor();
    await p.clock.runFor(1000);
    await text(p, "59 秒后重发").waitFor();
    assert.deepEqual((await calls(p, "account_send_email_verify")).map((c) => [c.request.email, c.request.purpose]), [["new@example.com", "register"]]);
    await p.getByLabel("密码", { exact: true }).fill("pw-12345678");
    await p.getByLabel("邮箱验证码").fill(" 123456 ");
    await p.getByRole("button", { name: "完成注册" }).click();
    await text(p, "注册已完成，请使用新账号登录。").waitFor();
    const [sent] = await calls(p, "account_register");
    assert.deepEqual({ ...sent.request, requestId: "" }, { requestId: "", email: "new@example.com", password: "pw-12345678", emailCode: "123456", inviteCode: null });
    await acctDone(opened);
  });
});

describe("subscription sources", () => {
  it("switches an active source to the home source before deleting it", async () => {
    const opened = await acctOpen({ answers: { source_switch: { value: switched } } });
    const p = opened.page;
    await nav(p, "订阅");
    await p.locator(".source-card", { hasText: "机场 A" }).getByRole("button", { name: "删除" }).click();
    const dialog = p.getByRole("dialog");
    await dialog.getByText("删除订阅“机场 A”？").waitFor();
    await dialog.getByText("将先切换到其他来源；正在运行的配置需重连才会改变。").waitFor();
    await dialog.getByRole("button", { name: "删除" }).click();
    await acctUntil(async () => (await calls(p, "source_remove")).length === 1, "no removal");
    const order = await p.evaluate(() => window.__double.calls.map((c) => c.cmd).filter((c) => c === "source_switch" || c === "source_remove"));
    assert.deepEqual(order, ["source_switch", "source_remove"]);
    assert.equal((await calls(p, "source_switch"))[0].request.id, "home");
    assert.deepEqual(await calls(p, "source_remove"), [{ request: { id: "imp-1" } }]);
    await acctDone(opened);
  });

  it("runs one source operation at a time", async () => {
    const opened = await acctOpen({ answers: { source_refresh: { hold: true } } });
    const p = opened.page;
    await nav(p, "订阅");
    await p.locator(".source-card", { hasText: "机场 B" }).getByRole("button", { name: "更新" }).click();
    await acctUntil(async () => (await heldCount(p, "source_refresh")) === 1, "refresh not sent");
    await p.locator(".source-card", { hasText: "Halvera官方订阅" }).getByRole("button", { name: "Halvera官方订阅" })
      .click({ force: true }).catch(() => {});
    await p.getByLabel("添加订阅链接").fill("https://c.example/sub");
    await p.getByRole("button", { name: "导入并切换" }).click({ force: true }).catch(() => {});
    await p.clock.runFor(50);
    assert.deepEqual(await calls(p, "source_switch"), []);
    assert.deepEqual(await calls(p, "source_add"), []);
    await release(p, "source_refresh", { reject: "network" });
    await text(p, "“机场 B”更新失败，请检查网络或订阅链接后重试。").waitFor();
    await acctDone(opened);
  });

  it("refuses a link that is not https and writes the auto-refresh record back repaired", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "订阅");
    await p.getByLabel("添加订阅链接").fill("ftp://c.example/sub");
    await p.getByLabel("添加订阅链接").press("Enter");
    await text(p, "请粘贴以 https:// 开头的订阅链接。").waitFor();
    assert.deepEqual(await calls(p, "source_add"), []);
    const record = JSON.parse(await p.evaluate(() => localStorage.getItem("quendara.subAuto.v1")));
    assert.equal(record.mode, "daily-random");
    assert.ok(Number.isInteger(record.offsetMin) && record.offsetMin >= 0 && record.offsetMin <= 1439);
    await acctDone(opened);
  });
});

describe("automatic subscription refresh", () => {
  it("waits for the start delay, then backs off after a failure and stores the success", async () => {
    const opened = await openPage(browser, url, {
      answers: { ...panelAnswers(), subscription_refresh: { reject: "timeout" } },
      before: (p) => p.addInitScript(() => localStorage.setItem("quendara.subAuto.v1",
        JSON.stringify({ mode: "hours-6", time: "4:00", lastOkAt: 0, offsetMin: 600 }))),
    });
    const p = opened.page;
    const refreshes = async () => (await calls(p, "subscription_refresh")).length;
    await nav(p, "订阅");
    const stored = JSON.parse(await p.evaluate(() => localStorage.getItem("quendara.subAuto.v1")));
    assert.deepEqual(stored, { mode: "hours-6", time: "04:00", lastOkAt: 0, offsetMin: 600 });
    await p.clock.runFor(61000);
    assert.equal(await refreshes(), 0, "before 60 s plus 60 s of offset");
    await p.clock.runFor(60000);
    await acctUntil(async () => (await refreshes()) === 1, "first automatic refresh");
    await text(p, "订阅下载超时，已保留原配置，请检查网络后重试。").waitFor();
    await setAnswer(p, "subscription_refresh", { value: { notModified: true, session } });
    await p.clock.runFor(14 * 60000);
    assert.equal(await refreshes(), 1, "within the 15 minutes after a failure");
    await p.clock.runFor(2 * 60000);
    await acctUntil(async () => (await refreshes()) === 2, "refresh after the back-off");
    await acctUntil(async () => JSON.parse(await p.evaluate(() => localStorage.getItem("quendara.subAuto.v1"))).lastOkAt > 0, "success not stored");
    await p.clock.runFor(5 * 60000);
    assert.equal(await refreshes(), 2, "due again only 6 hours after the success");
    await acctDone(opened);
  });
});

async function toPurchase(p) {
  await nav(p, "服务");
  await p.getByRole("tab", { name: "套餐" }).click();
  await p.locator(".plan-card", { hasText: "标准套餐" }).getByRole("button", { name: "选择套餐" }).click();
}

describe("services", () => {
  it("shows a notice's HTML as characters and runs none of it", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "服务");
    await p.getByText("维护通知").click();
    await p.getByText("<script>window.__pwned=2</script>", { exact: false }).first().waitFor();
    assert.equal(await p.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await p.locator(".tab-panel img, .tab-panel script").count(), 0);
    await text(p, "无标题公告").waitFor();
    await acctDone(opened);
  });

  it("moves between tabs with arrows, Home and End", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "服务");
    await p.getByRole("tab", { name: "公告" }).focus();
    for (const [key, name] of [["ArrowRight", "套餐"], ["End", "工单"], ["ArrowRight", "公告"], ["ArrowLeft", "工单"], ["Home", "公告"]]) {
      await p.keyboard.press(key);
      assert.equal(await p.evaluate(() => document.activeElement.textContent), name, key);
      assert.equal(await p.getByRole("tab", { name, exact: true }).getAttribute("aria-selected"), "true");
    }
    await acctDone(opened);
  });

  it("prices plans from their offered periods only", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "服务");
    await p.getByRole("tab", { name: "套餐" }).click();
    const standard = p.locator(".plan-card", { hasText: "标准套餐" });
    await standard.getByText("¥0.00 起").waitFor();
    await standard.getByText("月付 / 季付 / 年付").waitFor();
    const empty = p.locator(".plan-card", { hasText: "空套餐" });
    assert.equal(await empty.getByRole("button", { name: "暂无可购周期" }).isDisabled(), true);
    await empty.getByText("流量未提供 · 设备限制未提供").waitFor();
    await acctDone(opened);
  });

  it("refuses an http redirect and opens nothing", async () => {
    const opened = await acctOpen({ answers: {
      kx_subscriptions: { reject: "http_status:404" },
      service_order_save: { value: { trade_no: "T1" } },
      service_order_checkout: { value: { status: "redirect", redirect_url: "http://pay.example/x" } },
    } });
    const p = opened.page;
    await toPurchase(p);
    await p.getByRole("button", { name: "创建订单" }).click();
    await text(p, "订单已创建，请选择支付方式。").waitFor();
    await p.getByRole("button", { name: "前往支付" }).click();
    await text(p, "服务端未返回可安全打开的 HTTPS 支付链接；未执行任何表单或 HTML。").waitFor();
    assert.deepEqual(await calls(p, "pay_window_open"), []);
    await acctDone(opened);
  });

  it("uses service_order_save and hides the order target when the second panel is absent", async () => {
    const opened = await acctOpen({ answers: {
      kx_subscriptions: { reject: "http_status:404" },
      service_order_save: { value: { trade_no: "T1" } },
    } });
    const p = opened.page;
    await toPurchase(p);
    await p.getByRole("button", { name: "创建订单" }).waitFor();
    await p.clock.runFor(50);
    assert.equal(await p.getByLabel("下单到").count(), 0);
    await p.getByRole("button", { name: "创建订单" }).click();
    await text(p, "订单已创建，请选择支付方式。").waitFor();
    assert.deepEqual(await calls(p, "service_order_save"), [{ request: { plan_id: 7, period: "month_price", coupon_code: null } }]);
    assert.deepEqual(await calls(p, "kx_order_create"), []);
    assert.deepEqual(await calls(p, "kx_order_preview"), []);
    await acctDone(opened);
  });

  it("orders to the primary subscription through the second panel and drops a preview answered after a change", async () => {
    const opened = await acctOpen({ answers: { kx_order_create: { value: { trade_no: "K1" } } } });
    const p = opened.page;
    await toPurchase(p);
    await p.getByLabel("下单到").waitFor();
    assert.equal(await p.getByLabel("下单到").inputValue(), "11");
    await text(p, "¥14.00").waitFor();
    await setAnswer(p, "kx_order_preview", { hold: true });
    await p.getByLabel("购买周期").selectOption("quarter");
    await acctUntil(async () => (await heldCount(p, "kx_order_preview")) === 1, "preview not asked");
    await p.getByLabel("购买周期").selectOption("year");
    await acctUntil(async () => (await heldCount(p, "kx_order_preview")) === 2, "second preview not asked");
    await release(p, "kx_order_preview", { value: { price: 4000, total: 3333 } });
    await p.clock.runFor(50);
    assert.equal(await text(p, "¥33.33").count(), 0);
    await release(p, "kx_order_preview", { value: { price: 0, total: 0 } });
    await p.locator(".preview").getByText("¥0.00").first().waitFor();
    await p.getByRole("button", { name: "创建订单" }).click();
    await text(p, "订单已创建，请选择支付方式。").waitFor();
    const [sent] = await calls(p, "kx_order_create");
    assert.deepEqual(sent.request, { planId: 7, period: "year_price", couponCode: null, subscriptionId: 11, immediate: false });
    await acctDone(opened);
  });

  it("stops waiting after 20 failed status reads and closes the payment window", async () => {
    const opened = await acctOpen({ answers: {
      kx_subscriptions: { reject: "http_status:404" },
      service_order_save: { value: { trade_no: "T9" } },
      service_order_checkout: { value: { status: "redirect", redirect_url: "https://pay.example/x" } },
      service_order_status: { reject: "network" },
    } });
    const p = opened.page;
    await toPurchase(p);
    await p.getByRole("button", { name: "创建订单" }).click();
    await p.getByRole("button", { name: "前往支付" }).click();
    await text(p, "已在浏览器打开支付页面，请在浏览器中完成支付；支付成功后这里会自动确认。浏览器没有弹出时，点「复制支付链接」粘贴到浏览器打开。").waitFor();
    assert.deepEqual(await calls(p, "pay_window_open"), [{ url: "https://pay.example/x" }]);
    await emit(p, "pay-window-returned", null);
    await text(p, "已返回面板，正在向服务端确认支付结果。").waitFor();
    for (let i = 0; i < 19; i++) {
      await p.clock.runFor(3000);
      await acctUntil(async () => (await calls(p, "service_order_status")).length === i + 1, `status read ${i + 1}`);
    }
    assert.equal(await text(p, "支付结果尚未确认，请在订单页核对，勿重复支付。").count(), 0);
    await p.clock.runFor(3000);
    await text(p, "支付结果尚未确认，请在订单页核对，勿重复支付。").waitFor();
    assert.equal((await calls(p, "service_order_status")).length, 20);
    assert.ok((await calls(p, "pay_window_close")).length >= 1);
    await p.clock.runFor(9000);
    assert.equal((await calls(p, "service_order_status")).length, 20);
    await acctDone(opened);
  });

  it("refreshes the orders and the subscription once the panel says paid", async () => {
    const opened = await acctOpen({ answers: {
      kx_subscriptions: { reject: "http_status:404" },
      service_order_save: { value: { trade_no: "T9" } },
      service_order_checkout: { value: { status: "paid" } },
      subscription_refresh: { value: { notModified: true, session } },
    } });
    const p = opened.page;
    await toPurchase(p);
    await p.getByRole("button", { name: "创建订单" }).click();
    await p.getByRole("button", { name: "前往支付" }).click();
    await text(p, "服务端确认订单已支付，正在刷新订单和订阅。").waitFor();
    await acctUntil(async () => (await calls(p, "subscription_refresh")).length === 1, "no refresh");
    const before = (await calls(p, "service_orders")).length;
    await p.getByRole("button", { name: "返回套餐列表" }).click();
    await p.getByRole("tab", { name: "订单" }).click();
    await acctUntil(async () => (await calls(p, "service_orders")).length === before + 1, "orders not reloaded");
    await acctDone(opened);
  });

  it("continues paying a pending order with a QR code until the panel confirms it", async () => {
    const opened = await acctOpen({ answers: {
      service_order_checkout: { value: { status: "qr", qr_content: "weixin://wxpay/bizpayurl?pr=abc" } },
      service_order_status: { value: 0 },
      subscription_refresh: { value: { notModified: true, session } },
    } });
    const p = opened.page;
    await nav(p, "服务");
    await p.getByRole("tab", { name: "订单" }).click();
    await p.getByRole("button", { name: "继续支付" }).click();
    await p.getByLabel("支付方式").waitFor();
    assert.equal(await p.getByLabel("支付方式").inputValue(), "1");
    await p.getByRole("button", { name: "前往支付" }).click();
    await text(p, "请扫码支付，正在等待服务端确认。").waitFor();
    assert.equal(await p.getByRole("img", { name: "扫码支付" }).count(), 1);
    assert.deepEqual(await calls(p, "service_order_checkout"), [{ request: { tradeNo: "T2026A", method: 1 } }]);
    await p.clock.runFor(3000);
    await acctUntil(async () => (await calls(p, "service_order_status")).length === 1, "first status read");
    await setAnswer(p, "service_order_status", { value: 3 });
    await p.clock.runFor(3000);
    await text(p, "服务端已确认支付，正在更新订单和订阅。").waitFor();
    await acctUntil(async () => (await calls(p, "subscription_refresh")).length === 1, "subscription not refreshed");
    assert.deepEqual(await calls(p, "service_order_status"), [{ tradeNo: "T2026A" }, { tradeNo: "T2026A" }]);
    await acctDone(opened);
  });

  for (const [label, answer] of [
    ["a QR content with a control character", { status: "qr", qr_content: "pay\u0007me" }],
    ["a redirect carrying user info", { status: "redirect", redirect_url: "https://u:p@pay.example/" }],
  ]) {
    it(`refuses ${label} when continuing a payment`, async () => {
      const opened = await acctOpen({ answers: { service_order_checkout: { value: answer } } });
      const p = opened.page;
      await nav(p, "服务");
      await p.getByRole("tab", { name: "订单" }).click();
      await p.getByRole("button", { name: "继续支付" }).click();
      await p.getByRole("button", { name: "前往支付" }).click();
      await text(p, "此支付方式暂不支持，请选择其他支付方式。").waitFor();
      assert.equal(await p.getByRole("img", { name: "扫码支付" }).count(), 0);
      assert.deepEqual(await calls(p, "pay_window_open"), []);
      await acctDone(opened);
    });
  }

  it("refuses a commission transfer of 0.001 before any command and sends 0.29 as 29 cents", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "服务");
    await p.getByRole("tab", { name: "邀请" }).click();
    await p.getByLabel("划转金额（元）").fill("0.001");
    await p.getByRole("button", { name: "划转", exact: true }).click();
    await text(p, "请输入 0.01–29.00 元之间的金额。").waitFor();
    assert.deepEqual(await calls(p, "service_commission_transfer"), []);
    await p.getByLabel("划转金额（元）").fill("0.29");
    await p.getByRole("button", { name: "划转", exact: true }).click();
    await text(p, "佣金已划转到账户余额。").waitFor();
    assert.deepEqual(await calls(p, "service_commission_transfer"), [{ request: { transferAmount: 29 } }]);
    await acctDone(opened);
  });
});

describe("account page", () => {
  it("takes a null reset answer as success without a source change", async () => {
    const opened = await acctOpen({ answers: { kx_subscription_reset: { value: null } } });
    const p = opened.page;
    await nav(p, "我的");
    await p.getByRole("button", { name: "重置订阅链接" }).click();
    await p.getByRole("dialog").getByRole("button", { name: "重置订阅链接" }).click();
    await text(p, "订阅链接已重置，旧链接已失效；本机已换用新链接。").waitFor();
    await acctUntil(async () => (await calls(p, "kx_subscriptions")).length >= 2, "list not reloaded");
    assert.equal(await text(p, "订阅已保存，但暂时无法读取新节点列表，请重新打开客户端；无需重复下载。").count(), 0);
    await acctDone(opened);
  });

  it("closes a confirmation with Esc and returns focus", async () => {
    const opened = await acctOpen();
    const p = opened.page;
    await nav(p, "我的");
    const button = p.getByRole("button", { name: "退出登录" });
    await button.click();
    await p.getByRole("dialog").waitFor();
    await p.keyboard.press("Escape");
    assert.equal(await p.getByRole("dialog").count(), 0);
    assert.equal(await p.evaluate(() => document.activeElement.textContent), "退出登录");
    assert.deepEqual(await calls(p, "account_logout"), []);
    await acctDone(opened);
  });

  it("signs out to the sign-in page", async () => {
    const opened = await acctOpen({ answers: { account_logout: { value: { authenticated: false } } } });
    const p = opened.page;
    await nav(p, "我的");
    await p.getByRole("button", { name: "退出登录" }).click();
    await p.getByRole("dialog").getByRole("button", { name: "确认退出" }).click();
    await p.getByRole("heading", { name: "欢迎回来" }).waitFor();
    await acctDone(opened);
  });
});

describe("accessibility and screenshots", () => {
  const signInShots = [["signin", null], ["signin-register", "注册账号"], ["signin-forgot", "忘记密码"], ["signin-import", "导入其他机场订阅"]];
  const shellShots = [
    ["profiles", "订阅", null], ["services-notices", "服务", "公告"], ["services-plans", "服务", "套餐"], ["purchase", "服务", "purchase"],
    ["services-orders", "服务", "订单"], ["services-invite", "服务", "邀请"], ["services-tickets", "服务", "工单"],
    ["account", "我的", null], ["traffic", "流量明细", null],
  ];
  const axeCheck = (p, name) => p.evaluate(async (source) => {
    if (!window.axe) new Function(source)();
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  }, axeSource).catch((error) => [`axe could not run on ${name}: ${error.message}`]);
  const shot = async (p, name, width, height) => {
    await p.clock.runFor(300);
    await p.evaluate(() => document.fonts.ready);
    assert.deepEqual(await axeCheck(p, name), [], `${name} at ${width}x${height}`);
    if (screenshots) await p.screenshot({ path: path.join(screenshots, `${name}-${width}x${height}.png`) });
  };

  for (const [width, height] of [[1360, 840], [640, 560]]) {
    it(`finds nothing serious on the sign-in page and saves it at ${width}x${height}`, async () => {
      if (screenshots) await mkdir(screenshots, { recursive: true });
      for (const [name, link] of signInShots) {
        const opened = await acctOpen({ viewport: { width, height }, answers: { session_snapshot: { value: signedOut } } });
        const p = opened.page;
        await p.getByRole("heading", { name: "欢迎回来" }).waitFor();
        if (link) await p.getByRole("button", { name: link }).click();
        await shot(p, name, width, height);
        await acctDone(opened);
      }
    });

    it(`finds nothing serious on the account pages and saves them at ${width}x${height}`, async () => {
      if (screenshots) await mkdir(screenshots, { recursive: true });
      const opened = await acctOpen({ viewport: { width, height }, answers: { runtime_snapshot: { value: connected } } });
      const p = opened.page;
      for (const [name, label, tab] of shellShots) {
        await nav(p, label);
        if (tab === "purchase") {
          await p.getByRole("tab", { name: "套餐" }).click();
          await p.locator(".plan-card", { hasText: "标准套餐" }).getByRole("button", { name: "选择套餐" }).click();
        } else if (tab) await p.getByRole("tab", { name: tab }).click();
        await shot(p, name, width, height);
      }
      await acctDone(opened);
    });
  }
});
