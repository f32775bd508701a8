/*
 * Judges a private key file by independent means and returns the failures as text, empty when
 * there are none. CheckKeyFile examines the leading bytes, writes the file and its DER part to a
 * scratch directory, and starts protoc and three openssl runs on them. While those work,
 * CheckNumbers parses the DER and verifies the RSA relations with GMP. FinishTool then waits for
 * each child and a Judge function turns its result into failures. The checks append to one shared
 * vector, so a bad file can be reported on several counts at once.
 */
#include "tests/support/key_check.h"

#include <errno.h>
#include <fcntl.h>
#include <gmp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace keygen::testing {
namespace {

// Deliberately no use of the program's own code: every check here is derived from the record
// layout, from protoc/openssl, or from arithmetic done directly with GMP.

struct ToolRun {
  bool ok = false;  // exited with status 0
  std::string out;
  std::string err;
  std::string Describe() const {
    // Standard error is preferred and standard output is the fallback; the cut at 300 bytes keeps
    // one failure from flooding the report.
    std::string text = err.empty() ? out : err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(0, 300);
  }
};

// A tool started in the background, so that the slow ones (openssl's key check tests the primes
// again) overlap with each other and with the arithmetic here.
struct ToolJob {
  // Stays -1 when fork fails, which FinishTool turns into an error result.
  pid_t pid = -1;
  std::string name;
  std::string out_path;
  std::string err_path;
};

// StartTool starts args (looked up on PATH) with standard input from `stdin_path` and its output
// in files of the scratch directory named after `name`. The child only calls async-signal-safe
// functions, so it is safe even when the caller has other threads.
ToolJob StartTool(const TempDir& scratch, const std::string& name,
                  const std::vector<std::string>& args, const std::string& stdin_path) {
  ToolJob job{-1, args[0], scratch.File(name + ".out"), scratch.File(name + ".err")};
  std::vector<char*> argv;
  // The pointers borrow from `args`, and the array is built before fork so that the child need not
  // allocate it. The cast is only for execvp's signature; it does not modify the strings.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  job.pid = fork();
  if (job.pid == 0) {
    // Descriptors made by dup2 do not inherit close-on-exec, so the tool keeps its standard
    // streams while these originals close.
    int in = open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(job.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(job.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      // _exit skips exit handlers and the stdio buffers copied from the parent, which would
      // otherwise be flushed twice.
      _exit(126);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return job;
}

ToolRun FinishTool(const ToolJob& job) {
  ToolRun run;
  if (job.pid < 0) {
    run.err = "cannot fork for " + job.name;
    return run;
  }
  int status = 0;
  while (waitpid(job.pid, &status, 0) < 0) {
    // EINTR only means a signal interrupted the wait, so the child still has to be reaped.
    if (errno != EINTR) break;
  }
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.out = ReadFile(job.out_path);
  run.err = ReadFile(job.err_path);
  // The child exits with 126 when redirection fails and 127 when exec fails, without writing any
  // text, so a message is supplied here.
  if (WIFEXITED(status) && WEXITSTATUS(status) >= 126 && run.err.empty()) {
    run.err = job.name + " could not be started";
  }
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline yields no extra empty line, which the line count in JudgeAsn1parse relies on:
  // "a\nb\n" gives 2 lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A strict reader for the little DER that a PKCS#1 key needs: definite lengths in their
// shortest form, non-negative INTEGERs in their shortest form.
class DerReader {
 public:
  // The bytes are borrowed and must outlive both the reader and the views that Integer hands out.
  explicit DerReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

  // Header reads a tag and a length; on success the content is the next `*len` bytes.
  bool Header(std::uint8_t tag, std::size_t* len, std::string* why) {
    // Each advance of pos_ is checked first, so it never passes the end and this unsigned
    // subtraction cannot wrap.
    if (bytes_.size() - pos_ < 2) return Fail("header past the end", why);
    if (Byte(pos_) != tag) return Fail("unexpected tag", why);
    std::uint8_t first = Byte(pos_ + 1);
    pos_ += 2;
    if (first < 0x80) {
      *len = first;
    } else if (first == 0x81 || first == 0x82) {
      // The low seven bits count the length bytes that follow: 82 01 23 has two and means 0x0123,
      // or 291.
      std::size_t count = first & 0x7f;
      if (bytes_.size() - pos_ < count) return Fail("length past the end", why);
      std::size_t value = 0;
      for (std::size_t i = 0; i < count; ++i) value = value << 8 | Byte(pos_ + i);
      pos_ += count;
      // One length byte must give at least 0x80 and two at least 0x100, so 81 7f and 82 00 ff are
      // refused: each has a shorter form.
      if (value < (count == 1 ? 0x80u : 0x100u)) return Fail("length not in shortest form", why);
      *len = value;
    } else {
      return Fail("unsupported length form", why);
    }
    if (bytes_.size() - pos_ < *len) return Fail("content past the end", why);
    return true;
  }

  // Integer reads one INTEGER's magnitude bytes (big-endian, leading 00 dropped).
  bool Integer(std::string_view* magnitude, std::string* why) {
    // Saved before Header moves on, so that messages name the offset where the INTEGER begins.
    std::size_t start = pos_;
    std::size_t len = 0;
    if (!Header(0x02, &len, why)) return false;
    std::string_view content = bytes_.substr(pos_, len);
    pos_ += len;
    std::string at = " (INTEGER at DER offset " + std::to_string(start) + ")";
    if (content.empty()) return Fail("empty INTEGER" + at, why);
    if (static_cast<std::uint8_t>(content[0]) & 0x80) return Fail("negative INTEGER" + at, why);
    // A leading 00 is allowed only to keep the next byte's top bit from meaning a negative number:
    // 00 80 is 128, but 00 7f is refused. A lone 00 is zero and passes.
    if (content.size() > 1 && content[0] == 0 && !(static_cast<std::uint8_t>(content[1]) & 0x80)) {
      return Fail("INTEGER not in shortest form" + at, why);
    }
    *magnitude = content;
    return true;
  }

 private:
  std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
  static bool Fail(const std::string& what, std::string* why) {
    *why = what;
    return false;
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Ties mpz_init and mpz_clear to a scope, so the early return in CheckNumbers frees its numbers.
// Copying is disabled because two owners would clear the same memory.
struct Z {
  Z() { mpz_init(v); }
  ~Z() { mpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
  mpz_t v;
};

void CheckLayout(const std::string& f, std::vector<std::string>& failures) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<std::uint8_t>(f[i])); };
  // Five bytes of record header and four of DER header are read below, so returning here keeps
  // those indexes in range.
  if (f.size() < 9) {
    failures.push_back("layout: file of " + std::to_string(f.size()) + " bytes is too short");
    return;
  }
  const std::size_t L = f.size() - 5;
  if (byte(0) != 0x08 || byte(1) != 0x00 || byte(2) != 0x12) {
    failures.push_back("layout: bytes 0..2 are not 08 00 12");
  }
  // A varint holds seven bits per byte, lowest first, with 128 added when another byte follows: L
  // = 2350 gives 128 + 46 = 174, then 18.
  if (byte(3) != 128 + L % 128 || byte(4) != L / 128) {
    failures.push_back("layout: bytes 3..4 do not give the DER length " + std::to_string(L) +
                       " as a two-byte varint");
  }
  if (byte(5) != 0x30 || byte(6) != 0x82) failures.push_back("layout: DER does not start 30 82");
  // The SEQUENCE header takes four bytes itself, so L = 2350 leaves 2346, stored as 09 2a.
  if ((byte(7) << 8 | byte(8)) != L - 4) {
    failures.push_back("layout: SEQUENCE length in bytes 7..8 is not " + std::to_string(L - 4));
  }
}

void JudgeProtoc(const ToolRun& run, std::vector<std::string>& failures) {
  if (!run.ok) {
    failures.push_back("protoc: decoding failed: " + run.Describe());
    return;
  }
  // protoc escapes newlines inside bytes fields, so Data fills one line whatever it holds, and any
  // further field shows up in `other`.
  int type_rsa = 0, data = 0, other = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line == "Type: RSA") {
      ++type_rsa;
    } else if (line.rfind("Data: \"", 0) == 0) {
      ++data;
    } else {
      ++other;
    }
  }
  if (type_rsa != 1 || data != 1 || other != 0) {
    failures.push_back("protoc: decoded record is not exactly {Type: RSA, Data}: " +
                       run.out.substr(0, 120));
  }
}

void JudgeAsn1parse(const ToolRun& run, std::vector<std::string>& failures) {
  if (!run.ok) {
    failures.push_back("openssl asn1parse: failed: " + run.Describe());
    return;
  }
  std::vector<std::string> lines = Lines(run.out);
  int integers = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].find("d=1") != std::string::npos &&
        lines[i].find("prim: INTEGER") != std::string::npos) {
      ++integers;
    }
  }
  bool sequence_first = !lines.empty() && lines[0].find("d=0") != std::string::npos &&
                        lines[0].find("cons: SEQUENCE") != std::string::npos;
  // The SEQUENCE line and nine INTEGER lines make ten; checking the total as well rules out
  // additional or nested elements.
  if (!sequence_first || integers != 9 || lines.size() != 10) {
    failures.push_back("openssl asn1parse: not one SEQUENCE of 9 INTEGERs: " +
                       run.out.substr(0, 200));
  }
}

