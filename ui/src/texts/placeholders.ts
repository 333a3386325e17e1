// Titles of the pages that are not built yet.
export const placeholderTexts = {
  signIn: "登录",
  note: "此页面将在后续版本中提供。",
};
