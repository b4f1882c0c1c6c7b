// The simulator's network side: the HTTPS REST listener, the WSS feed listener, the market's
// timers, fault injection and the control commands read from standard input.
#pragma once

#include "simConfig.h"

#include <string>

namespace qdsim {

struct TTlsFiles {
  std::string CAFile, CertFile, KeyFile;
};

// Binds both listeners, announces the endpoints and credentials, and serves until SIGINT or
// SIGTERM. Returns the process exit status.
int RunSimulator(const TConfig &aConfig, const TTlsFiles &aTls);

} // namespace qdsim
