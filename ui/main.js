// The main page: the shell shared by both modes, the setup flow, and the
// hooks that the tab panels fill in.
"use strict";

// >>> built-in settings (written by scripts/i18n/generate.mjs; edit scripts/i18n/settings.json) >>>
const VENDOR_ORIGIN = "https://ovik.dev";
const VENDOR_DOMAIN = "ovik.dev";
const SITE_DOMAIN = "ovik.test";
const TAILSCALE_DOWNLOAD_URL = "https://tailscale.com/download";
// <<< built-in settings <<<

const UPDATE_EVERY_MS = 21600000;
const SSH_POLLS = 40;
const SSH_POLL_MS = 3000;
// setTimeout fires at once for delays beyond this, which would turn a huge
// sign-in interval into a busy loop.
const LONGEST_WAIT_MS = 2147483647;

// ---------------------------------------------------------------- basics

const $ = (id) => document.getElementById(id);

function invoke(command, args) {
  try {
    return Promise.resolve(window.__OVIK__.core.invoke(command, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

// A command's failure is its error text, shown unchanged; the page's own
// failures carry the untranslated prefix "Error: ".
class PageError extends Error {}

function pageError(key, values) {
  return new PageError("Error: " + t(key, values));
}

function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof PageError) return error.message;
  return "Error: " + (error && error.message ? error.message : String(error));
}

// Builds an element; texts always go in as text nodes, never as markup.
function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "text") node.textContent = String(value);
    else if (name === "class") node.className = value;
    else if (name === "dataset") Object.assign(node.dataset, value);
    else if (name.startsWith("on") && typeof value === "function") node.addEventListener(name.slice(2), value);
    else if (name in node && typeof value !== "string") node[name] = value;
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of [].concat(children === undefined ? [] : children)) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

function setText(id, text) {
  const node = $(id);
  if (node) node.textContent = text;
}

// Page work that waits (sign-in polling, SSH polling) ends with the page.
let pageClosing = false;
const pendingWaits = new Set();
window.addEventListener("pagehide", () => {
  pageClosing = true;
  for (const [timer, resolve] of pendingWaits) {
    clearTimeout(timer);
    resolve();
  }
  pendingWaits.clear();
});

function wait(ms) {
  return new Promise((resolve) => {
    if (pageClosing) return resolve();
    const entry = [];
    const timer = setTimeout(() => {
      pendingWaits.delete(entry);
      resolve();
    }, Math.min(Math.max(ms, 0), LONGEST_WAIT_MS));
    entry.push(timer, resolve);
    pendingWaits.add(entry);
  });
}

class Stopped extends Error {}

async function waitOrStop(ms) {
  await wait(ms);
  if (pageClosing) throw new Stopped();
}

// ---------------------------------------------------------------- page state

let account = null;
let toldAboutTray = false;
const STEPS = ["account", "tailscale", "server", "ssh", "folder", "connect"];
const setupState = { server: null, tailnetName: "", codeDir: "~/Code", peers: [], force: false };

// ---------------------------------------------------------------- shared routines

function showLog(text) {
  const target = document.body.classList.contains("setup-mode") ? $("setup-error") : $("log");
  if (text === undefined || text === null || text === "") {
    target.textContent = "";
    target.hidden = true;
  } else {
    target.textContent = String(text);
    target.hidden = false;
  }
}

async function openUrl(url) {
  try {
    await invoke("open_link", { url });
  } catch (error) {
    showLog(errorText(error));
  }
}

async function run(button, command, args) {
  button.disabled = true;
  showLog(t("Working…"));
  try {
    showLog(await invoke(command, args));
  } catch (error) {
    showLog(errorText(error));
  }
  button.disabled = false;
  await refresh();
  loadShots();
}

function openTab(name) {
  for (const tab of document.querySelectorAll(".tab")) tab.classList.toggle("active", tab.dataset.tab === name);
  for (const panel of document.querySelectorAll("main > .panel")) panel.hidden = panel.id !== "tab-" + name;
  showLog("");
  if (name === "sync") loadAccount();
  if (name === "settings") {
    loadAccount();
    loadTerminals();
    loadShots();
    loadDesktopPrefs();
  }
  if (name === "about") loadAbout();
  if (name === "gotify") loadGotify();
  if (name === "integrations") loadGit();
  if (name === "env") loadEnvProjects();
}

async function startApp() {
  const [status, answer] = await Promise.all([
    invoke("status").catch(() => null),
    invoke("account").catch(() => null),
  ]);
  account = answer;
  const connected = status !== null && typeof status === "object" && status.connected === true;
  const signedIn = answer !== null && typeof answer === "object" && answer.signed_in === true;
  if (connected && signedIn) {
    document.body.classList.remove("setup-mode");
    $("setup").hidden = true;
    const servers = Array.isArray(answer.servers) ? answer.servers : [];
    const known = answer.current !== null && answer.current !== undefined &&
      servers.some((server) => server && server.server_id === answer.current);
    const lost = $("server-lost");
    if (lost) lost.hidden = known;
    refresh();
    loadShots();
    loadTerminals();
  } else {
    document.body.classList.add("setup-mode");
    $("setup").hidden = false;
    showStep(signedIn ? "tailscale" : "account");
  }
}

// ---------------------------------------------------------------- connection badge

function setBadge(status) {
  const badge = $("badge");
  const connected = !!(status && status.connected === true);
  const healthy = connected && status.healthy === true;
  badge.classList.toggle("on", connected && healthy);
  badge.classList.toggle("warn", connected && !healthy);
  badge.textContent = t(!connected ? "Not connected" : healthy ? "Connected" : "Check connection");
}

// ---------------------------------------------------------------- Sites view

async function refresh() {
  let status;
  try {
    status = await invoke("status");
  } catch (error) {
    status = { connected: false, healthy: false, server: null, report: errorText(error), sites: [] };
  }
  setBadge(status);
  renderSites(status);
}

