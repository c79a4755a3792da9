#pragma once

// File writes that never leave a half-written file (a temporary file renamed over the target on
// commit), appends to logs shared by several writers, and whole-file reads.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace fiscal {

// Writes a file atomically: the bytes go to a temporary file in the same folder, which replaces
// the target only on Commit(). Destroying the writer without Commit() (an error, an exception, a
// crash) leaves the old file whole and removes the temporary one. A write takes away its own
// temporary only, and never lists the folder: what killed writers left goes by a folder's sweep. Where the file system allows,
// the temporary file has no name until Commit(), so even a killed process leaves none behind. A path
// whose last part is a symbolic link is refused (EFileError naming it): nothing is written through
// a link. Folders on the way may be links.
class AtomicFile {
public:
    // permissions: POSIX mode of a new file, less the process's umask (an existing file keeps its
    // own mode); with forcePermissions, the mode the file gets whatever it had, as for files
    // holding secrets.
    explicit AtomicFile(QString path, int permissions = 0666, bool forcePermissions = false);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates missing folders and the temporary file; raises EFileError on failure.
    void Open();
    // Appends bytes to the temporary file; raises EFileError on failure.
    void Write(const QByteArray& data);
    // Moves where the next Write goes (a format that fills in a header after its data); a file
    // written so is not remembered for ReadFileAsLastSeen. Raises EFileError on failure.
    void Seek(qint64 offset);
    // Where the next Write goes; -1 before Open.
    qint64 Position() const;
    // A new read-only descriptor of the file being written: after Commit still that file, whatever
    // is put at its name since. The caller closes it. Raises EFileError on failure.
    int OpenForReading();
    // Flushes what was written so far to disk, without renaming: a disk that cannot hold it says
    // so here at the latest. Raises EFileError on failure.
    void Sync();
    // Flushes to disk and renames over the target, then flushes the folder; raises EFileError on
    // any failure of these (the temporary stays locked until renamed).
    void Commit();
    // Drops the temporary file; the target is untouched.
    void Cancel();

    const QString& Path() const { return path_; }

private:
    QByteArray TemporaryTemplate() const;
    void LinkUnnamedFile();

    struct DigestState;

    QString path_;
    QString tempPath_;
    std::unique_ptr<DigestState> digest_;  // of the bytes written so far
    int fd_ = -1;
    bool unnamed_ = false;  // fd_ is a file with no name yet
    qint64 held_ = 0;       // the room HoldRoomForWrite allocated for it beyond its end
    int permissions_;
    bool forcePermissions_;
};

// A writer killed between creating its temporary and renaming it leaves a hidden
// ".<name>.kontar-tmp-XXXXXX" beside the file. These remove such leftovers: of the file at path,
// or of every file of the folder whose name `ours` accepts (each lists the folder once: a caller
// sweeps a folder once, not before each write). Only the writer's own marked temporaries go,
// regular files hours old that no writer holds (a writer keeps its temporary locked) whose
// target, when it stands beside them, is whole and holds what they hold (see
// SetTemporaryTargetJudge), and never in a folder reached through a symbolic link; answers how
// many went.
int RemoveStaleTemporaries(const QString& path);
int RemoveStaleTemporaries(const QString& folder, const std::function<bool(const QString& name)>& ours);

// How the program judges a temporary dispensable beside its target (both paths given): the
// removals here take a temporary only when its target, where it stands beside it, is a regular
// file the judge accepts for it (whole, holding all the temporary holds), so a temporary that may
// be the only whole copy of something stays. A stale temporary whose target is missing is judged
// too (the target's path given all the same). Without a judge any regular target will do.
void SetTemporaryTargetJudge(std::function<bool(const QString& target, const QString& temporary)> judge);

// The name of the file a writer's temporary (".<name>.kontar-tmp-XXXXXX") was made for; empty for
// any other name.
QByteArray TemporaryTarget(const QByteArray& entry);
// Removes the writer's temporary `entry` of the folder open as folderFd (whose path is folder),
// whatever its age, when no writer holds it and its target stands beside it whole, holding what
// it holds: what a writer stopped before its rename left, never the only copy of a file. A writer holds its temporary
// locked (flock) from the moment it is named until it is renamed, and the lock goes with the
// writer's process; so an unlocked one is abandoned. True when it went.
bool RemoveAbandonedTemporary(int folderFd, const QString& folder, const QByteArray& entry);

