/* Runs a desktop entry, or one of its desktop actions, as a desktop does (GLib's
 * GDesktopAppInfo, which GNOME Shell and others use):
 *   desktop_action [--wait] FILE [ACTION]
 * The programs it starts inherit this environment (PATH, DISPLAY, the session bus). It returns once
 * they are started, or with --wait once they have ended, printing "ended PID CODE" for each (it
 * is their subreaper: GLib's launch leaves them orphans). Exit code 1 when the entry cannot be read
 * or has no such action. */
#include <gio/gdesktopappinfo.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>

static void waitForAll(void) {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, 0)) > 0)
    printf("ended %d %d\n", (int)pid, WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));
  fflush(stdout);
}

static void launched(GDesktopAppInfo *info, GPid pid, gpointer data) {
  printf("%d\n", (int)pid);
  fflush(stdout);
}

int main(int argc, char **argv) {
  const gboolean wait = argc > 1 && strcmp(argv[1], "--wait") == 0;
  if (wait) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: desktop_action [--wait] FILE [ACTION]\n");
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(argv[1]);
  if (!info) {
    fprintf(stderr, "desktop_action: %s is no desktop entry\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    gboolean found = FALSE;
    for (const gchar *const *a = g_desktop_app_info_list_actions(info); *a; ++a)
      found = found || strcmp(*a, argv[2]) == 0;
    if (!found) {
      fprintf(stderr, "desktop_action: %s has no action %s\n", argv[1], argv[2]);
      return 1;
    }
    g_desktop_app_info_launch_action(info, argv[2], NULL);
    if (wait)
      waitForAll();
    return 0;
  }
  GError *error = NULL;
  if (!g_desktop_app_info_launch_uris_as_manager(info, NULL, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, launched,
                                                 NULL, &error)) {
    fprintf(stderr, "desktop_action: %s\n", error->message);
    return 1;
  }
  if (wait)
    waitForAll();
  return 0;
}
