// Secrets in the settings file are stored encrypted under a key only their owner can read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "qdTestSupport.h"
#include "uQuickDeskProtect.h"

namespace fs = std::filesystem;

namespace {

class Protect : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  void SetUp() override { setenv("XDG_DATA_HOME", FDir.Path().c_str(), 1); }
  fs::path KeyFile() const { return FDir.Path() / "quickdesk" / "key"; }
  void WriteKey(const std::string &aBytes) {
    std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << aBytes;
  }
};

mode_t ModeOf(const fs::path &aPath) {
  struct stat st {};
  stat(aPath.c_str(), &st);
  return st.st_mode & 0777;
}

} // namespace

TEST_F(Protect, RoundTripsAndNeverShowsTheClearText) {
  const std::string secret = "c2VjcmV0LXNlY3JldC1zZWNyZXQ=";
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
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  std::string cut = stored.substr(0, kProtectedPrefix.size() + 8);
  for (const std::string &bad :
       {damaged, cut, std::string(kProtectedPrefix), std::string(kProtectedPrefix) + "!!!!"})
    EXPECT_EQ(UnprotectText(bad), "") << bad;

  WriteKey(std::string(32, 'x')); // another user's key
  EXPECT_EQ(UnprotectText(stored), "");
}

TEST_F(Protect, ADamagedKeyIsNeverReplaced) {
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