// The Gotify tab is left out until the Gotify notifications are built.
async function loadGotify() {}

function registerTabHandlers() {
  registerSitesHandlers();
  registerSyncHandlers();
  registerEnvHandlers();
  registerGitHandlers();
  registerSettingsHandlers();
  registerAboutHandlers();
}

// ---------------------------------------------------------------- update banner

async function checkUpdate() {
  let version;
  try {
    version = await invoke("update_check");
  } catch (_) {
    setText("about-latest", t("could not check"));
    return;
  }
  if (typeof version === "string" && version !== "") {
    $("update-text").textContent = t("ovik {version} is available.", { version });
    $("update").hidden = false;
    setText("about-latest", t("{version} (update available)", { version }));
  } else {
    $("update-text").textContent = "";
    $("update").hidden = true;
    setText("about-latest", t("up to date"));
  }
}

async function installUpdate() {
  const button = $("update-install");
  button.disabled = true;
  button.textContent = t("Updating…");
  try {
    await invoke("update_install");
  } catch (error) {
    showLog(errorText(error));
    button.disabled = false;
    button.textContent = t("Update");
  }
}

// ---------------------------------------------------------------- window closed without a tray

function closedWithoutTray() {
  if (toldAboutTray) return;
  toldAboutTray = true;
  invoke("plugin:notification|notify", {
    options: { title: "ovik", body: t("ovik is still running. Open it again from your app menu.") },
  }).catch(() => {});
}

// ---------------------------------------------------------------- dropped files

async function sendDropped(paths) {
  showLog(t("Working…"));
  try {
    showLog(await invoke("shots_send_files", { paths }));
  } catch (error) {
    showLog(errorText(error));
  }
}

function onDragDrop(event) {
  const payload = (event && event.payload) || {};
  $("drop-zone").hidden = !(payload.type === "enter" || payload.type === "over");
  if (payload.type === "drop" && Array.isArray(payload.paths) && payload.paths.length > 0) {
    sendDropped(payload.paths.map(String));
  }
}

// ---------------------------------------------------------------- setup flow

function showStep(name) {
  const at = STEPS.indexOf(name);
  document.querySelectorAll("#setup .steps li").forEach((item, index) => {
    item.classList.toggle("current", index === at);
    item.classList.toggle("done", index < at);
  });
  for (const section of document.querySelectorAll("#setup .step")) section.hidden = section.dataset.step !== name;
  if (name === "tailscale") checkTailscale();
  else if (name === "server") loadSetupServers();
  else if (name === "ssh") letLaptopIn();
  else if (name === "folder") showFolder();
}

// Polls a device sign-in until it is approved; at least a second between
// polls whatever interval the service asks for. Shared with the Settings tab.
async function pollSignIn(device) {
  const seconds = Math.max(1, Number(device && device.interval) || 0);
  for (;;) {
    await waitOrStop(seconds * 1000);
    const state = await invoke("sign_in_poll", { deviceCode: device.device_code });
    if (state === "approved") return;
    if (state === "expired") throw pageError("The code expired. Sign in again.");
  }
}

async function setupSignIn() {
  const button = $("setup-sign-in");
  button.disabled = true;
  try {
    const device = await invoke("sign_in");
    $("setup-user-code").textContent = String(device && device.user_code !== undefined ? device.user_code : "");
    $("setup-code").hidden = false;
    await pollSignIn(device);
    $("setup-code").hidden = true;
    account = await invoke("account");
    showStep("tailscale");
  } catch (error) {
    if (error instanceof Stopped) return;
    $("setup-code").hidden = true;
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

function onlinePeers(state) {
  const peers = Array.isArray(state.peers) ? state.peers : [];
  return peers.filter((peer) => Array.isArray(peer) && peer[1] === true).map((peer) => String(peer[0]));
}

async function checkTailscale() {
  const text = $("setup-tailscale-text");
  const download = $("setup-tailscale-download");
  download.hidden = true;
  text.textContent = t("Checking…");
  let state;
  try {
    state = await invoke("setup_tailnet");
  } catch (error) {
    text.textContent = errorText(error);
    return;
  }
  state = state && typeof state === "object" ? state : {};
  if (state.state === "running") {
    setupState.peers = onlinePeers(state);
    showStep("server");
  } else if (state.state === "missing") {
    download.hidden = false;
    text.textContent = t("Install Tailscale, then log in with the account your server uses.");
  } else {
    text.textContent = t("Open Tailscale and log in with the account your server uses.");
  }
}

// The server step's "Check again" also asks the tailnet again, so a server
// that came online after the Tailscale step can be chosen.
async function rereadTailnet() {
  try {
    const state = await invoke("setup_tailnet");
    setupState.peers = state && state.state === "running" ? onlinePeers(state) : [];
  } catch (_) {
    // Unknown tailnet state: keep the machines seen last.
  }
}

function serverLabel(server) {
  const details = [];
  if (server.tailnet_name) details.push(String(server.tailnet_name));
  const kind = server.member === true ? t("your environment") : server.plan;
  if (kind) details.push(String(kind));
  return String(server.name === undefined || server.name === null ? "" : server.name) + " (" + details.join(" · ") + ")";
}

async function loadSetupServers() {
  try {
    account = await invoke("account");
  } catch (error) {
    showLog(errorText(error));
  }
  const servers = account && Array.isArray(account.servers) ? account.servers.filter((s) => s && typeof s === "object") : [];
  $("setup-no-servers").hidden = servers.length > 0;
  $("setup-server-next").disabled = servers.length === 0;
  const previous = setupState.server;
  setupState.server = (previous && servers.find((server) => server.id === previous.id)) || servers[0] || null;
  const list = $("setup-servers");
  list.replaceChildren(...servers.map((server) => {
    const radio = el("input", { type: "radio", name: "setup-server", checked: server === setupState.server });
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      setupState.server = server;
      showPeerChoice();
    });
    return el("label", { class: "check" }, [radio, el("span", { text: serverLabel(server) })]);
  }));
  showPeerChoice();
}

