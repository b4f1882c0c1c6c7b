// The simulator's TLS identity: a local CA and a server certificate for the loopback names,
// made once in the state folder and reused while they are sound.
#pragma once

#include "simConfig.h"
#include "simServer.h"

namespace qdsim {

// Makes the state folder (mode 0700) and the files as needed; throws std::runtime_error.
TTlsFiles PrepareCertificates(TConfig &aConfig);

} // namespace qdsim
