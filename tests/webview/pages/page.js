// Helpers the end-to-end tests call through the driver.
window.seen = {events: [], drops: []};
window.addEventListener('DOMContentLoaded', function () {
  if (!window.__OVIK__) return;
  window.__OVIK__.event.listen('hello', function (e) { window.seen.events.push(e); });
  window.__OVIK__.webview.onDragDropEvent(function (e) { window.seen.drops.push(e.payload); });
});
