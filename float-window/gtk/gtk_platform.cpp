/*
 * Runs a floating, undecorated GTK 3 window that hosts a WebKitGTK page, and adds libsoup health
 * checks, session-bus activation signals, file helpers and GLib timers behind opaque refs. Window,
 * button, backdrop and web view states are owned by the platform's vectors and handed out as
 * reinterpret-cast refs; GTK handlers get the same raw state pointers as user data and reach the
 * platform through a pointer stored on the GTK window object. Geometry is kept with the origin at
 * the primary monitor's bottom edge and y growing upward, and is flipped into GDK's top-down
 * coordinates on every apply and every configure event. Frames the program sets are stamped so
 * that their window-manager echoes are ignored, and frame saves are debounced to a key file. Page
 * messages pass through fromJS and bus signals through fromVariant before they reach the delegate.
 */
#include "gtk_platform.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvi {

namespace {

// Height of the title-bar strip that button frames are measured in; placeButton and the
// convertRect functions use it to turn strip coordinates into window coordinates.
constexpr double kTitleBarHeight = 28;
constexpr const char *kBusPath = "/com/korvi/timetracker";
constexpr const char *kBusInterface = "com.korvi.timetracker";
constexpr const char *kBusMember = "activate";
constexpr const char *kAppDir = "KorviTimeFloat";
// A configure event this soon after our own move or resize is the echo of it, not news.
constexpr gint64 kOwnChangeWindowUs = 400 * 1000;

// One heap-held callback per GLib source.
struct Callback {
  // Owned by its GLib source: freeCallback deletes the Callback when the source is destroyed, so
  // it lives exactly as long as the source.
  std::function<void()> fn;
};
// Returning CONTINUE keeps the source alive until someone removes it; this serves the signal
// sources and repeating timers.
gboolean runRepeating(gpointer data) {
  static_cast<Callback *>(data)->fn();
  return G_SOURCE_CONTINUE;
}
// Returning REMOVE makes GLib destroy the source after one run, and its destroy notify then frees
// the Callback.
gboolean runOnce(gpointer data) {
  static_cast<Callback *>(data)->fn();
  return G_SOURCE_REMOVE;
}
void freeCallback(gpointer data) {
  delete static_cast<Callback *>(data);
}

// Each ref is a raw pointer to a state that a vector of the platform owns. These casts assume the
// ref came from the matching create call.
GtkWindowState *asWindow(WindowRef w) {
  return reinterpret_cast<GtkWindowState *>(w);
}
GtkButtonState *asButton(ButtonRef b) {
  return reinterpret_cast<GtkButtonState *>(b);
}
GtkBackdropState *asBackdrop(BackdropRef b) {
  return reinterpret_cast<GtkBackdropState *>(b);
}
GtkWebState *asWeb(WebViewRef w) {
  return reinterpret_cast<GtkWebState *>(w);
}

// NaN becomes 0. Other values are clamped to half the int range before rounding, so the result
// always fits an int: 3e9 gives 1073741823, infinity gives the same, and 2.5 rounds away from zero
// to 3.
int clampToInt(double v) {
  if (std::isnan(v))
    return 0;
  const double lo = std::numeric_limits<int>::min() / 2, hi = std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::lround(std::clamp(v, lo, hi)));
}

// The radius is clamped to between 0 and half the shorter side. For example, w=100, h=20, r=12
// gives r=10, so the ends become semicircles. A negative radius gives 0, and the path is then a
// plain rectangle.
void roundedRectPath(cairo_t *cr, double x, double y, double w, double h, double r) {
  // The arcs run top-right, bottom-right, bottom-left, top-left, one clockwise loop in cairo's
  // downward y space.
  r = std::max(0.0, std::min({r, w / 2, h / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// ---- values from the page and the bus -----------------------------------------------------------

Value fromJS(JSCValue *v, int depth) {
  // Structured clones may be deep or cyclic; past this depth the rest reads as null.
  if (!v || depth > 32 || jsc_value_is_undefined(v) || jsc_value_is_null(v))
    return Value::null();
  // Arrays are tested before plain objects because a JS array is also an object and would
  // otherwise lose its order.
  if (jsc_value_is_boolean(v))
    return Value::boolean(jsc_value_to_boolean(v));
  if (jsc_value_is_number(v))
    return Value::number(jsc_value_to_double(v));
  if (jsc_value_is_string(v)) {
    gchar *s = jsc_value_to_string(v);
    Value out = Value::string(s ? s : "");
    g_free(s);
    return out;
  }
  // The element count comes from the "length" property and is capped at 10000. For example, a
  // length of 3 yields three items and a length of 20000 yields the first 10000. Holes read as
  // undefined and become null.
  if (jsc_value_is_array(v)) {
    JSCValue *length = jsc_value_object_get_property(v, "length");
    const double n = length ? jsc_value_to_double(length) : 0;
    if (length)
      g_object_unref(length);
    std::vector<Value> items;
    for (guint i = 0; i < std::min(n, 10000.0); ++i) {
      JSCValue *item = jsc_value_object_get_property_at_index(v, i);
      items.push_back(fromJS(item, depth + 1));
      if (item)
        g_object_unref(item);
    }
    return Value::array(std::move(items));
  }
  // Each enumerable property becomes a member and is converted one level deeper. Property names
  // come back as a NULL-terminated string vector that is freed after the loop.
  if (jsc_value_is_object(v)) {
    Value out = Value::object();
    gchar **names = jsc_value_object_enumerate_properties(v);
    for (gchar **name = names; name && *name; ++name) {
      JSCValue *member = jsc_value_object_get_property(v, *name);
      out.set(*name, fromJS(member, depth + 1));
      if (member)
        g_object_unref(member);
    }
    g_strfreev(names);
    return out;
  }
  // Any other kind of JS value that none of the tests above match becomes null.
  return Value::null();
}

// Nested variants are unwrapped one depth level at a time. Strings, booleans, doubles, int32 and
// int64 are converted; int64 passes through a double and loses precision past 2^53. Only a{sv}
// dictionaries become objects, and every other type reads as null.
Value fromVariant(GVariant *v, int depth) {
  if (!v || depth > 32)
    return Value::null();
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant *inner = g_variant_get_variant(v);
    Value out = fromVariant(inner, depth + 1);
    g_variant_unref(inner);
    return out;
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
    return Value::string(g_variant_get_string(v, nullptr));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN))
    return Value::boolean(g_variant_get_boolean(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE))
    return Value::number(g_variant_get_double(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32))
    return Value::number(g_variant_get_int32(v));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64))
    return Value::number(static_cast<double>(g_variant_get_int64(v)));
  if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) {
    Value out = Value::object();
    GVariantIter iter;
    const gchar *key;
    GVariant *value;
    g_variant_iter_init(&iter, v);
    // "&s" borrows the key from the dictionary, while "v" hands over a new reference, which is why
    // only the value is unreffed each round.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      out.set(key, fromVariant(value, depth + 1));
      g_variant_unref(value);
    }
    return out;
  }
  return Value::null();
}

