// Baselines for the host benchmarks, on plain WebKitGTK without the host:
//   bare_webview window   a window with a small page from memory, shown at
//                         once, default settings (the start and memory
//                         baseline); the page posts the console's status-view
//                         poll (the same three small requests every 5 s) to
//                         a handler that answers each on the main thread (the
//                         idle baseline)
//   bare_webview ready N  the same window with a static page of N bytes from
//                         memory; prints the time of WebKit's load-finished
//                         in ms since the epoch and exits (the baseline of
//                         the start to a ready console)
//   bare_webview ipc      measures the two ways a page can reach native code,
//                         a script message handler with reply and a fetch to a
//                         custom scheme, for small, 1 MiB and 16 MiB replies;
//                         prints one JSON line of medians (ms) and exits.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The request puts id first and the ids (p-0, p-1 and so on) hold no comma; on_poll cuts its
// answer at the first comma and relies on both. The first poll comes 5 s after the script runs, so
// loading the page sends none.
constexpr const char* kWindowPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Bare</title></head>
<body><h1>Bare WebKitGTK window</h1><p>Baseline page.</p><script>
let next = 0;
const poll = window.webkit.messageHandlers.poll;
const request = (op) => JSON.stringify({ id: 'p-' + next++, op, args: {} });
window.setInterval(() => {
  for (const op of ['sources.status', 'conductor.overview', 'conductor.stages']) poll.postMessage(request(op));
}, 5000);
</script></body></html>)";

// A static page of `size` bytes: paragraphs of Chinese and Latin text, as
// the console shows.
std::string ready_page(std::size_t size) {
  // Sizes here are bytes of UTF-8, not characters, so each Chinese character in the paragraph
  // counts as three.
  std::string page = R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>Bare</title></head><body>)";
  const std::string end = "</body></html>";
  const std::string paragraph = "<p>数据来自本机主协调 · 只读 · 最后更新 Baseline page of the same size.</p>\n";
  while (page.size() + paragraph.size() + end.size() <= size) page += paragraph;
  // The loop stops with less than one paragraph to spare, and spaces fill the rest, so the page
  // comes out at exactly size bytes. Comparing before subtracting keeps the unsigned difference
  // from wrapping: for a size below that of the head and end together, such as 0, nothing is added
  // and the page is just those two, longer than asked.
  page.append(size > page.size() + end.size() ? size - page.size() - end.size() : 0, ' ');
  return page + end;
}
// Set in main before the page is loaded and read by serve_page when the request arrives; it stays
// 0 in the other modes.
std::size_t ready_size = 0;

constexpr const char* kIpcPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>IPC</title>
<script src="ipc.js"></script></head><body>measuring</body></html>)";

constexpr const char* kIpcScript = R"JS(
(async () => {
  const runs = { 16: 300, 1048576: 15, 16777216: 5 };
  const median = (values) => { values.sort((a, b) => a - b); return values[values.length >> 1]; };
  const viaHandler = (size) => window.webkit.messageHandlers.echo.postMessage(String(size));
  const viaFetch = (size) => fetch('ipc://localhost/' + size).then((response) => response.text());
  const result = {};
  // Warm both paths up, then alternate them call by call so that a change in
  // the machine's load hits both alike.
  for (let i = 0; i < 20; ++i) { await viaHandler(16); await viaFetch(16); }
  for (const size of [16, 1048576, 16777216]) {
    const times = { handler: [], fetch: [] };
    for (let i = 0; i < runs[size]; ++i) {
      for (const [name, call] of [['handler', viaHandler], ['fetch', viaFetch]]) {
        const start = performance.now();
        const text = await call(size);
        times[name].push(performance.now() - start);
        if (text.length !== size) throw new Error(name + ' returned ' + text.length);
      }
    }
    for (const name of ['handler', 'fetch']) {
      // Small calls are shorter than the clock's resolution: mean of all.
      result[name + '_' + size] = size < 1024
        ? times[name].reduce((a, b) => a + b, 0) / times[name].length
        : median(times[name]);
    }
  }
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(result));
})().catch((error) => window.webkit.messageHandlers.done.postMessage(JSON.stringify({ error: String(error) })));
)JS";

