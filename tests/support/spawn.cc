/*
 * Runs a program in a forked child with arranged descriptors, environment and faults, and captures
 * its output and how it ended. In Spawn the child goes through RunChild, which applies the setups
 * and execs, while the parent moves bytes in Pump and then reaps. SpawnAll gives each case a
 * worker process that calls Spawn and sends the result back over a pipe as one flat byte string.
 * The fault setups at the end change the process that calls them, so they belong in
 * SpawnOptions::setup, where only the child is affected.
 */
#include "tests/support/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace keygen::testing {
namespace {

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

[[noreturn]] void ChildFail(const std::string& why) {
  std::string line = "spawn: " + why + "\n";
  (void)!write(2, line.data(), line.size());
  // _exit skips the exit handlers and stdio buffers that fork copied from the parent; exit would
  // run and flush them a second time.
  _exit(127);
}

[[noreturn]] void RunChild(const std::string& program, const SpawnOptions& o, int in_fd,
                           int out_fd, int err_fd) {
  // Standard error is redirected before the setups run, so that a ChildFail message from them
  // lands in SpawnResult::err.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) ChildFail(Errno("dup2"));
  for (const std::string& name : o.env_unset) unsetenv(name.c_str());
  // Setting comes after unsetting, so a name in both lists ends up set.
  for (const auto& [name, value] : o.env_set) setenv(name.c_str(), value.c_str(), 1);
  // An ignored signal stays ignored across execve, and Spawn ignores SIGPIPE before it forks, so
  // the default has to be put back here.
  signal(SIGPIPE, o.sigpipe_ignored ? SIG_IGN : SIG_DFL);
  // The setups run in list order and their effects add up: one that gives up root, such as
  // BecomeNobody, has to follow those that mount.
  for (const ChildSetup& step : o.setup) {
    std::string why = step();
    if (!why.empty()) ChildFail(why);
  }
  // Enter the directory only after the setups: a working directory entered before a mount over
  // it stays on the old mount, so a read-only bind of `cwd` would not apply to relative paths.
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) ChildFail(Errno("chdir"));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execve does not search PATH, and a relative `program` is resolved from the directory entered
  // above.
  execve(program.c_str(), argv.data(), environ);
  ChildFail(Errno("execve"));
}

