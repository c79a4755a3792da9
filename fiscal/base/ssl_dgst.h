#pragma once

// The digest algorithms of signatures and hashes, shared by the settings and the certificate and
// signature backends.

namespace fiscal {

// Digest algorithms of signatures and hashes (stored settings keep these positions).
enum class TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };

}  // namespace fiscal
