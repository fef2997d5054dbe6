// File helpers of the platform: whole-file reads, atomic replacement, directory locks and
// JSON parsing with a one-line error. Internal to platform/. Nothing here throws.
#ifndef QXWORLDIO_H
#define QXWORLDIO_H

#include <sys/types.h>

#include <string>

#include "qxworld.h"

namespace qxw {

// Reads the whole file. False with the reason (strerror text) when it cannot.
bool ReadWholeFile(const std::string &path, std::string *pText, std::string *pError);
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
// flock on a directory (writers of files inside it hold it exclusively). Returns the
// descriptor to pass to UnlockDirectory, or -1 (busy without canBlock, or no directory).
int LockDirectory(const std::string &dir, bool exclusive, bool canBlock);
void UnlockDirectory(int fd);

// Parses JSON; on failure the error is "<path>: invalid JSON at line L, column C: <reason>".
bool ParseJsonText(const std::string &text, const std::string &path, json *pOut, std::string *pError);
// The scenario is an object and each known section present in it is an object.
bool CheckScenarioShape(const json &scenario, const std::string &path, std::string *pError);

}  // namespace qxw

#endif
