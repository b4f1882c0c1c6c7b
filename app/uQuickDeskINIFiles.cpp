#include "uQuickDeskINIFiles.h"

#include "uQuickDeskINIText.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ErrorText(const fs::path &aFile, const std::string &aWhat) {
  return "Cannot write the settings file \"" + aFile.string() + "\": " + aWhat;
}

// Reads the whole file for a write. A missing file is an empty one; a file that must not be
// followed, or cannot be read, raises: it is never replaced by what this write knows.
std::string ReadForWrite(const fs::path &aFile) {
  TmrvLocalFile file(aFile.string(), "The settings file", kMaxSettingsFileSize);
  std::string content;
  if (file.State() == TmrvLocalFile::lfMissing)
    return content;
  if (!file.Read(content))
    throw TmrvINIFileError(file.Why());
  return content;
}

// The file a write replaces: a settings file that is a link stays one, and the file it points
// to is replaced. Its folder is created when missing.
fs::path PrepareTarget(const fs::path &aFile) {
  std::error_code ec;
  struct stat lst {};
  fs::path target = aFile;
  if (lstat(aFile.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    target = fs::weakly_canonical(aFile, ec);
  if (ec)
    throw TmrvINIFileError(ErrorText(aFile, ec.message()));
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::create_directories(dir, ec);
  if (ec)
    throw TmrvINIFileError(ErrorText(aFile, ec.message()));
  return target;
}

// An exclusive lock shared by every process writing the file, held on "<file>.lock" for one
// whole read-modify-write: without it two programs writing the same settings (two bars, or
// the bar and a tool) each rewrite the file from what they read and lose the other's update.
// The lock file stays: removing it would let a waiting writer lock a file no longer there.
class TWriteLock {
public:
  TWriteLock(const fs::path &aTarget, const fs::path &aReported) {
    const std::string name = aTarget.string() + ".lock";
    FFd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd < 0)
      throw TmrvINIFileError(ErrorText(aReported, name + ": " + std::strerror(errno)));
    while (flock(FFd, LOCK_EX) != 0) {
      if (errno == EINTR)
        continue;
      const int error = errno;
      close(FFd);
      throw TmrvINIFileError(ErrorText(aReported, name + ": " + std::strerror(error)));
    }
  }
  ~TWriteLock() { close(FFd); } // closing the descriptor releases the lock
  TWriteLock(const TWriteLock &) = delete;
  TWriteLock &operator=(const TWriteLock &) = delete;

private:
  int FFd = -1;
};

constexpr std::string_view kTemporaryMark = ".tmp.";

// True for "<file>.tmp.<pid>.<n>", the name a write gives its temporary copy of `aFileName`.
bool IsTemporaryOf(std::string_view aEntry, std::string_view aFileName) {
  if (!aEntry.starts_with(aFileName) ||
      !aEntry.substr(aFileName.size()).starts_with(kTemporaryMark))
    return false;
  std::string_view rest = aEntry.substr(aFileName.size() + kTemporaryMark.size());
  const size_t dot = rest.find('.');
  auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dot != std::string_view::npos && digits(rest.substr(0, dot)) &&
         digits(rest.substr(dot + 1));
}

// Removes the temporary copies a killed writer left behind, each a full copy of the settings.
// Runs under the write lock, and every writer makes and renames its temporary only while
// holding that lock, so any temporary seen here belongs to a writer that is gone.
void RemoveStaleTemporaries(const fs::path &aTarget) {
  const fs::path dir = aTarget.parent_path().empty() ? fs::path(".") : aTarget.parent_path();
  const std::string name = aTarget.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (IsTemporaryOf(it->path().filename().string(), name))
      unlink(it->path().c_str());
}

// Replaces `aTarget` by `aContent` so that readers see either the old or the new file whole:
// a temporary file beside it is written, flushed to disk and renamed over it. Errors name
// `aReported`, the settings file as the program knows it.
void WriteAtomically(const fs::path &aTarget, const fs::path &aReported,
                     const std::string &aContent) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = aTarget.parent_path().empty() ? fs::path(".") : aTarget.parent_path();
  std::string tmpName;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    tmpName = aTarget.string() + std::string(kTemporaryMark) + std::to_string(getpid()) + "." +
              std::to_string(++counter);
    fd = open(tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    throw TmrvINIFileError(ErrorText(aReported, std::strerror(errno)));
  auto fail = [&](int aErr) {
    if (fd >= 0)
      close(fd);
    unlink(tmpName.c_str());
    throw TmrvINIFileError(ErrorText(aReported, std::strerror(aErr)));
  };

  struct stat st {};
  if (stat(aTarget.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) != 0)
    fail(errno);
  const char *p = aContent.data();
  size_t left = aContent.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail(errno);
    p += n;
    left -= size_t(n);
  }
  if (fsync(fd) != 0)
    fail(errno);
  const int closed = close(fd);
  fd = -1;
  if (closed != 0)
    fail(errno);
  if (rename(tmpName.c_str(), aTarget.c_str()) != 0)
    fail(errno);
  // The rename itself is durable only once the folder is on disk too.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

void CheckName(const fs::path &aFile, std::string_view aWhat, std::string_view aName) {
  if (IniTrim(aName).empty() || aName.find_first_of("\r\n=[]") != std::string_view::npos)
    throw TmrvINIFileError(
        ErrorText(aFile, "invalid " + std::string(aWhat) + " name \"" + std::string(aName) + "\""));
}

bool ParseInteger(std::string_view aText, int &aValue) {
  std::string_view t = IniTrim(aText);
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty())
    return false;
  long long v = 0;
  for (char c : t) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    if (d >= base)
      return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFLL)
      return false;
  }
  if (negative)
    v = -v;
  if (base == 10 && (v < INT32_MIN || v > INT32_MAX))
    return false;
  aValue = int(uint32_t(v)); // hexadecimal spells the 32 bits, as $FFFFFFFF is -1
  return true;
}

} // namespace

