#include "session.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform.h"
#include "request_scan.h"
#include "thread_name/thread_name.h"

namespace brindle::sim {

namespace {

constexpr std::string_view kProbeId = "__launch_probe";
constexpr std::size_t kReadChunk = 1 << 20;
// A batch this large is written without waiting for the end of the chunk.
constexpr std::size_t kBatchLimit = 1 << 20;

// The text of a JSON string literal: a view into `raw` when it holds no
// escape (the common case, no copy), else decoded into `storage`.
std::string_view string_value(std::string_view raw, std::string& storage) {
  if (!is_string_literal(raw)) return {};
  const std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner;
  const Json parsed = Json::parse(raw, nullptr, false);
  storage = parsed.is_string() ? parsed.get<std::string>() : std::string();
  return storage;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::chrono::milliseconds ms_arg(const Json& args) {
  const auto it = args.find("ms");
  if (it == args.end() || !it->is_number()) return {};
  const double ms = it->get<double>();
  return std::chrono::milliseconds(ms > 0 ? static_cast<std::int64_t>(std::min(ms, 86400000.0)) : 0);
}

}  // namespace

std::string success_reply(std::string_view id_raw, std::string_view result_raw) {
  std::string line;
  line.reserve(id_raw.size() + result_raw.size() + 32);
  line.append("{\"id\":").append(id_raw).append(",\"ok\":true,\"result\":").append(result_raw).append("}");
  return line;
}

std::string failure_reply(std::string_view id_raw, std::string_view reason_code) {
  std::string line;
  line.append("{\"id\":").append(id_raw).append(",\"ok\":false,\"reasonCode\":").append(dump(Json(reason_code)));
  line.append("}");
  return line;
}

// --- Output -------------------------------------------------------------

bool Output::write(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  return write_output(bytes);
}

bool Output::write_filled(std::string_view prefix, char fill, std::size_t count, std::string_view suffix) {
  std::array<char, 1 << 16> block{};
  block.fill(fill);
  const std::lock_guard lock(mutex_);
  if (!write_output(prefix)) return false;
  while (count > 0) {
    const std::size_t n = std::min(count, block.size());
    if (!write_output(std::string_view(block.data(), n))) return false;
    count -= n;
  }
  return write_output(suffix);
}

// --- DelayedWriter ------------------------------------------------------

DelayedWriter::DelayedWriter(Output& out) : out_(out), thread_([this] { run(); }) {}

DelayedWriter::~DelayedWriter() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DelayedWriter::schedule(Clock::time_point due, std::string line) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push(Item{due, next_order_++, std::move(line)});
  }
  wake_.notify_all();
}

void DelayedWriter::run() {
  brindle::name_this_thread("sim-timer");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto due = queue_.top().due;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    std::string line = std::move(const_cast<Item&>(queue_.top()).line);
    queue_.pop();
    lock.unlock();
    (void)out_.write(line);
    lock.lock();
  }
}

// --- Session ------------------------------------------------------------

Session::Session(Settings settings, std::int64_t wall_start)
    : settings_(std::move(settings)),
      eol_(settings_.crlf ? "\r\n" : "\n"),
      world_(settings_.scenario, settings_.hosts, settings_.signature_state, Clock::now(), wall_start,
             settings_.sources),
      delayed_(out_) {
  world_.rename_gates(settings_.gate_ids);
}

int Session::run() {
  if (settings_.stderr_bytes > 0) {
    const std::string line = "brindle-runtime: diagnostic output for the stderr test\n";
    std::string block;
    while (block.size() < (1 << 16)) block += line;
    for (std::size_t left = settings_.stderr_bytes; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      write_error(std::string_view(block.data(), n));
      left -= n;
    }
  }

  std::string input;
  std::size_t scanned = 0;  // bytes of `input` known to hold no line feed
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const std::ptrdiff_t n = read_input(chunk.data(), chunk.size());
    if (n <= 0) {
      // A last line without a line feed still counts.
      if (n == 0 && !input.empty()) handle_line(input);
      (void)flush();
      return n == 0 ? 0 : 1;
    }
    input.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = input.find('\n', std::max(start, scanned));
      if (nl == std::string::npos) break;
      handle_line(std::string_view(input).substr(start, nl - start));
      start = nl + 1;
    }
    input.erase(0, start);
    scanned = input.size();
    // More input already waiting joins this batch; otherwise answer now.
    if (input_waiting() && batch_.size() < kBatchLimit) continue;
    if (!flush()) return 0;
  }
}

