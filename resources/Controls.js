// The page-automation script: the body of one async function, run by the browser in its own
// isolated world in an agent tab's main frame for every page action. Its one parameter, `request`,
// is a JSON text {"action", "args", "client", "nonce"}; it answers one plain object.
//
// Never answer a top-level "png", "jpeg" or "error" key: the MCP relay turns the first two into
// an image and the third into a failed call. A refusal is {"failure": "<a whole sentence>"}.

const TEXT_PAGE = 6000;         // characters of visible text per snapshot page
const CONTROL_PAGE = 150;       // controls per snapshot page
const NAME_LIMIT = 120;         // characters of a control's name
const VALUE_LIMIT = 80;         // characters of a field's value in a snapshot line
const REF_LIMIT = 80;           // characters of a reference, at most
const RESERVED = ["png", "jpeg", "error"];

const STALE = "That control is no longer on the page. Take another snapshot.";
const UNSHOWN = "That control is no longer shown on the page. Take another snapshot.";
const UNKNOWN = "Unknown control reference. Take a snapshot first.";

const call = JSON.parse(request);
const args = call.args && typeof call.args === "object" ? call.args : {};
const client = String(call.client || "").slice(0, 64);

// References live in this world's global object, which belongs to the document: a new document
// starts with none, so references from an earlier page are refused.
const state = globalThis.__controls || (globalThis.__controls = { clients: new Map() });
function book() {
    let entry = state.clients.get(client);
    if (!entry) {
        entry = { next: 1, byRef: new Map(), byElement: new WeakMap() };
        state.clients.set(client, entry);
    }
    return entry;
}
function refOf(element) {
    const entry = book();
    let ref = entry.byElement.get(element);
    if (!ref) {
        ref = ("e" + entry.next++).slice(0, REF_LIMIT);
        entry.byElement.set(element, ref);
        entry.byRef.set(ref, new WeakRef(element));
    }
    return ref;
}
function lookup(ref) {
    if (typeof ref !== "string" || ref.length === 0 || ref.length > REF_LIMIT) return { failure: UNKNOWN };
    const held = book().byRef.get(ref);
    if (!held) return { failure: UNKNOWN };
    const element = held.deref();
    if (!element || !element.isConnected || element.ownerDocument !== document) return { failure: STALE };
    // Acting on a control nobody can see would do what no user could, and report it done.
    if (!visible(element)) return { failure: UNSHOWN };
    return { element };
}

const CONTROLS = "a[href], button, input:not([type=hidden]), select, textarea, summary, [contenteditable=''], " +
    "[contenteditable=true], [role=button], [role=link], [role=checkbox], [role=tab], [role=menuitem], " +
    "[role=option], [role=textbox], [onclick]";

