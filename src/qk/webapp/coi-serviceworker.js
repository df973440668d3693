// Serves this page's requests with the headers of cross-origin isolation
// (COEP require-corp, COOP same-origin), for servers that do not send them.
self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));

self.addEventListener("fetch", (e) => {
  const r = e.request;
  if (r.cache === "only-if-cached" && r.mode !== "same-origin") return;
  e.respondWith(
    fetch(r)
      .then((res) => {
        if (res.status === 0) return res;
        const headers = new Headers(res.headers);
        if (!headers.has("Cross-Origin-Embedder-Policy")) headers.set("Cross-Origin-Embedder-Policy", "require-corp");
        if (!headers.has("Cross-Origin-Opener-Policy")) headers.set("Cross-Origin-Opener-Policy", "same-origin");
        return new Response(res.body, { status: res.status, statusText: res.statusText, headers });
      })
      .catch(() => new Response(null, { status: 500 }))
  );
});
