// The window: a GTK toplevel without server-side decoration, its title-bar buttons (drawn by us),
// the backdrop pane, its saved frame and its X shape.
#include "gtk_support.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <glib/gstdio.h>

namespace korvi {

using namespace gtk;

void gtk::roundedRectPath(cairo_t *cr, double x, double y, double width, double height, double radius) {
  radius = std::max(0.0, std::min({radius, width / 2, height / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -G_PI / 2, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, G_PI / 2);
  cairo_arc(cr, x + radius, y + height - radius, radius, G_PI / 2, G_PI);
  cairo_arc(cr, x + radius, y + radius, radius, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

namespace {

// Our own moves and resizes waiting for the X server's word are few; past this the oldest go.
constexpr size_t kMaxRequestedFrames = 32;

gboolean onDeleteEvent(GtkWidget *, GdkEvent *, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  if (auto controller = windowState->platform->controller())
    controller->onWindowClosing();
  return TRUE; // the terminate path ends the program; the window itself is never destroyed
}

gboolean onConfigure(GtkWidget *, GdkEventConfigure *event, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  int rootX = event->x, rootY = event->y;
  if (GdkWindow *gdkWindow = gtk_widget_get_window(windowState->window))
    gdk_window_get_root_origin(gdkWindow, &rootX, &rootY);
  windowState->platform->windowConfigured({rootX, rootY, event->width, event->height});
  return FALSE;
}

void onSizeAllocate(GtkWidget *, GdkRectangle *allocation, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  windowState->platform->windowAllocated(allocation->width, allocation->height);
}

void onActiveChanged(GObject *, GParamSpec *, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  if (!gtk_window_is_active(GTK_WINDOW(windowState->window)))
    return;
  if (auto controller = windowState->platform->controller())
    controller->onBecameKey();
}

gboolean onWindowDraw(GtkWidget *, cairo_t *cr, gpointer) {
  // Everything the window does not paint stays transparent.
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

gboolean onWindowDrawAfter(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  if (!windowState->masksToBounds || windowState->cornerRadius <= 0)
    return FALSE;
  // The content view's clipping: cut away what lies outside the rounded corners.
  const double width = gtk_widget_get_allocated_width(widget),
               height = gtk_widget_get_allocated_height(widget);
  cairo_save(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, 0, 0, width, height);
  roundedRectPath(cr, 0, 0, width, height, windowState->cornerRadius);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_restore(cr);
  return FALSE;
}

// The same test WebKitGTK applies for prefers-color-scheme, so page and backdrop agree.
bool prefersDark() {
  GtkSettings *settings = gtk_settings_get_default();
  if (!settings)
    return false;
  gboolean dark = FALSE;
  gchar *theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  const bool darkTheme = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return dark || darkTheme;
}

gboolean onContentDraw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *windowState = static_cast<GtkWindowState *>(data);
  const double height = gtk_widget_get_allocated_height(widget);
  const Rect &frame = windowState->backdrop;
  // The backdrop stands in for the under-window material: a translucent pane in the theme's
  // brightness with its own rounded corners; X11 offers no blur of what lies behind.
  roundedRectPath(cr, frame.x, height - frame.maxY(), frame.width, frame.height,
                  windowState->windowCornerRadius);
  if (prefersDark())
    cairo_set_source_rgba(cr, 0.14, 0.14, 0.15, 0.82);
  else
    cairo_set_source_rgba(cr, 0.96, 0.96, 0.97, 0.84);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.25);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  return FALSE;
}

gboolean onButtonDraw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  auto *button = static_cast<GtkTitleBarButton *>(data);
  const double width = gtk_widget_get_allocated_width(widget),
               height = gtk_widget_get_allocated_height(widget);
  const double centreX = width / 2, centreY = height / 2, radius = 6;
  static const double colours[3][3] = {{1.0, 0.37, 0.34}, {1.0, 0.74, 0.18}, {0.16, 0.78, 0.25}};
  const auto *colour = colours[static_cast<int>(button->kind)];
  cairo_arc(cr, centreX, centreY, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, colour[0], colour[1], colour[2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
  if (button->hover) {
    cairo_set_source_rgba(cr, 0.3, 0.05, 0.05, 0.8);
    cairo_set_line_width(cr, 1.2);
    if (button->kind == TitleBarButton::Close) {
      cairo_move_to(cr, centreX - 2.5, centreY - 2.5);
      cairo_line_to(cr, centreX + 2.5, centreY + 2.5);
      cairo_move_to(cr, centreX + 2.5, centreY - 2.5);
      cairo_line_to(cr, centreX - 2.5, centreY + 2.5);
    } else {
      cairo_move_to(cr, centreX - 3, centreY);
      cairo_line_to(cr, centreX + 3, centreY);
    }
    cairo_stroke(cr);
  }
  return FALSE;
}

gboolean onButtonCrossing(GtkWidget *widget, GdkEventCrossing *event, gpointer data) {
  auto *button = static_cast<GtkTitleBarButton *>(data);
  button->hover = event->type == GDK_ENTER_NOTIFY;
  gtk_widget_queue_draw(widget);
  return FALSE;
}

gboolean onButtonRelease(GtkWidget *widget, GdkEventButton *event, gpointer data) {
  auto *button = static_cast<GtkTitleBarButton *>(data);
  if (event->button != 1 || event->x < 0 || event->y < 0 ||
      event->x > gtk_widget_get_allocated_width(widget) || event->y > gtk_widget_get_allocated_height(widget))
    return TRUE;
  GtkWidget *top = gtk_widget_get_toplevel(widget);
  if (button->kind == TitleBarButton::Close) {
    // As a window's close button does: the window closes, and the program ends with it.
    if (auto controller = button->platform->controller())
      controller->onWindowClosing();
  } else if (button->kind == TitleBarButton::Miniaturize) {
    gtk_window_iconify(GTK_WINDOW(top));
  }
  return TRUE;
}

} // namespace

// ---- window -------------------------------------------------------------------------------------

bool GtkPlatform::openWindow(const WindowSpec &spec) {
  // X11 hands a click on a window of an inactive program to the widget under it, so the first click
  // reaches the page already (spec.firstClickReachesPage); a window kept above on every workspace
  // belongs to no program's group (spec.overEveryApplication).
  createWindow(spec);
  watchScreens();
  const bool restored = restoreFrame(spec.frameAutosaveName);
  // From here on the frame is kept under its name; the place the controller gives it next is the
  // one the next run restores.
  window->autosaveName = spec.frameAutosaveName;
  scheduleFrameSave();
  window->backdrop = {0, 0, spec.width, spec.height};
  createWebView(spec.messageHandlerName);
  // Above the backdrop, below the title-bar buttons.
  gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), web->view);
  for (auto &button : window->buttons)
    gtk_overlay_add_overlay(GTK_OVERLAY(window->overlay), button.widget);
  return restored;
}

void GtkPlatform::createWindow(const WindowSpec &spec) {
  window = std::make_unique<GtkWindowState>();
  GtkWindowState *windowState = window.get();
  windowState->platform = this;
  windowState->frame = {0, 0, spec.width, spec.height};
  windowState->windowCornerRadius = windowState->cornerRadius = spec.cornerRadius;
  windowState->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
#ifdef GDK_WINDOWING_X11
  windowState->placeKnown = GDK_IS_X11_DISPLAY(gtk_widget_get_display(windowState->window));
#else
  windowState->placeKnown = false;
#endif
  GtkWindow *gtkWindow = GTK_WINDOW(windowState->window);
  gtk_window_set_title(gtkWindow, spec.title.c_str());
  // Our own title bar: no server-side decoration, and the size changes only at the page's request.
  gtk_window_set_decorated(gtkWindow, FALSE);
  GdkScreen *screen = gtk_widget_get_screen(windowState->window);
  if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen))
    gtk_widget_set_visual(windowState->window, rgba);
  gtk_widget_set_app_paintable(windowState->window, TRUE);
  gtk_window_set_keep_above(gtkWindow, TRUE);        // above normal windows
  gtk_window_stick(gtkWindow);                       // every workspace
  gtk_window_set_skip_taskbar_hint(gtkWindow, TRUE); // no taskbar entry, as an accessory app has no Dock icon
  gtk_window_set_skip_pager_hint(gtkWindow, TRUE);
  gtk_window_set_role(gtkWindow, spec.frameAutosaveName.c_str());

  windowState->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(windowState->window), windowState->overlay);
  windowState->content = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(windowState->overlay), windowState->content);

  static const double buttonXs[] = {7, 27, 47};
  for (int index = 0; index < 3; ++index) {
    GtkTitleBarButton &button = windowState->buttons[index];
    button.platform = this;
    button.kind = static_cast<TitleBarButton>(index);
    button.x = buttonXs[index];
    button.hidden = button.kind == TitleBarButton::Zoom;
    button.widget = gtk_drawing_area_new();
    gtk_widget_add_events(button.widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                             GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_set_halign(button.widget, GTK_ALIGN_START);
    gtk_widget_set_valign(button.widget, GTK_ALIGN_START);
    g_signal_connect(button.widget, "draw", G_CALLBACK(onButtonDraw), &button);
    g_signal_connect(button.widget, "enter-notify-event", G_CALLBACK(onButtonCrossing), &button);
    g_signal_connect(button.widget, "leave-notify-event", G_CALLBACK(onButtonCrossing), &button);
    g_signal_connect(button.widget, "button-press-event",
                     G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) { return TRUE; }), nullptr);
    g_signal_connect(button.widget, "button-release-event", G_CALLBACK(onButtonRelease), &button);
    placeButton(button);
  }

  g_signal_connect(windowState->window, "draw", G_CALLBACK(onWindowDraw), windowState);
  g_signal_connect_after(windowState->window, "draw", G_CALLBACK(onWindowDrawAfter), windowState);
  g_signal_connect(windowState->content, "draw", G_CALLBACK(onContentDraw), windowState);
  g_signal_connect(windowState->window, "delete-event", G_CALLBACK(onDeleteEvent), windowState);
  g_signal_connect(windowState->window, "configure-event", G_CALLBACK(onConfigure), windowState);
  g_signal_connect(windowState->window, "size-allocate", G_CALLBACK(onSizeAllocate), windowState);
  g_signal_connect(windowState->window, "notify::is-active", G_CALLBACK(onActiveChanged), windowState);
  applyFrame();
}

