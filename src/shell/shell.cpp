#include "shell/shell.h"

#include "app/app_state.h"
#include "app/task_runner.h"
#include "app/window_host.h"
#include "shell/bridge_script.h"
#include "shell/link_opener_gio.h"
#include "storage/storage.h"

#include "build_config.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the core has a type of that name
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillmor {
namespace {

constexpr const char* kScheme = "quillmor";
constexpr std::string_view kOrigin = "quillmor://app";
constexpr const char* kHandler = "quillmor";

// ---- a GtkApplication that leaves the command line alone ------------------------------------
//
// GApplication's own option parsing would take options such as "--gapplication-service" out of
// the arguments; the launcher's arguments must reach the running copy untouched. Returning
// FALSE from local_command_line makes g_application_run register the application and deliver
// the arguments as they are (to this process, or to the running copy).

struct QuillmorApp {
  GtkApplication parent;
};
struct QuillmorAppClass {
  GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(QuillmorApp, quillmor_app, GTK_TYPE_APPLICATION)

gboolean quillmor_app_local_command_line(GApplication*, gchar***, int*) { return FALSE; }

void quillmor_app_class_init(QuillmorAppClass* klass) {
  G_APPLICATION_CLASS(klass)->local_command_line = quillmor_app_local_command_line;
}

void quillmor_app_init(QuillmorApp*) {}

// ---- replies to the page ---------------------------------------------------------------------

// One page call waiting for its answer. Created and answered on the main thread; the answer may
// be produced on any thread and is carried to the main loop.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};
};

std::string envelope_ok(const Json& value) {
  Json envelope = Json::object();
  envelope["ok"] = true;
  envelope["value"] = value;
  return json_to_text(envelope);
}

std::string envelope_error(const Json& error) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["error"] = error;
  return json_to_text(envelope);
}

std::string envelope_text(std::string_view text) {
  Json envelope = Json::object();
  envelope["ok"] = false;
  envelope["text"] = std::string(text);
  return json_to_text(envelope);
}

// Main thread: sends the envelope to the page (once).
void deliver_now(PendingReply& pending, const std::string& envelope) {
  JSCValue* value = jsc_value_new_string(pending.context, envelope.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

struct Delivery {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

// Any thread: answers once; the send itself happens on the main loop. The delivery holds the
// last reference, so the WebKit reply is also released on the main thread.
void answer(const std::shared_ptr<PendingReply>& pending, std::string envelope) {
  if (pending->answered.exchange(true)) return;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        deliver_now(*d->pending, d->envelope);
        return G_SOURCE_REMOVE;
      },
      new Delivery{pending, std::move(envelope)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

std::string reply_envelope(const CommandReply& reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Ok:
      return envelope_ok(reply.value);
    case CommandReply::Kind::Failed:
      return envelope_error(reply.value);
    case CommandReply::Kind::InvalidArgument:
      return envelope_text(reply.text);
  }
  return envelope_text("invalid reply");
}

// Runs a function on the main loop (at once when already there).
void on_main_loop(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

#if QUILLMOR_DEV_OVERRIDES
std::optional<std::string> read_text_file(const char* path) {
  // Test pages are a few KiB.
  auto bytes = read_file_bytes(path, std::size_t{16} << 20);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}
#endif

struct QueuedCall {
  std::string name;
  Json args;
  std::shared_ptr<PendingReply> pending;
};

// ---- the shell ------------------------------------------------------------------------------

class GtkShell final : public Shell, public MainWindow, public WindowHost {
 public:
  GtkShell(ShellBuilder::SecondInstance second, ShellBuilder::Setup setup, ShellBuilder::WindowEventHandler events,
           ShellBuilder::Dispatcher dispatcher, AppContext context)
      : second_instance_(std::move(second)),
        setup_(std::move(setup)),
        window_event_(std::move(events)),
        dispatcher_(std::move(dispatcher)),
        context_(std::move(context)) {}

  int run(int argc, char** argv);

  // Shell
  MainWindow* window(std::string_view label) override {
    return label == context_.window.label && window_ != nullptr ? this : nullptr;
  }
  void manage(std::shared_ptr<AppState> state) override;
  WindowHost& host() override { return *this; }
  LinkOpener& opener() override { return opener_; }

  // MainWindow
  std::optional<double> scale_factor() override;
  std::optional<MonitorSize> monitor_size() override;
  std::optional<std::pair<std::int32_t, std::int32_t>> inner_size() override;
  std::optional<bool> is_minimized() override;
  void set_zoom(double zoom) override;
  void set_size(std::uint64_t width, std::uint64_t height) override;
  void centre() override;
  void set_outline(std::span<const RegionRect> rects) override;
  void show() override;
  void hide() override;
  void focus() override;

  // WindowHost: any thread.
  void emit(std::string_view event, const Json& payload) override;
  void show_main() override {
    on_main_loop([this] { show(); });
  }
  void hide_main() override {
    on_main_loop([this] { hide(); });
  }
  void focus_main() override {
    on_main_loop([this] { focus(); });
  }
  void exit(int code) override {
    on_main_loop([this, code] { quit(code); });
  }

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_uri_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);

  void create_main_window();
  // The browser view and its engine, made once the window is on screen: starting the engine
  // takes longer than everything else before the first frame.
  void create_view();
  void install_user_scripts();
  void run_setup();
  void handle_message(const std::string& text, const std::shared_ptr<PendingReply>& pending);
  void dispatch(QueuedCall call);
  void window_operation(std::string_view op);
  void window_event(WindowEvent event);
  void quit(int code);
  void finish_quit();
  static void on_event_delivered(GObject* view, GAsyncResult* result, gpointer self);
  // The window's own scale: 1 once the shell has taken scaling over (X11), else the desktop's.
  std::int32_t scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }

  ShellBuilder::SecondInstance second_instance_;
  ShellBuilder::Setup setup_;
  ShellBuilder::WindowEventHandler window_event_;
  ShellBuilder::Dispatcher dispatcher_;
  AppContext context_;

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool page_loaded_ = false;
  double ratio_ = 1.0;
  double zoom_level_ = 0.0;  // 0 until the setup step has fitted the window
  // The desktop's scale, read before the shell set the window scale to 1. GTK 3 sizes and shapes
  // X11 windows in logical pixels, which cannot give 560n x 355n physical pixels for odd n at
  // an even scale; with the window at scale 1, n alone carries the density.
  std::int32_t desktop_scale_ = 1;
  std::int32_t last_width_ = -1;
  std::int32_t last_height_ = -1;
  std::optional<int> exit_code_;
  // Events handed to the page whose delivery has not finished yet; an exit waits for them (at
  // most kExitGrace) so that the last event, e.g. the final update progress, reaches the page.
  int events_in_flight_ = 0;
  bool quit_waiting_ = false;

  std::shared_ptr<AppState> state_;
  std::deque<QueuedCall> waiting_;  // page calls made before the state existed
  TaskRunner tasks_;
  GioLinkOpener opener_;

  // Dev builds only: a folder of test pages served under "/__test/", the page to start with,
  // and a file that collects what test pages report.
  std::string test_pages_;
  std::string test_url_;
  std::string test_report_path_;
};

int GtkShell::run(int argc, char** argv) {
  app_ = GTK_APPLICATION(g_object_new(quillmor_app_get_type(), "application-id", context_.identifier.c_str(), "flags",
                                      G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  g_object_unref(app_);
  app_ = nullptr;
  return exit_code_.value_or(status);
}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (g_application_command_line_get_is_remote(line)) {
    int count = 0;
    gchar** raw = g_application_command_line_get_arguments(line, &count);
    std::vector<std::string> args(raw, raw + count);
    g_strfreev(raw);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (self->second_instance_) self->second_instance_(*self, args, cwd ? cwd : "");
    return 0;
  }
  if (self->window_ == nullptr) {
    self->create_main_window();
    // The setup step runs once the loop is running, before any page call is served.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
          static_cast<GtkShell*>(p)->run_setup();
          return G_SOURCE_REMOVE;
        },
        self, nullptr);
  }
  return 0;
}

void GtkShell::create_main_window() {
  const MainWindowConfig& config = context_.window;

  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    desktop_scale_ = monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    gdk_x11_display_set_window_scale(display, 1);
  }

  // Icons, smallest first: GTK puts them on the window in list order until the property is full,
  // so the small sizes that panels use must not queue behind the large one.
  std::vector<GdkPixbuf*> pixbufs;
  for (const std::string& png : context_.icon_pngs) {
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) pixbufs.push_back(pixbuf);
    g_object_unref(stream);
  }
  std::stable_sort(pixbufs.begin(), pixbufs.end(), [](GdkPixbuf* a, GdkPixbuf* b) {
    return gdk_pixbuf_get_width(a) < gdk_pixbuf_get_width(b);
  });
  GList* icons = nullptr;
  for (GdkPixbuf* pixbuf : pixbufs) icons = g_list_append(icons, pixbuf);
  if (icons) {
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }

  window_ = gtk_application_window_new(app_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_widget_set_size_request(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  // Black like the page until the view is there: the window is on screen before the view
  // exists, and the view then covers all of it.
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
                     if (static_cast<GtkShell*>(p)->view_ == nullptr) {
                       cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
                       cairo_paint(cr);
                     }
                     return FALSE;
                   }),
                   this);

  g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer p) -> gboolean {
                     auto* self = static_cast<GtkShell*>(p);
                     if (e->width != self->last_width_ || e->height != self->last_height_) {
                       self->last_width_ = e->width;
                       self->last_height_ = e->height;
                       self->window_event(WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer p) -> gboolean {
                     if (e->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
                       static_cast<GtkShell*>(p)->window_event(WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer p) -> gboolean {
                     static_cast<GtkShell*>(p)->window_event(WindowEvent::FocusGained);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer p) -> gboolean {
                     static_cast<GtkShell*>(p)->window_event(WindowEvent::FocusLost);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                     static_cast<GtkShell*>(p)->window_event(WindowEvent::ScaleChanged);
                   }),
                   this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     static_cast<GtkShell*>(p)->window_event(WindowEvent::CloseRequested);
                     return FALSE;  // closing ends the program
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* self = static_cast<GtkShell*>(p);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);

  // Realised but not mapped: the setup step can ask for the scale and monitor before showing.
  gtk_widget_realize(window_);
  // The X server itself fills the window black when it maps it, before GTK first draws.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const GdkRGBA black{0.0, 0.0, 0.0, 1.0};
  gdk_window_set_background_rgba(gtk_widget_get_window(window_), &black);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkShell::create_view() {
  // Local storage and the rest of the page's data live under the launcher's data folder.
  const std::filesystem::path web_data = launcher_dir() / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (web_data / "data").c_str(), "base-cache-directory", (web_data / "cache").c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web, kScheme, on_uri_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::quillmor", G_CALLBACK(on_script_message), this);

#if QUILLMOR_DEV_OVERRIDES
  if (const char* dir = std::getenv("QUILLMOR_TEST_PAGES"); dir && *dir) test_pages_ = dir;
  if (const char* url = std::getenv("QUILLMOR_TEST_URL"); url && *url) test_url_ = url;
  if (const char* path = std::getenv("QUILLMOR_TEST_REPORT"); path && *path) {
    test_report_path_ = path;
    webkit_user_content_manager_register_script_message_handler(content_, "quillmorTest");
    g_signal_connect(content_, "script-message-received::quillmorTest",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
                       auto* self = static_cast<GtkShell*>(p);
                       gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                       std::ofstream(self->test_report_path_, std::ios::app) << text << "\n";
                       g_free(text);
                     }),
                     this);
  }
#endif
  install_user_scripts();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content_,
                                       nullptr));
  g_object_unref(web);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, QUILLMOR_DEV_OVERRIDES ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#if QUILLMOR_DEV_OVERRIDES
  if (!test_report_path_.empty()) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  const GdkRGBA background{0.0, 0.0, 0.0, 1.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window
                   }),
                   nullptr);
  if (zoom_level_ > 0) webkit_web_view_set_zoom_level(view_, zoom_level_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // The window is on screen, maybe already focused, before the view exists: without a focus
  // widget the window would take the first key itself, and a Tab would move the focus into the
  // view instead of letting the page move it.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  // The view takes the window's size now, so the page's first layout is already the final one.
  gtk_container_check_resize(GTK_CONTAINER(window_));
}

