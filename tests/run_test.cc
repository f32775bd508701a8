// End-to-end tests of the built keygen binary: each case runs it in a fresh directory, some with
// real faults arranged around it (seccomp, mount namespaces, an unprivileged user, /dev/full).

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/key_check.h"
#include "tests/support/spawn.h"
#include "tests/support/temp_dir.h"

namespace keygen::testing {
namespace {

const std::string kBinary = KEYGEN_BINARY;
constexpr char kKeyFile[] = "private_key.bin";
constexpr uid_t kNobody = 65534;

// ---------------------------------------------------------------------------------------------
// Helpers

SpawnOptions In(const TempDir& dir) {
  SpawnOptions o;
  o.cwd = dir.path();
  return o;
}

// The line of the Run call in util/main.cc, read from the source so the expected trace does not
// copy a number that moves whenever main.cc is edited.
int RunCallLine() {
  std::ifstream in(std::string(KEYGEN_SOURCE_DIR) + "/util/main.cc");
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.find("Run(") != std::string::npos) return number;
  }
  return -1;
}

std::string AbortReport(const std::string& error) {
  return "panic: " + error +
         "\n\nthread 1 [running]:\nmain()\n\tutil/main.cc:" + std::to_string(RunCallLine()) + "\n";
}

std::string GenerationFailureLine(const std::string& error) {
  return "generating key pair:  failed:  " + error + "\n";
}

// What a run may change about a path, captured without following a symlink.
struct PathState {
  bool exists = false;
  ino_t ino = 0;
  mode_t type = 0;
  mode_t perm = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string content;               // regular files only
  std::string link;                  // symlinks only
  std::vector<std::string> entries;  // directories only

  bool operator==(const PathState&) const = default;
};

void PrintTo(const PathState& s, std::ostream* os) {
  if (!s.exists) {
    *os << "(missing)";
    return;
  }
  *os << "{ino " << s.ino << ", type 0" << std::oct << s.type << ", mode 0" << s.perm << std::dec
      << ", owner " << s.uid << ":" << s.gid << ", " << s.content.size() << " bytes";
  if (!s.link.empty()) *os << ", -> " << s.link;
  if (!s.entries.empty()) *os << ", " << s.entries.size() << " entries";
  *os << "}";
}

PathState StateOf(const std::string& path) {
  PathState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.type = st.st_mode & S_IFMT;
  s.perm = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  if (S_ISREG(st.st_mode)) s.content = ReadFile(path);
  if (S_ISLNK(st.st_mode)) s.link = std::filesystem::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) {
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      s.entries.push_back(e.path().filename().string());
    }
  }
  return s;
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// CheckAll runs the key checker on several files at once; it spends most of its time waiting
// for openssl to test the primes.
std::vector<std::string> CheckAll(const std::vector<std::string>& files) {
  std::vector<std::future<std::string>> jobs;
  for (const std::string& f : files) {
    jobs.push_back(std::async(std::launch::async, CheckKeyFile, std::cref(f)));
  }
  std::vector<std::string> reports;
  for (auto& job : jobs) reports.push_back(job.get());
  return reports;
}

