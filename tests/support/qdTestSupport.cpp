/*
 * Changes to the process's locale and time zone, and temporary folders, are made in constructors
 * and undone in destructors, so a scope is all a test needs. A child process has no reader thread:
 * its output moves only while a caller is inside WaitForLine, Output or Stop, each of which goes
 * through ReadMore. ReadMore cuts the bytes into finished lines in FLines and keeps an unfinished
 * tail in FPending. Start must come before the rest, and the destructor calls Stop, which does
 * nothing when no process is left.
 */
#include "qdTestSupport.h"

#include <algorithm>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "qdCerts.h"

extern char **environ;

namespace qdtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::filesystem::path &aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string ReadAll(int aFd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // A read broken off by a signal is tried again; end of file or another error ends the loop, and
  // what was read until then is returned.
  while ((n = read(aFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0)
      out.append(buf, size_t(n));
  return out;
}

TTempDir::TTempDir() {
  // mkdtemp writes the chosen name over the six X's, so it needs a buffer of its own that it may
  // change.
  std::string tmpl = (fs::temp_directory_path() / "qdtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  FPath = tmpl;
}

TTempDir::~TTempDir() {
  // The error_code form reports a failed removal instead of throwing, as an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

TScopedLocale::TScopedLocale(const char *aName) {
  // A null name only asks for the current locale. The answer may be overwritten by the next
  // setlocale call, so it is copied first.
  const char *old = std::setlocale(LC_ALL, nullptr);
  FOldC = old ? old : "C";
  if (!std::setlocale(LC_ALL, aName))
    throw std::runtime_error(std::string("locale not installed: ") + aName);
  FOldCpp = std::locale::global(std::locale(aName));
}

TScopedLocale::~TScopedLocale() {
  // Setting the global C++ locale also sets the C locale when it has a name, so the C locale is
  // put back last.
  std::locale::global(FOldCpp);
  std::setlocale(LC_ALL, FOldC.c_str());
}

TScopedTimeZone::TScopedTimeZone(const char *aTZ) {
  // FOld stays without a value when TZ was not set, which lets the destructor tell "unset" from
  // "set to an empty text".
  if (const char *old = std::getenv("TZ"))
    FOld = old;
  setenv("TZ", aTZ, 1);
  tzset();
}

TScopedTimeZone::~TScopedTimeZone() {
  if (FOld)
    setenv("TZ", FOld->c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TTestPKI MakeTestPKI(const fs::path &aDir) {
  using namespace qdcerts;
  const std::vector<std::string> local = {"127.0.0.1", "::1", "localhost"};
  // Each certificate differs from the good one in a single respect where it can: `unknown` has the
  // same names but another root, `other` the same root but another name, and `cnOnly` no
  // alternative names at all.
  TPem root = MakeCA("Quick Desk Test Root");
  TPem stranger = MakeCA("Quick Desk Unknown Root");
  TPem server = MakeLeaf(root, "localhost", local);
  TPem unknown = MakeLeaf(stranger, "localhost", local);
  TPem other = MakeLeaf(root, "other.example", {"other.example"});
  TPem intermediate = MakeLeaf(root, "Quick Desk Test Intermediate", {}, true);
  TPem chained = MakeLeaf(intermediate, "localhost", {"127.0.0.1", "localhost"});
  TPem cnOnly = MakeLeaf(root, "localhost", {});

  TTestPKI pki;
  auto put = [&](const char *aName, const std::string &aText) {
    fs::path file = aDir / aName;
    WritePrivateFile(file, aText);
    return file;
  };
  pki.CAFile = put("ca.pem", root.Cert);
  pki.ServerCert = put("server.pem", server.Cert);
  pki.ServerKey = put("server.key", server.Key);
  pki.UnknownCert = put("unknown.pem", unknown.Cert);
  pki.UnknownKey = put("unknown.key", unknown.Key);
  pki.OtherHostCert = put("other.pem", other.Cert);
  pki.OtherHostKey = put("other.key", other.Key);
  pki.IntermediateCert = put("intermediate.pem", intermediate.Cert);
  // The leaf comes first and its issuer after it, the order in which a TLS server has to present
  // them.
  pki.ChainCert = put("chain.pem", chained.Cert + intermediate.Cert);
  pki.ChainKey = put("chain.key", chained.Key);
  pki.CNOnlyCert = put("cn-only.pem", cnOnly.Cert);
  pki.CNOnlyKey = put("cn-only.key", cnOnly.Key);
  return pki;
}

TChildProcess::~TChildProcess() {
  Stop();
}

std::vector<std::string> FakeClockEnvironment(const std::filesystem::path &aClockFile) {
  // Start replaces an inherited variable of the same name, so options already set are carried over
  // here: "a=1" becomes "a=1:verify_asan_link_order=0", and an empty value gets no leading colon.
  const char *asan = std::getenv("ASAN_OPTIONS");
  return {std::string("LD_PRELOAD=") + kLibFaketime,
          "FAKETIME_TIMESTAMP_FILE=" + aClockFile.string(), "FAKETIME_NO_CACHE=1",
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
              "verify_asan_link_order=0"};
}

void TChildProcess::Start(const std::vector<std::string> &aArgv,
                          const std::vector<std::string> &aExtraEnv, bool aWithInput) {
  if (FPid > 0)
    throw std::runtime_error("child process already started");
  if (aArgv.empty())
    throw std::runtime_error("child process: empty command line");
  int fds[2];
  // With O_CLOEXEC the pipe ends vanish at exec, while the copies dup2 makes stay open. A child
  // that kept the writing end of its own input would never read its end.
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  int input[2] = {-1, -1};
  if (aWithInput && pipe2(input, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    throw std::runtime_error("pipe failed");
  }

  // Everything the child needs is prepared before fork: only async-signal-safe calls after.
  std::vector<char *> argv;
  for (const auto &a : aArgv)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  // An extra variable replaces one of the same name: a program reads the first it finds.
  auto nameOf = [](const std::string &aEntry) { return aEntry.substr(0, aEntry.find('=')); };
  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) {
    const std::string entry = *e;
    if (std::none_of(aExtraEnv.begin(), aExtraEnv.end(),
                     [&](const std::string &aExtra) { return nameOf(aExtra) == nameOf(entry); }))
      envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), aExtraEnv.begin(), aExtraEnv.end());
  // These pointers refer into envStore, so it must be complete before they are taken: growing it
  // later could move the strings.
  std::vector<char *> envp;
  for (auto &e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    if (aWithInput) {
      close(input[0]);
      close(input[1]);
    }
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // A peer reads nothing from the test unless asked: its input is empty, not the test's own.
    int null = aWithInput ? input[0] : open("/dev/null", O_RDONLY);
    if (null >= 0)
      dup2(null, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    setpgid(0, 0); // its own group, so Stop() reaches what it starts too
    // execvpe returns only on failure. _exit then leaves without running the test's exit handlers
    // or flushing its buffers twice; the parent sees the output end and exit status 127.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held this writing end, reading the output would never reach its end.
  close(fds[1]);
  if (aWithInput) {
    close(input[0]);
    FIn = input[1];
  }
  FPid = pid;
  FOut = fds[0];
}

void TChildProcess::CloseInput() {
  if (FIn >= 0)
    close(FIn);
  FIn = -1;
}

bool TChildProcess::WriteLine(const std::string &aLine) {
  if (FIn < 0)
    return false;
  // A peer that has ended must fail the write, not end the test with SIGPIPE.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
  const std::string text = aLine + "\n";
  size_t done = 0;
  // A pipe may take only part of the text, so the rest is offered again. After a false result the
  // peer may have received a piece of the line.
  while (done < text.size()) {
    const ssize_t n = write(FIn, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
}

// True means the output is still open, even when nothing came in time or a signal interrupted the
// wait; false means that it has ended or that poll failed. Callers look at FOut to tell these two
// apart.
bool TChildProcess::ReadMore(std::chrono::milliseconds aTimeout) {
  if (FOut < 0)
    return false;
  pollfd p{FOut, POLLIN, 0};
  int r = poll(&p, 1, int(aTimeout.count()));
  if (r <= 0)
    return r == 0 || errno == EINTR;
  char buf[4096];
  ssize_t n = read(FOut, buf, sizeof buf);
  if (n <= 0) {
    close(FOut);
    FOut = -1;
    // Output that ends without a newline still counts as a line.
    if (!FPending.empty())
      FLines.push_back(std::move(FPending));
    FPending.clear();
    return false;
  }
  FPending.append(buf, size_t(n));
  size_t nl;
  // One read can hold several lines or part of one: "READY\nRE" adds READY and leaves "RE" for the
  // next read.
  while ((nl = FPending.find('\n')) != std::string::npos) {
    FLines.push_back(FPending.substr(0, nl));
    FPending.erase(0, nl + 1);
  }
  return true;
}

std::optional<std::string> TChildProcess::WaitForLine(const std::string &aPrefix,
                                                      std::chrono::milliseconds aTimeout) {
  std::lock_guard lock(FLock);
  const auto deadline = Clock::now() + aTimeout;
  size_t checked = 0;
  for (;;) {
    for (; checked < FLines.size(); ++checked)
      if (FLines[checked].rfind(aPrefix, 0) == 0)
        return FLines[checked];
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // With no time left nothing more is read, so a zero time-out searches just the lines already
    // held.
    if (left.count() <= 0 || !ReadMore(std::min(left, std::chrono::milliseconds(100))))
      if (left.count() <= 0 || FOut < 0)
        return std::nullopt;
  }
}

std::string TChildProcess::Output() {
  std::lock_guard lock(FLock);
  // Takes what is waiting in the pipe without blocking. An unfinished line stays in FPending and
  // is not part of the result.
  while (FOut >= 0) {
    pollfd p{FOut, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !ReadMore(std::chrono::milliseconds(0)))
      break;
  }
  std::string all;
  for (const auto &l : FLines)
    all += l + "\n";
  return all;
}

int TChildProcess::Stop() {
  if (FPid <= 0)
    return -1;
  int status = 0;
  // The signal goes to the group and to the process itself, because the child may not have reached
  // its setpgid call yet and then has no group of that number.
  kill(-FPid, SIGTERM);
  kill(FPid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  pid_t r;
  while ((r = waitpid(FPid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    // Drain its output meanwhile so a child blocked on a full pipe can still exit.
    if (!ReadMore(std::chrono::milliseconds(20)))
      usleep(20 * 1000);
  }
  if (r == 0) {
    kill(-FPid, SIGKILL);
    kill(FPid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block.
    waitpid(FPid, &status, 0);
  }
  FPid = -1;
  if (FOut >= 0) {
    close(FOut);
    FOut = -1;
  }
  if (FIn >= 0) {
    close(FIn);
    FIn = -1;
  }
  return status;
}

} // namespace qdtest
