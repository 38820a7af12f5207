#pragma once
// What the command bodies need of the running application, as an interface:
// the GTK side implements it over the webview framework, tests with fakes.

#include <any>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace ovik::app {

// Managed state: one object per type, registered at start-up (or, for the tray
// items, by the setup hook), looked up from any thread.
class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    map_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// The Gotify listener's status text ("" until the listener writes it).
struct GotifyStatus {
  std::mutex mutex;
  std::string text;
};

// The terminal sessions; the terminal subsystem gives it its content.
struct Sessions {};

using Outcome = std::expected<void, std::string>;

// The five tray menu items (open, terminal, external, shot, quit), each able
// to change its text in the menu at once.
struct TrayItems {
  struct Item {
    std::string id;
    std::function<Outcome(std::string_view text)> set_text;
  };
  std::vector<Item> items;
};

class Host {
 public:
  virtual ~Host() = default;

  // The opener plugin: hands `url` to the desktop's default handler.
  virtual void open_url(const std::string& url, std::function<void(Outcome)> done) = 0;
  // Sets the image of the tray `tray_id` to the coloured or the monochrome
  // icon; false when there is no such tray.
  virtual std::expected<bool, std::string> set_tray_image(std::string_view tray_id, bool colored) = 0;

  States& states() { return states_; }

 private:
  States states_;
};

}  // namespace ovik::app
