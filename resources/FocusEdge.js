// Tab past a page's last control, or Shift+Tab before its first, hands the keyboard back to the
// window (its top bar, address field and side panel) instead of going round the page again.
// Runs in a world of the browser's own, in the main frame; the browser names the handler.
(() => {
    const handler = window.webkit.messageHandlers.HANDLER;
    const candidates = [
        "a[href]", "area[href]", "button", "input", "select", "textarea", "iframe", "summary", "[tabindex]",
        "[contenteditable]:not([contenteditable='false'])", "audio[controls]", "video[controls]",
    ].join(",");

    function tabbable(element) {
        if (element.tabIndex < 0 || element.disabled) return false;
        if (element instanceof HTMLInputElement && element.type === "hidden") return false;
        if (element.closest("[inert]")) return false;
        if (!element.getClientRects().length) return false;
        return getComputedStyle(element).visibility === "visible";
    }

    // The page's own order of sequential focus: positive tab indexes first, then document order.
    // Of a group of radio buttons only the checked one (or the first) is a stop.
    function order() {
        const groups = new Map();
        const stops = [];
        for (const element of document.querySelectorAll(candidates)) {
            if (!tabbable(element)) continue;
            if (element instanceof HTMLInputElement && element.type === "radio" && element.name) {
                const key = (element.form ? "form" : "") + "\u0000" + element.name;
                const seen = groups.get(key);
                if (seen) {
                    if (element.checked && !seen.checked) {
                        stops[stops.indexOf(seen)] = element;
                        groups.set(key, element);
                    }
                    continue;
                }
                groups.set(key, element);
            }
            stops.push(element);
        }
        const positive = stops.filter((e) => e.tabIndex > 0).sort((a, b) => a.tabIndex - b.tabIndex);
        return positive.concat(stops.filter((e) => e.tabIndex === 0));
    }

    // The keyboard leaves once the keys are released, not while they are down: the page hears
    // every release itself, and no Shift it never saw go up is still held for the next key typed
    // into it when the keyboard comes back.
    let pending = null;
    function leave() {
        const direction = pending;
        pending = null;
        handler.postMessage(direction);
    }
    window.addEventListener("keyup", (event) => {
        if (pending === null) return;
        if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return;
        leave();
    }, true);
    // The window lost the keyboard some other way meanwhile.
    window.addEventListener("blur", () => { pending = null; });

    // Heard after the page's own listeners: a page that keeps Tab for itself (an editor
    // indenting) cancels it, and then the keyboard stays where the page wants it.
    window.addEventListener("keydown", (event) => {
        if (event.key !== "Tab" || event.isComposing) return;
        // Tab again before the keys were let go: leave now.
        if (pending !== null) {
            event.preventDefault();
            leave();
            return;
        }
        if (event.defaultPrevented) return;
        if (event.ctrlKey || event.altKey || event.metaKey) return;
        const active = document.activeElement;
        // Inside a frame or a shadow tree the page's engine knows the order better.
        if (active && (active instanceof HTMLIFrameElement || active.shadowRoot)) return;
        const stops = order();
        const focused = active && active !== document.body && active !== document.documentElement;
        const edge = event.shiftKey ? stops[0] : stops[stops.length - 1];
        const leaving = stops.length === 0 || (focused && active === edge);
        if (!leaving) return;
        event.preventDefault();
        // Coming back in, Tab starts again from the page's first control and Shift+Tab from its last.
        if (focused) active.blur();
        pending = event.shiftKey ? "backward" : "forward";
    });
})();
