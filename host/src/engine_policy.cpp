/*
 * Answers an engine's questions from the arguments alone, with no state kept between calls.
 * Navigations, page messages and scheme requests are first measured against the own origin by
 * is_app_address; what passes goes on to decode_page_call or serve_page_file, or is simply
 * allowed. fit_window stands apart and only does arithmetic on rectangles.
 */
#include "engine_policy.h"

#include <algorithm>

#include "host/page_server.h"

namespace brindle::host {
namespace {

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace

Verdict navigation_verdict(AppOrigin origin, std::string_view uri) {
  return is_app_address(origin, uri) ? Verdict::allow : Verdict::refuse;
}

Verdict new_window_verdict(std::string_view) { return Verdict::refuse; }

Verdict permission_verdict(std::string_view, std::string_view) { return Verdict::refuse; }

Result<PageCall> accept_page_message(AppOrigin origin, std::string_view source,
                                     std::optional<std::string_view> text, std::string_view token,
                                     const std::vector<CommandSpec>& commands) {
  // Both failures give the same message, so the page cannot tell them apart. Past this line `text`
  // holds a value, which the dereference below needs.
  if (!is_app_address(origin, source) || !text) return Error{std::string(kRefusedCall)};
  return decode_page_call(*text, token, commands);
}

SchemeResponse answer_scheme_request(AppOrigin origin, PageFiles files, std::string_view uri) {
  SchemeResponse answer;
  if (!is_app_address(origin, uri)) {
    answer.status = 404;
    answer.reason = reason_phrase(answer.status);
    answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return answer;
  }
  // What follows the origin: the path, possibly empty, with query and
  // fragment, which serve_page_file drops.
  const std::string own = app_address(origin, "");
  const std::string_view path = uri.size() < own.size() ? std::string_view("/") : uri.substr(own.size() - 1);
  PageResponse page = serve_page_file(files, path);
  answer.status = page.status;
  answer.reason = reason_phrase(page.status);
  answer.headers.emplace_back("Content-Type", std::move(page.content_type));
  for (auto& header : page.headers) answer.headers.push_back(std::move(header));
  answer.body = std::move(page.body);
  return answer;
}

std::string header_text(const SchemeResponse& response) {
  std::string text;
  for (const auto& [name, value] : response.headers) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  return text;
}

namespace {

// The start of a frame of `length` that the area holds: where it was, moved
// into the area where it runs over.
long move_into(long start, long length, long area_start, long area_length) {
  // std::clamp needs a lower bound no greater than the upper, so `length` must not exceed
  // `area_length`; fit_window calls this only when both axes fit. A start of 1800 with length 400
  // in an area from 0 to 1920 becomes 1520.
  return std::clamp(start, area_start, area_start + area_length - length);
}

}  // namespace

PixelRect fit_window(PixelRect placed, long least_width, long least_height, PixelRect work_area) {
  const bool fits = placed.width() <= work_area.width() && placed.height() <= work_area.height();
  if (!fits) {
    // Shrunk on either axis: centred on both, so the window does not sit
    // in a corner of the screen.
    const long width = std::max(least_width, std::min(placed.width(), work_area.width()));
    const long height = std::max(least_height, std::min(placed.height(), work_area.height()));
    // A least width of 2000 in a work area 1920 wide gives -40 here, raised to 0: the frame starts
    // at the left edge and runs over on the right.
    const long left = work_area.left + std::max(0L, (work_area.width() - width) / 2);
    const long top = work_area.top + std::max(0L, (work_area.height() - height) / 2);
    return PixelRect{left, top, left + width, top + height};
  }
  const long left = move_into(placed.left, placed.width(), work_area.left, work_area.width());
  const long top = move_into(placed.top, placed.height(), work_area.top, work_area.height());
  return PixelRect{left, top, left + placed.width(), top + placed.height()};
}

}  // namespace brindle::host
