/* Triage collection: the constants of the agent service's collection job requests and the
 * records of its Triage upload interface, shared by the collection tool and whoever answers
 * it. All records are byte-packed, integers in the host's (little-endian) order. */
#ifndef TRIAGECOMMON_H
#define TRIAGECOMMON_H

#include <assert.h>
#include <stddef.h>

#include "qxdetypes.h"

/* ---- Collection job requests (SMHOSMIExportTRDownloadRequest) ---- */

#define TRC_HOSMI_DESTINATION 7  /* first argument of both HOSMI calls */
#define TRC_JOB_REQ_START 257    /* start a collection */
#define TRC_JOB_REQ_PROGRESS 258 /* query progress: percentage as decimal text */
#define TRC_JOB_REQ_FETCH 259    /* fetch: absolute path of the finished file */

#define TRC_JOB_ID_BUFFER_SIZE 64
#define TRC_PROGRESS_BUFFER_SIZE 4
#define TRC_PATH_BUFFER_SIZE 256

/* ---- Triage upload interface (SMHOSMIExportTRCUploadReqResInf) ---- */

#define TRC_UPLOAD_INTERFACE_CODE 266

/* Request and response types; a response's type is its request's plus 255. */
typedef enum _TRC_REQ_RES_TYPE_ {
  TRC_CONN_TEST_REQ = 0,
  TRC_CONN_TEST_STATUS_REQ = 1,
  TRC_UPLOAD_REQ = 2,
  TRC_UPLOAD_STATUS_REQ = 3,
  TRC_TR_REGISTRATION_STATUS_REQ = 4,
  TRC_CONN_TEST_RES = 255,
  TRC_CONN_TEST_STATUS_RES = 256,
  TRC_UPLOAD_RES = 257,
  TRC_UPLOAD_STATUS_RES = 258,
  TRC_TR_REGISTRATION_STATUS_RES = 259
} TRC_REQ_RES_TYPE;

#define TRC_RESPONSE_TYPE_OFFSET 255

/* Limits of the proxy record's texts (characters, without the terminator). */
typedef enum _TR_ProxyInfoConstants_ {
  TR_PROXY_IP_MAX_LENGTH = 256,
  TR_PROXY_USERNAME_MAX_LENGTH = 64,
  TR_PROXY_PASSWORD_MAX_LENGTH = 64,
  TR_PROXY_PORT_MAX_LENGTH = 6
} TR_ProxyInfoConstants;

#pragma pack(push, 1)

/* Proxy settings handed to the agent with the connectivity test. */
typedef struct _TR_ProxyInfo_ {
  astring proxyIP[TR_PROXY_IP_MAX_LENGTH + 1];
  astring proxyUserName[TR_PROXY_USERNAME_MAX_LENGTH + 1];
  astring proxyPassword[TR_PROXY_PASSWORD_MAX_LENGTH + 1];
  u32 portNum;
  u32 proxyServerAuthScheme;
  u32 proxyServerSupportedScheme;
} TR_ProxyInfo;

/* Request bodies. */
typedef struct _TR_OSADMIN_TRC_CONNTEST_REQUEST_ {
  booln isProxyInfoAvail;
  TR_ProxyInfo trProxyInfo;
} TR_OSADMIN_TRC_CONNTEST_REQUEST;

typedef struct _TR_OSADMIN_TRC_CONNTEST_STATUS_REQUEST_ {
  u32 connTestTransactionId;
} TR_OSADMIN_TRC_CONNTEST_STATUS_REQUEST;

/* The collection path follows the fixed part: uploadFilePathLen bytes (NUL included) at
 * data + offsetUploadFilePath. */
typedef struct _TR_OSADMIN_TRC_UPLOAD_REQUEST_ {
  booln isProxyInfoAvail;
  TR_ProxyInfo trProxyInfo;
  u32 uploadTransactionId;
  u16 uploadFilePathLen;
  u16 offsetUploadFilePath;
  u8 data[];
} TR_OSADMIN_TRC_UPLOAD_REQUEST;

typedef struct _TR_OSADMIN_TRC_UPLOAD_STATUS_REQUEST_ {
  u32 uploadTransactionId;
} TR_OSADMIN_TRC_UPLOAD_STATUS_REQUEST;

typedef struct _TR_OSADMIN_TRC_REGISTRATION_STATUS_REQUEST_ {
  u32 dummyVal;
} TR_OSADMIN_TRC_REGISTRATION_STATUS_REQUEST;

/* Response bodies. */
typedef struct _TR_OSADMIN_TRC_CONNTEST_RESPONSE_ {
  u32 connTestTransactionId;
  u8 ResponseSubsystemType;
  u16 ResponseSubsystemCode;
} TR_OSADMIN_TRC_CONNTEST_RESPONSE;

typedef struct _TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE_ {
  u32 connTestTransactionId;
  u8 ResponseSubsystemType;
  u16 ResponseSubsystemCode;
  booln retryStatus;
} TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE;

typedef struct _TR_OSADMIN_TRC_UPLOAD_RESPONSE_ {
  u32 uploadTransactionId;
} TR_OSADMIN_TRC_UPLOAD_RESPONSE;

typedef struct _TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE_ {
  u32 uploadTransactionId;
  u8 ResponseSubsystemType;
  u16 ResponseSubsystemCode;
  booln retryUploadStatus;
} TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE;

typedef struct _TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE_ {
  booln isSystemRegistered;
} TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE;

