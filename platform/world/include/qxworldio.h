// File helpers of the platform: whole-file reads, atomic replacement, locks and the rotation
// of full logs (src/files.cpp), JSON parsing with a one-line error and log texts
// (src/text.cpp), and the scenario's shape check (src/schema.cpp).
// Internal to platform/. Nothing here throws.
#ifndef QXWORLDIO_H
#define QXWORLDIO_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "qxworld.h"

// Exported from libqxsupt.so.4, which carries the one world of a process for the other
// platform libraries and the tests; every other symbol of the world stays hidden.
#pragma GCC visibility push(default)
namespace qxw {

// Opens an existing or new file with `flags` (O_CLOEXEC added) and refuses anything but a
// regular file: the open does not wait (O_NONBLOCK, cleared again once open), so a FIFO or a
// device in place of a platform file never blocks the caller. -1 with errno set (EINVAL for a
// file that is not regular) and the reason in *pError when given.
int OpenRegularFile(const std::string &path, int flags, mode_t mode, std::string *pError);
// Reads the whole regular file. False with the reason (strerror text) when it cannot. The
// text is read into one allocation of the file's size and the read buffer is wiped, so no
// copy of the content is left in freed memory or on the stack (some files hold secrets).
// A file longer than `maxBytes` is refused (errno EFBIG, "larger than N bytes").
bool ReadWholeFile(const std::string &path, std::string *pText, std::string *pError,
                   size_t maxBytes = SIZE_MAX);
// Overwrites the whole allocation of a string with zeros (a store the compiler keeps) and
// empties it: for texts that held a secret, before they are released.
void WipeText(std::string *pText);
// Writes every byte, retrying short writes. False on an error.
bool WriteAll(int fd, const char *data, size_t len);
// Creates `path` (which must not exist) with `content`; with `sync` the data is on disk
// when it returns. A failed write removes the file.
bool WriteWholeFile(const std::string &path, const std::string &content, mode_t mode, bool sync);
// Replaces `path` by a file holding `content`: a temporary file beside it, synced, renamed
// over it. An existing file keeps its mode and owner; a new one gets `mode`. The old content
// stays whole when anything fails.
bool ReplaceFileAtomically(const std::string &path, const std::string &content, mode_t mode,
                           std::string *pError);
// Opens (or creates) a lock file that only this user can open: created 0600 with O_NOFOLLOW,
// tightened to owner-only when found looser, refused when another user owns it or it is not
// a regular file, never opened read-only. -1 with the reason in *pError (which may be null).
int OpenLockFile(const std::string &path, std::string *pError);
// How long a lock is waited for before the wait fails.
inline constexpr int kLockWaitSeconds = 30;
// An exclusive flock on the lock file `path` (OpenLockFile), so that no other user can hold
// it, waited for at most `waitSeconds` (0: not at all; errno EWOULDBLOCK when the lock stayed
// busy). Returns the descriptor to close or pass to UnlockDirectory, or -1 with the reason in
// *pError (which may be null).
int LockFile(const std::string &path, int waitSeconds, std::string *pError);
// The platform's append-only files (the journal, syslog.log, the usage log) stay below
// kLogMaxBytes each: past it a file is renamed to <name>.1 (replacing an older one) and a new
// one begins, so the two stay below twice the size.
inline constexpr off_t kLogMaxBytes = 8 << 20;
// How long a rotation waits for another one: a rotation is one rename, so a lock held longer
// belongs to a stuck process, and the entry is lost rather than the tool's job held up.
inline constexpr int kRotationLockWaitSeconds = 1;
// Whether `path` still names the file whose status is `open` (not renamed away or replaced).
bool NamesFile(const std::string &path, const struct stat &open);
// Rotates the full file that `fd` has open at `path`: under the lock file `lockPath` (which
// only the owner can open, see LockFile), the file still found at `path` is renamed to
// `path`.1. True when `path` no longer names that file (renamed here or by another process:
// the caller opens the name again), false when it cannot be rotated (the lock stayed busy,
// the rename failed).
bool RotateFullFile(const std::string &path, int fd, const std::string &lockPath);
// The lock of a directory's writers: LockFile on `dir`/.lock, waited for kLockWaitSeconds
// with canBlock, else not at all.
int LockDirectory(const std::string &dir, bool canBlock, std::string *pError);
void UnlockDirectory(int fd);
// Removes the temporaries <name>.tmp.<digits> in `dir` that writers of `name` killed before
// their rename left. Called under the directory's lock, when no other writer is at work.
void RemoveStaleTemporaries(const std::string &dir, const std::string &name);
// A text as it goes into a log record: control characters escaped (\n, \r, \t, \xHH), so
// one record is one line, and cut at `maxBytes` (ending in "...") on a character boundary.
std::string LogText(std::string_view text, size_t maxBytes);

// How deep arrays and objects may nest in a platform file.
inline constexpr size_t kJsonMaxDepth = 64;
// The largest scenario file read: a scenario is a page of keys; a file of this size is a
// mistake, and reading it would cost every call of every tool its memory and time.
inline constexpr size_t kScenarioMaxBytes = 64u << 20;
// Parses JSON; on failure the error is "<path>: invalid JSON at line L, column C: <reason>".
// Nesting deeper than kJsonMaxDepth is refused before parsing, at the first bracket too deep.
// A key given twice in one object is refused ("<path>: duplicate key \"a.b\"", the object
// keys from the top, arrays left out): the parser would keep one of the two unseen.
bool ParseJsonText(const std::string &text, const std::string &path, json *pOut,
                   std::string *pError);
// The scenario is an object, each known section present in it is an object, and every key
// is one the schema knows, with a value of its type (qxschema.h).
bool CheckScenarioShape(const json &scenario, const std::string &path, std::string *pError);

}  // namespace qxw
#pragma GCC visibility pop

#endif