function showPeerChoice() {
  const row = $("setup-peer-row");
  const server = setupState.server;
  if (!server || server.tailnet_name) {
    row.hidden = true;
    return;
  }
  row.hidden = false;
  const peers = setupState.peers;
  const chosen = peers.includes("ovik") ? "ovik" : peers[0];
  $("setup-peer").replaceChildren(...peers.map((name) => el("option", { value: name, text: name, selected: name === chosen })));
}

function serverNext() {
  const server = setupState.server;
  if (!server) return;
  const name = server.tailnet_name ? String(server.tailnet_name) : $("setup-peer").value;
  if (!name) return;
  if (!setupState.peers.includes(name)) {
    showLog(t("{server} is not online on your tailnet. Check the server, then try again.", { server: name }));
    return;
  }
  setupState.tailnetName = name;
  showLog("");
  showStep("ssh");
}

async function letLaptopIn() {
  const text = $("setup-ssh-text");
  const retry = $("setup-ssh-retry");
  retry.hidden = true;
  text.textContent = t("Adding this laptop's SSH key to your server…");
  const server = setupState.tailnetName;
  try {
    let ready = (await invoke("setup_ssh", { id: setupState.server.id, server })) === "ready";
    for (let poll = 0; !ready && poll < SSH_POLLS; poll++) {
      await waitOrStop(SSH_POLL_MS);
      ready = (await invoke("setup_ssh_ready", { server })) === true;
    }
    if (!ready) throw pageError("The server has not let this laptop in yet. Check that it is online, then try again.");
    showStep("folder");
  } catch (error) {
    if (error instanceof Stopped) return;
    text.textContent = errorText(error);
    retry.hidden = false;
  }
}

function showFolder() {
  const folder = $("setup-folder");
  folder.textContent = setupState.codeDir;
  folder.title = setupState.codeDir;
  $("setup-folder-warning").hidden = true;
  setupState.force = false;
}

async function browseFolder() {
  let chosen;
  try {
    chosen = await invoke("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: t("Code folder on this laptop") },
    });
  } catch (error) {
    showLog(errorText(error));
    return;
  }
  if (typeof chosen === "string" && chosen !== "") {
    setupState.codeDir = chosen;
    showFolder();
  }
}

