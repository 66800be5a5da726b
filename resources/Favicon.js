// The page's site icon as the Base64 text of a 64 × 64 PNG, or "" when it has none that can be
// read. Runs as the body of an async function in the browser's own isolated world, with the
// page's origin as `origin`. The browser checks whatever comes back, so this only has to try.
const side = 64;
const limit = 32768;
const waitMs = 3000;

function candidates() {
    const found = [];
    for (const link of document.querySelectorAll("link[rel][href]")) {
        const rel = (link.getAttribute("rel") || "").toLowerCase().split(/\s+/);
        if (!rel.includes("icon") && !rel.includes("apple-touch-icon")) continue;
        let url;
        try {
            url = new URL(link.getAttribute("href"), document.baseURI);
        } catch (e) {
            continue;
        }
        if (url.protocol !== "http:" && url.protocol !== "https:" && url.protocol !== "data:") continue;
        // The size nearest to what is drawn comes first; "any" (a vector icon) fits every size.
        const sizes = (link.getAttribute("sizes") || "").toLowerCase().split(/\s+/);
        let distance = 1000;
        for (const size of sizes) {
            if (size === "any") distance = 0;
            const match = /^(\d+)x(\d+)$/.exec(size);
            if (match) distance = Math.min(distance, Math.abs(Number(match[1]) - side));
        }
        // Touch icons are a last resort: they are large and often padded.
        if (rel.includes("apple-touch-icon") && !rel.includes("icon")) distance += 2000;
        found.push({ href: url.href, distance, order: found.length });
    }
    found.sort((a, b) => a.distance - b.distance || a.order - b.order);
    const list = found.map((entry) => entry.href);
    list.push(origin + "/favicon.ico");
    return [...new Set(list)];
}

function loaded(href) {
    return new Promise((resolve) => {
        const image = new Image();
        const timer = setTimeout(() => resolve(null), waitMs);
        image.onload = () => {
            clearTimeout(timer);
            resolve(image);
        };
        image.onerror = () => {
            clearTimeout(timer);
            resolve(null);
        };
        image.src = href;
    });
}

function drawn(image) {
    const width = image.naturalWidth || image.width;
    const height = image.naturalHeight || image.height;
    if (!width || !height) return "";
    const canvas = document.createElement("canvas");
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext("2d");
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = "high";
    const scale = Math.min(side / width, side / height);
    const w = width * scale;
    const h = height * scale;
    context.drawImage(image, (side - w) / 2, (side - h) / 2, w, h);
    let url;
    try {
        url = canvas.toDataURL("image/png");
    } catch (e) {
        // An icon from another site that does not allow reading it.
        return "";
    }
    const prefix = "data:image/png;base64,";
    if (!url.startsWith(prefix)) return "";
    const text = url.slice(prefix.length);
    return text.length <= Math.ceil(limit / 3) * 4 ? text : "";
}

for (const href of candidates()) {
    const image = await loaded(href);
    if (!image) continue;
    const text = drawn(image);
    if (text) return text;
}
return "";