// ---- GTK and WebKit signal handlers -------------------------------------------------------------

gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  // When the delegate is already gone nothing happens, and because TRUE stops the default handler
  // the window simply stays open.
  if (auto d = w->delegate.lock())
    d->windowWillClose();
  return TRUE; // the terminate path ends the program; the window itself is never destroyed
}

// Reports the window's position and size after every configure. Returning FALSE lets GTK's own
// configure handling run as well.
gboolean onConfigure(GtkWidget *, GdkEventConfigure *e, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  auto *platform = static_cast<GtkPlatform *>(g_object_get_data(G_OBJECT(w->window), "korvi-platform"));
  platform->windowGeometryChanged(w, e->x, e->y, e->width, e->height);
  return FALSE;
}

// Passes the allocated size on; the platform reshapes the window from it and tells the delegate
// about resizes.
void onSizeAllocate(GtkWidget *, GdkRectangle *a, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  auto *platform = static_cast<GtkPlatform *>(g_object_get_data(G_OBJECT(w->window), "korvi-platform"));
  platform->windowAllocated(w, a->width, a->height);
}

// notify::is-active fires on both gaining and losing focus, and only gaining is forwarded.
void onActiveChanged(GObject *, GParamSpec *, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  if (!gtk_window_is_active(GTK_WINDOW(w->window)))
    return;
  if (auto d = w->delegate.lock())
    d->windowDidBecomeKey();
}

// Runs before the default draw, which paints the children. The SOURCE operator replaces the pixels
// with full transparency instead of blending over them, so with the RGBA visual chosen in
// createWindow the window is see-through wherever no child paints.
gboolean onWindowDraw(GtkWidget *widget, cairo_t *cr, gpointer) {
  // Everything the window does not paint stays transparent.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

// Connected with g_signal_connect_after, so it runs once the backdrop, the web view and the
// buttons have painted. Filling the full rectangle together with the rounded rectangle under the
// even-odd rule selects only the four corner pieces, and CLEAR erases them. With radius 10, each
// corner loses a 10×10 square minus its quarter circle.
gboolean onWindowDrawAfter(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  if (!w->masksToBounds || w->cornerRadius <= 0)
    return FALSE;
  // The content view's clipping: cut away what lies outside the rounded corners.
  const double width = gtk_widget_get_allocated_width(widget),
               height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, width, height);
  roundedRectPath(cr, 0, 0, width, height, w->cornerRadius);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

// The same test WebKitGTK applies for prefers-color-scheme, so page and backdrop agree.
bool prefersDark() {
  // Without default settings, which means no display, the light look is used.
  GtkSettings *settings = gtk_settings_get_default();
  if (!settings)
    return false;
  gboolean dark = FALSE;
  gchar *theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  // A theme name ending in "-dark" counts as dark even when the prefer-dark flag is off.
  const bool darkTheme = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return dark || darkTheme;
}

// Paints only after addBackdrop has attached a backdrop to this widget. The backdrop frame uses
// upward y, so its top in widget space is height - maxY. With a content height of 200 and a frame
// of y=10, height=50, the pane's top is 200 - 60 = 140.
gboolean onContentDraw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *w = static_cast<GtkWindowState *>(data);
  auto *backdrop = static_cast<GtkBackdropState *>(g_object_get_data(G_OBJECT(widget), "korvi-backdrop"));
  if (!backdrop)
    return FALSE;
  const double height = gtk_widget_get_allocated_height(widget);
  const Rect &f = backdrop->frame;
  // The backdrop stands in for the under-window material: a translucent pane in the theme's
  // brightness with its own rounded corners; X11 offers no blur of what lies behind.
  roundedRectPath(cr, f.x, height - f.maxY(), f.width, f.height, kCornerRadius);
  if (prefersDark())
    cairo_set_source_rgba(cr, 0.14, 0.14, 0.15, 0.82);
  else
    cairo_set_source_rgba(cr, 0.96, 0.96, 0.97, 0.84);
  // fill_preserve keeps the path, so the 1-point grey stroke outlines exactly the filled shape.
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.25);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  (void)w;
  return FALSE;
}

// Draws a 6-point-radius circle centred in the widget. The button kind's integer value indexes the
// three colour rows, so it must lie in 0..2.
gboolean onButtonDraw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *b = static_cast<GtkButtonState *>(data);
  const double width = gtk_widget_get_allocated_width(widget),
               height = gtk_widget_get_allocated_height(widget);
  const double cx = width / 2, cy = height / 2, r = 6;
  static const double colours[3][3] = {{1.0, 0.37, 0.34}, {1.0, 0.74, 0.18}, {0.16, 0.78, 0.25}};
  const auto *c = colours[static_cast<int>(b->kind)];
  cairo_arc(cr, cx, cy, r, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
  // The hover glyph is an X with arms of ±2.5 for Close and a 6-point horizontal dash for every
  // other kind.
  if (b->hover) {
    cairo_set_source_rgba(cr, 0.3, 0.05, 0.05, 0.8);
    cairo_set_line_width(cr, 1.2);
    if (b->kind == WindowButton::Close) {
      cairo_move_to(cr, cx - 2.5, cy - 2.5);
      cairo_line_to(cr, cx + 2.5, cy + 2.5);
      cairo_move_to(cr, cx + 2.5, cy - 2.5);
      cairo_line_to(cr, cx - 2.5, cy + 2.5);
    } else {
      cairo_move_to(cr, cx - 3, cy);
      cairo_line_to(cr, cx + 3, cy);
    }
    cairo_stroke(cr);
  }
  return FALSE;
}

