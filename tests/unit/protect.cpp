// Secrets in the settings file are stored encrypted under a key only their owner can read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qdTestSupport.h"
#include "uQuickDeskProtect.h"

namespace fs = std::filesystem;

namespace {

// The test bodies share no state on disk: each gets a fresh temporary directory as its data home,
// so no key file exists until a test protects something or writes one itself.
class Protect : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  // The final 1 overwrites an inherited value, which keeps the tests off the real key of whoever
  // runs them. Forked children inherit the setting too.
  void SetUp() override { setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1); }
  fs::path KeyFile() const { return FDir.Path() / "quickdesk" / "key"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call reads it. The folder must already exist, since an ofstream does not create one;
  // truncating an existing file leaves its mode alone.
  void WriteKey(const std::string &aBytes) {
    std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << aBytes;
  }
};

// Directory iteration has no fixed order, so the names go into a set that can be compared as a
// whole.
std::set<std::string> Names(const fs::path &aDir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(aDir))
    names.insert(entry.path().filename().string());
  return names;
}

// The mask drops the file type bits: a regular file's 0100600 becomes 0600. If stat fails, the
// zeroed struct gives 0, which matches none of the expected modes.
mode_t ModeOf(const fs::path &aPath) {
  struct stat st {};
  stat(aPath.c_str(), &st);
  return st.st_mode & 0777;
}

} // namespace

TEST_F(Protect, RoundTripsAndNeverShowsTheClearText) {
  const std::string secret = "c2GfygT2ZNViX9OdfW5aBZMbDRG=";
  const std::string stored = ProtectText(secret);
  EXPECT_TRUE(stored.starts_with(kProtectedPrefix));
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos) << "one line of the settings file";
  EXPECT_NE(ProtectText(secret), stored) << "a fresh nonce every time";
  EXPECT_EQ(UnprotectText(stored), secret);
  EXPECT_EQ(UnprotectText(ProtectText("")), "");
  EXPECT_EQ(UnprotectText(ProtectText("pässwörd \"quoted\"")), "pässwörd \"quoted\"");

  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
  EXPECT_EQ(ModeOf(KeyFile().parent_path()), 0700u);
  EXPECT_EQ(fs::file_size(KeyFile()), 32u);
}

TEST_F(Protect, ClearTextIsTakenAsItIs) {
  EXPECT_EQ(UnprotectText("plain passphrase"), "plain passphrase");
  EXPECT_EQ(UnprotectText(""), "");
  EXPECT_FALSE(fs::exists(KeyFile())) << "reading clear text needs no key";
}

TEST_F(Protect, WhatCannotBeDecryptedLoadsAsEmpty) {
  const std::string stored = ProtectText("the secret");
  std::string damaged = stored;
  // The choice guarantees a real change: 'A' becomes 'B' and anything else becomes 'A'. The length
  // stays the same, so a length check alone cannot catch the damage.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  std::string cut = stored.substr(0, kProtectedPrefix.size() + 8);
  // All four keep the prefix; without it they would be taken as clear text and come back
  // unchanged.
  for (const std::string &bad :
       {damaged, cut, std::string(kProtectedPrefix), std::string(kProtectedPrefix) + "!!!!"})
    EXPECT_EQ(UnprotectText(bad), "") << bad;

  // This key has the right length, so the failure has to come from decrypting with the wrong key,
  // not from a size check.
  WriteKey(std::string(32, 'x')); // another user's key
  EXPECT_EQ(UnprotectText(stored), "");
}

TEST_F(Protect, ADamagedKeyIsNeverReplaced) {
  // This first call makes the folder and a good key, which WriteKey then overwrites.
  ProtectText("x");
  WriteKey("short");
  EXPECT_THROW(ProtectText("y"), TmrvProtectError);
  EXPECT_EQ(fs::file_size(KeyFile()), 5u);
}

TEST_F(Protect, AKeyOthersCouldReadIsClosedUp) {
  const std::string stored = ProtectText("x");
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);
  EXPECT_EQ(UnprotectText(stored), "x");
  EXPECT_EQ(ModeOf(KeyFile()), 0600u);
}

// A start killed while making the key left an empty key file (or a temporary): the next start
// makes a complete key, since an empty key cannot have protected anything.
TEST_F(Protect, AKeyIsCompleteOrAbsent) {
  // Nothing has been protected yet in this test, so the folder has to be made by hand before
  // WriteKey can open the file.
  fs::create_directories(KeyFile().parent_path());
  WriteKey("");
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
      try {
        // Protected text holds no line break, so the LF marks where one child's answer ends. A
        // pipe keeps a write of up to PIPE_BUF bytes in one piece, so two short answers cannot
        // mix.
        line = ProtectText("shared") + "\n";
      } catch (...) {
        // This has no prefix, so UnprotectText hands back "failed" and the comparison with
        // "shared" fails in the parent.
        line = "failed\n";
      }
      (void)!write(fds[1], line.data(), line.size());
      // Leaves without going back into the test runner or flushing stdio buffers copied from the
      // parent.
      _exit(0);
    }
  }
  // The pipe reports end of file once all write ends are closed, the parent's own included.
  close(fds[1]);
  const std::string out = qdtest::ReadAll(fds[0]);
  close(fds[0]);
  for (pid_t child : children)
    waitpid(child, nullptr, 0);
  const size_t lf = out.find('\n');
  ASSERT_NE(lf, std::string::npos) << out;
  EXPECT_EQ(UnprotectText(out.substr(0, lf)), "shared");
  // The length leaves out the last LF: for "aa\nbb\n" the size is 6 and lf is 2, so it takes 2
  // characters from position 3, "bb".
  EXPECT_EQ(UnprotectText(out.substr(lf + 1, out.size() - lf - 2)), "shared");
  EXPECT_EQ(Names(KeyFile().parent_path()), std::set<std::string>{"key"});
}

// A key file another user owns could have been put there to read what is protected next: it
// is neither used nor touched, and protecting fails with a message that says why.
TEST_F(Protect, AKeyFileOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  const std::string stored = ProtectText("mine");
  // The loose mode makes the later check mean something: on a key of one's own it would be
  // tightened to 0600, here it has to stay 0644.
  ASSERT_EQ(chmod(KeyFile().c_str(), 0644), 0);
  const uid_t other = 65534;
  // Root can still read the file after this, so a refusal comes from the ownership check and not
  // from a failed open.
  ASSERT_EQ(chown(KeyFile().c_str(), other, other), 0);
  const std::string before = qdtest::ReadFile(KeyFile());

  EXPECT_EQ(UnprotectText(stored), "") << "loads as empty";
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
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "not touched";
  EXPECT_EQ(qdtest::ReadFile(KeyFile()), before);
}
