/* Reads and presses GTK message boxes through the accessibility bus, as a screen reader does:
 *   atspi_box list          the open windows of every application as JSON:
 *                           [{"pid","role","title","texts":[...],"images","buttons":[...]}]
 *   atspi_box press PID     presses the first button of the first box (alert or dialog) of PID
 * Exit code 1 when there is nothing to press or the accessibility bus cannot be reached. */
#include <atspi/atspi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "json_string.h"

/* Labels' texts and buttons' names under `node`, in order. */
static int images;

static void collect(AtspiAccessible *node, GPtrArray *texts, GPtrArray *buttons, int depth) {
  if (depth > 32)
    return;
  const AtspiRole role = atspi_accessible_get_role(node, NULL);
  if (role == ATSPI_ROLE_LABEL) {
    gchar *name = atspi_accessible_get_name(node, NULL);
    if (name && *name)
      g_ptr_array_add(texts, name);
    else
      g_free(name);
  } else if (role == ATSPI_ROLE_PUSH_BUTTON) {
    g_ptr_array_add(buttons, g_object_ref(node));
  } else if (role == ATSPI_ROLE_ICON || role == ATSPI_ROLE_IMAGE) {
    ++images;
  }
  const gint n = atspi_accessible_get_child_count(node, NULL);
  for (gint k = 0; k < n; ++k) {
    AtspiAccessible *child = atspi_accessible_get_child_at_index(node, k, NULL);
    if (child) {
      collect(child, texts, buttons, depth + 1);
      g_object_unref(child);
    }
  }
}

static int isBox(AtspiRole role) {
  return role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_DIALOG;
}

int main(int argc, char **argv) {
  const int press = argc == 3 && strcmp(argv[1], "press") == 0;
  if (!press && !(argc == 2 && strcmp(argv[1], "list") == 0)) {
    fprintf(stderr, "usage: atspi_box list | press PID\n");
    return 2;
  }
  if (atspi_init() < 0) {
    fprintf(stderr, "atspi_box: no accessibility bus\n");
    return 1;
  }
  const long wanted = press ? atol(argv[2]) : 0;
  AtspiAccessible *desktop = atspi_get_desktop(0);
  const gint apps = atspi_accessible_get_child_count(desktop, NULL);
  int first = 1;
  if (!press)
    printf("[");
  for (gint a = 0; a < apps; ++a) {
    AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, a, NULL);
    if (!app)
      continue;
    const guint pid = atspi_accessible_get_process_id(app, NULL);
    const gint windows = atspi_accessible_get_child_count(app, NULL);
    for (gint w = 0; w < windows; ++w) {
      AtspiAccessible *window = atspi_accessible_get_child_at_index(app, w, NULL);
      if (!window)
        continue;
      const AtspiRole role = atspi_accessible_get_role(window, NULL);
      GPtrArray *texts = g_ptr_array_new_with_free_func(g_free);
      GPtrArray *buttons = g_ptr_array_new_with_free_func(g_object_unref);
      images = 0;
      collect(window, texts, buttons, 0);
      if (press && pid == (guint)wanted && isBox(role) && buttons->len > 0) {
        AtspiAction *action = atspi_accessible_get_action_iface(g_ptr_array_index(buttons, 0));
        const gboolean done = action && atspi_action_do_action(action, 0, NULL);
        return done ? 0 : 1;
      }
      if (!press) {
        gchar *title = atspi_accessible_get_name(window, NULL);
        gchar *roleName = atspi_accessible_get_role_name(window, NULL);
        printf("%s{\"pid\":%u,\"role\":", first ? "" : ",", pid);
        printString(roleName);
        printf(",\"title\":");
        printString(title);
        printf(",\"texts\":[");
        for (guint k = 0; k < texts->len; ++k) {
          printf("%s", k ? "," : "");
          printString(g_ptr_array_index(texts, k));
        }
        printf("],\"images\":%d,\"buttons\":[", images);
        for (guint k = 0; k < buttons->len; ++k) {
          gchar *name = atspi_accessible_get_name(g_ptr_array_index(buttons, k), NULL);
          printf("%s", k ? "," : "");
          printString(name);
          g_free(name);
        }
        printf("]}");
        first = 0;
        g_free(title);
        g_free(roleName);
      }
      g_ptr_array_free(texts, TRUE);
      g_ptr_array_free(buttons, TRUE);
      g_object_unref(window);
    }
    g_object_unref(app);
  }
  if (press) {
    fprintf(stderr, "atspi_box: no box of process %ld\n", wanted);
    return 1;
  }
  printf("]\n");
  return 0;
}