// Serves both enter and leave events: hover is true only on enter, and the queued redraw shows or
// hides the glyph.
gboolean onButtonCrossing(GtkWidget *widget, GdkEventCrossing *e, gpointer data) {
  auto *b = static_cast<GtkButtonState *>(data);
  b->hover = e->type == GDK_ENTER_NOTIFY;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

// Only a primary-button release inside the widget's allocation acts, so pressing and then dragging
// off cancels. TRUE is returned in every case so that the release never propagates to widgets
// below.
gboolean onButtonRelease(GtkWidget *widget, GdkEventButton *e, gpointer data) {
  auto *b = static_cast<GtkButtonState *>(data);
  if (e->button != 1 || e->x < 0 || e->y < 0 || e->x > gtk_widget_get_allocated_width(widget) ||
      e->y > gtk_widget_get_allocated_height(widget))
    return TRUE;
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  // Close goes to the platform's delegate rather than the window's delegate. Any kind other than
  // Close or Miniaturize does nothing.
  if (b->kind == WindowButton::Close) {
    // performClose: the window closes and the program ends through windowWillClose.
    if (auto d = b->platform->delegate())
      d->windowWillClose();
  } else if (b->kind == WindowButton::Miniaturize) {
    gtk_window_iconify(GTK_WINDOW(top));
  }
  return TRUE;
}

// The body is converted from depth 0 and delivered under kMessageHandlerName, whatever name
// createWebView registered.
void onScriptMessage(WebKitUserContentManager *, WebKitJavascriptResult *result, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  Value body = fromJS(webkit_javascript_result_get_js_value(result), 0);
  if (auto d = web->delegate.lock())
    d->userContentControllerDidReceiveScriptMessage({kMessageHandlerName, std::move(body)});
}

// Only failures in the started phase, before commit, count as provisional. Trace of a time-out:
// onLoadTimeout sets timedOut and stops the load, the engine reports CANCELLED here, and since
// timedOut is true the failure is Other. A CANCELLED seen with timedOut false is Cancelled, and
// its timer is left alone.
gboolean onLoadFailed(WebKitWebView *, WebKitLoadEvent event, gchar *, GError *error, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  if (event != WEBKIT_LOAD_STARTED)
    return FALSE; // after commit the partly loaded page stays
  // Our own time-out stops the load, which the engine reports as cancelled; any other cancellation
  // comes from a newer load, whose time-out is the one now running.
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  const LoadFailure failure = cancelled && !web->timedOut ? LoadFailure::Cancelled : LoadFailure::Other;
  // Cleared here so that the next load's failure is not read as a time-out.
  web->timedOut = false;
  // For Other failures the load is over, so any pending time-out is removed before it could stop a
  // later load.
  if (failure == LoadFailure::Other && web->timeoutSource) {
    g_source_remove(web->timeoutSource);
    web->timeoutSource = 0;
  }
  if (auto d = web->delegate.lock())
    d->webViewDidFailProvisionalNavigation(reinterpret_cast<WebViewRef>(web), failure);
  return TRUE; // no built-in error page: ours is already loading
}

// Commit ends the time-out, so the limit bounds only the wait for the first committed byte, not
// the whole page.
void onLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  if (event == WEBKIT_LOAD_COMMITTED && web->timeoutSource) {
    g_source_remove(web->timeoutSource);
    web->timeoutSource = 0;
  }
}

// The disposition is read right after the delegate call, so the delegate has to answer
// synchronously; if it does not, accepted stays false and the load fails.
gboolean onTlsErrors(WebKitWebView *view, gchar *failingUri, GTlsCertificate *certificate,
                     GTlsCertificateFlags, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  auto d = web->delegate.lock();
  if (!d)
    return FALSE;
  AuthChallenge challenge;
  challenge.method = AuthMethod::ServerTrust;
  // hasServerTrust only tells whether a certificate came with the error. A URI that does not parse
  // leaves the host empty.
  challenge.hasServerTrust = certificate != nullptr;
  if (GUri *uri = g_uri_parse(failingUri, G_URI_FLAGS_NONE, nullptr)) {
    challenge.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
  }
  bool accepted = false;
  d->webViewDidReceiveAuthenticationChallenge(
      reinterpret_cast<WebViewRef>(web), challenge,
      [&](AuthDisposition disposition) { accepted = disposition == AuthDisposition::UseCredential; });
  if (!accepted)
    return FALSE; // default handling: the load fails, and the offline page follows
  // WebKitGTK has no per-challenge credential: trust this certificate for this host and load again.
  webkit_web_context_allow_tls_certificate_for_host(web->context, certificate, challenge.host.c_str());
  // The same URI is loaded again, and with the certificate now allowed for this host the retry
  // gets past the TLS check.
  webkit_web_view_load_uri(view, failingUri);
  return TRUE;
}

// Maps the scheme to AuthMethod and informs the delegate, but the delegate's answer is discarded.
// The request is always answered without a credential, so the server's challenge fails.
gboolean onAuthenticate(WebKitWebView *, WebKitAuthenticationRequest *request, gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  AuthChallenge challenge;
  switch (webkit_authentication_request_get_scheme(request)) {
  case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    challenge.method = AuthMethod::HttpBasic;
    break;
  case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    challenge.method = AuthMethod::HttpDigest;
    break;
  case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    challenge.method = AuthMethod::ClientCertificate;
    break;
  default:
    challenge.method = AuthMethod::Other;
    break;
  }
  const gchar *host = webkit_authentication_request_get_host(request);
  challenge.host = host ? host : "";
  if (auto d = web->delegate.lock())
    d->webViewDidReceiveAuthenticationChallenge(reinterpret_cast<WebViewRef>(web), challenge,
                                                [](AuthDisposition) {});
  // Default handling without asking the user: go on without a credential.
  webkit_authentication_request_authenticate(request, nullptr);
  return TRUE;
}

// timeoutSource is cleared first because returning REMOVE destroys this source, and nobody may
// remove the stale id later. timedOut is set before the stop so that onLoadFailed sees it.
gboolean onLoadTimeout(gpointer data) {
  auto *web = static_cast<GtkWebState *>(data);
  web->timeoutSource = 0;
  web->timedOut = true;
  webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(web->view)); // reported as a cancelled load
  return G_SOURCE_REMOVE;
}

} // namespace

// ---- application --------------------------------------------------------------------------------

GtkPlatform::GtkPlatform(std::vector<std::string> args) : argv(std::move(args)) {
  // The loop runs on the default main context. The session's 2-second timeout and idle-timeout
  // bound each connection step, while httpGet adds its own overall limit.
  loop = g_main_loop_new(nullptr, FALSE);
  soup = soup_session_new_with_options("timeout", 2, "idle-timeout", 2, nullptr);
}

// Only the GObjects held directly are released here; the state vectors are destroyed afterwards as
// members.
GtkPlatform::~GtkPlatform() {
  if (soup)
    g_object_unref(soup);
  if (bus)
    g_object_unref(bus);
  g_main_loop_unref(loop);
}

// The delegate starts first; if it called terminate during launch, the loop never runs. The result
// is always 0.
int GtkPlatform::run() {
  if (auto d = delegate())
    d->applicationDidFinishLaunching();
  if (!terminating)
    g_main_loop_run(loop);
  return 0;
}

// A second call does nothing. Frames are written synchronously, after the delegate has been told,
// so a save still waiting in its 300 ms timer is not lost. If the loop is not running yet, run
// sees terminating and skips it.
void GtkPlatform::terminate() {
  if (terminating)
    return;
  terminating = true;
  if (auto d = delegate())
    d->applicationWillTerminate();
  for (auto &w : windows)
    if (!w->autosaveName.empty())
      saveFrame(w.get());
  if (g_main_loop_is_running(loop))
    g_main_loop_quit(loop);
}