std::string Describe(const SpawnResult& r) {
  return "exited=" + std::to_string(r.exited) + " status=" + std::to_string(r.exit_status) +
         " signal=" + std::to_string(r.term_signal) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

// Whether user nobody can reach the binary and the temporary directory, for the cases that drop
// to that user.
bool NobodyCanRun(std::string* why) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    if (!BecomeNobody().empty()) _exit(2);
    _exit(access(kBinary.c_str(), X_OK) == 0 && access(tmp.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *why = "user nobody cannot reach " + kBinary + " or " + tmp;
  return false;
}

#define SKIP_UNLESS_FAULTS_POSSIBLE()                         \
  do {                                                        \
    std::string why_not;                                      \
    if (!CanArrangeFaults(&why_not)) GTEST_SKIP() << why_not; \
  } while (0)

#define SKIP_UNLESS_NOBODY_CAN_RUN()                      \
  do {                                                    \
    std::string why_not;                                  \
    if (!NobodyCanRun(&why_not)) GTEST_SKIP() << why_not; \
  } while (0)

// ---------------------------------------------------------------------------------------------
// The key checker itself: it must reject broken files, or the success tests prove nothing.

TEST(KeyCheckTest, RejectsCorruptedKeyFiles) {
  TempDir dir;
  SpawnResult r = Spawn(kBinary, In(dir));
  ASSERT_TRUE(r.exited && r.exit_status == 0) << Describe(r);
  const std::string good = ReadFile(dir.File(kKeyFile));
  ASSERT_EQ(CheckKeyFile(good), "");

  // Locate q (the sixth INTEGER) with openssl's own view of the DER.
  const std::string der_path = dir.File("key.der");
  WriteFile(der_path, good.substr(5));
  const std::string listing_path = dir.File("asn1.txt");
  ASSERT_EQ(
      std::system(("openssl asn1parse -inform DER -in " + der_path + " > " + listing_path).c_str()),
      0);
  std::ifstream listing(listing_path);
  std::regex integer_line(R"(^\s*(\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+)\s+prim: INTEGER)");
  std::vector<std::size_t> content_offsets;
  for (std::string line; std::getline(listing, line);) {
    std::smatch m;
    if (std::regex_search(line, m, integer_line)) {
      content_offsets.push_back(std::stoul(m[1]) + std::stoul(m[2]));
    }
  }
  ASSERT_EQ(content_offsets.size(), 9u);
  const std::size_t q_middle = 5 + content_offsets[5] + 128;
  // e sits at a fixed place: 02 03 01 00 01 right after the 4096-bit modulus.
  ASSERT_EQ(good.substr(529, 5), std::string("\x02\x03\x01\x00\x01", 5));

  struct Corruption {
    const char* name;
    std::string bytes;
    std::vector<const char*> reported;  // every one of these checks must fire
  };
  std::string flipped_q = good;
  flipped_q[q_middle] = static_cast<char>(flipped_q[q_middle] ^ 0x10);
  std::string even_q = good;
  even_q[5 + content_offsets[5] + 256] ^= 0x01;  // q's last byte
  std::string other_e = good;
  other_e[533] = 0x03;  // e = 65539
  std::string wrong_type = good;
  wrong_type[1] = 0x01;
  std::string extra_field = good + std::string("\x18\x01", 2);  // field 3, varint 1
  const Corruption cases[] = {
      {"a byte of q flipped", flipped_q, {"n != p*q", "openssl rsa -check"}},
      {"q made even", even_q, {"q is not prime", "n != p*q"}},
      {"e changed to 65539", other_e, {"e is not 65537", "d*e is not 1", "openssl rsa -check"}},
      {"last byte cut off", good.substr(0, good.size() - 1), {"layout:", "protoc:", "der:"}},
      {"half the file cut off", good.substr(0, good.size() / 2), {"layout:", "protoc:", "der:"}},
      {"Type Ed25519 in byte 1", wrong_type, {"layout: bytes 0..2", "protoc:"}},
      {"an unknown field appended", extra_field, {"layout:", "protoc:"}},
      {"empty file", "", {"layout:", "protoc:", "der:"}},
  };
  std::vector<std::string> files;
  for (const Corruption& c : cases) files.push_back(c.bytes);
  const std::vector<std::string> reports = CheckAll(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_NE(reports[i], "");
    for (const char* check : cases[i].reported) {
      EXPECT_NE(reports[i].find(check), std::string::npos) << "missing " << check << " in\n"
                                                           << reports[i];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Successful runs

struct SuccessCase {
  const char* name;
  SpawnOptions options;
  bool existing = false;  // private_key.bin was there before the run
};

// Checks one successful run: silent streams, exit 0, nothing else created, and either a new 0600
// file or the old file rewritten in place with its inode, owner and mode. Returns the key file's
// bytes, for the key checker.
std::string ExpectSuccess(const SpawnResult& r, const TempDir& dir, const PathState& before) {
  EXPECT_TRUE(r.exited) << Describe(r);
  EXPECT_EQ(r.exit_status, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const PathState after = StateOf(dir.File(kKeyFile));
  EXPECT_EQ(after.type, static_cast<mode_t>(S_IFREG));
  if (before.exists) {
    EXPECT_EQ(after.ino, before.ino) << "rewritten in place, not replaced";
    EXPECT_EQ(after.perm, before.perm);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
  } else {
    EXPECT_EQ(after.perm, 0600u);
    EXPECT_EQ(after.uid, geteuid());
  }
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{kKeyFile});
  return after.content;
}

TEST(RunTest, WritesOneValidKeyWhateverTheArgumentsAndInput) {
  std::vector<TempDir> dirs(7);
  std::vector<SuccessCase> cases;
  auto add = [&](const char* name) -> SuccessCase& {
    cases.push_back({name, In(dirs[cases.size()])});
    return cases.back();
  };
  // With no creation mask the mode shows exactly what the program asked for.
  add("fresh directory, umask 0").options.setup = {[] {
    umask(0);
    return std::string();
  }};
  add("--help").options.args = {"--help"};
  add("-h").options.args = {"-h"};
  add("arguments that look like options").options.args = {"--bits",    "1024", "-o",
                                                          "other.bin", "",     "extra"};
  add("data on standard input").options.stdin_data = std::string(300000, 'y');
  add("standard output a pipe whose reader has gone").options.stdout_reader_gone = true;
  SuccessCase& longer = add("existing 0644 file longer than a key");
  longer.existing = true;
  WriteFile(dirs[cases.size() - 1].File(kKeyFile), std::string(5000, 'x'), 0644);
  ASSERT_EQ(cases.size(), dirs.size());

  std::vector<PathState> before;
  std::vector<SpawnOptions> options;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    before.push_back(StateOf(dirs[i].File(kKeyFile)));
    ASSERT_EQ(before.back().exists, cases[i].existing);
    options.push_back(cases[i].options);
  }
  const std::vector<SpawnResult> results = SpawnAll(kBinary, options);

  std::vector<std::string> keys;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    keys.push_back(ExpectSuccess(results[i], dirs[i], before[i]));
  }
  const std::vector<std::string> reports = CheckAll(keys);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(reports[i], "") << cases[i].name;
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), cases.size())
      << "runs started together must still draw different keys";
}

TEST(RunTest, SecondRunReplacesTheFirstKeyInPlace) {
  TempDir dir;
  SpawnResult first = Spawn(kBinary, In(dir));
  ExpectSuccess(first, dir, PathState{});
  const PathState after_first = StateOf(dir.File(kKeyFile));

  SpawnResult second = Spawn(kBinary, In(dir));
  const std::string second_key = ExpectSuccess(second, dir, after_first);
  const std::vector<std::string> reports = CheckAll({after_first.content, second_key});
  EXPECT_EQ(reports[0], "") << "first key";
  EXPECT_EQ(reports[1], "") << "second key";
  EXPECT_NE(second_key, after_first.content);
  // Bytes 17..528 hold the modulus: a new key, not a re-encoding of the old one.
  EXPECT_NE(second_key.substr(17, 512), after_first.content.substr(17, 512));
}

TEST(RunTest, SucceedsUnderRootOnlyConditions) {
  SKIP_UNLESS_FAULTS_POSSIBLE();
  TempDir fallback_dir, foreign_dir;
  // Without getrandom the same key generation is served from /dev/urandom.
  SpawnOptions fallback = In(fallback_dir);
  fallback.setup = {DenyGetrandom};
  // Root may write a read-only file of another user; the rewrite keeps its owner and 0400.
  const std::string foreign = foreign_dir.File(kKeyFile);
  WriteFile(foreign, "old key", 0400);
  ASSERT_EQ(chown(foreign.c_str(), kNobody, kNobody), 0) << strerror(errno);

  const PathState before_foreign = StateOf(foreign);
  const std::vector<SpawnResult> r = SpawnAll(kBinary, {fallback, In(foreign_dir)});
  std::vector<std::string> keys;
  {
    SCOPED_TRACE("getrandom denied, /dev/urandom usable");
    keys.push_back(ExpectSuccess(r[0], fallback_dir, PathState{}));
  }
  {
    SCOPED_TRACE("existing 0400 file owned by nobody");
    keys.push_back(ExpectSuccess(r[1], foreign_dir, before_foreign));
  }
  const std::vector<std::string> reports = CheckAll(keys);
  EXPECT_EQ(reports[0], "") << "getrandom denied";
  EXPECT_EQ(reports[1], "") << "file owned by nobody";
}

// ---------------------------------------------------------------------------------------------
// A failing random source

TEST(RunTest, RandomSourceFailureIsReportedAndLeavesTheKeyFileAlone) {
  SKIP_UNLESS_FAULTS_POSSIBLE();
  struct Case {
    const char* name;
    std::vector<ChildSetup> dev_setup;  // what /dev/urandom is, before getrandom is denied
    bool existing;
    std::string error;
  };
  TempDir scratch;
  const std::string one_byte = scratch.File("one_byte");
  WriteFile(one_byte, "r");
  std::vector<Case> cases = {
      {"/dev/urandom missing",
       {HideDevUrandom},
       true,
       "open /dev/urandom: no such file or directory"},
      {"/dev/urandom missing, no key file yet",
       {HideDevUrandom},
       false,
       "open /dev/urandom: no such file or directory"},
      {"/dev/null at /dev/urandom",
       {[] { return BindOver("/dev/null", "/dev/urandom"); }},
       true,
       "EOF"},
      {"a one-byte file at /dev/urandom",
       {[=] { return BindOver(one_byte, "/dev/urandom"); }},
       true,
       "unexpected EOF"},
      // A directory cannot be bind-mounted onto a device node, so /dev/urandom is made a
      // directory inside an emptied /dev.
      {"a directory at /dev/urandom",
       {HideDevUrandom,
        [] { return mkdir("/dev/urandom", 0755) == 0 ? std::string() : "mkdir /dev/urandom"; }},
       true,
       "read /dev/urandom: is a directory"},
  };
  std::vector<TempDir> dirs(cases.size());
  std::vector<SpawnOptions> options;
  std::vector<PathState> before;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].existing) WriteFile(dirs[i].File(kKeyFile), "earlier key", 0640);
    before.push_back(StateOf(dirs[i].File(kKeyFile)));
    SpawnOptions o = In(dirs[i]);
    o.setup = cases[i].dev_setup;
    o.setup.push_back(DenyGetrandom);
    options.push_back(o);
  }
  const std::vector<SpawnResult> results = SpawnAll(kBinary, options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const SpawnResult& r = results[i];
    EXPECT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_status, 2) << Describe(r);
    EXPECT_EQ(r.out, GenerationFailureLine(cases[i].error));
    EXPECT_EQ(r.err, AbortReport(cases[i].error));
    EXPECT_EQ(StateOf(dirs[i].File(kKeyFile)), before[i]);
    EXPECT_EQ(Entries(dirs[i].path()).size(), cases[i].existing ? 1u : 0u);
  }
}