// ---- the saved frame ----------------------------------------------------------------------------

std::string GtkPlatform::settingsPath() {
  gchar *path = g_build_filename(g_get_user_config_dir(), kAppDir, "frames.ini", nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

bool GtkPlatform::restoreFrame(const std::string &name) {
  GKeyFile *file = g_key_file_new();
  bool applied = false;
  if (g_key_file_load_from_file(file, settingsPath().c_str(), G_KEY_FILE_NONE, nullptr)) {
    gsize count = 0;
    gdouble *values = g_key_file_get_double_list(file, name.c_str(), "frame", &count, nullptr);
    if (values && count == 4) {
      const Rect frame{values[0], values[1], values[2], values[3]};
      if (frame.isFinite() && frame.width >= 1 && frame.height >= 1 && frame.width < 1e5 &&
          frame.height < 1e5 && std::abs(frame.x) < 1e6 && std::abs(frame.y) < 1e6) {
        window->frame = frame;
        applyFrame();
        applied = true;
      }
    }
    g_free(values);
  }
  g_key_file_unref(file);
  return applied;
}

void GtkPlatform::scheduleFrameSave() {
  if (!window || window->autosaveName.empty() || window->saveSource)
    return;
  // Drags arrive many times a second; the file is written once they settle.
  window->saveSource = g_timeout_add(
      300,
      [](gpointer data) {
        auto *platform = static_cast<GtkPlatform *>(data);
        platform->windowState()->saveSource = 0;
        platform->saveFrame();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkPlatform::saveFrame() {
  // A place that cannot be learnt is not saved: it would stand for where the window never was.
  if (!window || window->autosaveName.empty() || !window->placeKnown)
    return;
  const std::string path = settingsPath();
  gchar *dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  GKeyFile *file = g_key_file_new();
  g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  const double values[] = {window->frame.x, window->frame.y, window->frame.width, window->frame.height};
  g_key_file_set_double_list(file, window->autosaveName.c_str(), "frame", const_cast<double *>(values), 4);
  g_key_file_save_to_file(file, path.c_str(), nullptr);
  g_key_file_unref(file);
}

// ---- frame --------------------------------------------------------------------------------------

Rect GtkPlatform::windowFrame() {
  return window->frame;
}

void GtkPlatform::applyFrame() {
  GtkWindowState *windowState = window.get();
  const RootRect target = toRoot(windowState->frame);
  // The window stands there already, and no request of ours is on its way. GTK sends its requests
  // later, from its layout pass; one made now would reach the server after any move someone else
  // makes meanwhile and undo it.
  if (gtk_widget_get_mapped(windowState->window) && windowState->requested.empty() &&
      windowState->lastConfigured && *windowState->lastConfigured == target)
    return;
  // Fixed size hints keep the window manager from offering edge resizing.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = target.width;
  hints.min_height = hints.max_height = target.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(windowState->window), nullptr, &hints,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(windowState->window), target.width, target.height);
  gtk_window_move(GTK_WINDOW(windowState->window), target.x, target.y);
  // Remember what we asked for, so that its echo is not taken for someone else's move.
  if (windowState->requested.empty())
    windowState->beforeRequests = windowState->lastConfigured.value_or(target);
  windowState->requested.push_back(target);
  if (windowState->requested.size() > kMaxRequestedFrames)
    windowState->requested.pop_front();
}

void GtkPlatform::setWindowFrame(const Rect &frame) {
  if (!frame.isFinite())
    return;
  window->frame = frame;
  applyFrame();
  scheduleFrameSave();
}

void GtkPlatform::windowConfigured(const RootRect &observed) {
  GtkWindowState *windowState = window.get();
  if (!windowState->placeKnown)
    return; // the size follows our requests; the place is the compositor's, and never reported
  windowState->lastConfigured = observed;
  // The echo of one of our own requests: it and every older one are done. Only the newest tells
  // where the window now stands, and our frame says so already.
  for (size_t index = 0; index < windowState->requested.size(); ++index) {
    if (windowState->requested[index] == observed) {
      windowState->requested.erase(windowState->requested.begin(),
                                   windowState->requested.begin() + static_cast<long>(index) + 1);
      return;
    }
  }
  // A move and a resize of ours may reach the server as two steps; a state between them (a position
  // and a size each from our requests or from before them) is ours too.
  if (!windowState->requested.empty()) {
    bool position =
        windowState->beforeRequests.x == observed.x && windowState->beforeRequests.y == observed.y;
    bool size = windowState->beforeRequests.width == observed.width &&
                windowState->beforeRequests.height == observed.height;
    for (const RootRect &request : windowState->requested) {
      position = position || (request.x == observed.x && request.y == observed.y);
      size = size || (request.width == observed.width && request.height == observed.height);
    }
    if (position && size)
      return;
  }
  // Someone else moved or resized the window: the user, the window manager. Our requests before it
  // have been overtaken.
  windowState->requested.clear();
  if (toRoot(windowState->frame) == observed)
    return;
  windowState->frame = toAppKit(observed);
  scheduleFrameSave();
}

void GtkPlatform::windowAllocated(int width, int height) {
  GtkWindowState *windowState = window.get();
  if (width == windowState->allocatedWidth && height == windowState->allocatedHeight)
    return;
  const bool first = windowState->allocatedWidth < 0;
  windowState->allocatedWidth = width;
  windowState->allocatedHeight = height;
  applyShape();
  if (!first)
    if (auto c = controller())
      c->onResized();
}

void GtkPlatform::applyShape() {
  GtkWindowState *windowState = window.get();
  if (!gtk_widget_get_realized(windowState->window) ||
      gdk_screen_is_composited(gtk_widget_get_screen(windowState->window))) {
    if (gtk_widget_get_realized(windowState->window))
      gtk_widget_shape_combine_region(windowState->window, nullptr);
    return;
  }
  // Without a compositor transparent pixels show as black; the window's X shape rounds it instead.
  const int width = std::max(1, windowState->allocatedWidth),
            height = std::max(1, windowState->allocatedHeight);
  if (!windowState->masksToBounds || windowState->cornerRadius <= 0) {
    gtk_widget_shape_combine_region(windowState->window, nullptr);
    return;
  }
  const double radius = std::min({windowState->cornerRadius, width / 2.0, height / 2.0});
  cairo_region_t *region = cairo_region_create();
  for (int row = 0; row < height; ++row) {
    const double middle = row + 0.5;
    const double fromCorner =
        middle < radius ? radius - middle : (middle > height - radius ? middle - (height - radius) : 0);
    const double inset =
        fromCorner > 0 ? radius - std::sqrt(std::max(0.0, radius * radius - fromCorner * fromCorner)) : 0;
    const int left = static_cast<int>(std::lround(inset));
    cairo_rectangle_int_t line{left, row, width - 2 * left, 1};
    cairo_region_union_rectangle(region, &line);
  }
  gtk_widget_shape_combine_region(windowState->window, region);
  cairo_region_destroy(region);
}

void GtkPlatform::bringToFront() {
  if (!window)
    return;
  GtkWindowState *windowState = window.get();
  gtk_widget_show(windowState->overlay);
  gtk_widget_show(windowState->content);
  gtk_widget_show(web->view);
  for (auto &button : windowState->buttons)
    gtk_widget_set_visible(button.widget, !button.hidden);
  gtk_widget_show(windowState->window);
  applyShape();
  // A window manager that guards against focus stealing brings a window forward only for a request
  // as recent as the user's last action; the X server's present time marks this one as the user's.
  guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow *gdkWindow = gtk_widget_get_window(windowState->window);
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
    timestamp = gdk_x11_get_server_time(gdkWindow);
    gdk_x11_window_set_user_time(gdkWindow, timestamp);
  }
#endif
  gtk_window_present_with_time(GTK_WINDOW(windowState->window), timestamp);
}

// ---- title-bar buttons --------------------------------------------------------------------------

namespace {
constexpr double kButtonWidth = 14, kButtonHeight = 16;
}

ButtonCentres GtkPlatform::titleBarButtonCentres() {
  ButtonCentres centres;
  if (!window || !gtk_widget_get_mapped(window->window))
    return centres;
  for (const auto &button : window->buttons)
    centres[button.kind] = button.centre;
  return centres;
}

void GtkPlatform::placeButton(GtkTitleBarButton &button) {
  gtk_widget_set_margin_start(button.widget, std::max(0, clampToInt(button.x)));
  gtk_widget_set_margin_top(button.widget, std::max(0, clampToInt(button.centre - kButtonHeight / 2)));
  gtk_widget_set_size_request(button.widget, clampToInt(kButtonWidth), clampToInt(kButtonHeight));
}

void GtkPlatform::placeTitleBarButtons(const ButtonCentres &centres) {
  for (const auto &[kind, centre] : centres) {
    GtkTitleBarButton &button = window->buttons[static_cast<int>(kind)];
    if (!std::isfinite(centre) || button.centre == centre)
      continue;
    button.centre = centre;
    placeButton(button);
  }
}

void GtkPlatform::showTitleBarButtons(bool shown) {
  for (TitleBarButton kind : {TitleBarButton::Close, TitleBarButton::Miniaturize}) {
    GtkTitleBarButton &button = window->buttons[static_cast<int>(kind)];
    button.hidden = !shown;
    if (gtk_widget_get_visible(window->window))
      gtk_widget_set_visible(button.widget, shown);
  }
}

// ---- backdrop -----------------------------------------------------------------------------------

void GtkPlatform::layOutBackdrop(const BackdropLayout &layout) {
  window->backdrop = layout.frame;
  window->cornerRadius = layout.band ? 0 : window->windowCornerRadius;
  window->masksToBounds = !layout.band;
  applyShape();
  gtk_widget_queue_draw(window->window);
}

} // namespace korvi