bool Session::flush() {
  if (batch_.empty()) return true;
  const bool ok = out_.write(batch_);
  batch_.clear();
  return ok;
}

void Session::add_line(std::string_view body) {
  batch_.append(body).append(eol_);
  if (batch_.size() >= kBatchLimit) (void)flush();
}

void Session::deliver(std::string body, std::chrono::milliseconds extra_delay) {
  if (settings_.never) return;
  const auto delay = settings_.delay + extra_delay;
  if (delay.count() == 0) {
    add_line(body);
    return;
  }
  body.append(eol_);
  delayed_.schedule(Clock::now() + delay, std::move(body));
}

void Session::handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto spans = scan_request(line);
  if (!spans || !is_string_literal(spans->id)) return;  // no id, no reply possible

  // Nothing thrown below may end the loop: a request that trips an error
  // is answered with a reason code instead.
  try {
    std::string op_storage, id_storage;
    const std::string_view op = string_value(spans->op, op_storage);
    if (op == "app.info" && string_value(spans->id, id_storage) == kProbeId) {
      handle_probe(spans->id);
    } else if (op.starts_with("sim.")) {
      handle_control(op, spans->id, line);
    } else if (settings_.mode == Mode::echo) {
      answer_echo(spans->id, spans->args);
    } else {
      answer_world(op, spans->id, line);
    }
  } catch (const std::exception&) {
    add_line(failure_reply(spans->id, "RUNTIME_INTERNAL_ERROR"));
  }
}

void Session::handle_probe(std::string_view id_raw) {
  const auto& probe = settings_.probe;
  switch (probe.kind) {
    case ProbeBehaviour::Kind::silent:
      return;
    case ProbeBehaviour::Kind::refuse:
      add_line(failure_reply(id_raw, probe.reason_code));
      return;
    case ProbeBehaviour::Kind::answer:
    case ProbeBehaviour::Kind::late: {
      const auto outcome = world_.handle("app.info", Json::object(), Clock::now());
      std::string body = success_reply(id_raw, dump(outcome.result));
      if (probe.kind == ProbeBehaviour::Kind::answer) {
        add_line(body);
      } else {
        delayed_.schedule(Clock::now() + probe.delay, body.append(eol_));
      }
      return;
    }
  }
}

void Session::answer_echo(std::string_view id_raw, std::string_view args_raw) {
  if (args_raw.empty()) args_raw = "{}";
  if (settings_.echo_size == 0 && settings_.delay.count() == 0 && !settings_.never) {
    // The hot path of the benchmarks: straight into the batch, no copies.
    batch_.append("{\"id\":").append(id_raw).append(",\"ok\":true,\"result\":").append(args_raw);
    batch_.append("}").append(eol_);
    if (batch_.size() >= kBatchLimit) (void)flush();
    return;
  }
  std::string body;
  if (settings_.echo_size == 0) {
    body = success_reply(id_raw, args_raw);
  } else {
    // Pad the reply to the configured size with a result of one string.
    const std::string prefix = "{\"id\":" + std::string(id_raw) + ",\"ok\":true,\"result\":{\"pad\":\"";
    const std::string_view suffix = "\"}}";
    const std::size_t fixed = prefix.size() + suffix.size();
    body = prefix;
    body.append(settings_.echo_size > fixed ? settings_.echo_size - fixed : 0, 'x').append(suffix);
  }
  deliver(std::move(body), {});
}