void GtkShell::install_user_scripts() {
  if (content_ == nullptr) return;
  webkit_user_content_manager_remove_all_scripts(content_);
  const std::string bridge = bridge_script(ratio_);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void GtkShell::run_setup() {
  if (!setup_) return;
  Status status;
  try {
    status = setup_(*this);
  } catch (const std::exception& e) {
    // Nothing may leave a GTK callback: an unexpected failure ends the start like a reported one.
    std::fprintf(stderr, "init failed: %s\n", e.what());
    status = internal_error(e.what());
  }
  if (!status) {
    // The hook has reported the failure; a setup that cannot finish ends the process at once.
    std::fflush(stderr);
    std::abort();
  }
}

void GtkShell::manage(std::shared_ptr<AppState> state) {
  if (state_ || !state) return;
  state_ = std::move(state);
  while (!waiting_.empty()) {
    QueuedCall call = std::move(waiting_.front());
    waiting_.pop_front();
    dispatch(std::move(call));
  }
}

// ---- page requests ---------------------------------------------------------------------------

void GtkShell::on_uri_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = nullptr;
  if (uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/") && path) {
    entry = self->context_.assets.find(path);
  }
  std::optional<std::string> bytes;
  if (entry) bytes = InterfaceAssets::decompress(*entry);
#if QUILLMOR_DEV_OVERRIDES
  if (!entry && path && !self->test_pages_.empty()) {
    const std::string_view wanted(path);
    const std::string_view name = wanted.substr(std::min(wanted.size(), std::string_view("/__test/").size()));
    if (wanted.starts_with("/__test/") && !name.empty() && name.find('/') == std::string_view::npos &&
        !name.starts_with(".")) {
      bytes = read_text_file((self->test_pages_ + "/" + std::string(name)).c_str());
    }
  }
#endif

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", self->context_.content_security_policy.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");

  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (bytes) {
    length = static_cast<gint64>(bytes->size());
    auto* copy = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
  } else {
    stream = g_memory_input_stream_new();
  }
  // With headers of its own the response takes its type from them, so the type goes in twice.
  const std::string type(bytes ? content_type_for(path) : std::string_view("text/plain; charset=utf-8"));
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (bytes) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The page never leaves its own origin.
    if (uri == nullptr || !std::string_view(uri).starts_with(std::string(kOrigin) + "/")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                   gpointer) {
#if !QUILLMOR_DEV_OVERRIDES
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr;) {
    GList* next = item->next;
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, entry);
    }
    item = next;
  }
