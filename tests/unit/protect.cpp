// Secrets in the settings file are stored encrypted under a key only their owner can read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mrvJWT.h"
#include "qdTestSupport.h"
#include "uCoinbaseAdvancedQuickDesk.h"
#include "uQuickDeskProtect.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace fs = std::filesystem;

namespace {

// Exercises the encryption of stored secrets against a key file in a temporary data directory,
// which keeps the user's real key out of the tests. Protecting a text creates the key when there
// is none; the tests then damage, replace or reassign that file and check what can still be read.
// Reading answers a failure with an empty text, while protecting throws. The final tests hand key
// files to ReadCdpKeyFile: a pipe, a file of another user, and files that begin with a byte-order
// mark.
class Protect : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  // The final 1 overwrites the value set by the test before, whose directory is another one. It
  // has to be in place before the first call that looks for the key.
  void SetUp() override { setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1); }
  fs::path KeyFile() const { return FDir.Path() / "quickdesk" / "key"; }
  // Truncates a key that exists and leaves its mode as it is. The stream does not create
  // directories, so a test must protect something or create the directory first.
  void WriteKey(const std::string &aBytes) {
    std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << aBytes;
  }
};

// Returned as a set because directory order is not defined. A temporary left beside the key shows
// up as a second name.
std::set<std::string> Names(const fs::path &aDir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(aDir))
    names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const fs::path &aPath) {
  struct stat st {};
  stat(aPath.c_str(), &st);
  // The mask drops the file type bits, so the result compares directly with 0600. Should stat
  // fail, the zeroed struct gives 0, which matches none of the expected modes.
  return st.st_mode & 0777;
}

} // namespace

TEST_F(Protect, RoundTripsAndNeverShowsTheClearText) {
  const std::string secret = "c2GfygT2ZNViX9OdfW5aBZMbDRG=";
  const std::string stored = ProtectText(secret);
  EXPECT_TRUE(stored.starts_with(kProtectedPrefix));
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos) << "one line of the settings file";
  // Equal results would reveal that two stored secrets are the same.
  EXPECT_NE(ProtectText(secret), stored) << "a fresh nonce every time";
  EXPECT_EQ(UnprotectText(stored), secret);
  EXPECT_EQ(UnprotectText(ProtectText("")), "");
  EXPECT_EQ(UnprotectText(ProtectText("pässwörd \"quoted\"")), "pässwörd \"quoted\"");

  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  EXPECT_EQ(ModeOf(KeyFile().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
}

TEST_F(Protect, ClearTextIsTakenAsItIs) {
  // Text without the prefix is handed back unchanged, so a setting typed in by hand keeps working.
  EXPECT_EQ(UnprotectText("plain passphrase"), "plain passphrase");
  EXPECT_EQ(UnprotectText(""), "");
  EXPECT_FALSE(fs::exists(KeyFile())) << "reading clear text needs no key";
}

TEST_F(Protect, WhatCannotBeDecryptedLoadsAsEmpty) {
  const std::string stored = ProtectText("the secret");
  std::string damaged = stored;
  // Whatever character stood there, it becomes a different one: 'A' turns into 'B', anything else
  // into 'A'. The length stays the same, so this case differs from the cut one below.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  std::string cut = stored.substr(0, kProtectedPrefix.size() + 8);
  for (const std::string &bad :
       {damaged, cut, std::string(kProtectedPrefix), std::string(kProtectedPrefix) + "!!!!"})
    EXPECT_EQ(UnprotectText(bad), "") << bad;

  // The right length but other bytes: the key is accepted as a key and the text fails to decrypt
  // under it.
  WriteKey(std::string(32, 'x')); // another user's key
  EXPECT_EQ(UnprotectText(stored), "");
}

TEST_F(Protect, ADamagedKeyIsNeverReplaced) {
  // Makes the directory and a good key, which the next line overwrites with five bytes.
  ProtectText("x");
  WriteKey("short");
  EXPECT_THROW(ProtectText("y"), TmrvProtectError);
  // Still five bytes: a new key in its place would make whatever was stored under the old one
  // unreadable for good.
  EXPECT_EQ(fs::file_size(KeyFile()), 5u);
}

TEST_F(Protect, AKeyOthersCouldReadIsClosedUp) {
  const std::string stored = ProtectText("x");
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);
  // The key is the user's own, so it goes on being used and just its mode is put right.
  EXPECT_EQ(UnprotectText(stored), "x");
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
}