// Pump feeds stdin and drains both outputs until the child has closed them.
void Pump(int in_fd, const std::string& input, int out_fd, int err_fd, SpawnResult& r) {
  std::size_t fed = 0;
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    // poll skips a negative descriptor and reports no events for it, so storing -1 after a close
    // takes that stream out of the loop.
    pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buf[4096];
    int* fdp[2] = {&out_fd, &err_fd};
    std::string* dst[2] = {&r.out, &r.err};
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, even a bare POLLHUP: the read then returns 0 and the stream is
      // closed.
      if (fds[i].revents == 0) continue;
      ssize_t n = read(*fdp[i], buf, sizeof buf);
      if (n > 0) {
        dst[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*fdp[i]);
        *fdp[i] = -1;
      }
    }
    if (fds[2].revents != 0) {
      ssize_t n = write(in_fd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // A failed write, such as EPIPE from a child that closed its input, drops the rest of the
      // input. After the last byte, the close is what gives the child its end of file.
      if (n < 0 || fed == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
}

}  // namespace

SpawnResult Spawn(const std::string& program, const SpawnOptions& o) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  // The parent must survive writing to a child that ignores its input.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) RunChild(program, o, in[0], out[1], err[1]);
  // While the parent held its own copies of the child's output ends, Pump would never see end of
  // file on them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  SpawnResult r;
  if (o.stdout_reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  // Pump takes over the remaining ends and closes them. Reaping waits until it returns, because a
  // child blocked on a full output pipe cannot exit.
  Pump(in[1], o.stdin_data, out[0], err[0], r);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // For a child ended by a signal, exit_status keeps its initial -1.
  r.exited = WIFEXITED(status);
  if (r.exited) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
  return r;
}

std::vector<SpawnResult> SpawnAll(const std::string& program,
                                  const std::vector<SpawnOptions>& cases) {
  struct Worker {
    pid_t pid;
    int fd;
  };
  std::vector<Worker> workers;
  for (const SpawnOptions& options : cases) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(fds[0]);
      SpawnResult r = Spawn(program, options);
      std::string blob;
      // The blob is five 8-byte words in host byte order (exited, exit status, signal, size of
      // out, size of err), then the two texts. With 5 bytes of out and 2 of err it is 40 + 5 + 2 =
      // 47 bytes.
      auto put = [&](std::uint64_t v) { blob.append(reinterpret_cast<const char*>(&v), 8); };
      put(r.exited);
      put(static_cast<std::uint64_t>(static_cast<std::int64_t>(r.exit_status)));
      put(static_cast<std::uint64_t>(r.term_signal));
      put(r.out.size());
      put(r.err.size());
      blob += r.out;
      blob += r.err;
      std::size_t done = 0;
      while (done < blob.size()) {
        ssize_t n = write(fds[1], blob.data() + done, blob.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(1);
        done += static_cast<std::size_t>(n);
      }
      _exit(0);
    }
    // Closed before the next fork, so that no later worker inherits this write end and delays end
    // of file on the pipe.
    close(fds[1]);
    workers.push_back({pid, fds[0]});
  }
  std::vector<SpawnResult> results;
  // Reading in case order keeps the results in that order. A later worker may block on a full pipe
  // until its turn, but by then its program has already finished.
  for (const Worker& w : workers) {
    std::string blob;
    char buf[65536];
    for (;;) {
      ssize_t n = read(w.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      blob.append(buf, static_cast<std::size_t>(n));
    }
    close(w.fd);
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    SpawnResult r;
    auto get = [&](std::size_t i) {
      std::uint64_t v;
      std::memcpy(&v, blob.data() + 8 * i, 8);
      return v;
    };
    // The first test keeps get from reading past a blob too short for the five words; the second
    // catches texts cut off when a worker died while writing.
    if (blob.size() < 40 || blob.size() != 40 + get(3) + get(4)) {
      r.err = "test worker died without a result";
    } else {
      r.exited = get(0) != 0;
      r.exit_status = static_cast<int>(static_cast<std::int64_t>(get(1)));
      r.term_signal = static_cast<int>(get(2));
      r.out = blob.substr(40, get(3));
      r.err = blob.substr(40 + get(3));
    }
    results.push_back(std::move(r));
  }
  return results;
}

bool CanArrangeFaults(std::string* why_not) {
  if (geteuid() != 0) {
    *why_not = "needs root for mount namespaces, seccomp set-up and dropping to another user";
    return false;
  }
  return true;
}

std::string DenyGetrandom() {
  // A jump's last two numbers say how many instructions to skip when the test holds and when it
  // fails. Calls from another architecture are allowed before the number is compared, since call
  // numbers differ between architectures.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The kernel accepts a filter only from a process with this flag or CAP_SYS_ADMIN. Both flag and
  // filter survive execve, so they bind the program too.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return Errno("no_new_privs");
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return Errno("seccomp");
  return "";
}

namespace {
std::string PrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return Errno("unshare");
  // Without this, mounts made later could propagate back to the parent's namespace where / is
  // shared.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Errno("private /");
  return "";
}
}  // namespace

std::string HideDevUrandom() {
  if (std::string why = PrivateMountNamespace(); !why.empty()) return why;
  // The empty tmpfs covers the whole of /dev, so /dev/null and the other devices disappear for the
  // program as well.
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return Errno("tmpfs on /dev");
  return "";
}

std::string BindOver(const std::string& source, const std::string& target) {
  if (std::string why = PrivateMountNamespace(); !why.empty()) return why;
  if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return Errno("bind");
  return "";
}

std::string MakeReadOnly(const std::string& dir) {
  // Binding `dir` onto itself makes it a mount point of its own, which the remount can then turn
  // read-only without touching the rest of the filesystem.
  if (std::string why = BindOver(dir, dir); !why.empty()) return why;
  if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return Errno("remount read-only");
  }
  return "";
}

std::string BecomeNobody() {
  // The groups and the gid go first because changing them needs the root privilege that setuid
  // gives up.
  if (setgroups(0, nullptr) != 0) return Errno("setgroups");
  if (setgid(65534) != 0) return Errno("setgid");
  if (setuid(65534) != 0) return Errno("setuid");
  return "";
}

}  // namespace keygen::testing
