// Test support: temporary folders, a test PKI made at test time, child processes as peers.
#pragma once

#include <chrono>
#include <filesystem>
#include <locale>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qdtest {

/// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;
  const std::filesystem::path &Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

/// Switches the process to a locale (C and C++) for its lifetime, e.g. "de_DE.UTF-8", whose
/// decimal separator is ","; throws std::runtime_error when the locale is not installed.
class TScopedLocale {
public:
  explicit TScopedLocale(const char *aName);
  ~TScopedLocale();
  TScopedLocale(const TScopedLocale &) = delete;
  TScopedLocale &operator=(const TScopedLocale &) = delete;

private:
  std::string FOldC;
  std::locale FOldCpp;
};

/// Switches the process to a time zone (a POSIX TZ rule such as "<+02>-2") for its lifetime.
class TScopedTimeZone {
public:
  explicit TScopedTimeZone(const char *aTZ);
  ~TScopedTimeZone();
  TScopedTimeZone(const TScopedTimeZone &) = delete;
  TScopedTimeZone &operator=(const TScopedTimeZone &) = delete;

private:
  std::optional<std::string> FOld;
};

/// Certificates for TLS tests, written as PEM files into one folder.
struct TTestPKI {
  std::filesystem::path CAFile;                  ///< the test root to trust
  std::filesystem::path ServerCert, ServerKey;   ///< 127.0.0.1, ::1, localhost; by the test root
  std::filesystem::path UnknownCert, UnknownKey; ///< same names, by a CA nobody trusts
  std::filesystem::path OtherHostCert, OtherHostKey; ///< only "other.example"; by the test root
  std::filesystem::path IntermediateCert;            ///< an intermediate CA under the test root
  std::filesystem::path ChainCert, ChainKey;         ///< leaf (127.0.0.1, localhost) + intermediate
  std::filesystem::path CNOnlyCert, CNOnlyKey; ///< common name "localhost", no alternative names
};
TTestPKI MakeTestPKI(const std::filesystem::path &aDir);

/// The whole content of a file as bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path &aPath);
/// Everything readable from a descriptor (a pipe) until its other end is closed.
std::string ReadAll(int aFd);

/// libfaketime's library (Debian package faketime), whose presence a clock test checks.
inline const char kLibFaketime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

/// The environment of a child whose wall clock follows the offset written in `aClockFile`
/// ("+10m", "-3600"), read anew at each call, while its monotonic clock stays true. An
/// AddressSanitizer build is told that its runtime is not first in the preload list.
std::vector<std::string> FakeClockEnvironment(const std::filesystem::path &aClockFile);

/// A program run as a peer of a test, its standard output read through a pipe (standard error
/// is inherited so that its complaints show in the test log). Stopped when destroyed.
class TChildProcess {
public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess &) = delete;
  TChildProcess &operator=(const TChildProcess &) = delete;

  /// Starts argv[0] (searched in PATH) with `aExtraEnv` ("NAME=value") added to the
  /// environment; its standard input is empty unless `aWithInput`, when a pipe from the test
  /// feeds it. Throws std::runtime_error when it cannot be started.
  void Start(const std::vector<std::string> &aArgv, const std::vector<std::string> &aExtraEnv = {},
             bool aWithInput = false);
  /// Writes one line to the program's standard input (started `aWithInput`); false when the
  /// program has no such input or it is closed.
  bool WriteLine(const std::string &aLine);
  /// Ends the program's standard input (it reads its end).
  void CloseInput();
  /// The first output line starting with `aPrefix`, waiting at most `aTimeout`; nullopt on
  /// time-out or when the program ends first. Lines already read are searched too.
  std::optional<std::string> WaitForLine(const std::string &aPrefix,
                                         std::chrono::milliseconds aTimeout);
  /// Every output line read so far.
  std::string Output();
  /// SIGTERM, then SIGKILL after five seconds; reaps the process. Returns its wait status.
  int Stop();
  pid_t Pid() const { return FPid; }

private:
  bool ReadMore(std::chrono::milliseconds aTimeout);

  pid_t FPid = -1;
  int FOut = -1;
  int FIn = -1;
  std::string FPending;
  std::vector<std::string> FLines;
  std::mutex FLock;
};

} // namespace qdtest
