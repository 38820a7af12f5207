// The page side of the command bridge: one function expression, evaluated as
// `(<this source>)(transport)`. The native side passes a transport that POSTs on the
// ipc scheme; page tests pass a fake one.
//
// transport.invoke(name, body) -> Promise<{ok: boolean, body: string}>
//   `body` sent is the JSON text of the arguments (or a Uint8Array for a raw byte body);
//   `body` received is JSON text: the answer when ok, the error value otherwise.
//
// Native-to-page messages arrive through window.__OVIK__.__receive(message), where
// message is an object (or its JSON text):
//   {type: "event", event, payload}              -> event.listen handlers get {event, payload}
//   {type: "dragdrop", payload}                  -> onDragDropEvent handlers get {event, payload}
//   {type: "channel", id, json: value}           -> channel.onmessage(value)
//   {type: "channel", id, bytes: data}           -> channel.onmessage(Uint8Array)
//       data: base64 text, Uint8Array, ArrayBuffer or an array of numbers (the
//       web-process extension passes a Uint8Array, scripts pass base64)
//   {type: "batch", messages: [message, ...]}    -> each message in order
(function (transport) {
  'use strict';
  if (window.__OVIK__) return;

  var CHANNEL_PREFIX = '__CHANNEL__:';
  var channels = new Map();
  var nextChannel = 1;
  var listeners = new Map();
  var nextListener = 1;
  var dragHandlers = new Map();

  function report(error) {
    // A throwing page handler must not stop the messages after it.
    setTimeout(function () { throw error; }, 0);
  }

  function parseBody(text) {
    try {
      return {value: JSON.parse(text)};
    } catch (e) {
      return null;
    }
  }

  function invoke(name, args) {
    var body;
    try {
      if (args instanceof ArrayBuffer) {
        body = new Uint8Array(args);
      } else if (ArrayBuffer.isView(args)) {
        body = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      } else {
        body = JSON.stringify(args === undefined ? {} : args);
      }
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve()
      .then(function () { return transport.invoke(String(name), body); })
      .then(function (answer) {
        var parsed = parseBody(answer.body);
        if (!parsed) {
          throw 'invalid answer to command ' + name + ': ' + answer.body;
        }
        if (answer.ok) return parsed.value;
        throw parsed.value;
      }, function (error) {
        throw String(error && error.message ? error.message : error);
      });
  }

  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError('Channel must be created with new');
    var id = nextChannel++;
    var handler = typeof onmessage === 'function' ? onmessage : function () {};
    Object.defineProperty(this, 'id', {value: id, enumerable: true});
    Object.defineProperty(this, 'onmessage', {
      enumerable: true,
      get: function () { return handler; },
      set: function (fn) { handler = typeof fn === 'function' ? fn : function () {}; }
    });
    channels.set(id, this);
  }
  Channel.prototype.toJSON = function () { return CHANNEL_PREFIX + this.id; };
  Channel.prototype.toString = Channel.prototype.toJSON;

  var fromBase64 = typeof Uint8Array.fromBase64 === 'function'
    ? function (text) { return Uint8Array.fromBase64(text); }
    : function (text) {
        var raw = atob(text);
        var n = raw.length;
        var out = new Uint8Array(n);
        for (var i = 0; i < n; i++) out[i] = raw.charCodeAt(i);
        return out;
      };

  function toBytes(data) {
    if (typeof data === 'string') return fromBase64(data);
    if (data instanceof Uint8Array) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    return Uint8Array.from(data || []);
  }

  function deliverChannel(message) {
    var channel = channels.get(Number(message.id));
    if (!channel) return;
    var value = Object.prototype.hasOwnProperty.call(message, 'bytes')
      ? toBytes(message.bytes)
      : message.json;
    try {
      channel.onmessage(value);
    } catch (e) {
      report(e);
    }
  }

  function deliverEvent(message) {
    var handlers = listeners.get(message.event);
    if (!handlers) return;
    var event = {event: message.event, payload: message.payload === undefined ? null : message.payload};
    Array.from(handlers.values()).forEach(function (handler) {
      try {
        handler(event);
      } catch (e) {
        report(e);
      }
    });
  }

  function deliverDrag(message) {
    var event = {event: 'drag-drop', payload: message.payload};
    Array.from(dragHandlers.values()).forEach(function (handler) {
      try {
        handler(event);
      } catch (e) {
        report(e);
      }
    });
  }

  function receive(message) {
    if (typeof message === 'string') message = JSON.parse(message);
    if (!message) return;
    switch (message.type) {
      case 'batch':
        (message.messages || []).forEach(receive);
        break;
      case 'channel':
        deliverChannel(message);
        break;
      case 'event':
        deliverEvent(message);
        break;
      case 'dragdrop':
        deliverDrag(message);
        break;
    }
  }

  function listen(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var id = nextListener++;
    var key = String(name);
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    return Promise.resolve(function unlisten() {
      var handlers = listeners.get(key);
      if (handlers) handlers.delete(id);
    });
  }

  function onDragDropEvent(handler) {
    if (typeof handler !== 'function') return Promise.reject('onDragDropEvent needs a handler function');
    var id = nextListener++;
    dragHandlers.set(id, handler);
    return Promise.resolve(function unlisten() { dragHandlers.delete(id); });
  }

  var api = {
    core: Object.freeze({invoke: invoke, Channel: Channel}),
    event: Object.freeze({listen: listen}),
    webview: Object.freeze({onDragDropEvent: onDragDropEvent}),
    dialog: Object.freeze({
      open: function (options) { return invoke('plugin:dialog|open', {options: options || {}}); }
    }),
    notification: Object.freeze({
      notify: function (options) { return invoke('plugin:notification|notify', {options: options || {}}); }
    }),
    opener: Object.freeze({
      openUrl: function (url) { return invoke('plugin:opener|open_url', {url: String(url)}); }
    }),
    __receive: receive
  };
  Object.defineProperty(window, '__OVIK__', {value: Object.freeze(api), writable: false, configurable: false});
})
