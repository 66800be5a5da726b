// Live's page-control script: the body of one async function that the browser runs in its own
// isolated world in the controlled tab's main frame, so the page's scripts never see it. Its one
// parameter, `request`, is the JSON text {"session", "command", "args", "shortcut",
// "resolveLabel", "nonce", "execute", "approved"}; it answers one plain object, a refusal as
// {"failure": "<one sentence>"}. It never navigates by itself beyond the action asked.
//
// Acting on a control takes two passes. The first (execute false) only looks: it answers the
// control's "name", the "host" that receives the action (the page's, or for a form submission the
// host the form sends to), "submission" (the action sends a form: a submit, or a click on a
// submit button), "review" (every submission, and any click, select or submit on a control whose
// label, or form, speaks of money, deletion or the account) and the control's centre as fractions
// of the page view ("x", "y"). The second (execute true) checks the control again and acts, once
// per nonce, and only with "approved" where a review was needed. Filling changes nothing until the
// form is sent, so it asks for no review; passwords and one-time codes are never filled.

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
    state.executed = new Set();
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
// A label's own words: not those of the controls inside it (a menu's options, say).
function labelText(labelElement) {
    const copy = labelElement.cloneNode(true);
    for (const inner of copy.querySelectorAll("select, textarea, button, datalist, script, style")) inner.remove();
    return copy.textContent;
}
function label(element) {
    const named = element.getAttribute("aria-label");
    const labels = element.labels ? Array.from(element.labels).map(labelText).join(" ").trim() : "";
    const own = element instanceof HTMLSelectElement ? ""
        : element instanceof HTMLInputElement && !field(element) ? element.value : element.innerText;
    const text = named || labels || own || element.getAttribute("placeholder") || element.getAttribute("title") || "";
    return text.replace(/\s+/g, " ").trim().slice(0, LABEL_LIMIT);
}

// What a command can act on.
function fits(element, command) {
    switch (command) {
        case "fill": return field(element) && !element.readOnly;
        case "select": return element instanceof HTMLSelectElement;
        case "submit": return formOf(element) !== null;
        default: return !(element instanceof HTMLSelectElement) && !field(element);
    }
}
function controlOf(ref) {
    const held = typeof ref === "string" && state.byRef.get(ref);
    const element = held && held.deref();
    return element && element.isConnected ? element : null;
}
// Lower case, letters and digits only, single blanks.
function words(text) {
    return String(text || "").toLowerCase().replace(/[^\p{L}\p{N}]+/gu, " ").trim();
}
// How well a label matches what was asked: whole, then as its beginning, then its words within.
function likeness(name, wanted) {
    if (!name || !wanted) return 0;
    if (name === wanted) return 4;
    if (name.startsWith(wanted + " ")) return 3;
    if ((" " + name + " ").includes(" " + wanted + " ")) return 2;
    return name.includes(wanted) ? 1 : 0;
}
function optionOf(select, asked) {
    const wanted = String(asked || "").trim().toLowerCase();
    if (!wanted) return null;
    return Array.from(select.options).find(option => !option.disabled &&
        (option.text.trim().toLowerCase() === wanted || option.value.toLowerCase() === wanted)) || null;
}
function formOf(element) {
    return element.form || element.closest("form");
}
// A click on it sends its form: a submit button of a form.
function submitsForm(element) {
    if (!formOf(element)) return false;
    if (element instanceof HTMLButtonElement) return element.type === "submit";
    if (element instanceof HTMLInputElement) return element.type === "submit" || element.type === "image";
    return false;
}
function actionOf(form, submitter) {
    if (submitter && submitter.hasAttribute && submitter.hasAttribute("formaction")) return submitter.formAction;
    return form.action || location.href;
}
function hostOf(address) {
    try {
        return new URL(address, location.href).hostname;
    } catch (e) {
        return "";
    }
}
// Words of controls (or of the forms they sit in) whose action may cost money, lose data or change
// an account. Kept broad on purpose: a needless review costs the caller one click, a missing one
// may cost much more.
const CONSEQUENTIAL = new RegExp("\\b(delete|remove|erase|destroy|discard|reset|pay|payment|checkout|check out|" +
    "buy|purchase|place order|order now|book now|reserve|donate|subscribe|unsubscribe|cancel|confirm|accept|" +
    "approve|authori[sz]e|transfer|send|withdraw|close account|deactivate|disable|sign ?out|log ?out|logout|" +
    "leave|block|publish|post|share|invite|change password)\\b", "i");
