// Writes files through the atomic writer: atomic_write <path> <content> [<path> <content> ...].
#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

#include <cstdio>

int main(int argc, char** argv)
{
    try {
        for (int i = 1; i + 1 < argc; i += 2)
            fiscal::WriteFileAtomic(QString::fromLocal8Bit(argv[i]), QByteArray(argv[i + 1]));
    } catch (const fiscal::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
