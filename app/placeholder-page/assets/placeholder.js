// A stand-in for the real page: it listens to the five views, asks once for
// each, and shows each view's raw JSON. Every visible text comes from a view.
const bridge = window.__LAUNCHER__;

const views = [
  { event: "shell", command: "shell" },
  { event: "signin", command: "sign_in_view" },
  { event: "servers", command: "servers_view" },
  { event: "play", command: "play_view" },
  { event: "installs", command: "installs_view" },
];

function element(tag, attributes = {}, parent = null) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (parent) parent.appendChild(node);
  return node;
}

const root = document.getElementById("app");
const titleBar = element("div", { class: "title-bar", "data-drag-region": "true" }, root);
const wordmark = element("div", { class: "wordmark", "data-drag-region": "true" }, titleBar);
const minimise = element("button", { type: "button", id: "minimise" }, titleBar);
const close = element("button", { type: "button", id: "close" }, titleBar);
const list = element("div", { class: "views" }, root);

minimise.addEventListener("click", () => bridge.invoke("minimise", {}).catch(() => {}));
close.addEventListener("click", () => bridge.invoke("quit", {}).catch(() => {}));

function showShell(view) {
  document.title = view.title;
  wordmark.textContent = view.wordmark;
  minimise.textContent = view.minimise;
  minimise.setAttribute("aria-label", view.minimise);
  minimise.setAttribute("title", view.minimise);
  close.textContent = view.close;
  close.setAttribute("aria-label", view.close);
  close.setAttribute("title", view.close);
}

for (const { event, command } of views) {
  const box = element("pre", { id: `view-${event}`, "data-command": command, "data-replies": "0" }, list);
  let revision = -1;
  const offer = (value, fromReply) => {
    if (fromReply) box.dataset.replies = String(Number(box.dataset.replies) + 1);
    if (event === "shell") {
      showShell(value);
    } else if (!value || typeof value.revision !== "number" || value.revision <= revision) {
      return;
    } else {
      revision = value.revision;
    }
    box.textContent = JSON.stringify(value);
  };
  const failed = (error) => {
    box.dataset.replies = String(Number(box.dataset.replies) + 1);
    box.dataset.error = String(error);
  };
  const ask = () => bridge.invoke(command, {}).then((value) => offer(value, true), failed);
  const handler = bridge.registerCallback((message) => offer(message.payload, false));
  bridge
    .invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler })
    .then(ask, ask);
  box.addEventListener("click", ask);
}
