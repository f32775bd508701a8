#pragma once

namespace keygen {

// Init brings up the process's facilities once, before the run: it configures the logging facility
// from IPFS_LOGGING_FMT and IPFS_LOGGING and writes the start-up line for an unknown level.
void Init();

}  // namespace keygen
