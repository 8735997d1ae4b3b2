#pragma once

#include <string_view>

namespace tarrow {

// Injected at document start into the main frame of the launcher's own
// page. "@KEY@" is replaced by the run's invoke key and "@HANDLER@" by the
// script-message handler's name. The key stays inside the closure, so only
// this bridge can make calls that the native side accepts.
inline constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  if (window.__LAUNCHER__) return;
  const key = "@KEY@";
  const channel = window.webkit.messageHandlers["@HANDLER@"];
  const post = channel.postMessage.bind(channel);
  const callbacks = new Map();
  const stoppedListeners = new Set();
  let nextCallbackId = 1;

  function invoke(command, args) {
    let message;
    try {
      message = { key, command: String(command), args: args === undefined ? {} : args };
      return post(message).then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
        return reply.ok;
      }, (error) => {
        throw error && error.message ? error.message : String(error);
      });
    } catch (error) {
      return Promise.reject(error && error.message ? error.message : String(error));
    }
  }

  function registerCallback(fn, once = false) {
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (value && typeof value === "object" && typeof value.event === "string" &&
        stoppedListeners.has(value.event + "\u0000" + value.id)) {
      return;
    }
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  function unregisterListener(event, eventId) {
    stoppedListeners.add(String(event) + "\u0000" + eventId);
  }

  Object.defineProperty(window, "__LAUNCHER__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, runCallback, unregisterListener }),
    writable: false,
    configurable: false,
  });
})();
)JS";

// Moves the window on a left press on a drag region and toggles maximise on
// a double press. Runs after the bridge script.
inline constexpr std::string_view kDragScript = R"JS((function () {
  "use strict";
  const attribute = "data-drag-region";
  const interactiveRoles = new Set([
    "button", "link", "menuitem", "menuitemcheckbox", "menuitemradio", "checkbox", "radio", "switch",
    "tab", "option", "combobox", "textbox", "searchbox", "slider", "spinbutton", "treeitem",
  ]);
  const clickableTags = new Set(["BUTTON", "A", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);

  function isClickable(element) {
    if (clickableTags.has(element.tagName)) return true;
    if (element.isContentEditable) return true;
    if (element.hasAttribute("tabindex") && element.getAttribute("tabindex") !== "-1") return true;
    const role = element.getAttribute("role");
    return role !== null && interactiveRoles.has(role.trim().toLowerCase());
  }

  function isDragRegion(pressed) {
    for (let element = pressed; element; element = element.parentElement) {
      if (!(element instanceof HTMLElement)) continue;
      const value = element.getAttribute(attribute);
      if (value === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (value === "" || value === "true") return element === pressed;
      return value === "deep";
    }
    return false;
  }

  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragRegion(event.target)) return;
    event.preventDefault();
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    window.__LAUNCHER__.invoke(command, {}).catch(() => {});
  }, true);
})();
)JS";

}  // namespace tarrow