function consequential(element, form) {
    const texts = [label(element), element.getAttribute("name") || "", element.id || ""];
    if (form) texts.push(form.getAttribute("aria-label") || "", form.getAttribute("name") || "", form.id || "",
        form.getAttribute("action") || "");
    return texts.some(text => CONSEQUENTIAL.test(text.replace(/[-_]+/g, " ")));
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

// Acting on one control: click, fill, select, submit.
const ACTIONS = ["click", "fill", "select", "submit"];
if (!ACTIONS.includes(call.command)) return { failure: "Unsupported browser command." };

// A spoken label → the ref of the visible control that matches it best (and, for a menu, the
// option the caller named). Only controls that the command can act on are candidates.
if (call.resolveLabel) {
    const wanted = words(args.ref);
    if (!wanted) return { failure: "No control on this page matches that name." };
    let best = null;
    let bestScore = 0;
    for (const element of document.querySelectorAll(CONTROLS)) {
        if (element.disabled || secret(element) || !visible(element) || !fits(element, call.command)) continue;
        const score = likeness(words(label(element)), wanted);
        if (score > bestScore) {
            best = element;
            bestScore = score;
        }
    }
    if (!best) return { failure: "No control on this page matches that name." };
    const answer = { ref: refOf(best) };
    if (call.command === "select") {
        let option = null;
        let optionScore = 0;
        for (const candidate of best.options) {
            const score = Math.max(likeness(words(candidate.text), words(args.option)),
                likeness(words(candidate.value), words(args.option)));
            if (score > optionScore) {
                option = candidate;
                optionScore = score;
            }
        }
        answer.option = option ? option.text.trim() : "";
    }
    return answer;
}

const element = controlOf(args.ref);
if (!element) return { failure: "That control is no longer on the page. List the controls again." };
if (element.disabled || !visible(element)) return { failure: "That control cannot be used now." };
// Checked again when acting: the page may have turned a text field into a password field since.
if (call.command === "fill") {
    if (secret(element)) return { failure: "Passwords and one-time codes are never filled." };
    if (!field(element)) return { failure: "Only ordinary text fields can be filled." };
    if (element.readOnly) return { failure: "That field cannot be edited." };
}
if (call.command === "select") {
    if (!(element instanceof HTMLSelectElement)) return { failure: "That control is not a menu." };
    if (!optionOf(element, args.option)) return { failure: "No option of that menu matches." };
}
const form = formOf(element);
if (call.command === "submit" && !form) return { failure: "That control is not part of a form." };

const submission = call.command === "submit" || (call.command === "click" && submitsForm(element));
const host = submission ? hostOf(actionOf(form, element)) : location.hostname;
const name = label(element) || kind(element);
const review = submission || (call.command !== "fill" && consequential(element, form));

if (!call.execute) {
    // The caller sees the control the pointer lands on.
    const box = element.getBoundingClientRect();
    if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth)
        element.scrollIntoView({ block: "center", inline: "nearest" });
    const shown = element.getBoundingClientRect();
    const fraction = (value, whole) => whole > 0 ? Math.min(1, Math.max(0, value / whole)) : 0.5;
    return {
        name, host, review, submission,
        x: fraction(shown.left + shown.width / 2, innerWidth),
        y: fraction(shown.top + shown.height / 2, innerHeight),
    };
}

// One execute per call: a pass sent again does nothing twice.
if (state.executed.has(call.nonce)) return { failure: "This action already ran." };
if (review && !call.approved) return { failure: "This action needs the caller's approval." };
state.executed.add(call.nonce);

switch (call.command) {
    case "click":
        element.click();
        return { ok: true, clicked: name };
    case "fill": {
        const text = String(args.text || "");
        element.focus();
        // The platform's own setter, so that pages which watch the property hear the change.
        const prototype = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
            : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(prototype, "value").set.call(element, text);
        element.dispatchEvent(new Event("input", { bubbles: true }));
        element.dispatchEvent(new Event("change", { bubbles: true }));
        return { ok: true, filled: name, value: element.value };
    }
    case "select": {
        const option = optionOf(element, args.option);
        element.value = option.value;
        option.selected = true;
        element.dispatchEvent(new Event("input", { bubbles: true }));
        element.dispatchEvent(new Event("change", { bubbles: true }));
        return { ok: true, selected: option.text.trim() };
    }
    case "submit": {
        if (!form.checkValidity()) {
            form.reportValidity();
            return { failure: "The form is not complete. Check its fields." };
        }
        form.requestSubmit(submitsForm(element) ? element : undefined);
        return { ok: true, submitted: name };
    }
}
