#include "service_tie.h"

#include "quiet_thread.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

namespace veltro::os {

// The parent-death signal is sent when the thread that started the child ends, not the process:
// children that end with the launcher are started by one thread that lasts as long as it does.
void onLastingThread(const std::function<void()> &fn) {
  struct Queue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::pair<const std::function<void()> *, bool *>> calls;
    bool started = false;
  };
  static Queue &queue = *new Queue; // never destroyed: its thread waits on it for good
  bool done = false;
  std::unique_lock guard(queue.lock);
  if (!queue.started) {
    queue.started = true;
    startQuietThread([] {
      std::unique_lock held(queue.lock);
      for (;;) {
        queue.changed.wait(held, [] { return !queue.calls.empty(); });
        const auto [call, finished] = queue.calls.front();
        queue.calls.pop_front();
        held.unlock();
        (*call)();
        held.lock();
        *finished = true;
        queue.changed.notify_all();
      }
    });
  }
  queue.calls.emplace_back(&fn, &done);
  queue.changed.notify_all();
  queue.changed.wait(guard, [&] { return done; });
}

namespace {
// A pseudo-terminal for a child to take as its controlling terminal: when the child (its session's
// leader) ends, however it ends, the kernel hangs up its process group (SIGHUP), and the launcher's
// end closes the master side, which hangs up the child itself. -1 when the system has none.
int openTerminal(std::string &slavePath) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0)
    return -1;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return -1;
  }
  slavePath = name;
  return master;
}

// In the child between fork and exec: system calls only (the launcher has threads, whose locks
// the copy may hold). A session of its own, the parent-death signal, the terminal, the null device
// on 0/1/2, default signals, and every other descriptor closed by the exec.
[[noreturn]] void becomeTiedChild(pid_t launcher, const char *terminal, int report, const char *program,
                                  char *const argv[], char *const envp[]) {
  int failure = 0;
  if (setsid() < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    failure = errno;
  else if (getppid() != launcher) // the launcher ended before the signal was set
    _exit(127);
  if (!failure && terminal) {
    const int fd = open(terminal, O_RDWR | O_CLOEXEC); // the first terminal a session leader opens
    if (fd >= 0)
      close(fd);
  }
  const int null = failure ? -1 : open("/dev/null", O_RDWR);
  if (!failure && null < 0)
    failure = errno;
  for (int fd = 0; !failure && fd < 3; ++fd)
    if (dup2(null, fd) < 0)
      failure = errno;
  if (!failure) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo)
      sigaction(signo, &fallback, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Open descriptors close on exec; the report pipe too, which tells the launcher the exec worked.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
      for (int fd = 3; fd < 65536; ++fd)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    execve(program, argv, envp);
    failure = errno;
  }
  (void)!write(report, &failure, sizeof failure);
  _exit(127);
}
} // namespace

// Starts a child that ends with the launcher; on the lasting thread. Holds the children's lock
// until the child is known, as spawn does.
int spawnTied(const char *program, char *const argv[], char *const envp[],
              const std::shared_ptr<Ending> &ending, pid_t &pid) {
  std::string terminal;
  const int master = openTerminal(terminal);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const int failure = errno;
    if (master >= 0)
      close(master);
    return failure;
  }
  int failure = 0;
  {
    std::lock_guard guard(children.lock);
    const pid_t launcher = getpid();
    pid = fork();
    if (pid == 0)
      becomeTiedChild(launcher, master >= 0 ? terminal.c_str() : nullptr, report[1], program, argv, envp);
    if (pid < 0) {
      failure = errno;
    } else {
      close(report[1]);
      report[1] = -1;
      ssize_t n;
      do
        n = read(report[0], &failure, sizeof failure);
      while (n < 0 && errno == EINTR);
      if (n != static_cast<ssize_t>(sizeof failure))
        failure = 0; // closed by the exec: it runs
      // Known to the reaper either way: a child that failed still has to be collected.
      ending->terminal = master;
      children.started[pid] = ending;
      ++children.spawns;
      children.changed.notify_all();
      if (!children.reaping) {
        children.reaping = true;
        startQuietThread(reap);
      }
    }
  }
  close(report[0]);
  if (report[1] >= 0)
    close(report[1]);
  if (pid < 0 && master >= 0)
    close(master);
  return failure;
}

} // namespace veltro::os