// Rendered with an area: hidden, collapsed and zero-sized controls are not on screen.
function visible(element) {
    const rects = element.getClientRects();
    if (!rects.length) return false;
    if (!Array.from(rects).some(rect => rect.width > 0 && rect.height > 0)) return false;
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.visibility !== "collapse" && style.display !== "none";
}
function squeeze(text, limit) {
    return String(text || "").replace(/\s+/g, " ").trim().slice(0, limit);
}
function roleOf(element) {
    const explicit = element.getAttribute("role");
    if (explicit) return explicit.trim().split(/\s+/)[0];
    const tag = element.localName;
    if (tag === "a") return "link";
    if (tag === "button" || tag === "summary") return "button";
    if (tag === "select") return element.multiple ? "listbox" : "combobox";
    if (tag === "textarea") return "textbox";
    if (tag === "input") {
        const type = element.type;
        if (["button", "submit", "reset", "image"].includes(type)) return "button";
        if (type === "checkbox" || type === "radio") return type;
        if (type === "range") return "slider";
        if (type === "search") return "searchbox";
        if (type === "file") return "file";
        if (type === "password") return "password";
        return "textbox";
    }
    if (element.isContentEditable) return "textbox";
    return "button";
}
function nameOf(element) {
    const label = element.getAttribute("aria-label");
    if (label && label.trim()) return squeeze(label, NAME_LIMIT);
    const by = element.getAttribute("aria-labelledby");
    if (by) {
        const text = by.split(/\s+/).map(id => document.getElementById(id)).filter(Boolean)
            .map(node => node.innerText || node.textContent).join(" ");
        if (text.trim()) return squeeze(text, NAME_LIMIT);
    }
    if (element.labels && element.labels.length)
        return squeeze(Array.from(element.labels).map(node => node.innerText || node.textContent).join(" "), NAME_LIMIT);
    const tag = element.localName;
    if (tag === "input" && ["button", "submit", "reset"].includes(element.type) && element.value)
        return squeeze(element.value, NAME_LIMIT);
    if (tag !== "input" && tag !== "select" && tag !== "textarea") {
        const text = squeeze(element.innerText, NAME_LIMIT);
        if (text) return text;
        const image = element.querySelector("img[alt]");
        if (image) return squeeze(image.alt, NAME_LIMIT);
    }
    return squeeze(element.getAttribute("placeholder") || element.getAttribute("title") || element.name || "",
        NAME_LIMIT);
}
function controls() {
    return Array.from(document.querySelectorAll(CONTROLS)).filter(visible);
}
// One compact line per control: ref, role, name as JSON text, and a field's current value.
function line(element) {
    let text = refOf(element) + " " + roleOf(element) + " " + JSON.stringify(nameOf(element));
    const tag = element.localName;
    if ((tag === "input" || tag === "textarea" || tag === "select") && element.type !== "password" &&
        element.type !== "file") {
        if (element.type === "checkbox" || element.type === "radio") {
            if (element.checked) text += " checked";
        } else if (element.value) {
            text += " value=" + JSON.stringify(String(element.value).slice(0, VALUE_LIMIT));
        }
    }
    if (element.disabled) text += " disabled";
    return text;
}
function whole(value, fallback) {
    const number = Number(value);
    return Number.isFinite(number) && number >= 0 ? Math.floor(number) : fallback;
}

function centre(element) {
    element.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
    const rect = element.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
}
function pointerSequence(element, point) {
    const base = { bubbles: true, cancelable: true, composed: true, clientX: point.x, clientY: point.y, view: window };
    const pointer = Object.assign({ pointerId: 1, pointerType: "mouse", isPrimary: true }, base);
    element.dispatchEvent(new PointerEvent("pointerover", pointer));
    element.dispatchEvent(new MouseEvent("mouseover", base));
    element.dispatchEvent(new PointerEvent("pointerdown", Object.assign({ buttons: 1 }, pointer)));
    element.dispatchEvent(new MouseEvent("mousedown", Object.assign({ buttons: 1 }, base)));
    if (typeof element.focus === "function") element.focus({ preventScroll: true });
    element.dispatchEvent(new PointerEvent("pointerup", pointer));
    element.dispatchEvent(new MouseEvent("mouseup", base));
    element.dispatchEvent(new MouseEvent("click", Object.assign({ detail: 1 }, base)));
}
function changed(element) {
    element.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    element.dispatchEvent(new Event("change", { bubbles: true }));
}

