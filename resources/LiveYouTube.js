// Live's channel lookup on a video-site results page: the body of one async function that the
// browser runs in its own isolated world in the tab's main frame. Its one parameter, `name`, is
// the caller's query. It answers the path of the one channel on the page named `name`, or null
// when none or more than one is. Spoken names often hold blanks a channel's name leaves out, so
// names are compared without any white space and in lower case. Only what the page shows counts:
// nothing without a layout box, nothing hidden, nothing in an ad slot.

const RESULTS = "ytd-channel-renderer,ytm-channel-renderer,ytd-video-renderer ytd-channel-name," +
    "yt-lockup-view-model .yt-content-metadata-view-model__metadata-row";
const UNSEEN = "ytd-ad-slot-renderer,[hidden],[aria-hidden=\"true\"],[inert]";
const TITLE = "#text,yt-formatted-string,.channel-name";

const normalised = text => String(text).replace(/\s+/gu, "").toLowerCase();
const laidOut = element => element.getClientRects().length > 0;
const rendered = element => element.innerText || "";

const wanted = normalised(name);
if (!wanted) return null;

const paths = new Set();
for (const result of document.querySelectorAll(RESULTS)) {
    if (!laidOut(result) || result.closest(UNSEEN)) continue;
    for (const link of result.querySelectorAll("a[href]")) {
        if (!laidOut(link) || getComputedStyle(link).visibility !== "visible") continue;
        if (!rendered(link).trim()) continue;
        const titled = link.querySelector(TITLE);
        const title = titled ? rendered(titled) : rendered(link);
        if (normalised(title) !== wanted) continue;
        let address;
        try {
            address = new URL(link.getAttribute("href"), location.href);
        } catch {
            continue;
        }
        if (address.origin !== location.origin || address.username || address.password) continue;
        // An empty query or fragment ("/@name?") leaves no search or hash behind, but the address
        // still holds it.
        if (address.href.includes("?") || address.href.includes("#")) continue;
        if (!address.pathname.startsWith("/@") && !address.pathname.startsWith("/channel/")) continue;
        paths.add(address.pathname);
    }
}
return paths.size === 1 ? paths.values().next().value : null;