void JudgeRsaCheck(const ToolRun& run, std::vector<std::string>& failures) {
  // Exit status 0 is not enough; the confirming text must appear too.
  if (!run.ok || run.out.find("RSA key ok") == std::string::npos) {
    failures.push_back("openssl rsa -check: " + run.Describe());
  }
}

void JudgeReencoding(const ToolRun& run, const std::string& der, const std::string& again_path,
                     std::vector<std::string>& failures) {
  // DER allows one encoding per value, so openssl writing the same key again must reproduce the
  // input byte for byte.
  if (!run.ok) {
    failures.push_back("openssl rsa re-encoding: " + run.Describe());
  } else if (ReadFile(again_path) != der) {
    failures.push_back("canonical: openssl re-encodes the DER to different bytes");
  }
}

void CheckNumbers(const std::string& der, std::vector<std::string>& failures) {
  DerReader reader(der);
  std::string why;
  std::size_t seq_len = 0;
  if (!reader.Header(0x30, &seq_len, &why)) {
    failures.push_back("der: " + why);
    return;
  }
  // Header leaves pos() at the content, so a sum short of the size means trailing bytes, which the
  // loop below would take for INTEGERs.
  if (reader.pos() + seq_len != der.size()) {
    failures.push_back("der: SEQUENCE does not span the whole DER");
    return;
  }
  std::vector<std::string_view> ints;
  while (!reader.at_end()) {
    std::string_view magnitude;
    if (!reader.Integer(&magnitude, &why)) {
      failures.push_back("der: " + why);
      return;
    }
    ints.push_back(magnitude);
  }
  // Exactly nine are needed because the import below pairs them with the PKCS#1 fields purely by
  // position.
  if (ints.size() != 9) {
    failures.push_back("der: " + std::to_string(ints.size()) + " INTEGERs, want 9");
    return;
  }

  Z version, n, e, d, p, q, dp, dq, qinv;
  mpz_ptr values[9] = {version.v, n.v, e.v, d.v, p.v, q.v, dp.v, dq.v, qinv.v};
  for (int i = 0; i < 9; ++i) {
    mpz_import(values[i], ints[i].size(), 1, 1, 1, 0, ints[i].data());
  }
  auto fail = [&](const std::string& what) { failures.push_back("numbers: " + what); };

  if (mpz_sgn(version.v) != 0) fail("version is not 0");
  if (mpz_cmp_ui(e.v, 65537) != 0) fail("e is not 65537");
  for (auto [name, x] : {std::pair{"p", p.v}, std::pair{"q", q.v}}) {
    // With the top two bits set each prime is at least 3 * 2^2046, so the product is at least 9 *
    // 2^4092, above 2^4095, and has the full 4096 bits.
    if (mpz_sizeinbase(x, 2) != 2048 || !mpz_tstbit(x, 2047) || !mpz_tstbit(x, 2046)) {
      fail(std::string(name) + " is not 2048 bits with its top two bits set");
    }
    // Zero means certainly composite; both "probably prime" and "certainly prime" pass.
    if (mpz_probab_prime_p(x, 30) == 0) fail(std::string(name) + " is not prime");
  }
  if (mpz_cmp(p.v, q.v) == 0) fail("p == q");

  Z pq;
  mpz_mul(pq.v, p.v, q.v);
  if (mpz_cmp(n.v, pq.v) != 0) fail("n != p*q");
  if (mpz_sizeinbase(n.v, 2) != 4096) fail("n is not 4096 bits");

  // The remaining relations need p - 1 and q - 1 to be usable moduli.
  if (mpz_cmp_ui(p.v, 2) <= 0 || mpz_cmp_ui(q.v, 2) <= 0) return;
  // Here p and q are at least 3, so both moduli are at least 2. GMP traps on a zero modulus, which
  // would end the process instead of adding a failure.
  Z p1, q1, phi, t;
  mpz_sub_ui(p1.v, p.v, 1);
  mpz_sub_ui(q1.v, q.v, 1);
  mpz_mul(phi.v, p1.v, q1.v);
  // The congruence below would also accept d plus any multiple of (p-1)(q-1), so the range is
  // checked separately.
  if (mpz_sgn(d.v) <= 0 || mpz_cmp(d.v, phi.v) >= 0) fail("d is not in (0, (p-1)(q-1))");
  mpz_mul(t.v, d.v, e.v);
  mpz_mod(t.v, t.v, phi.v);
  if (mpz_cmp_ui(t.v, 1) != 0) fail("d*e is not 1 mod (p-1)(q-1)");
  mpz_mod(t.v, d.v, p1.v);
  if (mpz_cmp(t.v, dp.v) != 0) fail("dp != d mod (p-1)");
  mpz_mod(t.v, d.v, q1.v);
  if (mpz_cmp(t.v, dq.v) != 0) fail("dq != d mod (q-1)");
  // With p = 7 and q = 5, both 3 and 10 satisfy the congruence below (15 and 50 are 1 mod 7), but
  // only 3 is in range.
  if (mpz_sgn(qinv.v) <= 0 || mpz_cmp(qinv.v, p.v) >= 0) fail("qinv is not in (0, p)");
  mpz_mul(t.v, qinv.v, q.v);
  mpz_mod(t.v, t.v, p.v);
  if (mpz_cmp_ui(t.v, 1) != 0) fail("qinv*q is not 1 mod p");
}

}  // namespace