// A start killed while making the key left an empty key file (or a temporary): the next start
// makes a complete key, since an empty key cannot have protected anything.
TEST_F(Protect, AKeyIsCompleteOrAbsent) {
  fs::create_directories(KeyFile().parent_path());
  WriteKey("");
  // Named like a temporary of a process that died halfway; it must be cleared away, as the list of
  // names at the end shows.
  std::ofstream(KeyFile().string() + ".tmp.4242", std::ios::binary) << "half";
  const std::string stored = ProtectText("after the crash");
  EXPECT_EQ(UnprotectText(stored), "after the crash");
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  EXPECT_EQ(Names(KeyFile().parent_path()), std::set<std::string>{"key"});
}

// Two starts at once make one key between them: what either protected, both can read.
TEST_F(Protect, TwoStartsAtOnceShareOneKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t children[2];
  for (pid_t &child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string line;
      // Nothing may be thrown out of the child, or it would go on running the test program as a
      // second copy. "failed" has no prefix, comes back from UnprotectText as it is and fails the
      // comparison in the parent.
      try {
        line = ProtectText("shared") + "\n";
      } catch (...) {
        line = "failed\n";
      }
      (void)!write(fds[1], line.data(), line.size());
      // Leaves without running destructors or exit handlers: the fixture's directory belongs to
      // the parent, which still needs it.
      _exit(0);
    }
  }
  // The parent's own write end has to go first; while it is open, reading the pipe to its end
  // would not finish.
  close(fds[1]);
  const std::string out = qdtest::ReadAll(fds[0]);
  close(fds[0]);
  for (pid_t child : children)
    waitpid(child, nullptr, 0);
  const size_t lf = out.find('\n');
  ASSERT_NE(lf, std::string::npos) << out;
  EXPECT_EQ(UnprotectText(out.substr(0, lf)), "shared");
  // The length leaves out the first line with its line feed and the final line feed: for
  // "aa\nbb\n" the size is 6 and lf is 2, so 6 - 2 - 2 = 2 characters remain.
  EXPECT_EQ(UnprotectText(out.substr(lf + 1, out.size() - lf - 2)), "shared");
  EXPECT_EQ(Names(KeyFile().parent_path()), std::set<std::string>{"key"});
}

// A key file another user owns could have been put there to read what is protected next: it
// is neither used nor touched, and protecting fails with a message that says why.
TEST_F(Protect, AKeyFileOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  // Made while the key is still the user's own, so the bytes would decrypt this text. The change
  // of owner is what must make the load below fail.
  const std::string stored = ProtectText("mine");
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);
  const uid_t other = 65534;
  ASSERT_EQ(chown(KeyFile().c_str(), other, other), 0);
  const std::string before = qdtest::ReadFile(KeyFile());

  EXPECT_EQ(UnprotectText(stored), "") << "loads as empty";
  // Caught by hand instead of with EXPECT_THROW, because the message has to name both the reason
  // and the file.
  try {
    ProtectText("next");
    ADD_FAILURE() << "protected under another user's key";
  } catch (const TmrvProtectError &e) {
    EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(KeyFile().string()), std::string::npos) << e.what();
  }
  struct stat st {};
  ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, other);
  // The mode stays open here, unlike that of a key the user owns, which is closed to 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "not touched";
  EXPECT_EQ(qdtest::ReadFile(KeyFile()), before);
}

