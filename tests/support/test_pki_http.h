#pragma once

#include "tests/support/test_pki.h"

// Certificates of the test CA for HTTPS tests (made on first use, cached for the process).
namespace fiscal::test {

// Server certificate for localhost/127.0.0.1 whose validity ended in the past.
const TestCert& ServerCertExpired();
// Server certificate of the test CA for another host name only.
const TestCert& ServerCertOtherHost();
// Self-signed server certificate for localhost/127.0.0.1 (no trusted issuer).
const TestCert& ServerCertUntrusted();
// Client certificate (with CNPJ) for mutual TLS; PFX password "1234".
const TestCert& ClientCert();

// A second certificate authority, in no trust store the tests set up, and a localhost server
// certificate it signed (as a tax-authority server chains to a root the system lacks).
struct ForeignCa {
    QString caCertFile;      // PEM
    QByteArray caCertDer;
    QString serverCertFile;  // PEM, localhost / 127.0.0.1 / ::1
    QString serverKeyFile;
};
const ForeignCa& ForeignCaServer();

}  // namespace fiscal::test
