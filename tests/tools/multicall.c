/* A multi-call program, as a snap's /usr/bin/snap is (/snap/bin/chromium and /snap/bin/node are links
 * to it): it picks its job from the name it was started under, argv[0], as given, not as resolved.
 * Each start appends a line to $MULTICALL_RECORD: {"argv0":...,"args":[...]}. Then, by the last
 * element of argv[0]:
 *   node        runs $MULTICALL_NODE (the real runtime) with the same arguments
 *   chromium, microsoft-edge, google-chrome, xdg-open
 *               ends with exit code 0 (a browser that opened the page)
 *   anything else (its own name among them) ends with exit code 2: no such command. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "json_string.h"

int main(int argc, char **argv) {
  const char *record = getenv("MULTICALL_RECORD");
  if (record && freopen(record, "a", stdout)) {
    printf("{\"argv0\":");
    printString(argv[0]);
    printf(",\"args\":[");
    for (int k = 1; k < argc; ++k) {
      printf("%s", k > 1 ? "," : "");
      printString(argv[k]);
    }
    printf("]}\n");
    fflush(stdout);
  }
  const char *slash = strrchr(argv[0], '/');
  const char *job = slash ? slash + 1 : argv[0];
  if (strcmp(job, "node") == 0) {
    const char *node = getenv("MULTICALL_NODE");
    if (!node)
      return 2;
    argv[0] = (char *)node;
    execv(node, argv);
    return 127;
  }
  const char *browsers[] = {"chromium", "microsoft-edge", "google-chrome", "xdg-open"};
  for (size_t k = 0; k < sizeof browsers / sizeof browsers[0]; ++k)
    if (strcmp(job, browsers[k]) == 0)
      return 0;
  fprintf(stderr, "multicall: unknown command %s\n", job);
  return 2;
}