void answer(WebKitURISchemeRequest* request, std::string body, const char* type) {
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The GBytes wraps the string's buffer without copying it, and its free function
  // deletes the string once the last reference is gone.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  // The response takes ownership of these headers when they are set, which is why they are not
  // released below with the others.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's own references; whatever is still being read is kept alive by
  // the objects that use it.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/ipc.js") return answer(request, kIpcScript, "text/javascript");
  if (path == "/ipc.html") return answer(request, kIpcPage, "text/html");
  if (path == "/ready.html") return answer(request, ready_page(ready_size), "text/html");
  // Every other path, the plain / of window mode included, gets the window page.
  answer(request, kWindowPage, "text/html");
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer) {
  // The path is a slash and a number, and the + 1 steps over the slash: /1048576 gives a reply of
  // 1048576 bytes.
  const std::size_t size = std::strtoul(webkit_uri_scheme_request_get_path(request) + 1, nullptr, 10);
  answer(request, std::string(size, 'x'), "text/plain");
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  const std::size_t size = std::strtoul(text, nullptr, 10);
  g_free(text);
  // The reply is built anew for each call, as serve_ipc does, so both ways pay for the same
  // allocation and fill.
  auto* owned = new std::string(size, 'x');
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  JSCValue* answer_value = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, answer_value);
  g_object_unref(answer_value);
  // TRUE tells WebKit that the reply has been dealt with here.
  return TRUE;
}

// Answers a poll request as the runtime's echo would: its id with ok and an
// empty result.
gboolean on_poll(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  gchar* text = jsc_value_to_string(value);
  std::string line(text);
  g_free(text);
  // For {"id":"p-0","op":"sources.status","args":{}} the cut leaves {"id":"p-0" and the answer
  // becomes {"id":"p-0","ok":true,"result":{}}.
  const std::size_t comma = line.find(',');
  std::string answer_text = line.substr(0, comma) + R"(,"ok":true,"result":{}})";
  JSCValue* answer_value = jsc_value_new_string(jsc_value_get_context(value), answer_text.c_str());
  webkit_script_message_reply_return_value(reply, answer_value);
  g_object_unref(answer_value);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  // The signal also fires for the earlier stages of a load, which are passed over.
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Wall-clock time, microseconds cut to milliseconds, so that another process can compare it with
  // a start time of its own.
  std::printf("%lld\n", static_cast<long long>(g_get_real_time() / 1000));
  // _exit does not flush stdio, so without this the line would be lost when stdout is a pipe or a
  // file.
  std::fflush(stdout);
  _exit(0);
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // The value belongs to the result and is not released here; the text is a copy and is.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "window";
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (mode == "ipc") {
    webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, nullptr, nullptr);
    // Without this WebKit refuses a fetch from the bench page to the ipc scheme before serve_ipc
    // is asked.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                                "ipc");
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    // The part of the signal name after the colons must match the registered handler name, or the
    // callback does not run.
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
  } else if (mode == "window") {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "poll", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::poll", G_CALLBACK(on_poll), nullptr);
  } else if (mode == "ready") {
    ready_size = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
  }
  // The content manager can be given only at construction, hence g_object_new with the property.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), mode == "ipc" ? "Bare IPC" : "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends the process here, without returning from gtk_main. The plus turns the
  // lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { _exit(0); }), nullptr);
  // Connected before the load starts, so that its end cannot be missed.
  if (mode == "ready") g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), mode == "ipc"     ? "bench://localhost/ipc.html"
                                                  : mode == "ready" ? "bench://localhost/ready.html"
                                                                    : "bench://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
