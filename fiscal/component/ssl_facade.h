#pragma once

// The certificate, signature and transport facade as the component sees it.
#include "fiscal/security/dfe_ssl.h"
