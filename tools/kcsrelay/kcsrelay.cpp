// kcsrelay: sends one raw IPMI request, given byte by byte on the command line, to the
// controller and prints the response bytes or the failure on one line.
//
//   kcsrelay request-length response-length netfn-lun command [data ...]
//
// Every argument is hexadecimal. The exit status is 0, the completion code, or -1.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "esmiocts.h"
#include "qxhipmapi.h"
#include "qxhsaexit.h"
#include "qxhsaintegrity.h"
#include "qxhsaipmi.h"
#include "qxsupapi.h"

#define KCSRELAY_MIN_ARGS 4  /* request length, response length, netfn/LUN, command */
#define KCSRELAY_MAX_ARGS 39 /* arguments after the 39th are ignored */
#define KCSRELAY_FAILURE (-1)

typedef enum _KCSRELAY_MSG_ {
  KCSRELAY_MSG_FAILURE = 0,
  KCSRELAY_MSG_SUCCESS,
  KCSRELAY_MSG_BYTE,
  KCSRELAY_MSG_END,
  KCSRELAY_MSG_MAX
} KCSRELAY_MSG;

static const char *const g_KcsRelayMsg[] = {
    "FAILURE: %x\n", /* KCSRELAY_MSG_FAILURE */
    "SUCCESS:",      /* KCSRELAY_MSG_SUCCESS */
    " %.2x",         /* KCSRELAY_MSG_BYTE */
    "\n",            /* KCSRELAY_MSG_END */
};
static_assert(sizeof(g_KcsRelayMsg) / sizeof(g_KcsRelayMsg[0]) == KCSRELAY_MSG_MAX,
              "message table");

/* An argument as the platform's unsigned base-16 conversion reads it ("0x" accepted, text
 * that is not a number is 0). */
static unsigned long KcsRelayHexArg(const char *pArg) { return strtoul(pArg, NULL, 16); }

/* Fills the record from the arguments (argv[1..argc-1], at least four): the IRREx form,
 * everything else zero. Returns 0, or -1 when the request length names more bytes than the
 * 40-byte buffer holds (the record is then left zero). A longer response length is sent as
 * given: the library fills no more than the buffer holds. */
static s32 KcsRelayBuildRequest(int argc, char **argv, EsmIPMICmdIoctlReq *pRecord) {
  int lastArg = argc - 1 < KCSRELAY_MAX_ARGS ? argc - 1 : KCSRELAY_MAX_ARGS;
  u32 reqLen = (u32)KcsRelayHexArg(argv[1]);
  u32 rspLen = (u32)KcsRelayHexArg(argv[2]);
  u8 data[ESM_IPMI_REQRSP_BUFFER_SIZE];
  u32 dataLen = 0;
  int i;

  memset(pRecord, 0, sizeof(*pRecord));
  if (reqLen > ESM_IPMI_REQRSP_BUFFER_SIZE) return KCSRELAY_FAILURE;
  /* Arguments 5 to 39: up to 35 data bytes after the network function/LUN and command. */
  for (i = 5; i <= lastArg; ++i) data[dataLen++] = (u8)(KcsRelayHexArg(argv[i]) & 0xFF);
  if (QXHSAIPMIFillRequest(pRecord, (u8)(KcsRelayHexArg(argv[3]) & 0xFF),
                           (u8)(KcsRelayHexArg(argv[4]) & 0xFF), data, dataLen, 0) != 0)
    return KCSRELAY_FAILURE;
  /* Both lengths are the caller's: the request length names how many bytes of the buffer
   * are sent, the response length is passed on as given. */
  pRecord->Parameters.IRREx.ReqPhaseBufLen = reqLen;
  pRecord->Parameters.IRREx.RspPhaseBufLen = rspLen;
  return 0;
}

static s32 KcsRelayFail(s32 status) {
  printf(g_KcsRelayMsg[KCSRELAY_MSG_FAILURE], (unsigned int)status);
  fflush(stdout);
  return status;
}

/* Prints the response bytes the call left, never more than the buffer holds. */
static void KcsRelayPrintResponse(const EsmIPMICmdIoctlReq *pRecord) {
  u32 count = pRecord->Parameters.IRREx.RspPhaseBufLen;
  u32 i;

  if (count > ESM_IPMI_REQRSP_BUFFER_SIZE) count = ESM_IPMI_REQRSP_BUFFER_SIZE;
  fputs(g_KcsRelayMsg[KCSRELAY_MSG_SUCCESS], stdout);
  for (i = 0; i < count; ++i)
    printf(g_KcsRelayMsg[KCSRELAY_MSG_BYTE], pRecord->Parameters.IRREx.ReqRspBuffer[i]);
  fputs(g_KcsRelayMsg[KCSRELAY_MSG_END], stdout);
  fflush(stdout);
}

/* The request and its one line; the run's status. */
static s32 KcsRelayRun(int argc, char **argv) {
  EsmIPMICmdIoctlReq record;
  u8 completionCode;

  if (argc - 1 < KCSRELAY_MIN_ARGS) return KcsRelayFail(KCSRELAY_FAILURE);
  /* A request length beyond the buffer is refused before anything is sent. */
  if (KcsRelayBuildRequest(argc, argv, &record) != 0) return KcsRelayFail(KCSRELAY_FAILURE);
  if (!QXHIPMIsBMCPresent()) return KcsRelayFail(KCSRELAY_FAILURE);
  if (QXHIPMCommand(&record, &record) != 1) return KcsRelayFail(KCSRELAY_FAILURE);
  /* The code the call left at [2], also when the caller asked for fewer response bytes than
   * reach it: a passthrough reports the controller's verdict on every completed exchange. */
  completionCode = record.Parameters.IRREx.ReqRspBuffer[QXHSA_IPMI_RSP_CC];
  if (completionCode != 0) return KcsRelayFail(completionCode);
  KcsRelayPrintResponse(&record);
  return 0;
}

int main(int argc, char **argv) {
  s32 status = QXHSAIntegrityCheck();

  if (status != 0) return status;
  /* The printed line is the result: a line that could not be written fails the run. */
  return QXHSAExitStatus(QXHSACloseOutput(KcsRelayRun(argc, argv)));
}
