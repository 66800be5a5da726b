// Finds, prepares and fills the login form of a page for the password manager. Runs as the body
// of an async function in the main frame, in an isolated world of the browser's own, with the
// named string parameters site, page, nonce, operation ("fill", "signIn", "code"), phase
// ("prepare" or "apply"), username and value (the password, or the one-time code).
//
// Answers {ready: true} to a prepare that found a suitable form, {filled: true} to an apply that
// filled it, or {failure: sentence}. The sentences are this script's own: the browser shows them,
// so nothing of the page ever goes into one. A call that does not belong to the form prepared
// under the same nonce in this very document answers without "filled", which the browser reads
// as a changed form.
"use strict";

const noFormText = "No login form was found on this page.";
const noCodeText = "No one-time code field was found on this page.";
const noSubmitText = "This login form can’t be submitted automatically.";

// Kept in this world's own global object, which page scripts never see; forms are held weakly
// so that a page that drops its form drops it here too.
const state = globalThis.__brenloVault || (globalThis.__brenloVault = { prepared: null });

// Only the main frame of the page the browser bound to, while it still shows that page.
function inPlace() {
  return window.top === window && location.origin === site && location.href === page;
}

function shown(element) {
  if (!element || !element.isConnected || element.disabled || element.readOnly) return false;
  if (element.type === "hidden") return false;
  const box = element.getBoundingClientRect();
  if (box.width <= 0 || box.height <= 0) return false;
  const style = getComputedStyle(element);
  return style.visibility !== "hidden" && style.display !== "none";
}

function inputs(root) {
  return Array.from(root.querySelectorAll("input")).filter(shown);
}

const textTypes = new Set(["", "text", "email", "tel", "url"]);

// The user-name field of a login form: one marked as such, else the last text field before the
// password field.
function usernameField(scope, password) {
  const fields = inputs(scope).filter((i) => textTypes.has(i.type));
  const marked = fields.find((i) => /\b(username|email)\b/i.test(i.autocomplete || ""));
  if (marked) return marked;
  let before = null;
  for (const field of fields) {
    if (password && field.compareDocumentPosition(password) & Node.DOCUMENT_POSITION_FOLLOWING) before = field;
  }
  return before || (password ? null : fields[0] || null);
}

function passwordField(scope) {
  const fields = inputs(scope).filter((i) => i.type === "password");
  return fields.find((i) => /current-password/i.test(i.autocomplete || "")) ||
    fields.find((i) => !/new-password/i.test(i.autocomplete || "")) || null;
}

const codePattern = /(one[-_ ]?time|otp|totp|2fa|mfa|passcode|verification|security[-_ ]?code|\bcode\b|token)/i;

function codeField(scope) {
  const fields = inputs(scope).filter((i) => textTypes.has(i.type) || i.type === "number");
  return fields.find((i) => /one-time-code/i.test(i.autocomplete || "")) ||
    fields.find((i) => codePattern.test([i.name, i.id, i.placeholder, i.getAttribute("aria-label")].join(" "))) ||
    null;
}

function prepare() {
  if (!inPlace()) return {};
  let entry;
  if (operation === "code") {
    const code = codeField(document);
    if (!code) return { failure: noCodeText };
    entry = { code: new WeakRef(code) };
  } else if (operation === "fill" || operation === "signIn") {
    const password = passwordField(document);
    if (!password) return { failure: noFormText };
    const form = password.form;
    const user = usernameField(form || document, password);
    if (operation === "signIn" && !form) return { failure: noSubmitText };
    entry = {
      password: new WeakRef(password),
      user: user ? new WeakRef(user) : null,
      form: form ? new WeakRef(form) : null,
    };
  } else {
    return { failure: noFormText };
  }
  state.prepared = Object.assign(entry, { nonce, operation, document, href: location.href });
  return { ready: true };
}

// Sets a value the way typing reaches page code: through the element's own value setter (which
// frameworks watch), then the input and change events.
function type(element, text) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  element.focus();
  setter.call(element, text);
  element.dispatchEvent(new Event("input", { bubbles: true }));
  element.dispatchEvent(new Event("change", { bubbles: true }));
}

function live(reference) {
  const element = reference && reference.deref();
  return element && element.isConnected && element.ownerDocument === document ? element : null;
}

function apply() {
  const prepared = state.prepared;
  // A late apply of an earlier action leaves the form that a newer one prepared alone.
  if (!prepared || prepared.nonce !== nonce) return {};
  state.prepared = null;
  if (!inPlace() || prepared.document !== document || prepared.href !== location.href ||
      prepared.operation !== operation)
    return {};
  if (operation === "code") {
    const code = live(prepared.code);
    if (!code) return {};
    type(code, value);
    return { filled: true };
  }
  const password = live(prepared.password);
  const user = prepared.user ? live(prepared.user) : null;
  if (!password || (prepared.user && !user)) return {};
  if (user && username !== "") type(user, username);
  type(password, value);
  if (operation === "signIn") {
    const form = live(prepared.form);
    if (!form) return {};
    if (typeof form.requestSubmit === "function") form.requestSubmit();
    else form.submit();
  }
  return { filled: true };
}

return phase === "prepare" ? prepare() : phase === "apply" ? apply() : {};
