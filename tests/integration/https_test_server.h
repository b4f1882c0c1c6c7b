// A local HTTPS server (tests/fixtures/http/https_server.py) run as a child process, and the
// requests it recorded.
#pragma once

#include <qdTestSupport.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace qdtest {

/// One request as the server saw it.
struct TRecordedRequest {
  int Conn = 0; ///< number of the TCP connection it came on
  std::string Method, Target, Version;
  std::vector<std::string> Lines; ///< header lines exactly as received
  std::string Body;
  std::string Sig; ///< "ok", "bad" or "none": the server's own check of CB-ACCESS-SIGN

  /// Value of the first header line with that name (any case), after ":" and blanks.
  std::optional<std::string> Header(const std::string &aName) const {
    for (const std::string &line : Lines) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon != aName.size())
        continue;
      bool same = true;
      for (size_t i = 0; i < colon && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(aName[i]));
      if (same)
        return line.substr(line.find_first_not_of(' ', colon + 1) == std::string::npos
                               ? line.size()
                               : line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
  }
  /// True when some header line starts with the prefix (case as given).
  bool HasLineStarting(const std::string &aPrefix) const {
    for (const std::string &line : Lines)
      if (line.rfind(aPrefix, 0) == 0)
        return true;
    return false;
  }
};

/// Which certificate the server presents.
enum class TServerCert { Trusted, Unknown, OtherHost, Chain };

class THttpsTestServer {
public:
  explicit THttpsTestServer(TServerCert aCert = TServerCert::Trusted,
                            const std::string &aSecret = {})
      : FPKI(MakeTestPKI(FDir.Path())) {
    std::vector<std::string> extra;
    if (!aSecret.empty())
      extra = {"--secret", aSecret};
    Start(aCert, "https_server.py", extra);
  }

  /// Another server script of the same folder that takes --cert, --key and --record and
  /// records the same way, started with the trusted certificate and `aExtraArgs`.
  THttpsTestServer(const std::string &aScript, const std::vector<std::string> &aExtraArgs)
      : FPKI(MakeTestPKI(FDir.Path())) {
    Start(TServerCert::Trusted, aScript, aExtraArgs);
  }

  int Port() const { return FPort; }
  /// https://127.0.0.1:<port> followed by the path.
  std::string URL(const std::string &aPath = {}) const {
    return "https://127.0.0.1:" + std::to_string(FPort) + aPath;
  }
  std::string CAFile() const { return FPKI.CAFile.string(); }
  const std::filesystem::path &Dir() const { return FDir.Path(); }

private:
  void Start(TServerCert aCert, const std::string &aScript,
             const std::vector<std::string> &aExtraArgs) {
    FRecord = FDir.Path() / "requests.txt";
    std::filesystem::path cert = FPKI.ServerCert, key = FPKI.ServerKey;
    if (aCert == TServerCert::Unknown) {
      cert = FPKI.UnknownCert;
      key = FPKI.UnknownKey;
    } else if (aCert == TServerCert::OtherHost) {
      cert = FPKI.OtherHostCert;
      key = FPKI.OtherHostKey;
    } else if (aCert == TServerCert::Chain) {
      cert = FPKI.ChainCert;
      key = FPKI.ChainKey;
    }
    std::vector<std::string> argv = {QD_PYTHON,  std::string(QD_FIXTURES_DIR) + "/http/" + aScript,
                                     "--cert",   cert.string(),
                                     "--key",    key.string(),
                                     "--record", FRecord.string()};
    argv.insert(argv.end(), aExtraArgs.begin(), aExtraArgs.end());
    FProcess.Start(argv);
    const auto line = FProcess.WaitForLine("PORT ", std::chrono::seconds(20));
    if (!line)
      throw std::runtime_error("test HTTPS server did not start");
    FPort = std::stoi(line->substr(5));
  }

public:
  /// Every request recorded so far, in arrival order.
  std::vector<TRecordedRequest> Requests() const {
    std::vector<TRecordedRequest> out;
    std::ifstream in(FRecord, std::ios::binary);
    std::string line;
    TRecordedRequest current;
    while (std::getline(in, line)) {
      const size_t blank = line.find(' ');
      const std::string field = line.substr(0, blank);
      const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
      if (field == "REQUEST")
        current = TRecordedRequest{std::stoi(value), {}, {}, {}, {}, {}, {}};
      else if (field == "METHOD")
        current.Method = value;
      else if (field == "TARGET")
        current.Target = value;
      else if (field == "VERSION")
        current.Version = value;
      else if (field == "LINE")
        current.Lines.push_back(value);
      else if (field == "BODY")
        current.Body = FromHex(value);
      else if (field == "SIG")
        current.Sig = value;
      else if (field == "END")
        out.push_back(current);
    }
    return out;
  }

  /// The one request recorded; fails the test when there is not exactly one.
  TRecordedRequest Only() const {
    auto all = Requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? TRecordedRequest{} : all.back();
  }

private:
  static std::string FromHex(const std::string &aHex) {
    std::string out;
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
      out += static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16));
    return out;
  }

  TTempDir FDir;
  TTestPKI FPKI;
  std::filesystem::path FRecord;
  TChildProcess FProcess;
  int FPort = 0;
};

} // namespace qdtest
