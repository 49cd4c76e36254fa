/*
 * Builds the script that lets the page call the host, and checks the messages that come back. The
 * token from make_call_token is written into the script, returns in every message that script
 * posts, and is compared by decode_page_call, so script and check must be given the same one. The
 * address functions share one spelling of the origin, with a closing "/".
 */
#include "page_call.h"

#include <array>
#include <cctype>
#include <random>

#include "json/json_text.h"

namespace brindle::host {

std::string app_address(AppOrigin origin, std::string_view entry) {
  while (entry.starts_with('/')) entry.remove_prefix(1);
  std::string address(origin.scheme);
  address += "://";
  address += origin.host;
  address += "/";
  address += entry;
  return address;
}

bool is_app_address(AppOrigin origin, std::string_view uri) {
  const std::string own = app_address(origin, "");
  // Without the address's closing "/", which the path may leave out.
  const std::string_view prefix = std::string_view(own).substr(0, own.size() - 1);
  // Keeps uri[i] in range in the loop below.
  if (uri.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Scheme and host compare without letter case, as URIs do.
    if (std::tolower(static_cast<unsigned char>(uri[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  const std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// `token` and `channel` are pasted in without escaping, so the token must hold no quote or
// backslash; the hex digits of make_call_token meet this.
std::string page_bridge_script(std::string_view token, std::string_view channel) {
  std::string script = R"JS((() => {
  'use strict';
  const post = )JS";
  script += channel;
  // JSON.stringify is looked up once, before the page's own script runs, so `invoke` does not hand
  // the token to a later replacement of it.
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
      // Lowest four bits first: the word 0x1234abcd becomes "dcba4321". Four words of eight digits
      // make the 32.
      token.push_back(kDigits[word & 0xF]);
      word >>= 4;
    }
  }
  return token;
}

Result<PageCall> decode_page_call(std::string_view message, std::string_view token,
                                  const std::vector<CommandSpec>& commands) {
  // A member named twice is malformed: another reader of the same text could
  // take the other one.
  json::Wanted members[] = {{"token"}, {"command"}, {"args"}};
  auto& [given_token, given_command, given_args] = members;
  const auto root = json::read(message, members);
  if (!root || root->kind != json::Kind::object || given_command.repeated || given_args.repeated) {
    return Error{"malformed call"};
  }
  // A repeated token is refused here rather than above, so it gets this message and not "malformed
  // call". The null test must stay ahead of the dereferences.
  if (!given_token.value || given_token.repeated || given_token.value->kind != json::Kind::string ||
      json::unescape(*given_token.value) != token) {
    return Error{"call from outside the page's bridge"};
  }
  if (!given_command.value || given_command.value->kind != json::Kind::string) return Error{"malformed call"};
  const std::string name = json::unescape(*given_command.value);
  const CommandSpec* found = nullptr;
  for (const CommandSpec& command : commands) {
    // The search does not stop at a match, so of two commands with one name the later one is
    // taken. The pointer leads into `commands`, which must stay unchanged while the returned
    // PageCall is in use.
    if (command.name == name) found = &command;
  }
  if (found == nullptr) return Error{"command " + name + " not found"};
  PageCall call{found, {}};
  // For a command without an argument, `args` may be missing or of any kind; its content is not
  // looked at.
  if (found->argument.empty()) return call;
  json::Wanted argument[] = {{found->argument}};
  if (!given_args.value || given_args.value->kind != json::Kind::object ||
      !json::read(given_args.value->text, argument) || !argument[0].value || argument[0].repeated) {
    return Error{"command " + found->name + " missing required key " + found->argument};
  }
  // Text handed to a command is Unicode: a lone surrogate escape names no
  // character that UTF-8 can carry.
  if (argument[0].value->kind != json::Kind::string || !json::is_unicode(*argument[0].value)) {
    return Error{"invalid args `" + found->argument + "` for command `" + found->name + "`: expected a string"};
  }
  call.argument = json::unescape(*argument[0].value);
  return call;
}

}  // namespace brindle::host
