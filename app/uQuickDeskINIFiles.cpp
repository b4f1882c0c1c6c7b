#include "uQuickDeskINIFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string ErrorText(const fs::path &aFile, const std::string &aWhat) {
  return "Cannot write the settings file \"" + aFile.string() + "\": " + aWhat;
}

// The file as lines, with what a rewrite has to keep: the byte-order mark and the line end.
struct TIniText {
  bool Bom = false;
  std::string Eol = "\n";
  std::vector<std::string> Lines;

  // Section header name, or nullopt for any other line.
  static std::optional<std::string_view> SectionOf(std::string_view aLine) {
    std::string_view t = Trim(aLine);
    if (t.empty() || t.front() != '[')
      return std::nullopt;
    const size_t close = t.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    return Trim(t.substr(1, close - 1));
  }

  // Position of "=" in a key line, or npos for blank lines, comments and other text.
  static size_t EqualsOf(std::string_view aLine) {
    std::string_view t = Trim(aLine);
    if (t.empty() || t.front() == ';')
      return std::string_view::npos;
    return aLine.find('=');
  }

  // Index of the first header line of the section, or npos.
  size_t FindSection(std::string_view aSection) const {
    for (size_t i = 0; i < Lines.size(); ++i) {
      auto name = SectionOf(Lines[i]);
      if (name && SameName(*name, aSection))
        return i;
    }
    return std::string::npos;
  }

  // Index of the key's line in the section starting at `aHeader`, or npos. The first of
  // duplicate keys wins, as it does for readers of the classic format.
  size_t FindKey(size_t aHeader, std::string_view aKey, size_t *aSectionEnd = nullptr) const {
    size_t i = aHeader + 1;
    size_t found = std::string::npos;
    for (; i < Lines.size() && !SectionOf(Lines[i]); ++i) {
      const size_t eq = EqualsOf(Lines[i]);
      if (found == std::string::npos && eq != std::string::npos &&
          SameName(Trim(std::string_view(Lines[i]).substr(0, eq)), aKey))
        found = i;
    }
    if (aSectionEnd)
      *aSectionEnd = i;
    return found;
  }

  std::string Text() const {
    std::string out = Bom ? "\xEF\xBB\xBF" : "";
    for (const auto &line : Lines)
      out += line + Eol;
    return out;
  }
};

TIniText ParseText(const std::string &aContent) {
  TIniText text;
  std::string_view rest = aContent;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    text.Bom = true;
    rest.remove_prefix(3);
  }
  const size_t firstLf = rest.find('\n');
  if (firstLf != std::string_view::npos && firstLf > 0 && rest[firstLf - 1] == '\r')
    text.Eol = "\r\n";
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    text.Lines.emplace_back(line);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return text;
}

// Reads the whole file. A missing file is an empty one; any other failure gives nullopt.
std::optional<std::string> ReadWhole(const fs::path &aFile, int &aErrno) {
  std::ifstream in(aFile, std::ios::binary);
  if (!in) {
    aErrno = errno;
    if (aErrno == ENOENT)
      return std::string();
    return std::nullopt;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    aErrno = EIO;
    return std::nullopt;
  }
  return std::move(buf).str();
}

// Replaces `aFile` by `aContent` so that readers see either the old or the new file whole:
// a temporary file beside it is written, flushed to disk and renamed over it.
void WriteAtomically(const fs::path &aFile, const std::string &aContent) {
  // A settings file that is a link stays one: the file it points to is replaced.
  std::error_code ec;
  struct stat lst {};
  fs::path target = aFile;
  if (lstat(aFile.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    target = fs::weakly_canonical(aFile, ec);
  if (ec)
    throw TmrvINIFileError(ErrorText(aFile, ec.message()));
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::create_directories(dir, ec);
  if (ec)
    throw TmrvINIFileError(ErrorText(aFile, ec.message()));

  std::string tmpName = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(tmpName.data()); // created with mode 0600
  if (fd < 0)
    throw TmrvINIFileError(ErrorText(aFile, std::strerror(errno)));
  auto fail = [&](int aErr) {
    if (fd >= 0)
      close(fd);
    unlink(tmpName.c_str());
    throw TmrvINIFileError(ErrorText(aFile, std::strerror(aErr)));
  };

  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && fchmod(fd, st.st_mode & 07777) != 0)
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
  if (rename(tmpName.c_str(), target.c_str()) != 0)
    fail(errno);
  // The rename itself is durable only once the folder is on disk too.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

void CheckName(const fs::path &aFile, std::string_view aWhat, std::string_view aName) {
  if (Trim(aName).empty() || aName.find_first_of("\r\n=[]") != std::string_view::npos)
    throw TmrvINIFileError(
        ErrorText(aFile, "invalid " + std::string(aWhat) + " name \"" + std::string(aName) + "\""));
}

bool ParseInteger(std::string_view aText, int &aValue) {
  std::string_view t = Trim(aText);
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

std::string TIniFile::ReadString(std::string_view aSection, std::string_view aKey,
                                 std::string_view aDefault) const {
  std::lock_guard lock(FLock);
  int err = 0;
  auto content = ReadWhole(FFileName, err);
  if (!content)
    return std::string(aDefault); // unreadable: the defaults, as for a missing file
  TIniText text = ParseText(*content);
  const size_t header = text.FindSection(aSection);
  if (header == std::string::npos)
    return std::string(aDefault);
  const size_t line = text.FindKey(header, aKey);
  if (line == std::string::npos)
    return std::string(aDefault);
  std::string_view l = text.Lines[line];
  return std::string(Trim(l.substr(l.find('=') + 1)));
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
  int err = 0;
  auto content = ReadWhole(FFileName, err);
  if (!content) // never replace a file we could not read: every other setting would be lost
    throw TmrvINIFileError(ErrorText(FFileName, std::strerror(err)));

  TIniText text = ParseText(*content);
  const size_t header = text.FindSection(aSection);
  const std::string entry = std::string(aKey) + "=" + std::string(aValue);
  if (header == std::string::npos) {
    if (!text.Lines.empty() && !Trim(text.Lines.back()).empty())
      text.Lines.emplace_back();
    text.Lines.push_back("[" + std::string(aSection) + "]");
    text.Lines.push_back(entry);
  } else {
    size_t end = 0;
    const size_t line = text.FindKey(header, aKey, &end);
    if (line != std::string::npos) {
      std::string &l = text.Lines[line];
      l = l.substr(0, l.find('=') + 1) + std::string(aValue); // keeps the key as written
    } else {
      while (end > header + 1 && Trim(text.Lines[end - 1]).empty())
        --end; // after the section's last entry, before the blank lines that close it
      text.Lines.insert(text.Lines.begin() + std::ptrdiff_t(end), entry);
    }
  }
  WriteAtomically(FFileName, text.Text());
}

void TIniFile::WriteInteger(std::string_view aSection, std::string_view aKey, int aValue) {
  WriteString(aSection, aKey, std::to_string(aValue));
}

void TIniFile::WriteBool(std::string_view aSection, std::string_view aKey, bool aValue) {
  WriteString(aSection, aKey, aValue ? "1" : "0");
}

fs::path ResolveINIFileName(const fs::path &aExecutable) {
  fs::path beside = aExecutable;
  beside.replace_extension(".ini");
  const fs::path dir = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
  const bool fileOk = access(beside.c_str(), F_OK) != 0 || access(beside.c_str(), W_OK) == 0;
  if (access(dir.c_str(), W_OK) == 0 && fileOk)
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
