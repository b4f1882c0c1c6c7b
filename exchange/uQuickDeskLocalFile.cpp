/*
 * Examines a local file on its open descriptor and reads it from there, so the file that passed
 * the checks is the file that gets read, even when the path is replaced in between. The
 * constructor does all the examining and leaves a state behind; `Read` works only in `lfOpen` and
 * may itself end that state. The descriptor's offset is not rewound, so a full read happens once
 * per object.
 */
#include "uQuickDeskLocalFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path as it is shown: a long one keeps its end, which names the file.
std::string ShownPath(const std::string &aPath) {
  if (aPath.size() <= 200)
    return aPath;
  // 197 bytes plus the three dots make 200: a 250-byte path is cut at byte 53.
  size_t cut = aPath.size() - 197;
  // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping over them keeps the text from
  // starting inside one.
  while (cut < aPath.size() && (static_cast<unsigned char>(aPath[cut]) & 0xC0) == 0x80)
    ++cut;
  return "..." + aPath.substr(cut);
}

std::string UserName(uid_t aUid) {
  std::string text = "user " + std::to_string(aUid);
  passwd entry{}, *found = nullptr;
  char buffer[1024];
  // A user without an entry gives 0 with `found` null, and a too small buffer gives an error: the
  // bare number stands in both cases.
  if (getpwuid_r(aUid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
    text += " (" + std::string(found->pw_name) + ")";
  return text;
}

std::string Size(uint64_t aBytes) {
  if (aBytes >= (uint64_t(1) << 20))
    return std::to_string(aBytes >> 20) + " MB";
  return std::to_string(aBytes) + " bytes";
}

} // namespace

std::string_view WithoutByteOrderMark(std::string_view aText) {
  if (aText.substr(0, 3) == "\xEF\xBB\xBF")
    aText.remove_prefix(3);
  return aText;
}

TmrvLocalFile::TmrvLocalFile(const std::string &aPath, std::string_view aWhat, uint64_t aMaxSize)
    : FPath(aPath), FWhat(aWhat), FMaxSize(aMaxSize) {
  const std::string named = FWhat + " \"" + ShownPath(aPath) + "\"";
  // Without waiting: opening a named pipe for reading would wait for a writer.
  FFd = open(aPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (FFd < 0) {
    // A missing file is a normal case and leaves `Why` empty.
    FState = errno == ENOENT ? lfMissing : lfUnreadable;
    if (FState == lfUnreadable)
      FWhy = ShortMessage(named + " cannot be read: " + std::strerror(errno) + ".");
    return;
  }
  struct stat st {};
  if (fstat(FFd, &st) != 0) {
    FState = lfUnreadable;
    FWhy = ShortMessage(named + " cannot be read: " + std::strerror(errno) + ".");
    return;
  }
  // Taken before the checks below, so a refused file has a stamp too.
  FStamp = {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  // The first reason that applies is the one told, and the kind of file comes before owner, mode
  // and size.
  std::string why;
  if (!S_ISREG(st.st_mode))
    why = S_ISFIFO(st.st_mode)  ? "it is a named pipe, not a file"
          : S_ISDIR(st.st_mode) ? "it is a folder, not a file"
                                : "it is not a regular file";
  else if (st.st_uid != geteuid() && st.st_uid != 0)
    why = "it belongs to " + UserName(st.st_uid) + ", not to you";
  else if (st.st_mode & S_IWOTH)
    why = "every user may write it (mode " + [&] {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
      return std::string(mode);
    }() + ")";
  else if (uint64_t(st.st_size) > aMaxSize)
    why = "it holds " + Size(uint64_t(st.st_size)) + ", more than the " + Size(aMaxSize) +
          " such a file may hold";
  if (!why.empty()) {
    FState = lfRefused;
    FWhy = ShortMessage(named + " is not used: " + why + ".");
    return;
  }
  // A regular file never blocks; reads may wait for the disk as usual.
  fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) & ~O_NONBLOCK);
  FState = lfOpen;
}

TmrvLocalFile::~TmrvLocalFile() {
  // A refused file still holds its descriptor until here.
  if (FFd >= 0)
    close(FFd);
}

bool TmrvLocalFile::Read(std::string &aContent) {
  aContent.clear();
  if (FState != lfOpen)
    return false;
  aContent.reserve(FStamp.Size);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(FFd, buffer, sizeof buffer);
    // A signal interrupted the read before any byte came; it is simply tried again.
    if (n < 0 && errno == EINTR)
      continue;
    // `aContent` keeps what was read so far, so a caller must not use it after false.
    if (n < 0) {
      FWhy = ShortMessage(FWhat + " \"" + ShownPath(FPath) +
                          "\" cannot be read: " + std::strerror(errno) + ".");
      FState = lfUnreadable;
      return false;
    }
    if (n == 0)
      return true;
    aContent.append(buffer, size_t(n));
    // It grew while being read: the limit holds for what is read too.
    if (aContent.size() > FMaxSize) {
      FWhy = ShortMessage(FWhat + " \"" + ShownPath(FPath) + "\" is not used: it holds more than " +
                          Size(FMaxSize) + ".");
      FState = lfRefused;
      return false;
    }
  }
}