void GtkPlatform::writeStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  // Flushed at once so the text is out even if the process ends straight after.
  std::fflush(stderr);
}

std::int64_t GtkPlatform::processId() {
  return getpid();
}

// Signal 0 sends nothing and only checks. The result is also false for a process that exists but
// belongs to another user, because kill then fails with EPERM.
bool GtkPlatform::processExists(std::int32_t pid) {
  return kill(pid, 0) == 0;
}

std::optional<std::string> GtkPlatform::readFile(const std::string &path) {
  // Only a regular file is read: a FIFO or device named as the pid file must not block the start.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  // A non-regular file, a failed fstat or a failed open gives nullopt. An empty regular file gives
  // an empty string.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(n));
    // n is 0 only at end of file; a read error leaves n at -1, and the partial text is dropped.
    if (n == 0)
      out = std::move(text);
  }
  close(fd);
  return out;
}

bool GtkPlatform::writeFileAtomically(const std::string &path, const std::string &text) {
  // g_file_set_contents writes a temporary file and renames it into place, so readers see either
  // the old content or the new one. The error detail is discarded and only success is returned.
  return g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

void GtkPlatform::removeFile(const std::string &path) {
  // Errors are ignored, so removing a missing file is a no-op.
  g_unlink(path.c_str());
}

void GtkPlatform::ignoreSignal(int signo) {
  std::signal(signo, SIG_IGN);
}

// The signal is delivered on the main loop rather than inside a signal handler. The returned GLib
// source id is the ref, and the handler repeats until that source is removed.
SignalSourceRef GtkPlatform::addSignalSource(int signo, std::function<void()> handler) {
  return g_unix_signal_add_full(G_PRIORITY_DEFAULT, signo, runRepeating, new Callback{std::move(handler)},
                                freeCallback);
}

TimerRef GtkPlatform::scheduleRepeatingTimer(double seconds, std::function<void()> action) {
  // Seconds become whole milliseconds by truncation: 1.5 gives 1500, and anything under 0.001
  // gives 0, which fires on every loop pass.
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000), runRepeating,
                            new Callback{std::move(action)}, freeCallback);
}

void GtkPlatform::dispatchAsyncMain(std::function<void()> task) {
  // Runs once, at the next idle moment of the default context, and the Callback is freed
  // afterwards.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Callback{std::move(task)}, freeCallback);
}

// ---- activation requests over the session bus ---------------------------------------------------

void GtkPlatform::postActivationRequest(const std::string &url) {
  // The session connection is made lazily, shared with addActivationObserver, and kept until the
  // destructor.
  if (!bus)
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return; // no session bus: nobody could hear it
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&info, "{sv}", "url", g_variant_new_string(url.c_str()));
  // A null destination broadcasts the signal. Its body is a tuple holding a dictionary whose "url"
  // entry carries the string.
  g_dbus_connection_emit_signal(bus, nullptr, kBusPath, kBusInterface, kBusMember,
                                g_variant_new("(a{sv})", &info), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr); // we are about to exit
}

// The token is the GDBus subscription id. nullopt means no session bus could be reached.
std::optional<ObserverToken> GtkPlatform::addActivationObserver(std::function<void(const Value &)> block) {
  if (!bus)
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus)
    return std::nullopt;
  using Block = std::function<void(const Value &)>;
  // Sender and object path are not filtered, so a matching signal from any connection is
  // delivered. A body of any other shape reaches the block as a default-constructed Value.
  auto deliver = [](GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                    GVariant *parameters, gpointer data) {
    Value info;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
      GVariant *dict = g_variant_get_child_value(parameters, 0);
      info = fromVariant(dict, 0);
      g_variant_unref(dict);
    }
    (*static_cast<Block *>(data))(info);
  };
  // The block lives on the heap, and the subscription's destroy notify frees it on unsubscribe.
  const guint id = g_dbus_connection_signal_subscribe(
      bus, nullptr, kBusInterface, kBusMember, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, deliver,
      new Block(std::move(block)), [](gpointer data) { delete static_cast<Block *>(data); });
  // The subscription's match rule goes to the bus without a reply. The bus answers a connection's
  // messages in order, so once this call returns the rule is in force, before any start can read the
  // pid file that is written next.
  if (GVariant *reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr,
          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr))
    g_variant_unref(reply);
  return id;
}

// Without a bus there was never a subscription to remove.
void GtkPlatform::removeActivationObserver(ObserverToken token) {
  if (bus)
    g_dbus_connection_signal_unsubscribe(bus, static_cast<guint>(token));
}

// ---- health request -----------------------------------------------------------------------------

void GtkPlatform::httpGet(const Url &url, double timeoutSeconds, std::function<void(HttpResult)> completion) {
  // Holds the completion and the refs that the async callback releases. timer is zeroed when it
  // fires so that the callback does not remove a source that is already gone.
  struct Pending {
    std::function<void(HttpResult)> completion;
    SoupMessage *message;
    GCancellable *cancellable;
    guint timer;
  };
  SoupMessage *message = soup_message_new("GET", url.text.c_str());
  // A URL that libsoup cannot parse yields no message. The completion still runs later on the main
  // loop with a default HttpResult, never synchronously.
  if (!message) {
    dispatchAsyncMain([completion] { completion(HttpResult{}); });
    return;
  }
  auto *pending = new Pending{std::move(completion), message, g_cancellable_new(), 0};
  // The whole exchange, not only each read, is bounded.
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(timeoutSeconds * 1000),
      [](gpointer data) {
        auto *p = static_cast<Pending *>(data);
        p->timer = 0;
        g_cancellable_cancel(p->cancellable);
        return G_SOURCE_REMOVE;
      },
      pending, nullptr);
  // Only the status counts: the answer's head is awaited, its body is never read.
  soup_session_send_async(
      soup, message, G_PRIORITY_DEFAULT, pending->cancellable,
      [](GObject *source, GAsyncResult *res, gpointer data) {
        auto *p = static_cast<Pending *>(data);
        GError *error = nullptr;
        GInputStream *body = soup_session_send_finish(SOUP_SESSION(source), res, &error);
        HttpResult result;
        // transportError and isHttp are always opposites. The status is read from the message
        // whether or not the send failed.
        result.transportError = error != nullptr;
        result.isHttp = error == nullptr;
        result.status = static_cast<int>(soup_message_get_status(p->message));
        if (body) {
          // A plain close would first drain the body, which may never end; a cancelled close drops it.
          GCancellable *now = g_cancellable_new();
          g_cancellable_cancel(now);
          g_input_stream_close(body, now, nullptr);
          g_object_unref(now);
          g_object_unref(body);
        }
        if (error)
          g_error_free(error);
        if (p->timer)
          g_source_remove(p->timer);
        g_object_unref(p->cancellable);
        g_object_unref(p->message);
        // The completion is moved out so that all cleanup finishes before it runs, and it may
        // start a new request without touching freed state.
        auto completion = std::move(p->completion);
        delete p;
        completion(result);
      },
      pending);
}

