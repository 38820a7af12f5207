#pragma once
// The pieces of the command list: a row is a command's name, its kind (run on
// the main thread, or as a task on a worker thread), its parameters in the
// order they are decoded, and its body. The parameters decode themselves from
// the page call, so the list alone says what every command takes.

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/commands/host.hpp"
#include "app/commands/values.hpp"
#include "json/json.hpp"
#include "webview/core/args.hpp"

namespace ovik::app {

enum class Kind { main_thread, task };

// A body's answer: the JSON value, or the error text the page shows unchanged.
using Answer = std::expected<json::Json, std::string>;
// Answers a call exactly once, from any thread.
using Done = std::function<void(Answer)>;

// A page call as the table sees it.
struct Call {
  std::string_view name;
  const webview::CallBody& body;
  std::string window;  // the calling window's label
};

// What a parameter is, for the tests and for reading the list.
enum class Sort { page, state, app, window };
struct ParamSpec {
  Sort sort;
  std::string_view key;  // page key, or the state's field word
  ValueType type = ValueType::none;
  bool required = true;
  friend bool operator==(const ParamSpec&, const ParamSpec&) = default;
};

// Parameter markers.
template <class T>
struct Key {  // a page argument
  std::string_view key;
};
template <class S>
struct State {  // managed state, by its field word
  std::string_view field;
};
struct AppHandle {};      // the running application
struct CallingWindow {};  // the calling window's label

template <class P>
struct ParamTraits;

template <class T>
struct ParamTraits<Key<T>> {
  using Value = T;
  static ParamSpec spec(const Key<T>& p) {
    return {Sort::page, p.key, ValueTraits<T>::type, !ValueTraits<T>::optional};
  }
  static std::expected<T, std::string> decode(const Key<T>& p, Host&, const Call& call) {
    webview::Args args(call.name, call.body);
    if constexpr (ValueTraits<T>::builtin) {
      return args.get<T>(p.key);
    } else if constexpr (ValueTraits<T>::optional) {
      using Inner = typename T::value_type;
      return args.get_optional_with<Inner>(p.key, webview::Reader<Inner>(&ValueTraits<Inner>::read));
    } else {
      return args.get_with<T>(p.key, webview::Reader<T>(&ValueTraits<T>::read));
    }
  }
};

template <class S>
struct ParamTraits<State<S>> {
  using Value = std::shared_ptr<S>;
  static ParamSpec spec(const State<S>& p) { return {Sort::state, p.field, ValueType::none, true}; }
  static std::expected<Value, std::string> decode(const State<S>& p, Host& host, const Call& call) {
    auto state = host.states().get<S>();
    if (!state)
      return std::unexpected(fmt::format(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
          p.field, call.name));
    return state;
  }
};

template <>
struct ParamTraits<AppHandle> {
  using Value = Host*;
  static ParamSpec spec(const AppHandle&) { return {Sort::app, "app", ValueType::none, true}; }
  static std::expected<Value, std::string> decode(const AppHandle&, Host& host, const Call&) { return &host; }
};

template <>
struct ParamTraits<CallingWindow> {
  using Value = std::string;
  static ParamSpec spec(const CallingWindow&) { return {Sort::window, "window", ValueType::none, true}; }
  static std::expected<Value, std::string> decode(const CallingWindow&, Host&, const Call& call) {
    return call.window;
  }
};

struct Row {
  std::string_view name;
  Kind kind = Kind::task;
  std::vector<ParamSpec> params;
  // Decodes the parameters and runs the body; `done` is called exactly once
  // (with the decoding failure when a parameter cannot be built).
  std::function<void(Host&, const Call&, Done)> run;
  // Decodes only: the failure text, or nothing when every parameter decodes.
  std::function<std::optional<std::string>(Host&, const Call&)> check;
};

namespace detail {

template <class... P, std::size_t... I>
std::expected<std::tuple<typename ParamTraits<P>::Value...>, std::string> decode_all(
    [[maybe_unused]] const std::tuple<P...>& params, [[maybe_unused]] Host& host,
    [[maybe_unused]] const Call& call, std::index_sequence<I...>) {
  std::tuple<std::optional<typename ParamTraits<P>::Value>...> slots;
  std::string error;
  auto one = [&](const auto& param, auto& slot) {
    auto value = ParamTraits<std::decay_t<decltype(param)>>::decode(param, host, call);
    if (!value) {
      error = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  (void)one;
  // Left to right; the first failure ends the decoding.
  bool ok = (true && ... && one(std::get<I>(params), std::get<I>(slots)));
  if (!ok) return std::unexpected(std::move(error));
  return std::tuple<typename ParamTraits<P>::Value...>(std::move(*std::get<I>(slots))...);
}

}  // namespace detail

// A row whose body answers at once (`Answer body(values...)`), or later
// through `done` (`void body(Done, values...)`).
template <class F, class... P>
Row row(std::string_view name, Kind kind, F body, P... params) {
  auto list = std::make_shared<std::tuple<P...>>(params...);
  Row r;
  r.name = name;
  r.kind = kind;
  r.params = {ParamTraits<P>::spec(params)...};
  r.check = [list](Host& host, const Call& call) -> std::optional<std::string> {
    auto values = detail::decode_all(*list, host, call, std::index_sequence_for<P...>{});
    if (!values) return values.error();
    return std::nullopt;
  };
  r.run = [list, body](Host& host, const Call& call, Done done) {
    auto values = detail::decode_all(*list, host, call, std::index_sequence_for<P...>{});
    if (!values) {
      done(std::unexpected(std::move(values).error()));
      return;
    }
    std::apply(
        [&](auto&&... v) {
          if constexpr (std::is_invocable_r_v<Answer, F, typename ParamTraits<P>::Value...>)
            done(body(std::move(v)...));
          else
            body(done, std::move(v)...);
        },
        std::move(*values));
  };
  return r;
}

}  // namespace ovik::app