namespace {

// A fresh P-256 key as SEC1 PEM.
std::string NewEcKeyPem() {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  BIO *bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data pointer leads into the BIO's own buffer, so the text is copied before the BIO is
  // freed.
  std::string pem(data, size_t(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// Runs `aCall` and fails the test when it is still running after 2 s (a read waiting on a
// pipe); `aUnblock` then frees it.
template <class TCall> auto WithinTwoSeconds(TCall aCall, const fs::path &aUnblock) {
  // The explicit policy forces a thread of its own. A deferred call would not start until get()
  // and could not be timed.
  auto call = std::async(std::launch::async, aCall);
  if (call.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // Opening the pipe for writing releases a reader stuck in open, and closing it gives that
    // reader the end of the file. O_NONBLOCK keeps this open from waiting itself when no reader is
    // there. Without this step get() would hang the whole test run.
    close(open(aUnblock.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "waited on the pipe " << aUnblock;
  }
  return call.get();
}

std::string QuickDeskMessage(const std::function<void()> &aCall) {
  try {
    aCall();
  } catch (const TmrvQuickDeskException &E) {
    return E.what();
  }
  // Returned as text so that a call that did not throw fails the caller's search and shows up in
  // its message.
  return "no TmrvQuickDeskException";
}

} // namespace

TEST_F(Protect, ANamedPipeAsTheKeyIsRefusedAtOnce) {
  fs::create_directories(KeyFile().parent_path());
  ASSERT_EQ(mkfifo(KeyFile().c_str(), 0600), 0);
  // Has the form of protected text, so reading it must go to the key; clear text would come back
  // without the pipe being opened.
  const std::string stored = "qdp1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  EXPECT_EQ(WithinTwoSeconds([&] { return UnprotectText(stored); }, KeyFile()), "");
  const bool raised = WithinTwoSeconds(
      [&] {
        // Caught inside the call, since get() would otherwise throw the error again in the test
        // itself.
        try {
          ProtectText("secret");
        } catch (const TmrvProtectError &) {
          return true;
        }
        return false;
      },
      KeyFile());
  EXPECT_TRUE(raised);
}

TEST(CdpKeyFile, ANamedPipeOrAnotherUsersFileIsRefusedAndSaysWhy) {
  qdtest::TTempDir dir;
  const fs::path pipe = dir.Path() / "key.json";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string message = WithinTwoSeconds(
      [&] { return QuickDeskMessage([&] { ReadCdpKeyFile(pipe.string()); }); }, pipe);
  EXPECT_NE(message.find("\"" + pipe.string() + "\" is not used: it is a named pipe"),
            std::string::npos)
      << message;

  const fs::path other = dir.Path() / "other.pem";
  std::ofstream(other) << NewEcKeyPem();
  // Giving a file away needs root, so this half runs for root alone; the pipe half above has been
  // checked by then either way.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    const std::string refused = QuickDeskMessage([&] { ReadCdpKeyFile(other.string()); });
    EXPECT_NE(refused.find("it belongs to user 65534"), std::string::npos) << refused;
  }
}

// Files saved by editors that write a byte-order mark first: the JSON key file of the portal
// and a bare PEM both give a key that signs.
TEST(CdpKeyFile, AKeyFileWithAByteOrderMarkSigns) {
  qdtest::TTempDir dir;
  const std::string pem = NewEcKeyPem();
  std::string escaped;
  // A JSON string cannot hold a raw line feed, so each one in the PEM becomes a backslash and an
  // n.
  for (char c : pem)
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  const std::string bom = "\xEF\xBB\xBF";
  const std::string name = "organizations/org/apiKeys/key";
  struct Case {
    const char *File;
    std::string Text;
  };
  const Case cases[] = {
      {"key.json", bom + "{\"name\": \"" + name + "\", \"privateKey\": \"" + escaped + "\"}\n"},
      {"key.pem", bom + pem},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.File);
    const fs::path file = dir.Path() / c.File;
    std::ofstream(file, std::ios::binary) << c.Text;
    TmrvCdpKey key;
    ASSERT_NO_THROW(key = ReadCdpKeyFile(file.string()));
    // The PEM itself may carry the mark too, as a pasted key does.
    for (const std::string &privateKey : {key.PrivateKey, bom + key.PrivateKey}) {
      // Declared outside the macro, because ASSERT_NO_THROW runs its statement in a block of its
      // own and the signer is used afterwards.
      std::unique_ptr<TmrvJWTSigner> signer;
      ASSERT_NO_THROW(signer = std::make_unique<TmrvJWTSigner>(name, privateKey));
      // ES256 is the JWT algorithm for P-256 keys, so the key was recognized for what it is in
      // spite of the mark.
      EXPECT_EQ(std::string(signer->Algorithm()), "ES256");
      EXPECT_FALSE(signer->WebSocketToken().empty());
    }
  }
}
