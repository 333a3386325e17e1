import { describe, expect, it } from "vitest";
import { bodyText, summaryText } from "./text";

describe("server text cleaning", () => {
  it.each([
    ["tags and spaces", "<p>维护&nbsp;通知</p>\n\n<b>今晚</b>", "维护 通知 今晚"],
    ["empty after stripping", "<img src=x onerror=alert(1)>", "暂无详细内容"],
    ["nothing at all", null, "暂无详细内容"],
    ["a long text is cut at 180 characters", "字".repeat(200), "字".repeat(180)],
  ])("summary: %s", (_label, input, output) => expect(summaryText(input)).toBe(output));

  it.each([
    ["paragraphs and breaks become lines", "<p>一</p><p>二<br/>三</p>", "一\n二\n三"],
    ["entities are decoded after the tags went", "&lt;script&gt;alert(1)&lt;/script&gt;", "<script>alert(1)</script>"],
    ["an escaped ampersand is decoded once", "&amp;lt;b&amp;gt;", "&lt;b&gt;"],
    ["three or more new lines become two", "一<br><br><br><br>二", "一\n\n二"],
    ["an image tag leaves nothing", "<img src=x onerror=alert(1)>正文", "正文"],
    ["non-breaking spaces and trimming", "&#160; 内容 &nbsp;", "内容"],
    ["empty", "<p></p>", "暂无详细内容"],
  ])("body: %s", (_label, input, output) => expect(bodyText(input)).toBe(output));
});