// Room held for the next atomic write of `path`: its unnamed temporary made now in the path's
// folder (in the nearest one standing on the way to it, none made), `bytes` allocated to it on disk
// beyond its end, so that the write
// finds its room however the disk fills meanwhile. The next AtomicFile of that path takes it, and
// what it does not fill is given back at Commit. One is held at a time: holding another, or
// ReleaseHeldWrite, gives the one held back. 0 when held; else the system's reason (EOPNOTSUPP
// for a file system without unnamed files, ENOSPC for a full disk), and nothing is held.
int HoldRoomForWrite(const QString& path, qint64 bytes);
void ReleaseHeldWrite();

// Replaces the file with the bytes, atomically, creating missing folders. Raises EFileError.
void WriteFileAtomic(const QString& path, const QByteArray& data, int permissions = 0666,
                     bool forcePermissions = false);
// The same without raising: false, with the reason in *error when given.
bool TryWriteFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);
// Appends the bytes to the file (created when missing) with one write on a descriptor opened
// with O_APPEND, so lines of several writers to one log never overwrite each other and the old
// content is never copied. Raises EFileError, also when the path is a symbolic link or anything
// but a regular file (a FIFO there is never waited on).
void AppendFileAtomic(const QString& path, const QByteArray& data, bool createFolders = true);

// Every read below opens the file without waiting and reads regular files only, and remembers
// what it read (a digest of the bytes, their size and the file's modification time) for
// ReadFileAsLastSeen; so does a committed write.

// Reads a whole file (a symbolic link is followed); raises EFileError when it cannot be read or is
// not a regular file.
QByteArray ReadFileBytes(const QString& path);
// The same into a buffer the caller keeps: reading many files then reuses one block of memory.
void ReadFileBytes(const QString& path, QByteArray& into);
// The same, never through a symbolic link: false, reading nothing, when the path is something else
// than a regular file (a FIFO, a device, a socket, a folder). Raises when it cannot be read,
// also when it is a symbolic link. With a limit (> 0), a file of more bytes raises, naming it too
// large, never read past limit + 1 bytes, however large it is or grows while read.
bool ReadRegularFileBytes(const QString& path, QByteArray& into, qint64 limit = 0);
// The file exactly as this process last read or wrote it: a regular file, not a symbolic link,
// holding the same bytes (a new mode, owner, link or inode does not matter). Raises EFileError
// naming it otherwise. *modified, when given, takes the file's modification time when it was read
// or written (seconds since the epoch).
QByteArray ReadFileAsLastSeen(const QString& path, qint64* modified = nullptr);
// What this process last read or wrote at the path: the size of the bytes and the file's
// modification time then. False when it never did.
bool LastSeen(const QString& path, qint64* size, qint64* modified);

// What this process read and wrote from the moment a record opens: each file's size and digest as
// last read or written then, by path. Closed for reading, it still takes every write the process
// commits, never a read: what was read for a decision stays what it was, whatever is read since.
class FileRecord {
public:
    FileRecord();
    ~FileRecord();
    FileRecord(const FileRecord&) = delete;
    FileRecord& operator=(const FileRecord&) = delete;

    // From now on only writes are taken.
    void CloseForReading();
    // Whether the record holds the file.
    bool Knows(const QString& path) const;
    // Takes the file as the process last read or wrote it (a file read for a decision since the
    // record closed for reading); nothing when the process never did.
    void Take(const QString& path);
    // Takes the file as another record holds it (what an earlier record saw the program write);
    // nothing when that one holds none.
    void TakeFrom(const FileRecord& other, const QString& path);
    // What the record holds of the file: its size and modification time. False when it holds none.
    bool Seen(const QString& path, qint64* size, qint64* modified) const;
    // The file exactly as recorded, as ReadFileAsLastSeen is by the process's last read or write:
    // raises EFileError naming it otherwise, also when the record does not hold it. Taken by no
    // record.
    QByteArray ReadAsRecorded(const QString& path) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The user the process runs as, by name (its number when it has none).
QString ProcessUserName();

}  // namespace fiscal
