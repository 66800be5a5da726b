// Live's page-control script: the body of one async function that the browser runs in its own
// isolated world in the controlled tab's main frame, so the page's scripts never see it. Its one
// parameter, `request`, is the JSON text {"session", "command", "args", "shortcut",
// "resolveLabel", "nonce", "execute", "approved"}; it answers one plain object, a refusal as
// {"failure": "<one sentence>"}. It never navigates by itself beyond the action asked.

const LIST_LIMIT = 60;   // controls per answer
const LABEL_LIMIT = 80;  // characters of a control's label

const call = JSON.parse(request);
const args = call.args && typeof call.args === "object" ? call.args : {};

// References belong to one arming of control (its session) and to this document: a new document
// starts with none, and so does a new session.
const state = globalThis.__liveControls || (globalThis.__liveControls = {});
if (state.session !== call.session) {
    state.session = call.session;
    state.next = 1;
    state.byRef = new Map();
    state.byElement = new WeakMap();
}
function refOf(element) {
    let ref = state.byElement.get(element);
    if (!ref) {
        ref = "c" + state.next++;
        state.byElement.set(element, ref);
        state.byRef.set(ref, new WeakRef(element));
    }
    return ref;
}

const CONTROLS = "a[href], button, select, textarea, input:not([type]), input[type=text], input[type=search], " +
    "input[type=email], input[type=url], input[type=tel], input[type=button], input[type=submit], " +
    "input[type=reset], input[type=password], [role=button], [role=link]";

function visible(element) {
    const box = element.getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.display !== "none";
}
// Passwords and one-time codes are never offered.
function secret(element) {
    if (!(element instanceof HTMLInputElement)) return false;
    const type = (element.getAttribute("type") || "").toLowerCase();
    const purpose = (element.getAttribute("autocomplete") || "").toLowerCase();
    return type === "password" || purpose.includes("password") || purpose.includes("one-time-code");
}
function field(element) {
    if (element instanceof HTMLTextAreaElement) return true;
    if (!(element instanceof HTMLInputElement)) return false;
    return ["", "text", "search", "email", "url", "tel"].includes((element.getAttribute("type") || "").toLowerCase());
}
function kind(element) {
    if (element instanceof HTMLAnchorElement) return "link";
    if (element instanceof HTMLSelectElement) return "menu";
    return field(element) ? "field" : "button";
}
function label(element) {
    const named = element.getAttribute("aria-label");
    const labels = element.labels ? Array.from(element.labels).map(l => l.innerText).join(" ") : "";
    const own = element instanceof HTMLInputElement && !field(element) ? element.value : element.innerText;
    const text = named || labels || own || element.getAttribute("placeholder") || element.getAttribute("title") || "";
    return text.replace(/\s+/g, " ").trim().slice(0, LABEL_LIMIT);
}

if (call.command === "scroll") {
    const step = Math.round(innerHeight * 0.8);
    const end = document.documentElement.scrollHeight;
    switch (args.direction) {
        case "up": scrollBy(0, -step); break;
        case "down": scrollBy(0, step); break;
        case "top": scrollTo(0, 0); break;
        case "bottom": scrollTo(0, end); break;
        default: return { failure: "Invalid scroll direction." };
    }
    return { ok: true, direction: args.direction, atTop: scrollY <= 0, atBottom: scrollY + innerHeight >= end - 1 };
}

if (call.command === "controls") {
    const filter = String(args.filter || "").toLowerCase();
    const controls = [];
    for (const element of document.querySelectorAll(CONTROLS)) {
        if (controls.length >= LIST_LIMIT) break;
        if (element.disabled || secret(element) || !visible(element)) continue;
        const name = label(element);
        if (filter && !name.toLowerCase().includes(filter)) continue;
        controls.push({ ref: refOf(element), kind: kind(element), label: name });
    }
    return { controls, title: document.title.slice(0, LABEL_LIMIT) };
}

return { failure: "Unsupported browser command." };
