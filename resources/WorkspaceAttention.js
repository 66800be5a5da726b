// Runs at the end of every main-frame document of a personal tab, in the browser's
// workspace-attention world, which page scripts cannot see. The web workspace reports its state
// by dispatching a "brenlo-attention" event on the document whose detail is the JSON text
// {"count", "requests": [{"token", "title", "id"}]}; every change is passed to the browser (which
// ignores it from any other site). The browser decides through `BrenloDecision(token, action)`,
// which asks the workspace with a "brenlo-decision" event (detail: JSON {"serial", "token",
// "action"}) and waits for its "brenlo-decision-answer" (detail: JSON {"serial", "value"}): text
// to review, true once a decision is applied.
(() => {
    const bridge = globalThis.__brenloBridge;
    delete globalThis.__brenloBridge;
    if (!bridge) return;
    // The workspace may take this long to answer before the decision counts as unanswered.
    const ANSWER_MS = 10000;
    let last = null;
    document.addEventListener("brenlo-attention", (event) => {
        if (typeof event.detail !== "string" || event.detail === last) return;
        let state;
        try { state = JSON.parse(event.detail); } catch (e) { return; }
        last = event.detail;
        bridge.post("kvWorkspaceAttention", state);
    });

    let serial = 0;
    globalThis.BrenloDecision = (token, action) => new Promise((resolve) => {
        const mine = ++serial;
        const timer = setTimeout(() => finish(null), ANSWER_MS);
        const listener = (event) => {
            if (typeof event.detail !== "string") return;
            let answer;
            try { answer = JSON.parse(event.detail); } catch (e) { return; }
            if (answer && answer.serial === mine) finish(answer.value ?? null);
        };
        function finish(value) {
            clearTimeout(timer);
            document.removeEventListener("brenlo-decision-answer", listener);
            resolve(value);
        }
        document.addEventListener("brenlo-decision-answer", listener);
        document.dispatchEvent(new CustomEvent("brenlo-decision",
            {detail: JSON.stringify({serial: mine, token: String(token), action: String(action)})}));
    });
})();