TEST(RunTest, BrokenStdoutOnGenerationFailureEndsBySigpipe) {
  SKIP_UNLESS_FAULTS_POSSIBLE();
  TempDir default_dir, ignored_dir;
  SpawnOptions by_default = In(default_dir);
  by_default.setup = {HideDevUrandom, DenyGetrandom};
  by_default.stdout_reader_gone = true;
  // Starting with SIGPIPE ignored must not turn the broken pipe into an abort report.
  SpawnOptions ignored = by_default;
  ignored.cwd = ignored_dir.path();
  ignored.sigpipe_ignored = true;

  const std::vector<SpawnResult> results = SpawnAll(kBinary, {by_default, ignored});
  const char* names[] = {"SIGPIPE default", "SIGPIPE ignored at start"};
  const TempDir* dirs[] = {&default_dir, &ignored_dir};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(results[i].exited) << Describe(results[i]);
    EXPECT_EQ(results[i].term_signal, SIGPIPE) << Describe(results[i]);
    EXPECT_EQ(results[i].err, "");
    EXPECT_TRUE(Entries(dirs[i]->path()).empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Failing to write the key file: the key was generated, then opening or writing fails.

struct FileFailure {
  const char* name;
  SpawnOptions options;
  std::string path;  // what must be left as it was (open) or what is checked after (write)
  std::string error;
};

void RunFileFailures(const std::vector<FileFailure>& cases, bool state_kept) {
  std::vector<PathState> before;
  std::vector<SpawnOptions> options;
  for (const FileFailure& c : cases) {
    before.push_back(StateOf(c.path));
    options.push_back(c.options);
  }
  const std::vector<SpawnResult> results = SpawnAll(kBinary, options);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const SpawnResult& r = results[i];
    EXPECT_TRUE(r.exited) << Describe(r);
    EXPECT_EQ(r.exit_status, 2) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, AbortReport(cases[i].error));
    if (state_kept) {
      EXPECT_EQ(StateOf(cases[i].path), before[i]);
    }
  }
}