TIniFile::TIniFile(fs::path aFileName) : FFileName(std::move(aFileName)) {}

fs::path TIniFile::FileName() const {
  std::lock_guard lock(FLock);
  return FFileName;
}

void TIniFile::SetFileName(fs::path aFileName) {
  std::lock_guard lock(FLock);
  FFileName = std::move(aFileName);
}

void TIniFile::SetProblem(const std::string &aWhy) const {
  if (aWhy == FProblem)
    return;
  FProblem = aWhy;
  if (!aWhy.empty())
    std::fprintf(stderr, "%s The defaults are used instead.\n", aWhy.c_str());
}

std::string TIniFile::Problem() const {
  std::lock_guard lock(FLock);
  return FProblem;
}

const TIniValues &TIniFile::Current() const {
  TmrvLocalFile file(FFileName.string(), "The settings file", kMaxSettingsFileSize);
  if (file.State() == TmrvLocalFile::lfOpen && FStamp && *FStamp == file.Stamp())
    return FValues; // unchanged since it was parsed
  FValues = {};
  FStamp.reset();
  std::string content;
  if (file.State() == TmrvLocalFile::lfMissing) {
    SetProblem({});
  } else if (file.Read(content)) {
    FValues = IniTextValues(content);
    FStamp = file.Stamp();
    SetProblem({});
  } else {
    SetProblem(file.Why()); // refused or unreadable: the defaults, as for a missing file
  }
  return FValues;
}

std::string TIniFile::ReadString(std::string_view aSection, std::string_view aKey,
                                 std::string_view aDefault) const {
  std::lock_guard lock(FLock);
  return Current().Value(aSection, aKey).value_or(std::string(aDefault));
}

int TIniFile::ReadInteger(std::string_view aSection, std::string_view aKey, int aDefault) const {
  int value = aDefault;
  return ParseInteger(ReadString(aSection, aKey, ""), value) ? value : aDefault;
}

bool TIniFile::ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const {
  return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view aSection, std::string_view aKey,
                           std::string_view aValue) {
  std::lock_guard lock(FLock);
  CheckName(FFileName, "section", aSection);
  CheckName(FFileName, "key", aKey);
  if (aValue.find_first_of("\r\n") != std::string_view::npos)
    throw TmrvINIFileError(ErrorText(FFileName, "a value cannot hold a line break (key \"" +
                                                    std::string(aKey) + "\")"));
  const fs::path target = PrepareTarget(FFileName);
  TWriteLock fileLock(target, FFileName);
  RemoveStaleTemporaries(target);
  // Read under the lock: the one change goes into what is on disk now, whoever wrote it.
  // Never replace a file we could not read (every other setting would be lost), nor one that
  // is not ours to follow.
  std::string content;
  try {
    content = ReadForWrite(FFileName);
  } catch (const TmrvINIFileError &E) {
    SetProblem(E.what());
    throw;
  }
  WriteAtomically(target, FFileName, IniTextWithValue(content, aSection, aKey, aValue));
}

void TIniFile::WriteInteger(std::string_view aSection, std::string_view aKey, int aValue) {
  WriteString(aSection, aKey, std::to_string(aValue));
}

void TIniFile::WriteBool(std::string_view aSection, std::string_view aKey, bool aValue) {
  WriteString(aSection, aKey, aValue ? "1" : "0");
}

// The folders of the system's programs: a program installed there keeps its settings in the
// user's configuration folder even when the folder can be written (by root), never beside it.
static bool IsSystemProgramFolder(const fs::path &aDir) {
  static const char *const kFolders[] = {
      "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
      "/bin",     "/sbin",     "/usr/games",     "/usr/local/games"};
  const fs::path dir = aDir.lexically_normal();
  for (const char *folder : kFolders)
    if (dir == fs::path(folder) || dir == fs::path(std::string(folder) + "/"))
      return true;
  return false;
}

fs::path ResolveINIFileName(const fs::path &aExecutable) {
  fs::path beside = aExecutable;
  beside.replace_extension(".ini");
  const fs::path dir = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
  const bool fileOk = access(beside.c_str(), F_OK) != 0 || access(beside.c_str(), W_OK) == 0;
  if (!IsSystemProgramFolder(dir) && access(dir.c_str(), W_OK) == 0 && fileOk)
    return beside;

  fs::path config;
  if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
    config = xdg;
  else if (const char *home = std::getenv("HOME"); home && *home)
    config = fs::path(home) / ".config";
  else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
    config = fs::path(pw->pw_dir) / ".config";
  else
    return beside; // nowhere better; a write will report the failure
  return config / (aExecutable.stem().string() + ".ini");
}

TIniFile &GetINIFile() {
  static TIniFile file([] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ResolveINIFileName(ec ? fs::path("quickdesk") : exe);
  }());
  return file;
}
