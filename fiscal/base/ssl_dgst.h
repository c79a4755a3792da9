#pragma once

namespace fiscal {

// Digest algorithms of signatures and hashes (stored settings keep these positions).
enum class TSSLDgst { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };

}  // namespace fiscal