async function folderNext() {
  const button = $("setup-folder-next");
  button.disabled = true;
  try {
    if (!setupState.force) {
      const concern = await invoke("setup_folder_check", { codeDir: setupState.codeDir });
      if (typeof concern === "string" && concern !== "") {
        $("setup-folder-concern").textContent = concern;
        $("setup-folder-warning").hidden = false;
        return;
      }
    }
    showStep("connect");
    runConnect();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

function syncAnyway() {
  setupState.force = true;
  showStep("connect");
  runConnect();
}

function connectText() {
  if (/Windows/.test(navigator.userAgent)) {
    return t("Windows asks for administrator approval once, to trust the server's certificate and to send *." + SITE_DOMAIN + " to it.");
  }
  return t("Trusting the server's certificate, sending *." + SITE_DOMAIN + " to it and starting file sync. You will be asked for your password once.");
}

async function runConnect() {
  const text = $("setup-connect-text");
  const log = $("setup-log");
  const retry = $("setup-connect-retry");
  const done = $("setup-done");
  retry.hidden = true;
  done.hidden = true;
  log.hidden = true;
  text.textContent = connectText();
  try {
    const progress = await invoke("connect", {
      server: setupState.tailnetName,
      codeDir: setupState.codeDir,
      force: setupState.force,
    });
    log.textContent = progress === null || progress === undefined ? "" : String(progress);
    text.textContent = t("All set. Your projects open at https://<folder>." + SITE_DOMAIN + ".");
    done.hidden = false;
  } catch (error) {
    log.textContent = errorText(error);
    log.hidden = false;
    text.textContent = t("Connecting failed. Fix what the output says, then try again.");
    retry.hidden = false;
  }
}

function registerSetupHandlers() {
  $("setup-sign-in").addEventListener("click", setupSignIn);
  $("setup-tailscale-download").addEventListener("click", () => openUrl(TAILSCALE_DOWNLOAD_URL));
  $("setup-tailscale-check").addEventListener("click", checkTailscale);
  $("setup-servers-reload").addEventListener("click", async () => {
    await rereadTailnet();
    await loadSetupServers();
  });
  $("setup-server-next").addEventListener("click", serverNext);
  $("setup-ssh-retry").addEventListener("click", letLaptopIn);
  $("setup-browse").addEventListener("click", browseFolder);
  $("setup-folder-other").addEventListener("click", browseFolder);
  $("setup-folder-next").addEventListener("click", folderNext);
  $("setup-folder-force").addEventListener("click", syncAnyway);
  $("setup-connect-retry").addEventListener("click", runConnect);
  $("setup-done").addEventListener("click", startApp);
}

// ---------------------------------------------------------------- Sites tab

// The environment's tool sites, each a fixed host under the site domain.
const TOOL_SITES = {
  mail: "https://mail." + SITE_DOMAIN,
  dumps: "https://dumps." + SITE_DOMAIN,
  terminal: "https://terminal." + SITE_DOMAIN,
  errors: "https://errors." + SITE_DOMAIN,
  logs: "https://logs." + SITE_DOMAIN,
};

const textOf = (value) => (value === undefined || value === null ? "" : String(value));

function siteItem(name) {
  const address = "https://" + name + "." + SITE_DOMAIN;
  const link = el("a", { href: address, title: address, text: address.slice("https://".length) });
  const open = (event) => {
    event.preventDefault();
    if (event.type === "click") openUrl(address);
  };
  link.addEventListener("click", open);
  link.addEventListener("auxclick", open);
  const terminal = el("button", { class: "ghost icon needs-terminal", text: t("Open in Terminal") });
  terminal.addEventListener("click", async () => {
    try {
      await invoke("open_project_terminal", { name });
    } catch (error) {
      showLog(errorText(error));
    }
  });
  return el("li", { class: "site" }, [link, terminal]);
}

function renderSites(status) {
  const view = status && typeof status === "object" ? status : {};
  $("connected").hidden = view.connected !== true;
  $("server").textContent = textOf(view.server);
  $("report").textContent = textOf(view.report);
  const sites = Array.isArray(view.sites) ? view.sites.map(textOf) : [];
  $("sites").replaceChildren(...sites.map(siteItem));
  $("no-sites").hidden = sites.length > 0;
}

async function openTerminalCommand(command) {
  try {
    await invoke(command);
  } catch (error) {
    showLog(errorText(error));
  }
}

// "Change server" and "Set up again": disconnect, then the setup flow.
async function setUpAgain(button) {
  button.disabled = true;
  try {
    await invoke("disconnect");
    await startApp();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------- account and Sync tab

let sync = null;

function accountServers() {
  if (!account || typeof account !== "object" || !Array.isArray(account.servers)) return [];
  return account.servers.filter((server) => server !== null && typeof server === "object");
}

function accountDefaults() {
  return account && Array.isArray(account.default_ignores) ? account.default_ignores.map(textOf) : [];
}

function currentServer() {
  const servers = accountServers();
  if (servers.length === 0) return null;
  const current = account.current;
  const here = current === null || current === undefined ? undefined : servers.find((server) => server.server_id === current);
  return here || servers[0];
}

async function loadAccount() {
  try {
    account = await invoke("account");
  } catch (error) {
    account = { signed_in: false };
    showLog(errorText(error));
  }
  const signedIn = !!(account && typeof account === "object" && account.signed_in === true);
  for (const node of document.querySelectorAll(".signed-in")) node.hidden = !signedIn;
  for (const node of document.querySelectorAll(".signed-out")) node.hidden = signedIn;
  if (!signedIn) return;
  showSignedIn();
  renderSync();
}

// The sync form's lists as they stand (a missing list counts as empty).
function listOf(key) {
  return sync && Array.isArray(sync[key]) ? sync[key] : [];
}

function check(value, key) {
  const box = el("input", { type: "checkbox", checked: listOf(key).includes(value) });
  box.addEventListener("change", () => toggled(key, value, box.checked));
  return el("label", { class: "check" }, [box, el("span", { text: value })]);
}

function toggled(key, value, on) {
  if (!sync) return;
  const list = listOf(key);
  if (on) {
    if (!list.includes(value)) sync[key] = [...list, value];
  } else {
    sync[key] = list.filter((entry) => entry !== value);
  }
}

function renderSync() {
  const server = currentServer();
  if (!server) {
    showLog(t("No server on this account yet."));
    return;
  }
  const copy = server.sync !== null && typeof server.sync === "object" ? JSON.parse(JSON.stringify(server.sync)) : {};
  sync = copy;
  const enabled = sync.enabled === true;
  $("sync-enabled").checked = enabled;
  $("sync-details").hidden = !enabled;
  const projects = Array.isArray(server.projects) ? server.projects.map(textOf) : [];
  $("sync-projects").replaceChildren(...projects.map((name) => check(name, "synced_projects")));
  $("sync-no-projects").hidden = projects.length > 0;
  $("sync-defaults").replaceChildren(...accountDefaults().map((pattern) => check(pattern, "active_defaults")));
  renderIgnores();
}

function renderIgnores() {
  $("sync-ignores").replaceChildren(...listOf("ignores").map((pattern) => {
    const remove = el("button", { type: "button", title: t("Remove"), "aria-label": t("Remove"), text: "×" });
    remove.addEventListener("click", () => {
      sync.ignores = listOf("ignores").filter((entry) => entry !== pattern);
      renderIgnores();
    });
    return el("span", { class: "pill" }, [el("span", { text: textOf(pattern) }), remove]);
  }));
}

function addPattern(event) {
  event.preventDefault();
  const field = $("sync-pattern");
  const pattern = field.value.trim();
  field.value = "";
  if (!sync || pattern === "" || /\s/.test(pattern)) return;
  const ignores = listOf("ignores");
  if (ignores.includes(pattern) || accountDefaults().includes(pattern)) return;
  sync.ignores = [...ignores, pattern];
  renderIgnores();
}

function syncSwitched() {
  const on = $("sync-enabled").checked;
  if (sync) sync.enabled = on;
  $("sync-details").hidden = !on;
}

async function saveSync() {
  const server = currentServer();
  if (!server || !sync) {
    showLog(t("No server on this account yet."));
    return;
  }
  const button = $("sync-save");
  button.disabled = true;
  showLog(t("Saving…"));
  try {
    showLog(await invoke("save_sync", { server: server.id, form: sync }));
    await loadAccount();
    await refresh();
    loadShots();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------- Env tab

let envOriginal = [];
// The project whose variables the rows show, and a counter so that only the
// last read fills them: a slow answer for another project must never end up
// under the one now chosen.
let envProject = null;
let envReads = 0;

async function loadEnvProjects() {
  let projects;
  try {
    projects = await invoke("env_projects");
  } catch (error) {
    showLog(errorText(error));
    return;
  }
  projects = Array.isArray(projects) ? projects.map(textOf) : [];
  const select = $("env-project");
  const before = select.value;
  if (projects.length > 0) {
    select.replaceChildren(...projects.map((name) => el("option", { value: name, text: name })));
    select.value = projects.includes(before) ? before : projects[0];
  } else {
    select.replaceChildren(el("option", { value: "", text: t("No projects: connect this laptop first") }));
  }
  select.disabled = projects.length === 0;
  $("env-reload").disabled = projects.length === 0;
  if (projects.length > 0) await loadEnv();
}

function envRow(key, value, fromServer) {
  const name = el("input", {
    type: "text", class: "env-name", value: key, placeholder: "NAME", spellcheck: "false", autocomplete: "off", readOnly: fromServer,
  });
  const field = el("input", {
    type: "password", class: "env-value", value, placeholder: t("value"), spellcheck: "false", autocomplete: "off",
  });
  const show = el("button", { type: "button", class: "ghost icon", text: t("Show") });
  show.addEventListener("click", () => {
    const reveal = field.type === "password";
    field.type = reveal ? "text" : "password";
    show.textContent = reveal ? t("Hide") : t("Show");
  });
  const remove = el("button", { type: "button", class: "ghost icon danger", title: t("Remove"), "aria-label": t("Remove"), text: "×" });
  const row = el("div", { class: "env-row" }, [name, field, show, remove]);
  remove.addEventListener("click", () => {
    row.remove();
    if ($("env-rows").children.length === 0) $("env-empty").hidden = false;
  });
  return row;
}

async function loadEnv() {
  const project = $("env-project").value;
  const read = ++envReads;
  let vars;
  try {
    vars = await invoke("env_read", { project });
  } catch (error) {
    if (read === envReads) showLog(errorText(error));
    return;
  }
  if (read !== envReads) return;
  envProject = project;
  envOriginal = (Array.isArray(vars) ? vars : [])
    .filter((entry) => entry !== null && typeof entry === "object")
    .map((entry) => ({ key: textOf(entry.key), value: textOf(entry.value) }));
  $("env-rows").replaceChildren(...envOriginal.map((entry) => envRow(entry.key, entry.value, true)));
  $("env-empty").hidden = envOriginal.length > 0;
}

function addEnvRow() {
  const row = envRow("", "", false);
  $("env-rows").append(row);
  $("env-empty").hidden = true;
  row.querySelector(".env-name").focus();
}

async function saveEnv() {
  const rows = [...document.querySelectorAll("#env-rows .env-row")]
    .map((row) => ({ key: row.querySelector(".env-name").value.trim(), value: row.querySelector(".env-value").value }))
    .filter((entry) => entry.key !== "");
  const stored = new Map();
  for (const entry of envOriginal) if (!stored.has(entry.key)) stored.set(entry.key, entry.value);
  const set = rows.filter((entry) => !stored.has(entry.key) || stored.get(entry.key) !== entry.value);
  const kept = new Set(rows.map((entry) => entry.key));
  const unset = [...new Set(envOriginal.map((entry) => entry.key))].filter((key) => !kept.has(key));
  if (set.length === 0 && unset.length === 0) {
    showLog(t("Nothing changed."));
    return;
  }
  const project = envProject === null ? $("env-project").value : envProject;
  const button = $("env-save");
  button.disabled = true;
  showLog(t("Saving…"));
  try {
    await invoke("env_save", { project, set, unset });
    showLog(t("Saved {file} on the server.", { file: project + "/.env" }));
    await loadEnv();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

function registerSitesHandlers() {
  $("no-sites").textContent = t("No projects yet. Each folder in ~/Code on the server opens as https://<folder>." + SITE_DOMAIN + ".");
  $("terminal").addEventListener("click", () => openTerminalCommand("open_terminal"));
  $("terminal-external").addEventListener("click", () => openTerminalCommand("open_external_terminal"));
  for (const button of document.querySelectorAll("[data-tool]")) {
    button.addEventListener("click", () => openUrl(TOOL_SITES[button.dataset.tool]));
  }
  $("refresh").addEventListener("click", () => refresh());
  $("disconnect").addEventListener("click", (event) => run(event.currentTarget, "disconnect"));
  $("change-server").addEventListener("click", (event) => setUpAgain(event.currentTarget));
  $("server-lost-setup").addEventListener("click", (event) => setUpAgain(event.currentTarget));
}

function registerSyncHandlers() {
  $("sync-enabled").addEventListener("change", syncSwitched);
  $("sync-add").addEventListener("submit", addPattern);
  $("sync-save").addEventListener("click", saveSync);
}

function registerEnvHandlers() {
  $("env-intro").textContent = t("Read and change a project's .env on the server over SSH. Values never pass through " + VENDOR_DOMAIN + ".");
  $("env-project").addEventListener("change", () => loadEnv());
  $("env-reload").addEventListener("click", () => loadEnv());
  $("env-add").addEventListener("click", addEnvRow);
  $("env-save").addEventListener("click", saveEnv);
}

// ---------------------------------------------------------------- Integrations tab

// The public Git hosts' pages for adding an SSH key, by host name.
const KEY_PAGES = {
  "github.com": "https://github.com/settings/ssh/new",
  "gitlab.com": "https://gitlab.com/-/user_settings/ssh_keys",
  "bitbucket.org": "https://bitbucket.org/account/settings/ssh-keys/",
};
// The key of the last "Add account" that made one, and its host's key page.
let gitNewKey = { key: "", page: null };

function objectsOf(list) {
  return Array.isArray(list) ? list.filter((entry) => entry !== null && typeof entry === "object") : [];
}

function smallButton(label, onClick, className = "ghost icon") {
  const button = el("button", { type: "button", class: className, text: label });
  button.addEventListener("click", onClick);
  return button;
}

async function gitCommand(command, args) {
  try {
    showLog(await invoke(command, args));
  } catch (error) {
    showLog(errorText(error));
    return;
  }
  await loadGit();
}

function gitAccountItem(entry) {
  const name = textOf(entry.name);
  const kind = entry.kind === "ssh" ? t("SSH key") : t("token ({user})", { user: textOf(entry.username) });
  const owners = Array.isArray(entry.owners) ? entry.owners.map(textOf) : [];
  const line = textOf(entry.host) + " · " + kind + " · " + (owners.length > 0 ? owners.join(", ") : t("every owner"));
  const key = textOf(entry.public_key);
  const keyPage = textOf(entry.key_page);
  const buttons = [];
  if (key !== "") {
    buttons.push(smallButton(t("Copy key"), () => copy(key, t("Copied the {name} key.", { name }))));
    if (keyPage !== "") {
      buttons.push(smallButton(t("Add on host"), async () => {
        await copy(key, t("Key copied: paste it on the page that opened."));
        openUrl(keyPage);
      }));
    }
  }
  buttons.push(smallButton(t("Remove"), () => gitCommand("git_remove_account", { name }), "ghost icon danger"));
  return el("li", { class: "git-item" }, [
    el("div", { class: "item-text" }, [el("strong", { text: name }), el("span", { class: "small muted", text: line })]),
    el("div", { class: "item-actions" }, buttons),
  ]);
}

function pendingItem(entry) {
  const host = textOf(entry.host);
  const fingerprints = Array.isArray(entry.fingerprints) ? entry.fingerprints.map(textOf) : [];
  const trust = smallButton(t("Trust"), () => gitCommand("git_trust", { host, fingerprint: fingerprints.length > 0 ? fingerprints[0] : "" }));
  return el("li", { class: "git-item" }, [
    el("div", { class: "item-text" }, [el("strong", { text: host }), el("span", { class: "small muted mono", text: fingerprints.join("  ") })]),
    el("div", { class: "item-actions" }, [trust]),
  ]);
}

async function loadGit() {
  let status;
  try {
    status = await invoke("git_status");
  } catch (error) {
    showLog(errorText(error));
    return;
  }
  status = status !== null && typeof status === "object" ? status : {};
  const accounts = objectsOf(status.accounts);
  $("git-accounts").replaceChildren(...accounts.map(gitAccountItem));
  $("git-accounts-empty").hidden = accounts.length > 0;
  const pending = objectsOf(status.pending_hosts);
  $("git-pending").replaceChildren(...pending.map(pendingItem));
  $("git-pending-section").hidden = pending.length === 0;
  let key = textOf(status.public_key);
  if (key === "") {
    try {
      key = textOf(await invoke("git_default_key"));
    } catch (_) {
      key = "";
    }
  }
  $("git-default-key").textContent = key === "" ? "…" : key;
}

function showGitNewKey(key, host) {
  const hostName = host.split(":")[0];
  const page = Object.prototype.hasOwnProperty.call(KEY_PAGES, hostName) ? KEY_PAGES[hostName] : null;
  gitNewKey = { key, page };
  $("git-new-key-text").textContent = key;
  $("git-new-key-open").hidden = page === null;
  $("git-new-key").hidden = false;
}

async function addGitAccount() {
  const host = $("git-host").value.trim().toLowerCase();
  const token = $("git-kind").value === "token" ? $("git-token").value : null;
  const user = $("git-user").value.trim();
  const owners = $("git-owners").value.split(",").map((owner) => owner.trim()).filter((owner) => owner !== "");
  const button = $("git-add");
  button.disabled = true;
  try {
    const answer = invoke("git_add_account", { name: $("git-name").value.trim(), host, owners, token, user: user === "" ? null : user });
    // The token leaves the page with the call, whatever its answer.
    $("git-token").value = "";
    const text = textOf(await answer);
    if (text.startsWith("ssh-")) {
      showGitNewKey(text.split(/\r?\n/)[0], host);
      showLog(t("Account added. Add its key on the host, then clone as usual."));
    } else {
      $("git-new-key").hidden = true;
      showLog(text);
    }
    await loadGit();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

async function gitTest(write) {
  const url = $("git-test-url").value.trim();
  if (url === "") return;
  showLog(t("Checking…"));
  await gitCommand("git_test", { url, write });
}

function registerGitHandlers() {
  $("git-kind").addEventListener("change", () => { $("git-token-fields").hidden = $("git-kind").value !== "token"; });
  $("git-add").addEventListener("click", addGitAccount);
  $("git-new-key-copy").addEventListener("click", () => copy(gitNewKey.key, t("Key copied.")));
  $("git-new-key-open").addEventListener("click", async () => {
    await copy(gitNewKey.key, t("Key copied: paste it on the page that opened."));
    if (gitNewKey.page) openUrl(gitNewKey.page);
  });
  $("git-test").addEventListener("click", () => gitTest(false));
  $("git-test-write").addEventListener("click", () => gitTest(true));
  $("git-default-copy").addEventListener("click", () => copy($("git-default-key").textContent, t("Server key copied.")));
}

// ---------------------------------------------------------------- Settings tab

const IS_MAC = /Mac/.test(navigator.userAgent);
const IS_WINDOWS = /Windows/.test(navigator.userAgent);
const SAVED_NOTE_MS = 3000;
let terminalSavedTimer = null;

function terminalEntries(list) {
  return (Array.isArray(list) ? list : [])
    .filter((entry) => entry !== null && typeof entry === "object")
    .map((entry) => ({ id: textOf(entry.id), name: textOf(entry.name) }));
}

function fillSelect(select, choices, chosen) {
  select.replaceChildren(...choices.map((choice) => el("option", { value: choice.id, text: choice.name })));
  if (chosen) select.value = chosen.id;
}

async function loadTerminals() {
  let view;
  try {
    view = await invoke("terminals");
  } catch (_) {
    $("terminal-hint").hidden = true;
    return;
  }
  view = view !== null && typeof view === "object" ? view : {};
  const installed = terminalEntries(view.installed);
  const choices = [{ id: "builtin", name: t("Built-in terminal") }, ...installed];
  const current = choices.find((choice) => choice.id === view.chosen) || choices[0];
  fillSelect($("terminal-select"), choices, current);
  const none = installed.length === 0;
  $("terminal-external").hidden = none;
  $("terminal-external-setting").hidden = none;
  fillSelect($("terminal-external-select"), installed, installed.find((entry) => entry.id === view.external) || installed[0]);
  const hint = $("terminal-hint");
  hint.textContent = t("Opens in {terminal}. Change it in Settings.", { terminal: current.name });
  hint.hidden = false;
  document.body.classList.add("terminals-ready");
}

async function saveTerminal() {
  const button = $("terminal-save");
  const select = $("terminal-select");
  const external = $("terminal-external-select").value;
  button.disabled = true;
  try {
    await invoke("terminal_choose", { id: select.value, external: external === "" ? null : external });
    const option = select.selectedOptions[0];
    const note = $("terminal-saved");
    note.textContent = t("Saved. Terminal on the server now opens in {terminal}.", { terminal: option ? option.textContent : "" });
    note.hidden = false;
    clearTimeout(terminalSavedTimer);
    terminalSavedTimer = setTimeout(() => { note.hidden = true; }, SAVED_NOTE_MS);
    loadTerminals();
  } catch (error) {
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

async function chooseTrayIcon() {
  try {
    await invoke("tray_icon_choose", { colored: $("tray-icon-select").value === "color" });
  } catch (error) {
    showLog(errorText(error));
  }
}

async function loadDesktopPrefs() {
  let prefs;
  try {
    prefs = await invoke("desktop_prefs");
  } catch (error) {
    showLog(errorText(error));
    return;
  }
  prefs = prefs !== null && typeof prefs === "object" ? prefs : {};
  $("open-at-login").checked = prefs.open_at_login === true;
  $("close-to-tray").checked = prefs.close_to_tray === true;
  $("tray-missing").hidden = prefs.tray_visible !== false;
}

// One preference at a time; a refused change is put back from the stored state.
async function setDesktopPref(key, on) {
  try {
    await invoke("desktop_prefs_set", { [key]: on });
  } catch (error) {
    showLog(errorText(error));
    loadDesktopPrefs();
  }
}

async function loadShots() {
  const [on, days] = await Promise.all([
    invoke("shots_enabled").then((answer) => answer === true, () => false),
    invoke("shots_keep_days").then((answer) => (Number.isFinite(answer) ? answer : 7), () => 7),
  ]);
  $("shots-enabled").checked = on;
  $("shots-actions").hidden = !on;
  $("shots-keep").value = String(days);
}

async function shareSwitched() {
  try {
    showLog(await invoke("shots_set", { on: $("shots-enabled").checked }));
  } catch (error) {
    showLog(errorText(error));
  }
  await loadShots();
}

// The days as a whole number from 0 to 365; anything unreadable counts as 0.
function keepDays(text) {
  const days = Math.trunc(Number(String(text).trim()));
  return Number.isNaN(days) ? 0 : Math.min(365, Math.max(0, days));
}

async function keepDaysChanged() {
  const field = $("shots-keep");
  const days = keepDays(field.value);
  field.value = String(days);
  try {
    showLog(await invoke("shots_set_keep", { days }));
  } catch (error) {
    showLog(errorText(error));
  }
}

function showSignedIn() {
  const user = account.user !== null && typeof account.user === "object" ? account.user : {};
  $("account-email").textContent = textOf(user.email);
  const current = account.current;
  $("account-servers").replaceChildren(...accountServers().map((server) => {
    const id = textOf(server.server_id);
    const parts = [server.member === true ? t("your environment") : textOf(server.plan)];
    if (textOf(server.ovik_version) !== "") parts.push("ovik " + textOf(server.ovik_version));
    if (current !== null && current !== undefined && server.server_id === current) parts.push(t("this laptop"));
    return el("li", {}, [
      el("span", { class: "mono", title: id, text: id.slice(0, 8) }),
      el("span", { class: "small muted", text: parts.filter((part) => part !== "").join(" · ") }),
    ]);
  }));
}

async function settingsSignIn() {
  const button = $("sign-in");
  const box = $("sign-in-code");
  button.disabled = true;
  showLog("");
  try {
    const device = await invoke("sign_in");
    $("user-code").textContent = textOf(device && device.user_code);
    box.hidden = false;
    box.scrollIntoView({ behavior: "smooth", block: "center" });
    await pollSignIn(device);
    box.hidden = true;
    await loadAccount();
  } catch (error) {
    if (error instanceof Stopped) return;
    box.hidden = true;
    showLog(errorText(error));
  } finally {
    button.disabled = false;
  }
}

async function signOut() {
  try {
    await invoke("sign_out");
  } catch (error) {
    showLog(errorText(error));
  }
  await loadAccount();
}

function registerSettingsHandlers() {
  // Linux words; macOS keeps "Menu bar" and offers its screenshot folder.
  if (IS_MAC) {
    $("shots-mac").hidden = false;
  } else {
    $("tray-heading").textContent = t("Tray");
    $("tray-label").textContent = t("Tray icon");
  }
  $("terminal-save").addEventListener("click", saveTerminal);
  $("tray-icon-select").addEventListener("change", chooseTrayIcon);
  $("open-at-login").addEventListener("change", (event) => setDesktopPref("openAtLogin", event.currentTarget.checked));
  $("close-to-tray").addEventListener("change", (event) => setDesktopPref("closeToTray", event.currentTarget.checked));
  $("shots-enabled").addEventListener("change", shareSwitched);
  $("shots-keep").addEventListener("change", keepDaysChanged);
  $("shots-send").addEventListener("click", (event) => run(event.currentTarget, "shots_send"));
  $("shots-mac").addEventListener("click", (event) => run(event.currentTarget, "shots_use_for_mac"));
  $("sign-in").textContent = t("Sign in with " + VENDOR_DOMAIN);
  $("sign-in").addEventListener("click", settingsSignIn);
  $("sign-out").addEventListener("click", signOut);
}

// ---------------------------------------------------------------- copying

// Through the clipboard interface where the web view offers it, else the
// editing command on a throwaway field.
async function writeClipboard(text) {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (_) {
      // Try the editing command below.
    }
  }
  const field = el("textarea", { class: "clipboard-helper", readOnly: true, "aria-hidden": "true" });
  field.value = text;
  document.body.append(field);
  field.select();
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } finally {
    field.remove();
  }
  if (!copied) throw new Error("copy refused");
}

async function copy(text, done) {
  try {
    await writeClipboard(String(text));
    showLog(done);
  } catch (_) {
    showLog(t("Copying failed; select the key and copy it."));
  }
}

// ---------------------------------------------------------------- About tab

// The vendor's pages and the install command of its command-line tool.
const VENDOR_PAGES = { website: VENDOR_ORIGIN, docs: VENDOR_ORIGIN + "/docs", support: VENDOR_ORIGIN + "/support" };
const CLI_INSTALL_COMMAND = "curl -fsSL " + VENDOR_ORIGIN + "/install.sh | sh -s -- laptop";

// The version in the tool's output ("ovik 1.0.4 (laptop)" gives 1.0.4), else
// the whole output; null when there is none.
function cliVersion(cli) {
  if (typeof cli !== "string" || cli === "") return null;
  const match = /\d+\.\d+\.\d+[^\s)]*/.exec(cli);
  return match ? match[0] : cli;
}

// Whether version a comes before version b.
function olderVersion(a, b) {
  const parse = (version) => {
    const [numbers, tag] = String(version).split("-");
    const fields = numbers.split(".").map((field) => (/^\d+$/.test(field) ? Number(field) : 0));
    const digits = tag === undefined ? null : /\d+/.exec(tag);
    return {
      fields: [0, 1, 2].map((index) => fields[index] || 0),
      rank: tag === undefined ? Infinity : digits ? Number(digits[0]) : 0,
    };
  };
  const x = parse(a);
  const y = parse(b);
  for (let index = 0; index < 3; index++) {
    if (x.fields[index] !== y.fields[index]) return x.fields[index] < y.fields[index];
  }
  return x.rank < y.rank;
}

function cliHint() {
  const copyCommand = el("button", { type: "button", class: "ghost icon", text: t("Copy") });
  copyCommand.addEventListener("click", () => copy(CLI_INSTALL_COMMAND, t("Command copied.")));
  // "Run in Terminal" (update_cli_in_terminal) is left out until the updates are built.
  return [
    el("p", { text: t("Older than the app. Update it in a terminal:") }),
    el("div", { class: "command-row" }, [el("code", { text: CLI_INSTALL_COMMAND }), copyCommand]),
  ];
}

async function loadAbout() {
  try {
    const answer = await invoke("about");
    const about = answer !== null && typeof answer === "object" ? answer : {};
    const version = textOf(about.version);
    const cli = cliVersion(about.cli);
    $("about-version").textContent = version;
    $("about-cli").textContent = cli === null ? t("not installed") : cli;
    const hint = $("about-cli-hint");
    const behind = cli !== null && !IS_WINDOWS && olderVersion(cli, version);
    hint.replaceChildren(...(behind ? cliHint() : []));
    hint.hidden = !behind;
  } catch (error) {
    showLog(errorText(error));
  }
  await checkUpdate();
}

function registerAboutHandlers() {
  for (const button of document.querySelectorAll("[data-vendor-page]")) {
    button.addEventListener("click", () => openUrl(VENDOR_PAGES[button.dataset.vendorPage]));
  }
}

// ---------------------------------------------------------------- language choice

function fillLanguages() {
  const select = $("language-select");
  if (!select) return;
  const saved = savedLanguage();
  const options = [el("option", { value: "", text: t("System default") })];
  for (const [code, name] of Object.entries(LANGUAGES)) options.push(el("option", { value: code, text: name }));
  select.replaceChildren(...options);
  select.value = saved !== null && Object.prototype.hasOwnProperty.call(LANGUAGES, saved) ? saved : "";
  select.addEventListener("change", () => {
    try {
      if (select.value) localStorage.setItem("language", select.value);
      else localStorage.removeItem("language");
    } catch (_) {
      // The choice just does not stick.
    }
    location.reload();
  });
}

// ---------------------------------------------------------------- page start

function start() {
  translateDom(document.body);
  $("setup-sign-in").textContent = t("Sign in with " + VENDOR_DOMAIN);
  for (const tab of document.querySelectorAll(".tab")) tab.title = tab.textContent;

  invoke("set_tray_labels", {
    labels: [
      t("Open ovik"),
      t("Terminal on the server"),
      t("Open in an external terminal"),
      t("Send clipboard to the server"),
      t("Quit"),
    ],
  }).catch(() => {});

  fillLanguages();
  for (const tab of document.querySelectorAll(".tab")) tab.addEventListener("click", () => openTab(tab.dataset.tab));
  for (const button of document.querySelectorAll(".go-account")) button.addEventListener("click", () => openTab("settings"));
  for (const link of document.querySelectorAll("[data-href]")) {
    link.addEventListener("click", (event) => {
      event.preventDefault();
      openUrl(link.getAttribute("data-href"));
    });
  }

  try {
    window.__OVIK__.event.listen("closed-without-tray", closedWithoutTray).catch(() => {});
  } catch (_) {
    // No event service: nothing to tell.
  }

  invoke("tray_icon").then((colored) => {
    const select = $("tray-icon-select");
    if (select) select.value = colored ? "color" : "mono";
  }).catch(() => {});

  try {
    window.__OVIK__.webview.onDragDropEvent(onDragDrop).catch(() => {});
  } catch (_) {
    // No drag-and-drop service: drops simply do nothing.
  }
  $("update-install").addEventListener("click", installUpdate);
  registerSetupHandlers();
  registerTabHandlers();

  startApp();
  checkUpdate();
  setInterval(checkUpdate, UPDATE_EVERY_MS);
}

start();