// ---- screens ------------------------------------------------------------------------------------

namespace {
// Falls back to the first monitor when none is marked primary. It returns null when there is no
// display or no monitor.
GdkMonitor *primaryMonitor() {
  GdkDisplay *display = gdk_display_get_default();
  if (!display)
    return nullptr;
  GdkMonitor *m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0)
    m = gdk_display_get_monitor(display, 0);
  return m;
}
} // namespace

// GDK y grows downward, so the primary monitor's bottom edge is the base for every flip. A
// 1920×1080 monitor at 0,0 gives 1080. With no monitor the result is 0.
double GtkPlatform::primaryBottom() {
  GdkMonitor *m = primaryMonitor();
  if (!m)
    return 0;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  return g.y + g.height;
}

// Flips with y' = bottom - (y + height). On a 1080-high primary monitor, a rectangle at y=0 with
// height 100 becomes y'=980, and a work area at y=32 with height 1048 becomes y'=0.
Rect GtkPlatform::toAppKit(const GdkRectangle &r) {
  return {static_cast<double>(r.x), primaryBottom() - (r.y + r.height), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}

std::optional<Rect> GtkPlatform::mainScreenVisibleFrame() {
  GdkMonitor *m = primaryMonitor();
  if (!m)
    return std::nullopt;
  GdkRectangle area;
  // The work area leaves out panels and docks as the window manager reports them.
  gdk_monitor_get_workarea(m, &area);
  return toAppKit(area);
}

std::optional<Rect> GtkPlatform::windowScreenVisibleFrame(WindowRef ref) {
  GtkWindowState *w = asWindow(ref);
  GdkDisplay *display = gdk_display_get_default();
  GdkWindow *gdkWindow = w ? gtk_widget_get_window(w->window) : nullptr;
  // Gives nullopt until the window has been realized and mapped, because only then can its monitor
  // be found.
  if (!display || !gdkWindow || !gtk_widget_get_mapped(w->window))
    return std::nullopt;
  GdkMonitor *m = gdk_display_get_monitor_at_window(display, gdkWindow);
  if (!m)
    return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  return toAppKit(area);
}

std::optional<Rect> GtkPlatform::primaryScreenFrame() {
  GdkMonitor *m = primaryMonitor();
  if (!m)
    return std::nullopt;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  return toAppKit(g);
}

// ---- window -------------------------------------------------------------------------------------

WindowRef GtkPlatform::createWindow(const Rect &contentRect) {
  // The state is pushed before any widget exists. Its address stays fixed because it is held by a
  // unique_ptr, and handlers and refs rely on that.
  auto state = std::make_unique<GtkWindowState>();
  GtkWindowState *w = state.get();
  windows.push_back(std::move(state));
  w->frame = contentRect;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Lets the static handlers reach this platform from the window alone.
  g_object_set_data(G_OBJECT(w->window), "korvi-platform", this);
  // Our own title bar: no server-side decoration, and the size changes only at the page's request.
  gtk_window_set_decorated(GTK_WINDOW(w->window), FALSE);
  GdkScreen *screen = gtk_widget_get_screen(w->window);
  if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(w->window, rgba);
  // App-paintable stops GTK from painting the theme background, which leaves the window's pixels
  // to onWindowDraw.
  gtk_widget_set_app_paintable(w->window, TRUE);

  // The drawing area is the overlay's main child and paints the backdrop. addWebView later stacks
  // the web view and then the buttons above it.
  w->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w->window), w->overlay);
  w->content = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(w->overlay), w->content);

  // Left edges 7, 27 and 47 with 14-point widths leave 6-point gaps between the buttons.
  static const double xs[] = {7, 27, 47};
  for (int i = 0; i < 3; ++i) {
    GtkButtonState &b = w->buttons[i];
    b.platform = this;
    b.kind = static_cast<WindowButton>(i);
    b.frame = {xs[i], 6, 14, 16}; // centres 14 points below the top, as a titled window has them
    b.widget = gtk_drawing_area_new();
    // Drawing areas get no pointer events unless these masks are added.
    gtk_widget_add_events(b.widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                        GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_halign(b.widget, GTK_ALIGN_START);
    gtk_widget_set_valign(b.widget, GTK_ALIGN_START);
    g_signal_connect(b.widget, "draw", G_CALLBACK(onButtonDraw), &b);
    g_signal_connect(b.widget, "enter-notify-event", G_CALLBACK(onButtonCrossing), &b);
    g_signal_connect(b.widget, "leave-notify-event", G_CALLBACK(onButtonCrossing), &b);
    // Claiming the press stops it from reaching the overlay and the web view below, so the click
    // belongs to the button and its release follows.
    g_signal_connect(b.widget, "button-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) { return TRUE; }), nullptr);
    g_signal_connect(b.widget, "button-release-event", G_CALLBACK(onButtonRelease), &b);
    // Margins and size are set now, though the buttons join the overlay only in addWebView.
    placeButton(&b);
  }

  // The plain handler clears the canvas before the children paint, and the after-handler cuts the
  // corners once they have painted.
  g_signal_connect(w->window, "draw", G_CALLBACK(onWindowDraw), w);
  g_signal_connect_after(w->window, "draw", G_CALLBACK(onWindowDrawAfter), w);
  g_signal_connect(w->content, "draw", G_CALLBACK(onContentDraw), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(onDeleteEvent), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(onConfigure), w);
  g_signal_connect(w->window, "size-allocate", G_CALLBACK(onSizeAllocate), w);
  g_signal_connect(w->window, "notify::is-active", G_CALLBACK(onActiveChanged), w);
  // Sets size and position before the first show. The ownChangeAt stamp it leaves makes the first
  // configure echo be ignored.
  applyFrame(w);
  return reinterpret_cast<WindowRef>(w);
}

void GtkPlatform::setTitle(WindowRef ref, const std::string &title) {
  gtk_window_set_title(GTK_WINDOW(asWindow(ref)->window), title.c_str());
}

void GtkPlatform::applyFloatingStyle(WindowRef ref) {
  GtkWindow *window = GTK_WINDOW(asWindow(ref)->window);
  // Together these keep the window above others, on every workspace, and out of taskbars and
  // pagers.
  gtk_window_set_keep_above(window, TRUE);        // floating level
  gtk_window_stick(window);                       // every workspace
  gtk_window_set_skip_taskbar_hint(window, TRUE); // no taskbar entry, as an accessory app has no Dock icon
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_role(window, kFrameAutosaveName);
}

void GtkPlatform::setWindowDelegate(WindowRef ref, std::weak_ptr<AppDelegate> d) {
  asWindow(ref)->delegate = d;
}

std::string GtkPlatform::settingsPath() {
  // Frames are saved in the app's own folder under the user config directory, as frames.ini.
  gchar *path = g_build_filename(g_get_user_config_dir(), kAppDir, "frames.ini", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

// Reads four doubles (x, y, width, height) from the "frame" key in the named group. The frame is
// rejected if the file or key is missing, if there are not exactly four values, if any value is
// non-finite, if a size is below 1 or at least 1e5, or if an origin component reaches 1e6. The
// result is true only when the frame was applied.
bool GtkPlatform::setFrameUsingName(WindowRef ref, const std::string &name) {
  GKeyFile *file = g_key_file_new();
  bool applied = false;
  if (g_key_file_load_from_file(file, settingsPath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gsize n = 0;
    gdouble *values = g_key_file_get_double_list(file, name.c_str(), "frame", &n, nullptr);
    if (values && n == 4) {
      const Rect frame{values[0], values[1], values[2], values[3]};
      if (frame.isFinite() && frame.width >= 1 && frame.height >= 1 && frame.width < 1e5 &&
          frame.height < 1e5 && std::abs(frame.x) < 1e6 && std::abs(frame.y) < 1e6) {
        // setWindowFrame also schedules a save, which writes the same values back.
        setWindowFrame(ref, frame);
        applied = true;
      }
    }
    g_free(values);
  }
  g_key_file_unref(file);
  return applied;
}

void GtkPlatform::setFrameAutosaveName(WindowRef ref, const std::string &name) {
  asWindow(ref)->autosaveName = name;
  // Scheduling right away makes the current frame reach the file within 300 ms.
  scheduleFrameSave(asWindow(ref));
}

// At most one save is pending per window. Requests made while it waits are folded into it, and the
// timer saves the frame as it stands when it fires, so a long drag writes about once every 300 ms.
// The timer holds the raw state pointer.
void GtkPlatform::scheduleFrameSave(GtkWindowState *w) {
  if (w->autosaveName.empty() || w->saveSource)
    return;
  // Drags arrive many times a second; the file is written once they settle.
  w->saveSource = g_timeout_add(
      300,
      [](gpointer data) {
        auto *w = static_cast<GtkWindowState *>(data);
        w->saveSource = 0;
        auto *platform = static_cast<GtkPlatform *>(g_object_get_data(G_OBJECT(w->window), "korvi-platform"));
        platform->saveFrame(w);
        return G_SOURCE_REMOVE;
      },
      w);
}

// The existing file is loaded first, comments kept, so other groups survive the rewrite; a missing
// file simply starts empty. The directory is created with mode 0700. Save errors are ignored.
void GtkPlatform::saveFrame(GtkWindowState *w) {
  if (w->autosaveName.empty())
    return;
  const std::string path = settingsPath();
  gchar *dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  GKeyFile *file = g_key_file_new();
  g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  const double values[] = {w->frame.x, w->frame.y, w->frame.width, w->frame.height};
  g_key_file_set_double_list(file, w->autosaveName.c_str(), "frame", const_cast<double *>(values), 4);
  g_key_file_save_to_file(file, path.c_str(), nullptr);
  g_key_file_unref(file);
}

Rect GtkPlatform::windowFrame(WindowRef ref) {
  // The stored frame changes through the set calls and through configure events that are not
  // echoes, so it can trail the window manager by the echo window.
  return asWindow(ref)->frame;
}

// Flips the frame to GDK coordinates with top = bottom - maxY: with a primary bottom of 1080 and a
// frame at y=100 with height 200, the window's top is 780. Width and height are at least 1.
void GtkPlatform::applyFrame(GtkWindowState *w) {
  const int width = std::max(1, clampToInt(w->frame.width));
  const int height = std::max(1, clampToInt(w->frame.height));
  const int x = clampToInt(w->frame.x);
  const int y = clampToInt(primaryBottom() - w->frame.maxY());
  // Fixed size hints keep the window manager from offering edge resizing.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  // The stamp is taken after the requests, so the configure events they cause fall inside the 400
  // ms echo window.
  w->ownChangeAt = g_get_monotonic_time();
}

void GtkPlatform::setWindowFrame(WindowRef ref, const Rect &frame) {
  GtkWindowState *w = asWindow(ref);
  // A frame that fails isFinite is ignored as a whole, leaving the stored frame and the file
  // untouched.
  if (!frame.isFinite())
    return;
  w->frame = frame;
  applyFrame(w);
  scheduleFrameSave(w);
}

void GtkPlatform::setWindowFrameOrigin(WindowRef ref, const Point &origin) {
  GtkWindowState *w = asWindow(ref);
  if (!std::isfinite(origin.x) || !std::isfinite(origin.y))
    return;
  // Only the origin changes, and the stored size is applied again unchanged.
  w->frame.x = origin.x;
  w->frame.y = origin.y;
  applyFrame(w);
  scheduleFrameSave(w);
}

// One consequence of the echo rule is that a genuine move within 400 ms of the program's own
// change is also dropped.
void GtkPlatform::windowGeometryChanged(GtkWindowState *w, int x, int y, int width, int height) {
  // Only moves made by someone else (the window manager, the user) update the frame; echoes of our
  // own requests would otherwise overwrite a newer frame with an older one.
  if (g_get_monotonic_time() - w->ownChangeAt < kOwnChangeWindowUs)
    return;
  int rootX = x, rootY = y;
  // The root origin includes any frame the window manager adds. The configure x and y are used
  // only when there is no GDK window.
  if (GdkWindow *gdkWindow = gtk_widget_get_window(w->window))
    gdk_window_get_root_origin(gdkWindow, &rootX, &rootY);
  const Rect next{static_cast<double>(rootX), primaryBottom() - (rootY + height), static_cast<double>(width),
                  static_cast<double>(height)};
  // Comparison is done on rounded values, so a stored x of 100.4 against a reported 100 counts as
  // unchanged and causes no save.
  if (std::lround(next.x) == std::lround(w->frame.x) && std::lround(next.y) == std::lround(w->frame.y) &&
      std::lround(next.width) == std::lround(w->frame.width) &&
      std::lround(next.height) == std::lround(w->frame.height))
    return;
  w->frame = next;
  scheduleFrameSave(w);
}

// Repeated allocations of the same size are ignored. A negative allocatedWidth marks that nothing
// has been allocated yet, so the first allocation reshapes the window without reporting a resize.
void GtkPlatform::windowAllocated(GtkWindowState *w, int width, int height) {
  if (width == w->allocatedWidth && height == w->allocatedHeight)
    return;
  const bool first = w->allocatedWidth < 0;
  w->allocatedWidth = width;
  w->allocatedHeight = height;
  applyShape(w);
  if (!first)
    if (auto d = w->delegate.lock())
      d->windowDidResize();
}

// Before realization there is nothing to shape. On a composited screen any shape is cleared, and
// the corners come from transparency in onWindowDrawAfter instead.
void GtkPlatform::applyShape(GtkWindowState *w) {
  if (!gtk_widget_get_realized(w->window) || gdk_screen_is_composited(gtk_widget_get_screen(w->window))) {
    if (gtk_widget_get_realized(w->window))
      gtk_widget_shape_combine_region(w->window, nullptr);
    return;
  }
  // Without a compositor transparent pixels show as black; the window's X shape rounds it instead.
  const int width = std::max(1, w->allocatedWidth), height = std::max(1, w->allocatedHeight);
  if (!w->masksToBounds || w->cornerRadius <= 0) {
    gtk_widget_shape_combine_region(w->window, nullptr);
    return;
  }
  // The region is built one pixel row at a time. dy is how far the row's centre reaches into the
  // top or bottom corner band, and inset = r - sqrt(r² - dy²). With r=10, row 0 has dy=9.5, which
  // gives an inset of 7; row 5 has dy=4.5, which gives 1; rows 10 to height-11 span the full
  // width. Bottom rows mirror the top.
  const double r = std::min({w->cornerRadius, width / 2.0, height / 2.0});
  cairo_region_t *region = cairo_region_create();
  for (int y = 0; y < height; ++y) {
    double inset = 0;
    const double dy = y + 0.5 < r ? r - (y + 0.5) : (y + 0.5 > height - r ? (y + 0.5) - (height - r) : 0);
    if (dy > 0)
      inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    const int left = static_cast<int>(std::lround(inset));
    cairo_rectangle_int_t row{left, y, width - 2 * left, 1};
    cairo_region_union_rectangle(region, &row);
  }
  gtk_widget_shape_combine_region(w->window, region);
  cairo_region_destroy(region);
}

void GtkPlatform::makeKeyAndOrderFront(WindowRef ref) {
  GtkWindowState *w = asWindow(ref);
  // Children are shown one by one rather than with show_all, so buttons marked hidden stay hidden.
  gtk_widget_show(w->overlay);
  gtk_widget_show(w->content);
  for (auto &b : w->buttons)
    gtk_widget_set_visible(b.widget, !b.hidden);
  gtk_widget_show(w->window);
  // The shape is applied after the show because only a realized window can take one. present then
  // raises and focuses the window.
  applyShape(w);
  gtk_window_present(GTK_WINDOW(w->window));
}

Point GtkPlatform::convertPointToScreen(WindowRef ref, const Point &p) {
  const Rect &f = asWindow(ref)->frame;
  // The point is measured from the window's bottom-left corner, which uses the same upward y as
  // the frame, so a plain addition is enough.
  return {f.x + p.x, f.y + p.y};
}

bool GtkPlatform::hasContentView(WindowRef ref) {
  return asWindow(ref)->content != nullptr;
}

Rect GtkPlatform::contentViewBounds(WindowRef ref) {
  const Rect &f = asWindow(ref)->frame;
  // Bounds come from the stored frame with a zero origin, not from the widget's allocation.
  return {0, 0, f.width, f.height};
}

void GtkPlatform::setContentViewCorner(WindowRef ref, double radius, bool masksToBounds) {
  GtkWindowState *w = asWindow(ref);
  w->cornerRadius = radius;
  w->masksToBounds = masksToBounds;
  // Both paths are refreshed: the X shape for screens without a compositor, and the redraw for the
  // after-handler's corner cut.
  applyShape(w);
  gtk_widget_queue_draw(w->window);
}

// ---- title-bar buttons --------------------------------------------------------------------------

ButtonRef GtkPlatform::standardWindowButton(WindowRef ref, WindowButton kind) {
  // The kind's integer value indexes the buttons array, in the same order createWindow built it.
  return reinterpret_cast<ButtonRef>(&asWindow(ref)->buttons[static_cast<int>(kind)]);
}

bool GtkPlatform::hasSuperview(ButtonRef b) {
  // A button has a parent once addWebView has added it to the overlay.
  return gtk_widget_get_parent(asButton(b)->widget) != nullptr;
}

Rect GtkPlatform::buttonFrame(ButtonRef b) {
  return asButton(b)->frame;
}

// The buttons' superview is a title-bar strip along the window's top edge, as on macOS.
Rect GtkPlatform::convertRectToWindow(ButtonRef b, const Rect &r) {
  // The strip's origin lies frame.height - 28 above the window's bottom. For a window 200 high, a
  // button rectangle at y=6 maps to y=178. A button not inside a known window comes back
  // unchanged.
  GtkWidget *top = gtk_widget_get_toplevel(asButton(b)->widget);
  for (auto &w : windows)
    if (w->window == top)
      return {r.x, r.y + w->frame.height - kTitleBarHeight, r.width, r.height};
  return r;
}

Rect GtkPlatform::convertRectFromWindow(ButtonRef b, const Rect &r) {
  // The inverse of convertRectToWindow: in a 200-high window, y=178 maps back to 6.
  GtkWidget *top = gtk_widget_get_toplevel(asButton(b)->widget);
  for (auto &w : windows)
    if (w->window == top)
      return {r.x, r.y - (w->frame.height - kTitleBarHeight), r.width, r.height};
  return r;
}

// x becomes the start margin, and the top margin is title-bar height minus maxY because frame y
// grows upward. For example, {7, 6, 14, 16} gives a top margin of 28 - 22 = 6 and a size request
// of 14×16. Negative margins are clamped to 0.
void GtkPlatform::placeButton(GtkButtonState *b) {
  const Rect &f = b->frame;
  gtk_widget_set_margin_start(b->widget, std::max(0, clampToInt(f.x)));
  gtk_widget_set_margin_top(b->widget, std::max(0, clampToInt(kTitleBarHeight - f.maxY())));
  gtk_widget_set_size_request(b->widget, std::max(1, clampToInt(f.width)), std::max(1, clampToInt(f.height)));
}

void GtkPlatform::setButtonFrame(ButtonRef ref, const Rect &frame) {
  GtkButtonState *b = asButton(ref);
  // A frame that fails isFinite is ignored, and the button keeps its old frame and place.
  if (!frame.isFinite())
    return;
  b->frame = frame;
  placeButton(b);
}

void GtkPlatform::setButtonHidden(ButtonRef ref, bool hidden) {
  GtkButtonState *b = asButton(ref);
  b->hidden = hidden;
  GtkWidget *top = gtk_widget_get_toplevel(b->widget);
  // While the window is not yet visible only the flag is stored; makeKeyAndOrderFront and
  // addWebView apply it when the buttons are shown.
  if (top && gtk_widget_get_visible(top))
    gtk_widget_set_visible(b->widget, !hidden);
}

// ---- backdrop -----------------------------------------------------------------------------------

BackdropRef GtkPlatform::createBackdrop(const Rect &frame) {
  // The backdrop is owned by the platform and is not drawn until addBackdrop attaches it to a
  // window.
  auto state = std::make_unique<GtkBackdropState>();
  state->frame = frame;
  backdrops.push_back(std::move(state));
  return reinterpret_cast<BackdropRef>(backdrops.back().get());
}

void GtkPlatform::addBackdrop(WindowRef ref, BackdropRef backdrop) {
  GtkWindowState *w = asWindow(ref);
  asBackdrop(backdrop)->window = w;
  // A content view holds one backdrop pointer, so a second addBackdrop replaces the first. The
  // window pointer is kept so that frame changes can trigger redraws.
  g_object_set_data(G_OBJECT(w->content), "korvi-backdrop", asBackdrop(backdrop));
  gtk_widget_queue_draw(w->content);
}

void GtkPlatform::setBackdropFrame(BackdropRef ref, const Rect &frame) {
  GtkBackdropState *b = asBackdrop(ref);
  // The frame is in content coordinates with upward y, as onContentDraw flips it.
  b->frame = frame;
  if (b->window)
    gtk_widget_queue_draw(b->window->content);
}

// ---- web view -----------------------------------------------------------------------------------

WebViewRef GtkPlatform::createWebView(const Rect &, const std::string &messageHandlerName,
                                      std::weak_ptr<AppDelegate> d) {
  auto state = std::make_unique<GtkWebState>();
  GtkWebState *web = state.get();
  webs.push_back(std::move(state));
  web->platform = this;
  web->delegate = d;

  // Cookies and page storage persist in the user's data folder, like the default data store.
  gchar *dataDir = g_build_filename(g_get_user_data_dir(), kAppDir, nullptr);
  gchar *cacheDir = g_build_filename(g_get_user_cache_dir(), kAppDir, nullptr);
  // The data manager stores under the app's folders in the user data and cache directories, and
  // cookies go to an SQLite file beside the page data.
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new("base-data-directory", dataDir,
                                                                   "base-cache-directory", cacheDir, nullptr);
  gchar *cookies = g_build_filename(dataDir, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data), cookies,
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(cookies);
  g_free(dataDir);
  g_free(cacheDir);
  // The context keeps its own reference to the data manager, so the local one is dropped straight
  // away.
  web->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  // The detailed signal name limits delivery to this handler's messages. The handler is connected
  // before registration so that no message arrives unheard.
  const std::string detailed = "script-message-received::" + messageHandlerName;
  g_signal_connect(content, detailed.c_str(), G_CALLBACK(onScriptMessage), web);
  webkit_user_content_manager_register_script_message_handler(content, messageHandlerName.c_str());

  web->view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web->context,
                                      "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager.
  g_object_unref(content);
  const GdkRGBA clear{0, 0, 0, 0};
  // A transparent page background lets the backdrop show through wherever the page paints nothing.
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(web->view), &clear);
  gtk_widget_set_halign(web->view, GTK_ALIGN_FILL);
  gtk_widget_set_valign(web->view, GTK_ALIGN_FILL);
  g_signal_connect(web->view, "load-failed", G_CALLBACK(onLoadFailed), web);
  g_signal_connect(web->view, "load-changed", G_CALLBACK(onLoadChanged), web);
  g_signal_connect(web->view, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), web);
  g_signal_connect(web->view, "authenticate", G_CALLBACK(onAuthenticate), web);
  return reinterpret_cast<WebViewRef>(web);
}

// Overlay children stack in the order they are added, so the web view, added before the buttons,
// lies under them.
void GtkPlatform::addWebView(WindowRef ref, WebViewRef webRef) {
  GtkWindowState *w = asWindow(ref);
  GtkWebState *web = asWeb(webRef);
  // Above the backdrop, below the title-bar buttons.
  gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), web->view);
  for (auto &b : w->buttons) {
    gtk_overlay_add_overlay(GTK_OVERLAY(w->overlay), b.widget);
    gtk_widget_set_visible(b.widget, !b.hidden);
  }
  gtk_widget_show(web->view);
}

