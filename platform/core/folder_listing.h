#pragma once

// Folders listed entry by entry as the system holds them. On Linux a name is bytes: one that is not
// UTF-8 (a copy from another system's share) is kept byte for byte, opened by those bytes and shown
// escaped, never dropped.

#include <QByteArray>
#include <QList>
#include <QString>

namespace fiscal {

// A name's bytes as text: UTF-8, each byte outside valid UTF-8 kept as the code unit U+DC80 + byte
// (never made by valid UTF-8), so NameToBytes gives the same bytes back.
QString NameFromBytes(const QByteArray& bytes);
// The bytes of a path or name: UTF-8, each U+DC80..U+DCFF back to its byte.
QByteArray NameToBytes(const QString& name);
// The byte a code unit of such a text keeps (U+DC80 + byte), -1 for any other code unit.
int KeptByte(QChar c);
// The name for a message: each kept byte as \xNN.
QString ShownName(const QString& name);

// Questions about a path, and folders made, by its bytes (NameToBytes), so that a path built from a
// listed name reaches that entry: every test or creation of such a path goes through these, never
// through QFileInfo or QDir, which would turn a kept byte into U+FFFD.
bool PathExists(const QString& path);       // anything there, links followed
bool IsRegularFile(const QString& path);    // a regular file, or a link to one
bool IsFolder(const QString& path);         // a folder, or a link to one
bool IsSymbolicLink(const QString& path);   // the last part is a link, leading anywhere or nowhere
// Creates the folder and those missing on the way; true when it stands as a folder (or a link to one).
bool MakeFolders(const QString& folder);

// What a system error number says, in Portuguese (the system's own text, with the number, for
// the rare ones).
QString SystemErrorText(int error);

struct FolderEntry {
    enum Kind {
        File,     // a regular file, or a link to one
        Folder,   // a folder, or a link to one
        Dangling, // a link leading nowhere (or that cannot be followed)
        Other,    // a FIFO, a device, a socket, or a link to one
        Gone,     // listed, then no longer there when stated (renamed or removed meanwhile)
    };
    QString name;  // NameFromBytes of the entry's bytes
    Kind kind = File;
    bool link = false;  // the entry itself is a symbolic link; kind is what it leads to
};

enum class FolderListing {
    Listed,
    Missing,  // no such folder (nothing there, or a file in its place): no entries
    Failed,   // it could not be listed (rights, an I/O error, a share gone, a loop of links)
};

// Every entry of the folder but "." and "..", in the order the system gives them. With
// sweepTemporaries, the atomic writer's temporaries that no writer holds, beside their target whole
// and holding what they hold as SetTemporaryTargetJudge's judge takes it, are removed first and
// not listed. On Failed, *reason (when given) says why.
FolderListing ListFolder(const QString& folder, QList<FolderEntry>& entries, QString* reason = nullptr,
                         bool sweepTemporaries = false);

}  // namespace fiscal
