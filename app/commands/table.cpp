// The one list of commands. Each row names its parameters in decoding order
// (also-takes first, then the page keys) and its body; the row machinery
// decodes, runs and answers.

#include "app/commands/table.hpp"

#include <future>

#include "account/commands.hpp"
#include "app/commands/answer.hpp"
#include "app/commands/shell.hpp"
#include "app/core/about.hpp"
#include "app/core/desktop.hpp"
#include "app/core/threads.hpp"
#include "app/core/tray_host.hpp"
#include "app/core/tray_icon.hpp"
#include "laptop/commands.hpp"
#include "sync/commands.hpp"

namespace ovik::app {

// Has external linkage, so other files can give the same refusal. The name is inserted as it is,
// for example "term_open is not available in this build".
Answer not_available(std::string_view name) {
  return std::unexpected(fmt::format("{} is not available in this build", name));
}

namespace {

using std::optional;
using std::string;
using std::vector;
using webview::AnyJson;
using webview::ChannelId;
using U16 = std::uint16_t;
using U32 = std::uint32_t;
using U64 = std::uint64_t;

// Short names that keep each row compact. Main rows run on the GUI thread and Task rows on a
// worker thread.
constexpr Kind Main = Kind::main_thread;
constexpr Kind Task = Kind::task;

// A body for a row whose subsystem arrives later: the parameters are decoded
// as the list says, then the call is refused with one clear text.
auto later(std::string_view name) {
  // The generic lambda accepts any argument list, so it fits every row whatever its markers. The
  // row machinery still decodes the parameters first, so a missing page key or unmanaged state is
  // reported instead of this text.
  return [name](auto&&...) -> Answer { return not_available(name); };
}

// The device sign-in opens its page from a worker thread and waits for the
// opener's answer there.
account::BrowserOpener blocking_opener(Host& host) {
  // The opener captures host by reference, so host must outlive it. It blocks its calling thread
  // on future.get until open_in_browser calls done, and it is used only by the Task row sign_in.
  return [&host](const std::string& url) -> laptop::Expected<void> {
    // The promise is shared with the callback, so it stays alive however late the callback runs.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    open_in_browser(host, url, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    auto outcome = future.get();
    if (!outcome) return std::unexpected(laptop::CoreError::message(outcome.error()));
    return {};
  };
}

// Fixes the argument type to Outcome, so the Outcome overload of answer is chosen and the error
// text passes unchanged.
Answer outcome_answer(Outcome outcome) { return answer(std::move(outcome)); }

std::vector<Row> build_table() {
  // A function-local static is created on the first build_table call and kept for the whole
  // program, so the raw pointer sys captured by the lambdas never dangles.
  static laptop::RealSystem real;  // stateless, shared by every thread
  laptop::RealSystem* sys = &real;
  std::vector<Row> t;

  // Laptop connection.
  t.push_back(row("connect", Task,
                  [](string server, string code_dir, optional<bool> force) {
                    // A missing force key decodes to nullopt and counts as false.
                    return answer(laptop::connect(server, code_dir, force.value_or(false)));
                  },
                  Key<string>{"server"}, Key<string>{"codeDir"}, Key<optional<bool>>{"force"}));
  t.push_back(row("status", Task, [] { return answer(laptop::status()); }));
  t.push_back(row("disconnect", Task, [] { return answer(laptop::disconnect()); }));
  t.push_back(row("setup_tailnet", Task, [] { return answer(laptop::setup_tailnet()); }));
  t.push_back(row("setup_ssh", Task, [](U64 id, string server) { return answer(laptop::setup_ssh(id, server)); },
                  Key<U64>{"id"}, Key<string>{"server"}));
  t.push_back(row("setup_ssh_ready", Task, [](string server) { return answer(laptop::setup_ssh_ready(server)); },
                  Key<string>{"server"}));

  // Application shell.
  t.push_back(row("about", Main,
                  [sys](Done done) {
                    // `ovik --version` may take its time: wait for it off the GUI thread.
                    off_main([sys, done] { done(about_view(*sys)); });
                  }));
  t.push_back(row("open_link", Main,
                  [](Done done, Host* app, string url) {
                    // Uses the Done form of row: the body returns nothing and answers once, when
                    // open_link reports its Outcome. A refused address is answered at once with
                    // refuse_link's text.
                    open_link(*app, url, [done](Outcome o) { done(outcome_answer(std::move(o))); });
                  },
                  AppHandle{}, Key<string>{"url"}));
  // Answers the stored choice as a JSON boolean.
  t.push_back(row("tray_icon", Main, [] { return Answer(json::Json(tray_icon_colored())); }));
  t.push_back(row("tray_icon_choose", Main,
                  [](Host* app, bool colored) { return outcome_answer(tray_icon_choose(*app, colored)); },
                  AppHandle{}, Key<bool>{"colored"}));
  t.push_back(row("set_tray_labels", Main,
                  [](std::shared_ptr<TrayItems> items, vector<string> labels) {
                    // The TrayItems state must be managed first. Until the setup hook does that,
                    // decoding fails with the "state not managed" text and the body never runs.
                    return outcome_answer(set_tray_labels(*items, labels));
                  },
                  State<TrayItems>{"items"}, Key<vector<string>>{"labels"}));
  t.push_back(row("desktop_prefs", Task, [] { return answer(desktop_prefs(tray_visible())); }));
  t.push_back(row("desktop_prefs_set", Task,
                  [](optional<bool> open_at_login, optional<bool> close_to_tray) {
                    // Both keys are optional; an absent key reaches desktop_prefs_set as nullopt.
                    return answer(desktop_prefs_set(open_at_login, close_to_tray));
                  },
                  Key<optional<bool>>{"openAtLogin"}, Key<optional<bool>>{"closeToTray"}));

  // File sync and sharing.
  t.push_back(row("save_sync", Task, [](U64 server, AnyJson form) { return answer(sync::save_sync(server, form.value)); },
                  Key<U64>{"server"}, Key<AnyJson>{"form"}));
  t.push_back(row("setup_folder_check", Task, [](string code_dir) { return answer(sync::setup_folder_check(code_dir)); },
                  Key<string>{"codeDir"}));
  t.push_back(row("shots_send", Task, [] { return answer(sync::shots_send()); }));
  t.push_back(row("shots_send_files", Task, [](vector<string> paths) { return answer(sync::shots_send_files(paths)); },
                  Key<vector<string>>{"paths"}));
  t.push_back(row("shots_enabled", Task, [] { return answer(sync::shots_enabled()); }));
  t.push_back(row("shots_set", Task, [](bool on) { return answer(sync::shots_set(on)); }, Key<bool>{"on"}));
  t.push_back(row("shots_keep_days", Task, [] { return answer(sync::shots_keep_days()); }));
  t.push_back(row("shots_set_keep", Task, [](U32 days) { return answer(sync::shots_set_keep(days)); },
                  Key<U32>{"days"}));
  t.push_back(row("shots_use_for_mac", Task, [] { return answer(sync::shots_use_for_mac()); }));

  // Account and server services.
  t.push_back(row("account", Task, [sys] { return answer(account::account(*sys)); }));
  // Runs as a Task because blocking_opener waits on its thread until the browser opener answers.
  t.push_back(row("sign_in", Task, [sys](Host* app) { return answer(account::sign_in(*sys, blocking_opener(*app))); },
                  AppHandle{}));
  // The page key is deviceCode, while the body's parameter is named code; the row, not the body,
  // fixes the key.
  t.push_back(row("sign_in_poll", Task, [sys](string code) { return answer(account::sign_in_poll(*sys, code)); },
                  Key<string>{"deviceCode"}));
  t.push_back(row("sign_out", Task, [sys] { return answer(account::sign_out(*sys)); }));
  t.push_back(row("git_status", Task, [sys] { return answer(account::git_status(*sys)); }));
  t.push_back(row("git_add_account", Task,
                  [sys](string name, string host, vector<string> owners, optional<string> token,
                        optional<string> user) {
                    return answer(account::git_add_account(*sys, name, host, owners, token, user));
                  },
                  Key<string>{"name"}, Key<string>{"host"}, Key<vector<string>>{"owners"},
                  Key<optional<string>>{"token"}, Key<optional<string>>{"user"}));
  t.push_back(row("git_default_key", Task, [sys] { return answer(account::git_default_key(*sys)); }));
  t.push_back(row("git_remove_account", Task,
                  [sys](string name) { return answer(account::git_remove_account(*sys, name)); },
                  Key<string>{"name"}));
  t.push_back(row("git_test", Task, [sys](string url, bool write) { return answer(account::git_test(*sys, url, write)); },
                  Key<string>{"url"}, Key<bool>{"write"}));
  t.push_back(row("git_trust", Task,
                  [sys](string host, string fingerprint) { return answer(account::git_trust(*sys, host, fingerprint)); },
                  Key<string>{"host"}, Key<string>{"fingerprint"}));
  t.push_back(row("env_read", Task, [sys](string project) { return answer(account::env_read(*sys, project)); },
                  Key<string>{"project"}));
  t.push_back(row("env_save", Task,
                  [sys](string project, vector<Var> set, vector<string> unset) {
                    // set decodes as a list of Var through its ValueTraits reader; unset decodes
                    // as plain names.
                    return answer(account::env_save(*sys, project, set, unset));
                  },
                  Key<string>{"project"}, Key<vector<Var>>{"set"}, Key<vector<string>>{"unset"}));
  t.push_back(row("env_projects", Task, [sys] { return answer(account::env_projects(*sys)); }));

  // Terminals.
  t.push_back(row("term_open", Main, later("term_open"), CallingWindow{}, State<Sessions>{"sessions"},
                  Key<ChannelId>{"events"}, Key<U16>{"cols"}, Key<U16>{"rows"}, Key<optional<string>>{"project"}));
  // The terminal rows keep their full parameter lists with later bodies. Calls are decoded and
  // checked as they will be, then refused by name.
  t.push_back(row("term_write", Main, later("term_write"), State<Sessions>{"sessions"}, Key<U32>{"id"},
                  Key<string>{"data"}));
  t.push_back(row("term_resize", Main, later("term_resize"), State<Sessions>{"sessions"}, Key<U32>{"id"},
                  Key<U16>{"cols"}, Key<U16>{"rows"}));
  t.push_back(row("term_close", Main, later("term_close"), State<Sessions>{"sessions"}, Key<U32>{"id"}));
  t.push_back(row("term_copy", Task, later("term_copy"), Key<string>{"text"}));
  t.push_back(row("term_paste", Task, later("term_paste")));
  t.push_back(row("terminals", Main, later("terminals")));
  t.push_back(row("terminal_choose", Main, later("terminal_choose"), Key<string>{"id"},
                  Key<optional<string>>{"external"}));
  t.push_back(row("open_terminal", Main, later("open_terminal"), AppHandle{}));
  t.push_back(row("open_project_terminal", Main, later("open_project_terminal"), AppHandle{}, Key<string>{"name"}));
  t.push_back(row("open_external_terminal", Main, later("open_external_terminal")));

  // Gotify notifications.
  t.push_back(row("gotify_get", Main, later("gotify_get")));
  // The GotifySettings argument is still decoded, so a malformed settings object fails with the
  // decoding text rather than the not-available text.
  t.push_back(row("gotify_save", Main, later("gotify_save"), Key<GotifySettings>{"settings"}));
  t.push_back(row("gotify_test", Main, later("gotify_test"), Key<GotifySettings>{"settings"}));
  t.push_back(row("gotify_status", Main, later("gotify_status"), State<GotifyStatus>{"status"}));

  // Updates.
  t.push_back(row("update_check", Task, later("update_check"), AppHandle{}));
  t.push_back(row("update_install", Task, later("update_install"), AppHandle{}));
  t.push_back(row("update_cli_in_terminal", Task, later("update_cli_in_terminal")));
  // Row order matters only to find_command, which takes the first row with a given name.
  return t;
}

}  // namespace

// Built once on first use; C++ makes the initialisation of a function-local static thread-safe, so
// concurrent first calls see one table. The span refers to that static vector and stays valid for
// the whole program.
std::span<const Row> command_table() {
  static const std::vector<Row> table = build_table();
  return table;
}

// Scans the rows in order: the first row with the name wins, and an unknown name gives null. The
// pointer refers into the static table.
const Row* find_command(std::string_view name) {
  for (const auto& r : command_table())
    if (r.name == name) return &r;
  return nullptr;
}

}  // namespace ovik::app
