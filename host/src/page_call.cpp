#include "page_call.h"

#include <simdjson.h>

#include <array>
#include <random>

namespace brindle::host {

std::string app_address(std::string_view entry) {
  while (entry.starts_with('/')) entry.remove_prefix(1);
  std::string address(kAppScheme);
  address += "://";
  address += kAppHost;
  address += "/";
  address += entry;
  return address;
}

bool is_app_address(std::string_view uri) {
  std::string origin(kAppScheme);
  origin += "://";
  origin += kAppHost;
  if (uri.size() < origin.size()) return false;
  for (std::size_t i = 0; i < origin.size(); ++i) {
    const auto a = static_cast<unsigned char>(uri[i]);
    // Scheme and host compare without letter case, as URIs do.
    if (std::tolower(a) != origin[i]) return false;
  }
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string page_bridge_script(std::string_view token, std::string_view channel) {
  std::string script = R"JS((() => {
  'use strict';
  const post = )JS";
  script += channel;
  script += R"JS(;
  if (typeof post !== 'function') return;
  const stringify = JSON.stringify;
  const reject = (text) => Promise.reject(new TypeError(text));
  const token = ')JS";
  script += token;
  script += R"JS(';
  const invoke = (command, args) => {
    let message;
    try {
      message = stringify({ token, command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return reject('arguments cannot be sent');
    }
    return post(message);
  };
  Object.defineProperty(window, '__brindle', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  return script;
}

std::string make_call_token() {
  std::random_device source;
  static constexpr std::array<char, 16> kDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string token;
  for (int i = 0; i < 4; ++i) {
    auto word = source();
    for (int k = 0; k < 8; ++k) {
      token.push_back(kDigits[word & 0xF]);
      word >>= 4;
    }
  }
  return token;
}

Expected<PageCall> decode_page_call(std::string_view message, std::string_view token,
                                    const std::vector<CommandSpec>& commands) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string(message)).get(root) != simdjson::SUCCESS || !root.is_object()) {
    return Error{"malformed call"};
  }
  std::string_view given_token;
  if (root["token"].get(given_token) != simdjson::SUCCESS || given_token != token) {
    return Error{"call from outside the page's bridge"};
  }
  std::string_view name;
  if (root["command"].get(name) != simdjson::SUCCESS) return Error{"malformed call"};
  const CommandSpec* found = nullptr;
  for (const CommandSpec& command : commands) {
    if (command.name == name) found = &command;
  }
  if (found == nullptr) return Error{"command " + std::string(name) + " not found"};
  PageCall call{found, {}};
  if (found->argument.empty()) return call;
  simdjson::dom::object args;
  if (root["args"].get(args) != simdjson::SUCCESS) {
    return Error{"command " + found->name + " missing required key " + found->argument};
  }
  simdjson::dom::element value;
  if (args[found->argument].get(value) != simdjson::SUCCESS) {
    return Error{"command " + found->name + " missing required key " + found->argument};
  }
  std::string_view text;
  if (value.get(text) != simdjson::SUCCESS) {
    return Error{"invalid args `" + found->argument + "` for command `" + found->name + "`: expected a string"};
  }
  call.argument = std::string(text);
  return call;
}

}  // namespace brindle::host
