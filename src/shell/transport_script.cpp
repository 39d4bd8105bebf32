#include "shell/transport_script.h"

#include <fmt/format.h>

namespace till::shell {

// Page world. A call crosses to the bridge's world as a "__tillcall" event dispatched on the
// window, whose detail is the text "<id>\n<command>\n<arguments as JSON>"; the answer comes back
// as a "__tillreply" event with "<id>\n<answer>". Both are dispatched synchronously: the call
// leaves for the native side while the caller still runs, and an answer is settled as it arrives,
// instead of each waiting as a posted message behind the page's other tasks (rendering, timers,
// the rest of a busy start); calls made before the bridge's world listens wait for its
// "__tillready". Texts cross between the worlds as they are. Answers are JSON text
// ({"ok":true,"value":..} or {"ok":false,"error":..}) parsed here, so object members keep the
// order the native side wrote. Events and channel messages arrive through __event / __channel,
// called by the native side in emission order.
namespace {

constexpr std::string_view kPageTransport = R"JS((function () {
  'use strict';
  if (window.__till) return;
  if ((location.protocol !== 'app:' || location.host !== 'localhost')@ALSO@) return;
  var pending = new Map();
  var nextCall = 1;
  var listeners = new Map();
  var channels = new Map();
  var nextChannel = 1;
  function settle(id, text) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    var msg;
    try { msg = JSON.parse(text); } catch (e) { p.reject('invalid answer from the native side'); return; }
    if (msg && msg.ok === true) p.resolve(msg.value === undefined ? null : msg.value);
    else p.reject(msg ? msg.error : null);
  }
  window.addEventListener('__tillreply', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var cut = d.indexOf('\n');
    if (cut < 1) return;
    e.stopImmediatePropagation();
    settle(Number(d.slice(0, cut)), d.slice(cut + 1));
  }, true);
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var name = String(command);
      var text;
      if (name.indexOf('\n') >= 0) { reject('Command ' + name + ' not found'); return; }
      try { text = JSON.stringify(args === undefined || args === null ? {} : args); }
      catch (e) { reject(String(e && e.message || e)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      send(id + '\n' + name + '\n' + text);
    });
  }
  // The bridge's world may install its listener after this script or before it: each side says
  // "here" once it is listening ("__tillhello" from this side is answered at once by a relay that
  // is already there), and calls made before the relay said "__tillready" wait for it.
  var relayReady = false;
  var early = [];
  function send(detail) {
    if (!relayReady) { early.push(detail); return; }
    window.dispatchEvent(new CustomEvent('__tillcall', { detail: detail }));
  }
  window.addEventListener('__tillready', function () {
    if (relayReady) return;
    relayReady = true;
    var calls = early;
    early = [];
    calls.forEach(send);
  }, true);
  window.dispatchEvent(new CustomEvent('__tillhello'));
  function invokeRaw(command, headers, body) {
    return fetch('/__ipc/' + encodeURIComponent(command), {
      method: 'POST', headers: headers || {}, body: body, cache: 'no-store'
    }).then(function (res) { return res.text(); }).then(function (text) {
      var msg = JSON.parse(text);
      if (msg && msg.ok === true) return msg.value === undefined ? null : msg.value;
      throw msg ? msg.error : null;
    });
  }
  function listen(event, handler) {
    var set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    var entry = { handler: handler };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function channel(onMessage) {
    var id = nextChannel++;
    channels.set(id, { onMessage: onMessage, next: 0, early: new Map(), endAt: -1 });
    return '__CHANNEL__:' + id;
  }
  function deliver(ch, id) {
    while (ch.early.has(ch.next)) {
      var text = ch.early.get(ch.next);
      ch.early.delete(ch.next);
      ch.next++;
      try { ch.onMessage(JSON.parse(text)); } catch (e) { console.error(e); }
    }
    if (ch.endAt >= 0 && ch.next >= ch.endAt) channels.delete(id);
  }
  // The first screen's data, asked for before the page's own scripts are fetched, parsed and run,
  // so that the native side sends them meanwhile: the page takes this one answer at its start.
  var bootAnswer = null;
  if (location.pathname === '/' || location.pathname === '/index.html') {
    bootAnswer = invoke('boot_snapshot', {});
    bootAnswer.catch(function () {});
  }
  var till = {
    invoke: invoke,
    takeBootSnapshot: function () {
      var p = bootAnswer;
      bootAnswer = null;
      return p;
    },
    invokeRaw: invokeRaw,
    listen: listen,
    channel: channel,
    __event: function (event, text) {
      var set = listeners.get(event);
      if (!set) return;
      var payload = JSON.parse(text);
      Array.from(set).forEach(function (entry) {
        try { entry.handler(payload); } catch (e) { console.error(e); }
      });
    },
    __channel: function (id, index, text) {
      var ch = channels.get(id);
      if (!ch) return false;
      ch.early.set(index, text);
      deliver(ch, id);
      return true;
    },
    __channelEnd: function (id, index) {
      var ch = channels.get(id);
      if (!ch) return;
      ch.endAt = index;
      deliver(ch, id);
    }
  };
  Object.freeze(till);
  Object.defineProperty(window, '__till', { value: till, writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string page_transport_script(std::string_view also_origin) {
  constexpr std::string_view marker = "@ALSO@";
  std::string script(kPageTransport);
  std::string also;
  if (!also_origin.empty()) also = " && location.origin !== " + js_string(also_origin);
  script.replace(script.find(marker), marker.size(), also);
  return script;
}

// Isolated world, top frame only. Forwards the page's calls ("__tillcall" events, see the page
// world's transport) to the native handler together with the frame's real address, as they are
// dispatched, and hands each answer text back to the page world as a "__tillreply" event.
std::string_view bridge_relay_script() {
  return R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.till;
  if (!handler || window.top !== window) return;
  function answer(id, text) {
    window.dispatchEvent(new CustomEvent('__tillreply', { detail: id + '\n' + text }));
  }
  function here() {
    window.dispatchEvent(new CustomEvent('__tillready'));
  }
  window.addEventListener('__tillcall', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var a = d.indexOf('\n');
    var b = a < 0 ? -1 : d.indexOf('\n', a + 1);
    if (a < 1 || b < 0) return;
    var id = d.slice(0, a);
    var body = JSON.stringify({ uri: String(location.href), top: window.top === window,
                                cmd: d.slice(a + 1, b), args: d.slice(b + 1) });
    handler.postMessage(body).then(function (text) {
      answer(id, String(text));
    }, function (err) {
      answer(id, JSON.stringify({ ok: false, error: String(err && err.message || err) }));
    });
  }, true);
  window.addEventListener('__tillhello', here, true);
  here();
})();
)JS";
}

std::string js_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace till::shell
