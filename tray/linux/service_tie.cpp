#include "service_tie.h"

#include "quiet_thread.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
// Every descriptor but `keep1` and `keep2` closed.
void closeAllBut(int keep1, int keep2) {
  const unsigned lo = static_cast<unsigned>(std::min(keep1, keep2)),
                 hi = static_cast<unsigned>(std::max(keep1, keep2));
  bool done = true;
  if (lo > 0)
    done = syscall(SYS_close_range, 0U, lo - 1, 0U) == 0 && done;
  if (hi > lo + 1)
    done = syscall(SYS_close_range, lo + 1, hi - 1, 0U) == 0 && done;
  done = syscall(SYS_close_range, hi + 1, ~0U, 0U) == 0 && done;
  if (!done)
    for (int fd = 0; fd < 65536; ++fd)
      if (fd != keep1 && fd != keep2)
        close(fd);
}

// The keeper, in a process of its own forked from the launcher (system calls only: the launcher
// has threads, whose locks the copy may hold). It holds the service by its pidfd and the read end
// of a pipe whose only write end the launcher holds: when the launcher ends, however it ends, that
// end is closed and the keeper kills the service's group and the service; when the service ends it
// has nothing more to do. A session of its own: a signal to the launcher's group or terminal (Ctrl-C)
// does not end it.
[[noreturn]] void keep(int launcherGone, int service, pid_t servicePid) {
  closeAllBut(launcherGone, service);
  setsid();
  prctl(PR_SET_NAME, "veltro-keeper");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (const int signo : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
    sigaction(signo, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  pollfd watched[2] = {{launcherGone, POLLIN, 0}, {service, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      _exit(1);
    }
    // The launcher's end first: its parent-death signal may have ended the service already, and
    // what is left in the service's group (which keeps the group's id from being reused) still goes.
    if (watched[0].revents != 0) {
      kill(-servicePid, SIGKILL);
      syscall(SYS_pidfd_send_signal, service, SIGKILL, nullptr, 0);
      _exit(0);
    }
    if (watched[1].revents != 0) // the service has ended, the launcher runs: it hangs up the group
      _exit(0);
  }
}

// The service's side of the fork, until its exec: a session of its own (no controlling terminal:
// a read from /dev/tty fails at once, as it does for any daemon), the parent-death signal, the
// null device on 0/1/2, default signals, and every other descriptor closed by the exec.
[[noreturn]] void becomeTiedChild(pid_t launcher, int report, const char *program, char *const argv[],
                                  char *const envp[]) {
  int failure = 0;
  if (setsid() < 0 || prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
    failure = errno;
  else if (getppid() != launcher) // the launcher ended before the signal was set
    _exit(127);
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

// Starts the keeper of the service `pid` (not yet collected: the children's lock is held). The
// write end of the pipe the launcher keeps, in `tie`, until the service has ended; -1 when no keeper
// could be started (a kernel without pidfds: the parent-death signal alone ties the service).
int startKeeper(pid_t pid) {
  const int service = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (service < 0)
    return -1;
  int tie[2];
  if (pipe2(tie, O_CLOEXEC) != 0) {
    close(service);
    return -1;
  }
  const pid_t keeper = fork();
  if (keeper == 0)
    keep(tie[0], service, pid);
  close(tie[0]);
  close(service);
  if (keeper < 0) {
    close(tie[1]);
    return -1;
  }
  return tie[1];
}
} // namespace

// Starts a child that ends with the launcher; on the lasting thread. Holds the children's lock
// until the child is known, as spawn does.
int spawnTied(const char *program, char *const argv[], char *const envp[],
              const std::shared_ptr<Ending> &ending, pid_t &pid) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return errno;
  int failure = 0;
  {
    std::lock_guard guard(children().lock);
    const pid_t launcher = getpid();
    pid = fork();
    if (pid == 0)
      becomeTiedChild(launcher, report[1], program, argv, envp);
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
      ending->tie = failure == 0 ? startKeeper(pid) : -1;
      ending->tied = true;
      children().started[pid] = ending;
      ++children().spawns;
      children().changed.notify_all();
      if (!children().reaping) {
        children().reaping = true;
        startQuietThread(reap);
      }
    }
  }
  close(report[0]);
  if (report[1] >= 0)
    close(report[1]);
  return failure;
}

} // namespace veltro::os