#else
  (void)menu;
#endif
  return FALSE;
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Only our own page may call the core: the view must still show our origin (navigation away
  // is refused, and the security policy keeps other origins out of frames).
  const gchar* shown = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (shown == nullptr || !std::string_view(shown).starts_with(std::string(kOrigin) + "/")) {
    answer(pending, envelope_text("bridge: calls are accepted only from the launcher's page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer(pending, envelope_text("bridge: the message is not text"));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  self->handle_message(message, pending);
  return TRUE;
}

void GtkShell::handle_message(const std::string& text, const std::shared_ptr<PendingReply>& pending) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) {
    answer(pending, envelope_text("bridge: the message is not a JSON object"));
    return;
  }
  const Json& message = *doc;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) {
    answer(pending, envelope_text("bridge: the message has no kind"));
    return;
  }
  if (*kind == "invoke") {
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string()) {
      answer(pending, envelope_text("bridge: the command name is not text"));
      return;
    }
    const auto args = message.find("args");
    QueuedCall call{name->get<std::string>(), args != message.end() ? *args : Json::object(), pending};
    if (!state_) {
      waiting_.push_back(std::move(call));
      return;
    }
    dispatch(std::move(call));
    return;
  }
  if (*kind == "window") {
    const auto op = message.find("op");
    const std::string name = op != message.end() && op->is_string() ? op->get<std::string>() : std::string();
    if (!context_.capability.allows(name)) {
      answer(pending, envelope_text("window." + name + " not allowed"));
      return;
    }
    window_operation(name);
    answer(pending, envelope_ok(nullptr));
    return;
  }
  answer(pending, envelope_text("bridge: unknown message kind"));
}

