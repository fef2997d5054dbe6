/* Operating-system layer of Invoke-TriageCollection on Linux: terminal attributes of the
 * password prompt and the raw read of a secret line, and the signals: the handler, the safe
 * points that take a signal, and the interruptible waits. The file-system helpers of the local
 * save (FileExist, CreateDirectory, CopyFile, declared in TriageCollection.h) live in the
 * same source. Nothing here prints. */
#ifndef LINUXTRCOLLECTION_H
#define LINUXTRCOLLECTION_H

#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <termios.h>

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRC_TERMINAL_DEVICE "/dev/tty"
#define TRC_DIR_MAX_LINKS 40 /* links followed on the way to a directory, as the kernel's */

/* Opens the directory pPath (absolute, or relative to the working directory) one component
 * at a time, each with O_DIRECTORY | O_NOFOLLOW relative to its parent's descriptor; a
 * symbolic link on the way is followed only when it belongs to root (or the effective user),
 * never one that another user planted. With create, missing directories are made with mode
 * (umask applies) relative to their parent. The descriptor, or -1 (a component that is not a
 * directory, a refused link, too many links, a path too long). */
int TRCLxOpenDirectory(const astring *pPath, booln create, mode_t mode);

/* Opens the controlling terminal for reading; standard input when it cannot be opened. */
FILE *TRCLxOpenTerminal(void);
/* Closes a stream of TRCLxOpenTerminal unless it is standard input; accepts null. */
void TRCLxCloseTerminal(FILE *pStream);
/* Saves the terminal attributes of the stream; 0, or -1 when it is not a terminal. */
s32 TRCLxSaveTermConfig(FILE *pStream, struct termios *pSaved);
/* Applies pSaved with local echo off, discarding pending input; 0 or -1. */
s32 TRCLxEchoOff(FILE *pStream, const struct termios *pSaved);
/* Applies pSaved at once (no draining); 0 or -1. Only async-signal-safe calls: usable
 * from a signal handler. */
s32 TRCLxRestoreTermConfig(FILE *pStream, const struct termios *pSaved);

/* Reads one line from descriptor fd byte by byte (nothing is left in a stdio buffer and no
 * partial copy in freed memory). Keeps at most cap - 1 characters in pBuf, terminated, and
 * counts the whole line in *pLineLen (the newline not counted). 0 when a line was read
 * (ended by a newline, or by the end of input after at least one character); -1 on a read
 * error or the end of input before any character. pBuf must be wiped by the caller. A signal
 * that ends the run is taken while it waits for input. */
s32 TRCLxReadSecretLine(int fd, astring *pBuf, size_t cap, size_t *pLineLen);

/* Makes TRC_PAGER_SEARCH_PATH the only PATH of the process's environment: the pager is
 * searched for along it, and the pager inherits it. 0, or -1 when it cannot be set. */
s32 TRCLxSetPagerSearchPath(void);

/* TRUE when pPath (links followed) is a regular file that this process can open for
 * reading; FALSE for a missing file, a dangling link, a directory, a device or a FIFO. */
booln TRCLxIsReadableFile(const astring *pPath);

/* ---- Signals (TriageCollectionSignal.cpp) ---- */

/* SIGINT, SIGTERM, SIGQUIT: records the signal in g_TRCPendingSignal, nothing else (it is
 * async-signal-safe). The run takes it at its next safe point (TRCTakePendingSignal). */
void TRCSignalHandler(int signum);
/* The signal that ends the run, once one came; 0 before. */
extern volatile sig_atomic_t g_TRCPendingSignal;
/* A safe point: when a signal came, restores the terminal of the password prompt, releases
 * the instance event, flushes standard output and ends the process with status 0 at once
 * (no exit handlers, the collection file left as it is). Returns only when no signal came. */
void TRCTakePendingSignal(void);
/* While the password prompt holds the terminal (echo off): every other signal whose action
 * is the default one that ends the process first applies pSaved to the terminal fd, then
 * ends the process as that signal does. Signals ignored or handled otherwise stay as they
 * are. TRCReleasePromptSignals puts the replaced actions back. */
void TRCHoldPromptSignals(int fd, const struct termios *pSaved);
void TRCReleasePromptSignals(void);
/* Waits the given seconds between agent queries; a signal ends the run during the wait. */
void TRCWaitSeconds(u32 seconds);
/* Waits until fd has input, its end or an error; a signal ends the run during the wait. */
void TRCWaitForInput(int fd);

#ifdef __cplusplus
}
#endif

#endif