typedef union _TRCOSAdminBody_ {
  TR_OSADMIN_TRC_CONNTEST_REQUEST connTestReq;
  TR_OSADMIN_TRC_CONNTEST_STATUS_REQUEST connTestStatusReq;
  TR_OSADMIN_TRC_UPLOAD_REQUEST uploadReq;
  TR_OSADMIN_TRC_UPLOAD_STATUS_REQUEST uploadStatusReq;
  TR_OSADMIN_TRC_REGISTRATION_STATUS_REQUEST registrationStatusReq;
  TR_OSADMIN_TRC_CONNTEST_RESPONSE connTestRes;
  TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE connTestStatusRes;
  TR_OSADMIN_TRC_UPLOAD_RESPONSE uploadRes;
  TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE uploadStatusRes;
  TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE registrationStatusRes;
  u8 data[409];
} TRCOSAdminBody;

/* One request or response of the upload interface. */
typedef struct _OSADMIN2HSAReqResPayload_ {
  u32 ReqResSize;                        /* size of the whole record in bytes */
  u16 ReqResType;                        /* TRC_REQ_RES_TYPE */
  u16 ResponseCode;                      /* 0 in requests; not read in responses */
  union _TRCOSAdminBody_ TRCOSAdminBody; /* body for the type */
} OSADMIN2HSAReqResPayload;

#pragma pack(pop)

/* Sizes of the records and bodies. */
#define TRC_PAYLOAD_HEADER_SIZE 8u
#define TRC_PAYLOAD_RECORD_SIZE 417u /* every type but the upload request */
/* Upload request: header, fixed body, the path and its NUL. */
#define TRC_UPLOAD_REQUEST_SIZE(pathLen) (TRC_PAYLOAD_RECORD_SIZE + (u32)(pathLen) + 1u)

static_assert(sizeof(TR_ProxyInfo) == 399, "proxy record size");
static_assert(offsetof(TR_ProxyInfo, proxyIP) == 0, "proxyIP offset");
static_assert(offsetof(TR_ProxyInfo, proxyUserName) == 257, "proxyUserName offset");
static_assert(offsetof(TR_ProxyInfo, proxyPassword) == 322, "proxyPassword offset");
static_assert(offsetof(TR_ProxyInfo, portNum) == 387, "portNum offset");
static_assert(offsetof(TR_ProxyInfo, proxyServerAuthScheme) == 391, "auth scheme offset");
static_assert(offsetof(TR_ProxyInfo, proxyServerSupportedScheme) == 395, "scheme offset");

static_assert(sizeof(TR_OSADMIN_TRC_CONNTEST_REQUEST) == 401, "conn test request size");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_REQUEST, isProxyInfoAvail) == 0, "flag offset");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_REQUEST, trProxyInfo) == 2, "proxy offset");
static_assert(sizeof(TR_OSADMIN_TRC_CONNTEST_STATUS_REQUEST) == 4, "conn status request size");
static_assert(sizeof(TR_OSADMIN_TRC_UPLOAD_REQUEST) == 409, "upload request size");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, isProxyInfoAvail) == 0, "flag offset");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, trProxyInfo) == 2, "proxy offset");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, uploadTransactionId) == 401, "id offset");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, uploadFilePathLen) == 405, "len offset");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, offsetUploadFilePath) == 407, "off offset");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_REQUEST, data) == 409, "data offset");
static_assert(sizeof(TR_OSADMIN_TRC_UPLOAD_STATUS_REQUEST) == 4, "upload status request size");
static_assert(sizeof(TR_OSADMIN_TRC_REGISTRATION_STATUS_REQUEST) == 4, "registration req size");

static_assert(sizeof(TR_OSADMIN_TRC_CONNTEST_RESPONSE) == 7, "conn test response size");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_RESPONSE, ResponseSubsystemType) == 4, "sub");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_RESPONSE, ResponseSubsystemCode) == 5, "code");
static_assert(sizeof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE) == 9, "conn status resp size");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE, ResponseSubsystemType) == 4, "sub");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE, ResponseSubsystemCode) == 5,
              "code");
static_assert(offsetof(TR_OSADMIN_TRC_CONNTEST_STATUS_RESPONSE, retryStatus) == 7, "retry");
static_assert(sizeof(TR_OSADMIN_TRC_UPLOAD_RESPONSE) == 4, "upload response size");
static_assert(sizeof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE) == 9, "upload status resp size");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE, ResponseSubsystemType) == 4, "sub");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE, ResponseSubsystemCode) == 5, "code");
static_assert(offsetof(TR_OSADMIN_TRC_UPLOAD_STATUS_RESPONSE, retryUploadStatus) == 7, "retry");
static_assert(sizeof(TR_OSADMIN_TRC_REGISTRATION_STATUS_RESPONSE) == 2, "registration resp size");

static_assert(sizeof(TRCOSAdminBody) == 409, "body union size");
static_assert(sizeof(OSADMIN2HSAReqResPayload) == TRC_PAYLOAD_RECORD_SIZE, "payload size");
static_assert(offsetof(OSADMIN2HSAReqResPayload, ReqResSize) == 0, "ReqResSize offset");
static_assert(offsetof(OSADMIN2HSAReqResPayload, ReqResType) == 4, "ReqResType offset");
static_assert(offsetof(OSADMIN2HSAReqResPayload, ResponseCode) == 6, "ResponseCode offset");
static_assert(offsetof(OSADMIN2HSAReqResPayload, TRCOSAdminBody) == TRC_PAYLOAD_HEADER_SIZE,
              "body offset");
/* Record offsets that the agent relies on: the proxy port and password of a connectivity
 * test request. */
static_assert(offsetof(OSADMIN2HSAReqResPayload, TRCOSAdminBody.connTestReq.trProxyInfo.portNum) ==
                  397,
              "proxy port record offset");
static_assert(offsetof(OSADMIN2HSAReqResPayload,
                       TRCOSAdminBody.connTestReq.trProxyInfo.proxyPassword) == 332,
              "proxy password record offset");

#endif