void GtkShell::dispatch(QueuedCall call) {
  CommandEnv env{state_, this, &opener_, &tasks_};
  const std::string name = call.name;
  auto pending = call.pending;
  CommandCall command{std::move(call.name), std::move(call.args),
                      [pending](CommandReply reply) { answer(pending, reply_envelope(reply)); }};
  const bool handled = dispatcher_ && dispatcher_(env, std::move(command));
  if (!handled) answer(pending, envelope_text("command " + name + " not found"));
}

void GtkShell::window_operation(std::string_view op) {
  if (window_ == nullptr) return;
  if (op == "minimize") {
    gtk_window_iconify(GTK_WINDOW(window_));
  } else if (op == "close") {
    gtk_window_close(GTK_WINDOW(window_));
  } else if (op == "startDragging") {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  }
}

void GtkShell::window_event(WindowEvent event) {
  if (window_event_ && window_ != nullptr) window_event_(*this, *this, event);
}

constexpr guint kExitGraceMs = 1000;

void GtkShell::quit(int code) {
  if (!exit_code_) exit_code_ = code;
  if (events_in_flight_ > 0) {
    if (!quit_waiting_) {
      quit_waiting_ = true;
      g_timeout_add(kExitGraceMs, [](gpointer self) -> gboolean {
        static_cast<GtkShell*>(self)->finish_quit();
        return G_SOURCE_REMOVE;
      }, this);
    }
    return;
  }
  finish_quit();
}

