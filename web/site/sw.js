// Keeps the site's own files for use offline. The cache is named by the site's
// version, so a new version replaces it on the next visit and the old one is deleted.
'use strict';

const CACHE = 'ss4view-@VERSION@';
const FILES = ['./', 'index.html', 'style.css', 'app.js', 'worker.js', 'png.js', 'view.js', 'core.js', 'core.wasm',
               'icon.svg', 'settings.js', 'files.js', 'fflate.js', 'manifest.webmanifest', 'icon-192.png',
               'icon-512.png', 'icon-maskable-512.png', 'bridge.js', 'converter.js', 'messages.js', 'picker.js',
               'screens.js', 'state.js', 'sample-cat.jpg', 'sample-cat.ss4'];

self.addEventListener('install', event => {
  // Past the browser's HTTP cache, which may still hold the files of the old version.
  const requests = FILES.map(f => new Request(f, {cache: 'reload'}));
  event.waitUntil(caches.open(CACHE).then(cache => cache.addAll(requests)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => {
  event.waitUntil(caches.keys()
    .then(names => Promise.all(names.filter(n => n.startsWith('ss4view-') && n !== CACHE).map(n => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(caches.open(CACHE).then(cache =>
    cache.match(request, {ignoreSearch: true}).then(hit => hit || fetch(request))));
});