void Session::answer_world(std::string_view op, std::string_view id_raw, std::string_view line) {
  // The scan is structural only; the full parse decides what is JSON.
  const Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  const auto args_it = request.find("args");
  if (args_it != request.end() && !args_it->is_object()) {
    deliver(failure_reply(id_raw, "ARGS_INVALID"), {});
    return;
  }
  const Json& args = args_it != request.end() ? *args_it : Json::object();
  const OpOutcome outcome = world_.handle(op, args, Clock::now());
  deliver(outcome.ok ? success_reply(id_raw, dump(outcome.result)) : failure_reply(id_raw, outcome.reason_code),
          outcome.delay);
}

void Session::handle_control(std::string_view op, std::string_view id_raw, std::string_view line) {
  const Json request = Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  const Json args = request.contains("args") && request["args"].is_object() ? request["args"] : Json::object();

  if (op == "sim.crash") {
    // Replies already produced are written; this request gets none.
    (void)flush();
    std::_Exit(3);
  } else if (op == "sim.stopReading") {
    add_line(success_reply(id_raw, "{}"));
    (void)flush();
    std::this_thread::sleep_for(ms_arg(args));
  } else if (op == "sim.garbage") {
    add_line("brindle-runtime: this line is a log message, not JSON");
    add_line(success_reply(id_raw, "{}"));
  } else if (op == "sim.orphan") {
    // Replies already produced are written; then a copy of this program that
    // holds the standard streams is started, and this one exits. No reply.
    (void)flush();
    const auto it = args.find("ms");
    const double hold = it != args.end() && it->is_number() ? it->get<double>() : 60000.0;
    (void)start_heir(std::chrono::milliseconds(static_cast<long long>(std::clamp(hold, 0.0, 3600000.0))));
    std::_Exit(3);
  } else if (op == "sim.codePage") {
    // A log line in the system's code page (GBK: "启动完成", start-up done),
    // as a library might print it, then the answer.
    add_line("brindle-runtime: \xc6\xf4\xb6\xaf\xcd\xea\xb3\xc9");
    add_line(success_reply(id_raw, "{}"));
  } else if (op == "sim.emptyWrite") {
    // Zero bytes written on their own, then the answer.
    (void)flush();
    write_nothing();
    add_line(success_reply(id_raw, "{}"));
  } else if (op == "sim.nonUtf8") {
    // The reply itself carries bytes that are not UTF-8.
    add_line(success_reply(id_raw, "\"\xff\xfe\xc3\""));
  } else if (op == "sim.twice") {
    add_line(success_reply(id_raw, "{\"copy\":1}"));
    add_line(success_reply(id_raw, "{\"copy\":2}"));
  } else if (op == "sim.unknownId") {
    add_line(success_reply(dump(Json("sim-stray-" + std::to_string(++stray_ids_))), "{}"));
  } else if (op == "sim.late") {
    delayed_.schedule(Clock::now() + ms_arg(args), success_reply(id_raw, "{}").append(eol_));
  } else if (op == "sim.blob") {
    const auto it = args.find("bytes");
    const double wanted = it != args.end() && it->is_number() ? it->get<double>() : 0.0;
    // At most 4 GiB: enough for every fault test, and no overflow below.
    const std::size_t bytes = wanted > 0 ? static_cast<std::size_t>(std::min(wanted, 4294967296.0)) : 0;
    const std::string prefix = "{\"id\":" + std::string(id_raw) + ",\"ok\":true,\"result\":\"";
    const std::string suffix = "\"}" + eol_;
    const std::size_t fixed = prefix.size() + suffix.size() - eol_.size();
    (void)flush();
    (void)out_.write_filled(prefix, 'x', bytes > fixed ? bytes - fixed : 0, suffix);
  } else if (op == "sim.env") {
    Json env = Json::object();
    for (auto& [name, value] : environment()) env[name] = value;
    add_line(success_reply(id_raw, dump(env)));
  } else {
    add_line(failure_reply(id_raw, "UNKNOWN_OP"));
  }
}

}  // namespace brindle::sim