const actions = {
    snapshot() {
        const text = document.body ? document.body.innerText || "" : "";
        const all = controls();
        // An agent paging by one of the two cursors alone continues the other where this
        // agent's last page of the document stopped, so no page repeats the one before.
        const entry = book();
        const last = entry.lastPage;
        let offset = whole(args.offset, 0);
        let start = whole(args.start, 0);
        if (last && args.start === undefined && args.offset !== undefined && offset > 0 && offset === last.nextOffset)
            start = last.nextStart;
        if (last && args.offset === undefined && args.start !== undefined && start > 0 && start === last.nextStart)
            offset = last.nextOffset;
        offset = Math.min(offset, text.length);
        start = Math.min(start, all.length);
        const page = all.slice(start, start + CONTROL_PAGE);
        const answer = {
            text: text.slice(offset, offset + TEXT_PAGE),
            offset,
            textLength: text.length,
            controls: page.map(line),
            start,
            controlCount: all.length,
        };
        if (offset + TEXT_PAGE < text.length) answer.nextOffset = offset + TEXT_PAGE;
        if (start + page.length < all.length) answer.nextStart = start + page.length;
        entry.lastPage = {
            nextOffset: Math.min(offset + TEXT_PAGE, text.length),
            nextStart: start + page.length,
        };
        return answer;
    },
    move() {
        const found = lookup(args.ref);
        if (found.failure) return found;
        const point = centre(found.element);
        return { ref: args.ref, x: point.x, y: point.y, width: window.innerWidth, height: window.innerHeight };
    },
    click() {
        const found = lookup(args.ref);
        if (found.failure) return found;
        if (found.element.disabled) return { failure: "That control is disabled." };
        pointerSequence(found.element, centre(found.element));
        return { clicked: args.ref };
    },
    fill() {
        const found = lookup(args.ref);
        if (found.failure) return found;
        const element = found.element;
        const text = typeof args.text === "string" ? args.text : "";
        if (element.localName === "input" && element.type === "password")
            return { failure: "Password fields cannot be filled by agents." };
        if (element.localName === "input" && element.type === "file")
            return { failure: "File inputs cannot be filled by agents." };
        if (element.disabled || element.readOnly) return { failure: "That field cannot be changed." };
        if (element.localName === "input" || element.localName === "textarea") {
            if (element.localName === "input" &&
                ["checkbox", "radio", "button", "submit", "reset", "image", "range", "color"].includes(element.type))
                return { failure: "That control does not take text." };
            element.focus({ preventScroll: false });
            // The prototype's setter, not the element's own property: page frameworks wrap the
            // latter and would otherwise miss the change.
            const proto = element.localName === "input" ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
            Object.getOwnPropertyDescriptor(proto, "value").set.call(element, text);
            changed(element);
            return { filled: args.ref, value: element.value };
        }
        if (element.isContentEditable) {
            element.focus();
            element.textContent = text;
            changed(element);
            return { filled: args.ref };
        }
        return { failure: "That control does not take text." };
    },
    select() {
        const found = lookup(args.ref);
        if (found.failure) return found;
        const element = found.element;
        if (element.localName !== "select") return { failure: "That control is not a list of options." };
        const wanted = String(args.value ?? "");
        const options = Array.from(element.options);
        const option = options.find(o => o.value === wanted) || options.find(o => squeeze(o.label || o.text, 1000) === wanted);
        if (!option) return { failure: "No option of that list has that value or label." };
        if (option.disabled) return { failure: "That option is disabled." };
        element.focus();
        option.selected = true;
        changed(element);
        return { selected: option.value, label: squeeze(option.label || option.text, NAME_LIMIT) };
    },
    submit() {
        const found = lookup(args.ref);
        if (found.failure) return found;
        const element = found.element;
        const form = element.form || element.closest("form");
        if (!form) return { failure: "That control is not in a form." };
        if (!form.checkValidity()) {
            const bad = Array.from(form.elements).filter(field => field.willValidate && !field.validity.valid)
                .map(field => (nameOf(field) || field.name || roleOf(field)) + ": " + field.validationMessage);
            form.reportValidity();
            return { failure: "The form was not submitted: " + bad.join("; ") };
        }
        const submitter = (element.localName === "button" || element.localName === "input") &&
            element.type === "submit" ? element : undefined;
        form.requestSubmit(submitter);
        return { submitted: args.ref };
    },
    scroll() {
        const dy = Number(args.dy);
        if (!Number.isFinite(dy)) return { failure: "The scroll distance must be a number." };
        window.scrollBy({ top: dy, left: 0, behavior: "instant" });
        const root = document.scrollingElement || document.documentElement;
        return { scrollY: window.scrollY, scrollHeight: root.scrollHeight, viewportHeight: window.innerHeight };
    },
    wait_for() {
        const text = String(args.text ?? "");
        const root = document.body || document.documentElement;
        return { found: (root ? root.innerText || "" : "").includes(text) };
    },
    resolve() {
        const wanted = String(args.name ?? "");
        const role = typeof args.role === "string" ? args.role : null;
        const matches = controls().filter(e => nameOf(e) === wanted && (role === null || roleOf(e) === role));
        if (matches.length === 0) return { failure: "No visible control has that name." };
        if (matches.length > 1) return { failure: "Several visible controls have that name." };
        return { ref: refOf(matches[0]) };
    },
};

const act = Object.prototype.hasOwnProperty.call(actions, call.action) ? actions[call.action] : null;
const answer = act ? act() : { failure: "Unknown page action." };
for (const key of RESERVED) delete answer[key];
return answer;