std::string CheckKeyFile(const std::string& file_bytes) {
  std::vector<std::string> failures;
  CheckLayout(file_bytes, failures);

  TempDir scratch;
  const std::string file_path = scratch.File("private_key.bin");
  const std::string der_path = scratch.File("key.der");
  // A file shorter than the five-byte record header gives an empty DER, where substr would throw.
  const std::string der = file_bytes.size() > 5 ? file_bytes.substr(5) : std::string();
  WriteFile(file_path, file_bytes);
  WriteFile(der_path, der);
  WriteFile(scratch.File("empty"), "");
  // The openssl runs read their key through -in, so an empty file serves as their standard input.
  const std::string none = scratch.File("empty");
  const std::string again_path = scratch.File("again.der");
  ToolJob protoc = StartTool(scratch, "protoc",
                             {"protoc", "--decode=crypto.pb.PrivateKey",
                              "--proto_path=" KEYGEN_SOURCE_DIR "/util", "crypto.proto"},
                             file_path);
  ToolJob asn1 = StartTool(scratch, "asn1parse",
                           {"openssl", "asn1parse", "-inform", "DER", "-in", der_path}, none);
  ToolJob check =
      StartTool(scratch, "check",
                {"openssl", "rsa", "-inform", "DER", "-in", der_path, "-check", "-noout"}, none);
  ToolJob again = StartTool(scratch, "again",
                            {"openssl", "rsa", "-inform", "DER", "-in", der_path, "-outform",
                             "DER", "-traditional", "-out", again_path},
                            none);
  // An early return in CheckNumbers ends only that check, so the four children are still waited
  // for below.
  CheckNumbers(der, failures);
  JudgeProtoc(FinishTool(protoc), failures);
  JudgeAsn1parse(FinishTool(asn1), failures);
  JudgeRsaCheck(FinishTool(check), failures);
  // FinishTool returns before the function body reads again.der, so openssl has finished writing
  // it by then.
  JudgeReencoding(FinishTool(again), der, again_path, failures);

  std::string report;
  for (const std::string& f : failures) report += f + "\n";
  return report;
}

}  // namespace keygen::testing
