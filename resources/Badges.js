// Runs at the start of every main-frame document of a personal tab, in the page's own world and
// before the page's scripts. It takes the browser's bridge away from the page's globals and gives
// the page `brenloBadges` instead:
//
//   brenloBadges.setBadge(count)              a count from 1 to 100, -1 for a dot, 0 for none
//   brenloBadges.request(id, title, details)  resolves with "approve" or "deny", rejects with
//                                             the browser's reason
//   brenloBadges.cancel(id)                   resolves with true when a pending request went
(() => {
    const bridge = globalThis.__brenloBridge;
    delete globalThis.__brenloBridge;
    if (!bridge) return;
    // Taken now, before any page script could replace them.
    const apply = Reflect.apply;
    const post = bridge.post;
    const ask = bridge.ask;
    const PromiseType = Promise;
    const ErrorType = Error;
    const asking = (body) =>
        new PromiseType((resolve, reject) =>
            apply(ask, bridge, ["BrenloDecision", body, (value, error) =>
                error === undefined ? resolve(value) : reject(new ErrorType(error))]));
    const api = Object.freeze({
        setBadge(count) { apply(post, bridge, ["BrenloBadge", count]); },
        request(id, title, details) { return asking({action: "request", id, title, details}); },
        cancel(id) { return asking({action: "cancel", id}); },
    });
    Object.defineProperty(globalThis, "brenloBadges", {value: api, writable: false, configurable: false});
})();
