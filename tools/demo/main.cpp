// qd-demo-settings: writes or inspects the settings file of a quick desk for the demo run.
//
//   qd-demo-settings write INI REST-URL FEED-URL CA-FILE KEY SECRET PASSPHRASE
//       points the settings at an exchange simulator (both environments), trusts its CA and
//       stores its demo credentials (secret and passphrase protected).
//   qd-demo-settings has-account INI
//       exits 0 when the settings hold an account for an exchange other than one on this
//       machine, 1 otherwise.
#include <cstdio>
#include <exception>
#include <string>

#include "uQuickDeskINIFiles.h"
#include "uQuickDeskProtect.h"
#include "uQuickDeskSettings.h"

namespace {

bool IsLoopback(const std::string &aURL) {
  for (const char *host : {"://127.", "://localhost", "://[::1]"})
    if (aURL.find(host) != std::string::npos)
      return true;
  return false;
}

int Usage() {
  std::fprintf(stderr, "usage: qd-demo-settings write INI REST FEED CA KEY SECRET PASSPHRASE\n"
                       "       qd-demo-settings has-account INI\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "has-account" && argc == 3) {
      TIniFile ini(argv[2]);
      const TQuickDeskEndpoints endpoints = LoadEndpoints(ini);
      const bool sandbox = ini.ReadBool("SETTINGS", "Sandbox", false);
      const bool account = !ini.ReadString("SETTINGS", "ApiKey", "").empty() &&
                           !IsLoopback(sandbox ? endpoints.SandboxRestURL : endpoints.RestURL);
      return account ? 0 : 1;
    }
    if (command == "write" && argc == 9) {
      TIniFile ini(argv[2]);
      SaveEndpoints(ini, {argv[3], argv[3], argv[4], argv[4], argv[5]});
      if (ini.ReadString("SETTINGS", "Symbol", "").empty())
        ini.WriteString("SETTINGS", "Symbol", "BTC-USD");
      ini.WriteString("SETTINGS", "ApiKey", argv[6]);
      ini.WriteString("SETTINGS", "ApiSecret", ProtectText(argv[7]));
      ini.WriteString("SETTINGS", "Passphrase", ProtectText(argv[8]));
      ini.WriteBool("SETTINGS", "Sandbox", false);
      return 0;
    }
    return Usage();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "qd-demo-settings: %s\n", e.what());
    return 1;
  }
}
