// The settings file against real files on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qdTestSupport.h"
#include "uQuickDeskINIFiles.h"

namespace fs = std::filesystem;

namespace {
using qdtest::ReadFile;

void WriteFile(const fs::path &aFile, const std::string &aText) {
  std::ofstream(aFile, std::ios::binary) << aText;
}

std::set<std::string> Names(const fs::path &aDir) {
  std::set<std::string> names;
  for (const auto &entry : fs::directory_iterator(aDir))
    names.insert(entry.path().filename().string());
  return names;
}

// Runs `aBody` in a child process; its exit status is 0 when the body returned normally.
pid_t InChild(const std::function<void()> &aBody) {
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      aBody();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  return pid;
}

bool ExitedCleanly(pid_t aPid) {
  int status = 0;
  return aPid > 0 && waitpid(aPid, &status, 0) == aPid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class SettingsFile : public ::testing::Test {
protected:
  qdtest::TTempDir FDir;
  fs::path FFile = FDir.Path() / "quickdesk.ini";
  TIniFile FIni{FFile};
};

} // namespace

TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
  EXPECT_EQ(FIni.ReadString("SETTINGS", "Symbol", "dflt"), "dflt");
  EXPECT_EQ(FIni.ReadInteger("SETTINGS", "Count", 42), 42);
  EXPECT_TRUE(FIni.ReadBool("SETTINGS", "Flag", true));
  EXPECT_FALSE(fs::exists(FFile));

