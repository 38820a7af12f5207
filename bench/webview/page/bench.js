// Runs one measurement, chosen by the address's query, and reports it.
(function () {
  var mode = new URLSearchParams(location.search).get('mode') || 'load';
  var framework = !!window.__OVIK__;
  function call(name, args) {
    if (framework) return window.__OVIK__.core.invoke(name, args || {});
    return fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args || {}),
      headers: {'Content-Type': 'text/plain;charset=UTF-8'}})
      .then(function (r) { return r.text(); })
      .then(function (t) { if (t.charAt(0) !== '1') throw t.slice(1); return JSON.parse(t.slice(1)); });
  }
  function report(value) { return call('report', {value: value}); }

  function roundtrip() {
    var n = 3000, i = 0;
    // Warm up first.
    var warm = 200;
    function next() {
      if (warm > 0) { warm--; return call('noop').then(next); }
      if (i === 0) window.t0 = performance.now();
      if (i++ < n) return call('noop').then(next);
      return report((performance.now() - window.t0) * 1000 / n);  // microseconds per call
    }
    next();
  }

  function channel() {
    var ch = new window.__OVIK__.core.Channel();
    var total = 0, expect = 0, ok = true, t0 = performance.now();
    ch.onmessage = function (m) {
      if (m instanceof Uint8Array) {
        if (m[0] !== (expect & 255)) ok = false;
        expect++;
        total += m.length;
      } else {
        var ms = performance.now() - t0;
        report({bytes: total, ms: ms, ordered: ok, mbps: total / 1048576 / (ms / 1000)});
      }
    };
    call('stream', {events: ch, total: 64 * 1048576, chunk: 16384});
  }

  window.addEventListener('load', function () {
    if (mode === 'roundtrip') roundtrip();
    else if (mode === 'channel') channel();
    else report('loaded');
  });
})();