void GtkPlatform::loadRequest(WebViewRef ref, const Url &url, double timeoutSeconds) {
  GtkWebState *web = asWeb(ref);
  // Only the newest load's timer may run, and timedOut is reset so that an earlier time-out is not
  // blamed on this load.
  if (web->timeoutSource)
    g_source_remove(web->timeoutSource);
  web->timedOut = false;
  // WebKitGTK has no request time-out; a load that has not committed by then is stopped.
  web->timeoutSource = g_timeout_add(static_cast<guint>(timeoutSeconds * 1000), onLoadTimeout, web);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web->view), url.text.c_str());
}

void GtkPlatform::loadHTMLString(WebViewRef ref, const std::string &html) {
  // With a null base URI, the HTML loads without a base for relative links.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(asWeb(ref)->view), html.c_str(), nullptr);
}

void GtkPlatform::evaluateJavaScript(WebViewRef ref, const std::string &script) {
  // Fire and forget: with no callback, the script's result and any error are discarded.
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(asWeb(ref)->view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

Rect GtkPlatform::webViewFrame(WebViewRef ref) {
  // The web view fills its whole window, so its frame is the window's size at the origin. A view
  // not inside a known window gets an empty rectangle.
  GtkWidget *top = gtk_widget_get_toplevel(asWeb(ref)->view);
  for (auto &w : windows)
    if (w->window == top)
      return {0, 0, w->frame.width, w->frame.height};
  return {};
}

// ---- cursor -------------------------------------------------------------------------------------

void GtkPlatform::warpCursor(const Point &display) {
  // The point is an offset from the primary monitor's top-left corner in downward GDK coordinates.
  // A monitor at 1920,0 and a point of 10,20 warp the pointer to 1930,20. Without a display, a
  // monitor or a pointer device, nothing happens.
  GdkDisplay *gdkDisplay = gdk_display_get_default();
  GdkMonitor *m = primaryMonitor();
  if (!gdkDisplay || !m)
    return;
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdkDisplay));
  if (!pointer)
    return;
  gdk_device_warp(pointer, gdk_display_get_default_screen(gdkDisplay), clampToInt(g.x + display.x),
                  clampToInt(g.y + display.y));
}

} // namespace korvi