  FIni.WriteString("SETTINGS", "Symbol", "BTC-USD");
  EXPECT_EQ(ReadFile(FFile), "[SETTINGS]\nSymbol=BTC-USD\n");
  struct stat st {};
  ASSERT_EQ(stat(FFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "credentials live here: owner only";
}

TEST_F(SettingsFile, SecondWriteReplacesTheFirstAndReadsBack) {
  FIni.WriteString("Order1", "Description", "first");
  FIni.WriteString("Order1", "Description", "second");
  EXPECT_EQ(FIni.ReadString("Order1", "Description", ""), "second");
  EXPECT_EQ(ReadFile(FFile), "[Order1]\nDescription=second\n");

  FIni.WriteInteger("Order1", "OrderType", 2);
  FIni.WriteBool("Order1", "Confirmation", false);
  FIni.WriteString("Order2", "Description", "");
  EXPECT_EQ(FIni.ReadInteger("Order1", "OrderType", 0), 2);
  EXPECT_FALSE(FIni.ReadBool("Order1", "Confirmation", true));
  EXPECT_EQ(FIni.ReadString("Order2", "Description", "dflt"), "") << "present but empty";
  EXPECT_EQ(ReadFile(FFile), "[Order1]\nDescription=second\nOrderType=2\nConfirmation=0\n\n"
                             "[Order2]\nDescription=\n");
  // Nothing but the settings file and its lock file is left in the folder: no temporaries.
  EXPECT_EQ(Names(FDir.Path()), (std::set<std::string>{"quickdesk.ini", "quickdesk.ini.lock"}));
}

TEST_F(SettingsFile, ReadsWindowsFilesAndKeepsThemAsTheyAre) {
  const std::string windows = "\xEF\xBB\xBF"
                              "; written on Windows\r\n"
                              "[settings]\r\n"
                              "SYMBOL = ETH-EUR \r\n"
                              "sandbox=1\r\n"
                              "\r\n"
                              "[FRMCoinbaseQuickDesk]\r\n"
                              "Size=0.50\r\n"
                              "FormMagnetEdge=$1\r\n";
  WriteFile(FFile, windows);
  EXPECT_EQ(FIni.ReadString("SETTINGS", "Symbol", ""), "ETH-EUR");
  EXPECT_TRUE(FIni.ReadBool("Settings", "SandBox", false));
  EXPECT_EQ(FIni.ReadString("frmcoinbasequickdesk", "size", ""), "0.50");
  EXPECT_EQ(FIni.ReadInteger("FRMCoinbaseQuickDesk", "FormMagnetEdge", 0), 1);

  FIni.WriteString("Settings", "symbol", "BTC-USD");
  FIni.WriteString("SETTINGS", "ApiKey", "k");
  FIni.WriteString("NewSection", "Key", "v");
  EXPECT_EQ(ReadFile(FFile), "\xEF\xBB\xBF"
                             "; written on Windows\r\n"
                             "[settings]\r\n"
                             "SYMBOL =BTC-USD\r\n"
                             "sandbox=1\r\n"
                             "ApiKey=k\r\n"
                             "\r\n"
                             "[FRMCoinbaseQuickDesk]\r\n"
                             "Size=0.50\r\n"
                             "FormMagnetEdge=$1\r\n"
                             "\r\n"
                             "[NewSection]\r\n"
                             "Key=v\r\n");
}

// A file edited with mixed tools can end a line in several CRs: they are no part of the value,
// and rewriting such a file gives a file that the next rewrite leaves as it is.
TEST_F(SettingsFile, StrayCarriageReturnsAtLineEnds) {
  WriteFile(FFile, "; notes\n[SETTINGS]\r\r\nSandbox=1\r\r\nSymbol=ETH-EUR\r");
  EXPECT_EQ(FIni.ReadString("SETTINGS", "Sandbox", ""), "1");
  EXPECT_EQ(FIni.ReadString("SETTINGS", "Symbol", ""), "ETH-EUR");
  FIni.WriteString("SETTINGS", "ApiKey", "k");
  const std::string once = ReadFile(FFile);
  EXPECT_EQ(once, "; notes\n[SETTINGS]\nSandbox=1\nSymbol=ETH-EUR\nApiKey=k\n");
  FIni.WriteString("SETTINGS", "ApiKey", "k");
  EXPECT_EQ(ReadFile(FFile), once);
}

TEST_F(SettingsFile, IntegersAndBooleans) {
  struct Case {
    const char *Text;
    int Integer; // default 99 when not a number
    bool Bool;   // default false
  };
  const Case cases[] = {{"1", 1, true},
                        {"0", 0, false},
                        {"2", 2, true},
                        {"-3", -3, true},
                        {" 12 ", 12, true},
                        {"$10", 16, true},
                        {"0x1f", 31, true},
                        {"abc", 99, false},
                        {"", 99, false},
                        {"1.5", 99, false},
                        {"99999999999", 99, false},
                        {"$FFFFFFFF", -1, true}};
  for (const auto &c : cases) {
    FIni.WriteString("S", "K", c.Text);
    EXPECT_EQ(FIni.ReadInteger("S", "K", 99), c.Integer) << c.Text;
    EXPECT_EQ(FIni.ReadBool("S", "K", false), c.Bool) << c.Text;
  }
}

// Two programs writing one settings file (two bars, or the bar and a tool) each change the
// file many times; every single update must survive the other's.
TEST_F(SettingsFile, TwoProcessesWritingAtOnceLoseNoUpdate) {
  constexpr int kKeys = 300;
  auto writer = [this](const std::string &aPrefix) {
    return InChild([&] {
      TIniFile ini(FFile);
      for (int i = 0; i < kKeys; ++i)
        ini.WriteInteger("SETTINGS", aPrefix + std::to_string(i), i);
    });
  };
  const pid_t first = writer("A");
  const pid_t second = writer("B");
  ASSERT_TRUE(ExitedCleanly(first));
  ASSERT_TRUE(ExitedCleanly(second));

  int missing = 0;
  for (const char *prefix : {"A", "B"})
    for (int i = 0; i < kKeys; ++i)
      missing += FIni.ReadInteger("SETTINGS", prefix + std::to_string(i), -1) != i;
  EXPECT_EQ(missing, 0) << "updates lost out of " << 2 * kKeys;

  struct stat st {};
  ASSERT_EQ(stat((FFile.string() + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A writer killed between writing its temporary copy and renaming it leaves that copy (the
// whole settings, secrets included) behind; the next write removes it, and only such copies.
TEST_F(SettingsFile, TemporariesOfAKilledWriterGoAtTheNextWrite) {
  FIni.WriteString("SETTINGS", "Symbol", "BTC-USD");
  const std::string content = ReadFile(FFile);
  // The killed writer: its temporary is complete, the rename never happened.
  const pid_t killed = InChild([&] {
    WriteFile(FFile.string() + ".tmp." + std::to_string(getpid()) + ".1", content);
    _exit(0);
  });
  ASSERT_TRUE(ExitedCleanly(killed));
  WriteFile(FFile.string() + ".tmp.1.2", content);      // and one from long ago
  WriteFile(FFile.string() + ".tmp.notes", "mine");     // not a temporary of this file
  WriteFile(FDir.Path() / "other.ini.tmp.1.1", "ours"); // another file's temporary
  ASSERT_EQ(Names(FDir.Path()).size(), 6u);

  FIni.WriteString("SETTINGS", "ApiKey", "k");
  EXPECT_EQ(Names(FDir.Path()),
            (std::set<std::string>{"quickdesk.ini", "quickdesk.ini.lock", "quickdesk.ini.tmp.notes",
                                   "other.ini.tmp.1.1"}));
  EXPECT_EQ(FIni.ReadString("SETTINGS", "Symbol", ""), "BTC-USD");
  EXPECT_EQ(FIni.ReadString("SETTINGS", "ApiKey", ""), "k");
}

TEST_F(SettingsFile, KeepsTheModeOfAnExistingFile) {
  WriteFile(FFile, "[A]\nx=1\n");
  ASSERT_EQ(chmod(FFile.c_str(), 0640), 0);
  FIni.WriteString("A", "x", "2");
  struct stat st {};
  ASSERT_EQ(stat(FFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsFile, FailedWritesRaiseAndChangeNothing) {
  FIni.WriteString("SETTINGS", "Symbol", "BTC-USD");
  const std::string before = ReadFile(FFile);

  // A line break would inject keys or sections into the file.
  EXPECT_THROW(FIni.WriteString("SETTINGS", "Symbol", "X\n[Order1]\nOrderType=1"),
               TmrvINIFileError);
  EXPECT_THROW(FIni.WriteString("SETTINGS", "a=b", "1"), TmrvINIFileError);
  EXPECT_THROW(FIni.WriteString("SET]TINGS", "a", "1"), TmrvINIFileError);
  EXPECT_EQ(ReadFile(FFile), before);

  // A folder that cannot exist: the error names the file.
  WriteFile(FDir.Path() / "plain", "");
  TIniFile broken(FDir.Path() / "plain" / "quickdesk.ini");
  try {
    broken.WriteString("SETTINGS", "Symbol", "BTC-USD");
    ADD_FAILURE() << "write reported success";
  } catch (const TmrvINIFileError &e) {
    EXPECT_NE(std::string(e.what()).find((FDir.Path() / "plain" / "quickdesk.ini").string()),
              std::string::npos)
        << e.what();
  }
}

TEST(SettingsFileLocation, BesideAWritableExecutable) {
  qdtest::TTempDir dir;
  EXPECT_EQ(ResolveINIFileName(dir.Path() / "quickdesk"), dir.Path() / "quickdesk.ini");
  EXPECT_EQ(ResolveINIFileName(dir.Path() / "bar.exe"), dir.Path() / "bar.ini");
}

// A program installed in a folder of the system's programs keeps its settings in the user's
// configuration folder even when that folder can be written (root can write /usr/bin).
TEST(SettingsFileLocation, AnInstalledProgramNeverKeepsItsSettingsBesideItself) {
  const char *old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  for (const char *exe : {"/usr/bin/quickdesk", "/usr/local/bin/quickdesk", "/bin/quickdesk",
                          "/usr/bin/../bin/quickdesk", "/usr/local/bin//quickdesk"})
    EXPECT_EQ(ResolveINIFileName(exe), fs::path("/xdg/config/quickdesk.ini")) << exe;
  // A folder of programs of one's own is no system folder.
  qdtest::TTempDir dir;
  fs::create_directories(dir.Path() / "usr" / "bin");
  EXPECT_EQ(ResolveINIFileName(dir.Path() / "usr" / "bin" / "quickdesk").parent_path(),
            dir.Path() / "usr" / "bin");
  if (old)
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFileLocation, TheProcessWideFileSitsBesideThisProgram) {
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  fs::path expected = exe;
  expected.replace_extension(".ini");
  EXPECT_EQ(GetINIFile().FileName(), expected);
}

// An installed program sits in a folder its user cannot write: the settings go to the user's
// configuration folder instead of being lost. Run as an unprivileged user, since root can
// write anywhere.
TEST(SettingsFileLocation, FallsBackToTheConfigFolderWhenTheProgramFolderIsReadOnly) {
  qdtest::TTempDir dir;
  const fs::path bin = dir.Path() / "bin";
  const fs::path home = dir.Path() / "home";
  fs::create_directories(bin);
  fs::create_directories(home);
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
  ASSERT_EQ(chmod(home.c_str(), 0777), 0);

  // Each case: XDG_CONFIG_HOME (or null), expected file.
  struct Case {
    const char *Xdg;
    fs::path Expected;
  };
  const Case cases[] = {{nullptr, home / ".config" / "quickdesk.ini"},
                        {"", home / ".config" / "quickdesk.ini"},
                        {"relative/dir", home / ".config" / "quickdesk.ini"},
                        {"/xdg/config", fs::path("/xdg/config") / "quickdesk.ini"}};
  for (const auto &c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        _exit(3);
      setenv("HOME", home.c_str(), 1);
      if (c.Xdg)
        setenv("XDG_CONFIG_HOME", c.Xdg, 1);
      else
        unsetenv("XDG_CONFIG_HOME");
      const std::string path = ResolveINIFileName(bin / "quickdesk").string();
      // The fallback really takes writes, folder created on demand.
      bool written = true;
      if (c.Xdg == nullptr) {
        try {
          TIniFile(path).WriteString("SETTINGS", "Symbol", "BTC-USD");
        } catch (...) {
          written = false;
        }
      }
      const std::string out = path + "\n" + (written ? "written" : "failed");
      (void)!write(fds[1], out.data(), out.size());
      _exit(0);
    }
    close(fds[1]);
    const std::string out = qdtest::ReadAll(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(out, c.Expected.string() + "\nwritten");
  }
  EXPECT_FALSE(fs::exists(bin / "quickdesk.ini"));
  // The file belongs to the child's user, which this process does not follow: look at its text.
  EXPECT_NE(ReadFile(home / ".config" / "quickdesk.ini").find("Symbol=BTC-USD"), std::string::npos);
}

// Whose the file is and who may write it decide whether it is followed: a settings file in a
// folder others can write (like /tmp) would send credentials where its writer wants.
TEST_F(SettingsFile, OnlyTheUsersOwnFileThatOthersCannotWriteIsFollowed) {
  const std::string text = "[ADVANCED]\nRestURL=https://elsewhere.example\n";
  struct Case {
    uid_t Owner;
    mode_t Mode;
    const char *Why; // nullptr: followed
  };
  const uid_t me = geteuid();
  const Case cases[] = {
      {me, 0600, nullptr},
      {me, 0664, nullptr},
      {me, 0666, "every user may write it (mode 0666)"},
      {65534, 0666, "it belongs to user 65534"},
      {65534, 0644, "it belongs to user 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.Owner) + " " + std::to_string(c.Mode));
    WriteFile(FFile, text);
    ASSERT_EQ(chmod(FFile.c_str(), c.Mode), 0);
    if (c.Owner != me && chown(FFile.c_str(), c.Owner, c.Owner) != 0) {
      std::printf("not root: another user's file is not made\n");
      continue;
    }
    if (!c.Why) {
      EXPECT_EQ(FIni.ReadString("ADVANCED", "RestURL", "d"), "https://elsewhere.example");
      EXPECT_EQ(FIni.Problem(), "");
      continue;
    }
    EXPECT_EQ(FIni.ReadString("ADVANCED", "RestURL", "default"), "default");
    const std::string problem = FIni.Problem();
    EXPECT_NE(problem.find("\"" + FFile.string() + "\""), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.Why), std::string::npos) << problem;
    // Nor is it written: the change would go to a file its owner controls.
    EXPECT_THROW(FIni.WriteString("ADVANCED", "RestURL", "x"), TmrvINIFileError);
    EXPECT_EQ(ReadFile(FFile), text);
    ASSERT_EQ(chown(FFile.c_str(), me, me), 0);
  }
}

// A named pipe in the file's place is refused at once, for reads and for writes; nothing
// waits for a writer that never comes.
TEST_F(SettingsFile, ANamedPipeIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(FFile.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] { return FIni.ReadString("S", "K", "default"); });
  if (read.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    // Free the reader so that the test ends.
    close(open(FFile.c_str(), O_WRONLY | O_NONBLOCK));
    FAIL() << "the read waited on the pipe";
  }
  EXPECT_EQ(read.get(), "default");
  EXPECT_NE(FIni.Problem().find("it is a named pipe, not a file"), std::string::npos)
      << FIni.Problem();
  EXPECT_THROW(FIni.WriteString("S", "K", "v"), TmrvINIFileError);
}

// A huge file is refused by its size, without being read (a sparse 50 MB file is read in no
// time by a program that does not look), and the message says so.
TEST_F(SettingsFile, AFileOverFourMegabytesIsRefused) {
  WriteFile(FFile, "[S]\nK=v\n");
  ASSERT_EQ(truncate(FFile.c_str(), 50 << 20), 0);
  EXPECT_EQ(FIni.ReadString("S", "K", "default"), "default");
  EXPECT_NE(FIni.Problem().find("50 MB, more than the 4 MB"), std::string::npos) << FIni.Problem();
  EXPECT_LE(FIni.Problem().size(), 400u);
  // Back under the limit, it is followed again.
  ASSERT_EQ(truncate(FFile.c_str(), 8), 0);
  EXPECT_EQ(FIni.ReadString("S", "K", "default"), "v");
  EXPECT_EQ(FIni.Problem(), "");
}

// The file is parsed once per change: every change is seen, by whoever made it, and an
// unchanged file gives the same answers.
TEST_F(SettingsFile, EveryChangeIsSeenByTheNextRead) {
  WriteFile(FFile, "[S]\nA=1\nB=2\n[T]\nA=3\n[s]\nA=ignored\n");
  EXPECT_EQ(FIni.ReadString("S", "A", ""), "1");
  EXPECT_EQ(FIni.ReadString("s", "b", ""), "2");
  EXPECT_EQ(FIni.ReadString("T", "A", ""), "3");
  EXPECT_EQ(FIni.ReadString("T", "B", "none"), "none");
  TIniFile other(FFile);
  other.WriteString("S", "A", "4");
  EXPECT_EQ(FIni.ReadString("S", "A", ""), "4");
  // Rewritten in place by another program.
  WriteFile(FFile, "[S]\nA=5\n");
  EXPECT_EQ(FIni.ReadString("S", "A", ""), "5");
  fs::remove(FFile);
  EXPECT_EQ(FIni.ReadString("S", "A", "gone"), "gone");
}