TEST(RunTest, KeyFileThatCannotBeWrittenAborts) {
  TempDir as_dir, as_full;
  ASSERT_EQ(mkdir(as_dir.File(kKeyFile).c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/full", as_full.File(kKeyFile).c_str()), 0);
  RunFileFailures({{"private_key.bin is a directory", In(as_dir), as_dir.File(kKeyFile),
                    "open private_key.bin: is a directory"},
                   // The symlink itself must survive; /dev/full swallows nothing.
                   {"private_key.bin links to /dev/full", In(as_full), as_full.File(kKeyFile),
                    "write private_key.bin: no space left on device"}},
                  /*state_kept=*/true);
}

TEST(RunTest, ReadOnlyFileSystemAborts) {
  SKIP_UNLESS_FAULTS_POSSIBLE();
  TempDir with_key, empty;
  WriteFile(with_key.File(kKeyFile), "earlier key", 0600);
  SpawnOptions a = In(with_key);
  a.setup = {[dir = with_key.path()] { return MakeReadOnly(dir); }};
  SpawnOptions b = In(empty);
  b.setup = {[dir = empty.path()] { return MakeReadOnly(dir); }};
  RunFileFailures(
      {{"existing key file", a, with_key.File(kKeyFile),
        "open private_key.bin: read-only file system"},
       {"no key file yet", b, empty.File(kKeyFile), "open private_key.bin: read-only file system"}},
      /*state_kept=*/true);
}

TEST(RunTest, PermissionDeniedForAnUnprivilegedUser) {
  SKIP_UNLESS_FAULTS_POSSIBLE();
  SKIP_UNLESS_NOBODY_CAN_RUN();
  // A read-only key file of root's, in root's directory.
  TempDir root_dir;
  WriteFile(root_dir.File(kKeyFile), "earlier key", 0444);
  SpawnOptions read_only_file = In(root_dir);
  read_only_file.setup = {BecomeNobody};
  // nobody's own directory, but without write permission and without a key file.
  TempDir holder;
  const std::string locked = holder.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0) << strerror(errno);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  SpawnOptions locked_dir;
  locked_dir.cwd = locked;
  locked_dir.setup = {BecomeNobody};

  RunFileFailures({{"existing 0444 file owned by root", read_only_file, root_dir.File(kKeyFile),
                    "open private_key.bin: permission denied"},
                   {"directory 0555 without a key file", locked_dir, locked,
                    "open private_key.bin: permission denied"}},
                  /*state_kept=*/true);
}

}  // namespace
}  // namespace keygen::testing
