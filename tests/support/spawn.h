#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace keygen::testing {

// ChildSetup runs in the child between fork and exec; it returns an empty string on success, else
// what went wrong (the child then exits with status 127 and prints it on standard error).
using ChildSetup = std::function<std::string()>;

struct SpawnOptions {
  std::string cwd;
  std::vector<std::string> args;                 // after the program name
  std::map<std::string, std::string> env_set;    // on top of the parent's environment
  std::vector<std::string> env_unset = {"IPFS_LOGGING", "IPFS_LOGGING_FMT"};
  std::string stdin_data;
  bool stdout_reader_gone = false;  // standard output is a pipe whose reader has closed it
  bool sigpipe_ignored = false;     // the program starts with SIGPIPE ignored
  std::vector<ChildSetup> setup;
};

struct SpawnResult {
  bool exited = false;
  int exit_status = -1;
  int term_signal = 0;
  std::string out;
  std::string err;
};

// Spawn runs `program` with `options` and waits for it.
SpawnResult Spawn(const std::string& program, const SpawnOptions& options);

// SpawnAll runs `program` once for each case, all at the same time, and returns the results in
// the order of the cases. Each case is spawned by a worker process forked from this one, so the
// caller must be single-threaded (forking from a threaded parent can deadlock under ASan).
std::vector<SpawnResult> SpawnAll(const std::string& program,
                                  const std::vector<SpawnOptions>& cases);

// Child setups that arrange real faults. Each needs root (CI runs as root); CanArrangeFaults tells
// whether this process may use them, with the reason when it may not.
bool CanArrangeFaults(std::string* why_not);
std::string DenyGetrandom();                          // seccomp: getrandom fails with ENOSYS
std::string HideDevUrandom();                         // new mount namespace, empty /dev
std::string BindOver(const std::string& source, const std::string& target);  // in a new namespace
std::string MakeReadOnly(const std::string& dir);     // new mount namespace, `dir` read-only
std::string BecomeNobody();                           // drop to uid and gid 65534

}  // namespace keygen::testing
