// Imports a PFX file into the user's certificate store ("My" under $XDG_DATA_HOME) and prints
// the certificate's serial number. The password is read from a file, never from the command line.
//   demo_certstore <pfx file> <password file>
#include "platform/certstore/cert_store.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "uso: demo_certstore <arquivo pfx> <arquivo da senha>\n");
        return 2;
    }
    QFile arquivoSenha(args.at(2));
    if (!arquivoSenha.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "senha ilegível: %s\n", qPrintable(args.at(2)));
        return 1;
    }
    QByteArray senha = arquivoSenha.readAll().trimmed();
    try {
        fiscal::certstore::CertStore store(false, QStringLiteral("My"));
        const QString thumb = store.ImportFile(args.at(1), senha);
        senha.fill('\0');
        for (const auto& e : store.List(false)) {
            if (fiscal::certstore::ThumbprintHex(e.cert.get()) == thumb) {
                std::printf("%s\n", qPrintable(fiscal::certstore::SerialHex(e.cert.get())));
                return 0;
            }
        }
        std::fprintf(stderr, "certificado importado não encontrado em %s\n", qPrintable(store.Folder()));
        return 1;
    } catch (const fiscal::Exception& e) {
        senha.fill('\0');
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