void GtkShell::finish_quit() {
  quit_waiting_ = false;
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
}

void GtkShell::on_event_delivered(GObject* view, GAsyncResult* result, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  if (--shell->events_in_flight_ == 0 && shell->quit_waiting_) shell->finish_quit();
}

// ---- events to the page ----------------------------------------------------------------------

void GtkShell::emit(std::string_view event, const Json& payload) {
  on_main_loop([this, name = std::string(event), text = json_to_text(payload)] {
    if (view_ == nullptr || !g_utf8_validate(name.c_str(), -1, nullptr)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    ++events_in_flight_;
    webkit_web_view_call_async_javascript_function(view_, kDeliverEventBody, -1, g_variant_builder_end(&args),
                                                   nullptr, nullptr, nullptr, on_event_delivered, this);
  });
}

// ---- window operations -----------------------------------------------------------------------

std::optional<double> GtkShell::scale_factor() {
  if (window_ == nullptr) return std::nullopt;
  return static_cast<double>(std::max(desktop_scale_, scale()));
}

std::optional<MonitorSize> GtkShell::monitor_size() {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return MonitorSize{static_cast<std::uint32_t>(area.width) * static_cast<std::uint32_t>(s),
                     static_cast<std::uint32_t>(area.height) * static_cast<std::uint32_t>(s)};
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::inner_size() {
  if (window_ == nullptr) return std::nullopt;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return std::pair{width * scale(), height * scale()};
}

std::optional<bool> GtkShell::is_minimized() {
  if (window_ == nullptr) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return std::nullopt;
  return (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkShell::set_zoom(double zoom) {
  if (window_ == nullptr || !(zoom > 0) || !std::isfinite(zoom)) return;
  // `zoom` is n / (2s) for the desktop's scale s; the view draws at the window's own scale.
  const double desktop = *scale_factor();
  zoom_level_ = zoom * desktop / scale();
  // WebKitGTK leaves devicePixelRatio at the window's scale whatever the zoom; the page must see
  // n / 2, which is zoom x s.
  ratio_ = zoom * desktop;
  if (view_ == nullptr) return;  // the view takes both when it is made
  webkit_web_view_set_zoom_level(view_, zoom_level_);
  install_user_scripts();
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "ratio", g_variant_new_double(ratio_));
  webkit_web_view_call_async_javascript_function(view_, kSetRatioBody, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::set_size(std::uint64_t width, std::uint64_t height) {
  if (window_ == nullptr) return;
  const std::uint64_t s = static_cast<std::uint64_t>(scale());
  const std::uint64_t w = width / s;
  const std::uint64_t h = height / s;
  if (w == 0 || h == 0 || w > 65535 || h > 65535) return;
  gtk_widget_set_size_request(window_, static_cast<int>(w), static_cast<int>(h));
  gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(w), static_cast<int>(h));
}

void GtkShell::centre() {
  if (window_ == nullptr) return;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), gdk_window);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  GtkRequisition size;
  gtk_widget_get_preferred_size(window_, nullptr, &size);
  gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - size.width) / 2, area.y + (area.height - size.height) / 2);
}

