/* The path of a file in the agent's INI directory: install directory, '/', "ini", '/', file
 * name (format "%s%c%s%c%s"). Every tool that reads or writes an agent INI file forms the
 * path here; the tool keeps its own buffers, statuses and messages around the call. */
#ifndef QXHSAINIPATH_H
#define QXHSAINIPATH_H

#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The agent's INI directory below its install directory. */
#define QXHSA_INI_DIR_NAME "ini"

/* Joins the install directory and pFileName into pPath (pathSize bytes). pInstallDir is the
 * buffer (dirBufSize bytes) the support library filled, dirSize the size it reported (the
 * path's length with its terminator): the directory is cut at dirSize - 1 in place before use.
 * Returns 0, or -1 when an argument is null or empty, dirSize is 0 or beyond the buffer, the
 * directory is empty, or the path does not fit. pPath is written only on success. */
s32 QXHSAFormIniFilePath(astring *pInstallDir, u32 dirBufSize, u32 dirSize,
                         const astring *pFileName, astring *pPath, u32 pathSize);

/* Asks the support library for the agent's install directory (product 34, type 64) into
 * the caller's pInstallDir (dirBufSize bytes, also the size passed in) and forms the path as
 * QXHSAFormIniFilePath does. Returns 0, or -1 when the directory cannot be had or the path
 * cannot be formed; pPath is written only on success. */
s32 QXHSAGetIniFilePath(astring *pInstallDir, u32 dirBufSize, const astring *pFileName,
                        astring *pPath, u32 pathSize);

#ifdef __cplusplus
}
#endif

#endif
