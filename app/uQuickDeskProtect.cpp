#include "uQuickDeskProtect.h"

#include "mrvWebSocket_Helpers.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
using TKey = std::array<unsigned char, kKeySize>;

// The key never lingers in freed memory.
struct TKeyHolder {
  TKey Key{};
  ~TKeyHolder() { OPENSSL_cleanse(Key.data(), Key.size()); }
};

struct TCipherFree {
  void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using TCipher = std::unique_ptr<EVP_CIPHER_CTX, TCipherFree>;

[[noreturn]] void Fail(const std::string &aWhat) {
  throw TmrvProtectError("Cannot protect the stored credentials: " + aWhat);
}

bool ReadExact(int aFd, unsigned char *aBuf, size_t aSize) {
  size_t done = 0;
  while (done < aSize) {
    ssize_t n = read(aFd, aBuf + done, aSize - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  char extra;
  return read(aFd, &extra, 1) == 0; // exactly the key, nothing more
}

// Holds an exclusive lock on the key's folder while a key is made, so that two starts never
// both replace a file: the second one finds the first one's key.
class TFolderLock {
public:
  explicit TFolderLock(const fs::path &aDir) {
    FFd = open(aDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFd < 0)
      Fail(aDir.string() + ": " + std::strerror(errno));
    while (flock(FFd, LOCK_EX) != 0)
      if (errno != EINTR) {
        const int error = errno;
        close(FFd);
        Fail(aDir.string() + ": " + std::strerror(error));
      }
  }
  ~TFolderLock() { close(FFd); }
  TFolderLock(const TFolderLock &) = delete;
  TFolderLock &operator=(const TFolderLock &) = delete;

private:
  int FFd = -1;
};

constexpr std::string_view kTemporaryMark = ".tmp.";

// Removes temporaries of the key file left by a start that was killed while making the key:
// either never linked (a key that protected nothing) or a second name of the linked key.
void RemoveStaleTemporaries(const fs::path &aFile) {
  const std::string prefix = aFile.filename().string() + std::string(kTemporaryMark);
  std::error_code ec;
  for (fs::directory_iterator it(aFile.parent_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix))
      unlink(it->path().c_str());
}

// Makes a fresh key at `aFile`, complete or not at all: the key goes into a temporary file
// that is flushed and then linked into place, so a crash never leaves a short key behind. An
// empty key file (left by a crash of an older build that wrote the key in place) is replaced:
// no value can have been protected under a key that was never written. Runs under the lock.
void CreateKey(const fs::path &aFile) {
  RemoveStaleTemporaries(aFile);
  struct stat st {};
  if (lstat(aFile.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size != 0)
      return; // someone else's, or a key: the reader decides
    if (unlink(aFile.c_str()) != 0)
      Fail(aFile.string() + ": " + std::strerror(errno));
  }
  TKeyHolder fresh;
  if (RAND_bytes(fresh.Key.data(), int(kKeySize)) != 1)
    Fail("no random bytes");
  const std::string tmp = aFile.string() + std::string(kTemporaryMark) + std::to_string(getpid());
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0)
    Fail(tmp + ": " + std::strerror(errno));
  const bool written =
      write(out, fresh.Key.data(), kKeySize) == ssize_t(kKeySize) && fsync(out) == 0;
  const int error = errno;
  if (close(out) != 0 || !written) {
    unlink(tmp.c_str());
    Fail(tmp + ": " + std::strerror(error));
  }
  // link, unlike rename, never replaces: a key another process put there first stays.
  const bool linked = link(tmp.c_str(), aFile.c_str()) == 0;
  const int linkError = errno;
  unlink(tmp.c_str());
  if (!linked && linkError != EEXIST)
    Fail(aFile.string() + ": " + std::strerror(linkError));
  const int dir = open(aFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// Reads the key; nullopt when there is none (or it is unusable) and `aCreate` is false.
std::optional<TKey> LoadKey(bool aCreate) {
  const fs::path file = ProtectKeyFile();
  // Without waiting: a named pipe in the key's place must not hang the program.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  struct stat st {};
  const bool empty = fd >= 0 && fstat(fd, &st) == 0 && st.st_size == 0;
  if (aCreate && ((fd < 0 && errno == ENOENT) || (empty && st.st_uid == geteuid()))) {
    if (fd >= 0)
      close(fd);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      Fail(file.parent_path().string() + ": " + ec.message());
    chmod(file.parent_path().c_str(), 0700);
    {
      TFolderLock lock(file.parent_path());
      CreateKey(file);
    }
    fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  }
  if (fd < 0) {
    if (aCreate)
      Fail(file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
    // A key someone else can replace protects nothing; it is neither used nor touched.
    close(fd);
    if (aCreate)
      Fail(file.string() + " belongs to another user (uid " + std::to_string(st.st_uid) +
           "); remove it or give it to user " + std::to_string(geteuid()));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH) != 0) {
    // Not a file, or one every user may have replaced: neither used nor touched.
    close(fd);
    if (aCreate)
      Fail(file.string() +
           (S_ISREG(st.st_mode) ? " may be written by every user" : " is not a regular file") +
           "; remove it and log in again");
    return std::nullopt;
  }
  if ((st.st_mode & 077) != 0)
    fchmod(fd, 0600); // a key others can read protects nothing
  TKeyHolder holder;
  const bool ok = ReadExact(fd, holder.Key.data(), kKeySize);
  close(fd);
  if (!ok) {
    // Never replace a damaged key: values protected under it would be lost for good.
    if (aCreate)
      Fail(file.string() + " is not a key of 32 bytes");
    return std::nullopt;
  }
  return holder.Key;
}

} // namespace

fs::path ProtectKeyFile() {
  fs::path data;
  if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
    data = xdg;
  else if (const char *home = std::getenv("HOME"); home && *home)
    data = fs::path(home) / ".local" / "share";
  else if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
    data = fs::path(pw->pw_dir) / ".local" / "share";
  else
    data = fs::temp_directory_path();
  return data / "quickdesk" / "key";
}

bool IsProtectedText(std::string_view aStored) {
  return aStored.starts_with(kProtectedPrefix);
}

std::string ProtectText(std::string_view aClear) {
  TKeyHolder key;
  key.Key = *LoadKey(true);
  std::vector<unsigned char> out(kNonceSize + aClear.size() + kTagSize);
  if (RAND_bytes(out.data(), int(kNonceSize)) != 1)
    Fail("no random bytes");
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Key.data(), out.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len,
                        reinterpret_cast<const unsigned char *>(aClear.data()),
                        int(aClear.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                          out.data() + kNonceSize + aClear.size()) != 1)
    Fail("encryption failed");
  return std::string(kProtectedPrefix) + EncodeBase64(std::span<const std::uint8_t>(out));
}

std::string UnprotectText(std::string_view aStored) {
  if (!IsProtectedText(aStored))
    return std::string(aStored);
  // A damaged text decodes to bytes whose tag does not match: that is caught below.
  TmrvBytes bytes = DecodeBase64(aStored.substr(kProtectedPrefix.size()));
  if (bytes.size() < kNonceSize + kTagSize)
    return {};
  std::optional<TKey> loaded = LoadKey(false);
  if (!loaded)
    return {};
  TKeyHolder key;
  key.Key = *loaded;
  OPENSSL_cleanse(loaded->data(), loaded->size());
  const size_t size = bytes.size() - kNonceSize - kTagSize;
  std::string clear(size, '\0');
  TCipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  unsigned char *data = bytes.data();
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.Key.data(), data) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()), &len,
                        data + kNonceSize, int(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                          data + kNonceSize + size) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()) + len, &len) !=
          1) {
    OPENSSL_cleanse(clear.data(), clear.size());
    return {}; // wrong key or damaged: never garbage
  }
  return clear;
}