void GtkShell::set_outline(std::span<const RegionRect> rects) {
  if (window_ == nullptr) return;
  const int s = scale();
  cairo_region_t* region = cairo_region_create();
  for (const RegionRect& r : rects) {
    // GTK works in logical pixels: cover every physical pixel of the rectangle.
    const int x0 = r.x / s;
    const int y0 = r.y / s;
    const int x1 = (r.x + r.width + s - 1) / s;
    const int y1 = (r.y + r.height + s - 1) / s;
    const cairo_rectangle_int_t rect{x0, y0, x1 - x0, y1 - y0};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
}

void GtkShell::show() {
  if (window_ == nullptr) return;
  gtk_widget_show(window_);
  // The window goes to the screen now, not after the rest of the setup step and the page
  // process's start.
  gdk_display_flush(gtk_widget_get_display(window_));
  if (view_ == nullptr) create_view();
  if (!page_loaded_ && view_ != nullptr) {
    // The page loads once the window has its fitted size and ratio.
    page_loaded_ = true;
    const std::string url = std::string(kOrigin) + "/" + (test_url_.empty() ? context_.window.url : test_url_);
    webkit_web_view_load_uri(view_, url.c_str());
  }
}

void GtkShell::hide() {
  if (window_ != nullptr) gtk_widget_hide(window_);
}

void GtkShell::focus() {
  if (window_ == nullptr) return;
  guint32 time = GDK_CURRENT_TIME;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_); gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    // A timestamp from the X server itself, so that the window manager lets the window come
    // forward when a second start asks for it.
    time = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

}  // namespace

ShellBuilder& ShellBuilder::single_instance(SecondInstance callback) {
  second_instance_ = std::move(callback);
  return *this;
}
ShellBuilder& ShellBuilder::setup(Setup hook) {
  setup_ = std::move(hook);
  return *this;
}
ShellBuilder& ShellBuilder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
ShellBuilder& ShellBuilder::invoke_handler(Dispatcher dispatcher) {
  dispatcher_ = std::move(dispatcher);
  return *this;
}

int ShellBuilder::run(AppContext context, int argc, char** argv) {
  // The shell lives until the process ends: task threads may still hold it when the loop stops.
  auto* shell = new GtkShell(std::move(second_instance_), std::move(setup_), std::move(window_event_),
                             std::move(dispatcher_), std::move(context));
  return shell->run(argc, argv);
}

}  // namespace quillmor
