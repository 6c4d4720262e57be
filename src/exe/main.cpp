#include "exe/run.h"
#include "net/update_signature.h"

// Set by the build (src/exe/CMakeLists.txt): the public keys that may sign an update.
#ifndef QM_UPDATE_KEYS
#error "QM_UPDATE_KEYS is a build setting"
#endif

int main(int argc, char** argv) {
    return quillomare::exe::main(argc, argv, quillomare::net::cloud::parse_update_keys(QM_UPDATE_KEYS));
}
