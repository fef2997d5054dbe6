/* Invoke-HSAPKIHelper: provisioning of the agent's TLS client certificate, its transfer to
 * the Korvo controller over IPMI, the TLS capability in the agent configuration and the
 * controller's embedded SATA mode. Every operation here is exported by name from the tool. */
#ifndef PKIHELPER_H
#define PKIHELPER_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "esmiocts.h"
#include "qxdetypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PKI_EXPORT __attribute__((visibility("default")))

/* The two certificate files. */
#define PKI_CLIENT_KEYSTORE_PATH "/etc/cim/varden/sysmgmt/HSA/rceclient.p12"
/* Temporaries of the key store being written, beside it: "<prefix><pid>.<hex>". */
#define PKI_KEYSTORE_TEMP_PREFIX ".rceclient.p12."
#define PKI_SERVER_CERT_PATH "/etc/cim/varden/sysmgmt/HSA/rceserver.crt"

/* Agent configuration: the TLS capability key. */
#define PKI_AGENT_INI_FILE "qxhsady64.ini"
#define PKI_TLS_SECTION "Korvo TLS Capability"
#define PKI_TLS_KEY "TLSCapable"
#define PKI_TLS_TRUE "TRUE"
#define PKI_TLS_FALSE "FALSE"

/* Key store password settings: an agent configuration file that only root can read. */
#define PKI_PASSWORD_INI_FILE "qxhsapki.ini"
#define PKI_PASSWORD_SECTION "Client Key Store"
#define PKI_PASSWORD_KEY_SETTING "pEncodeKey"
#define PKI_PASSWORD_PASS_SETTING "pEncryptPass"
#define PKI_PASSWORD_SETTING_SIZE 128 /* read capacity of one setting */

/* OS log entry of the tool. */
#define PKI_LOG_SEVERITY 2
#define PKI_LOG_CATEGORY 4
#define PKI_LOG_MESSAGE_ID "HSA0051"

/* Certificate transfer over the OEM IPMI command (network function QXHSA_IPMI_NETFN_OEM_LUN0
 * of qxhsaipmi.h). */
#define PKI_IPMI_CMD_CERT 0xDB
#define PKI_CERT_OP_STORE 0x00
#define PKI_CERT_OP_READ 0x01
#define PKI_STORE_CHUNK_MAX 25
#define PKI_READ_CHUNK_MAX 27
#define PKI_STORE_HEADER_LEN 10
#define PKI_STORE_RSP_LEN 7
#define PKI_READ_REQ_LEN 10
#define PKI_READ_RSP_LEN 35
#define PKI_READ_RSP_DATA 7
#define PKI_IPMI_RETRIES 180
#define PKI_STORE_TIME_LIMIT 60         /* seconds for one whole store */
#define PKI_CC_NO_CERT_TRANSFER 0x03    /* besides QXHSA_IPMI_CC_INVALID_COMMAND */
#define PKI_STATUS_NO_CERT_TRANSFER 193 /* 0xC1: the controller has no certificate transfer */
#define PKI_STATUS_TIMED_OUT 2

/* Controller mode. */
#define PKI_CTLCFG_EMBSATA "ctlcfg get BIOS.SataSettings.EmbSata "
#define PKI_EMBSATA_PROPERTY "EmbSata="
#define PKI_AHCI_MODE "AhciMode"
#define PKI_MODE_AHCI 0
#define PKI_MODE_OTHER (-1)

/* The probe of -install: a store of these 4 bytes tells whether the controller takes a
 * certificate at all. */
#define PKI_PROBE_TEXT "test"
#define PKI_PROBE_MSG_SIZE 512
#define PKI_PASSWORD_BUFFER_SIZE 256

/* ---- Certificate exchange with the controller (pkihelper) ---- */

/* Pure builders of the two requests: fill the whole record (zeroed first) in the IRREx form.
 * The store builder takes the chunk's bytes (1 to 25) at pChunk. 0, or 271 for a null
 * record or chunk, -1 for a chunk length out of range or a chunk past the total. */
PKI_EXPORT s32 PKIBuildStoreRequest(EsmIPMICmdIoctlReq *pReq, u16 totalLen, u16 offset,
                                    const u8 *pChunk, u16 chunkLen);
PKI_EXPORT s32 PKIBuildReadRequest(EsmIPMICmdIoctlReq *pReq, u16 offset);
/* The status of a store response: 0, 193 for 0xC1 and 0x03, -1 for an answer that holds no
 * completion code (fewer than 3 or more than 40 bytes), else the completion code. */
PKI_EXPORT s32 PKIStoreStatus(const EsmIPMICmdIoctlReq *pRsp);

/* Sends pCertBuffer (certLen bytes) to the controller in chunks of at most 25 bytes.
 * 0 all acknowledged within 60 seconds; 271 null buffer or length 0; -1 the library call
 * failed or an answer held no completion code; 2 more than 60 seconds since the start; 193
 * completion code 0xC1 or 0x03; else the completion code. */
PKI_EXPORT s32 SMQXHSAClientCertDispatch(astring *pCertBuffer, u16 certLen);
/* Reads the controller's server certificate into certFilePath (created 0644, truncated) in
 * chunks of up to 27 bytes. 0 complete; -1 open, library call, oversized chunk or write
 * failure, an answer too short for its length field or its chunk, or a certificate longer
 * than the 16-bit offset addresses (65535 bytes); else the
 * completion code. A partial file stays on failure. */
PKI_EXPORT s32 SMQXHSAServerCertRetrieve(astring *certFilePath);

/* ---- Agent configuration and controller mode (pkihelper) ---- */

/* Forms "<install dir>/ini/<pFileName>" in a new 512-byte SMAllocMem buffer (*ppPath, freed
 * by the caller with SMFreeMem). 0, or -1 when the path cannot be built. */
PKI_EXPORT s32 InitConfigPersistentStore(const astring *pFileName, astring **ppPath);
/* Writes "TLSCapable" = pPropValue. 0 written; -1 no path; else the INI write's status. */
PKI_EXPORT s32 UpdateConfigToPersistentStore(astring *pPropValue);
/* OS log entry HSA0051 with pMsgStr; 0 without logging for null; else the log's status. */
PKI_EXPORT s32 SMQXHSALogtoOS(astring *pMsgStr);
/* The mode from a reply of the EmbSata query on firmware major.minor: 0 AHCI, else -1.
 * The reply is split in place. */
PKI_EXPORT s32 PKIControllerModeFromReply(astring *pReply, u16 majorVersion, u16 minorVersion);
/* 0 AHCI mode; -1 another mode or not known; else the passthrough's non-zero status. */
PKI_EXPORT s32 SMGetControllerMode(void);

/* ---- Client certificate and key store (pki_helper) ---- */

/* The -install flow: 0, -1 or 272. */
PKI_EXPORT s32 SMQXHSAClientCertGenerateAndDispatch(void);
/* Sends the certificate of the existing key store again: 0, or -1 on any failure. */
PKI_EXPORT s32 SMQXHSAClientCertDispatchToKorvo(void);
/* The certificate as PEM in a new SMAllocMem buffer of *certLength + 1 bytes, zero-ended.
 * 0, or -1 (outputs untouched). */
PKI_EXPORT s32 ConvertCertificateToBuffer(X509 *x509_cert, astring **pCertBuffer, s32 *certLength);
/* Obtains the password and reads the existing key store: the key, the certificate and the
 * length of its DER form. 0, or non-zero (outputs untouched). */
PKI_EXPORT s32 ExtractCertificateAndKey(EVP_PKEY **pkey, X509 **x509_cert, s32 *certLength);
/* Remove one certificate file when it exists; the removal's result is not examined. 0. */
PKI_EXPORT s32 DeleteHSACertFile(void);
PKI_EXPORT s32 DeleteHSAServerCertFile(void);
/* Both, key store first. 0. */
PKI_EXPORT s32 SMQXHSADeleteTLSCertificates(void);

/* Steps of the -install flow. Each returns 0 or -1 and writes its output only on success. */
PKI_EXPORT s32 PKI_RSACreateKey(EVP_PKEY **ppKey);
PKI_EXPORT s32 rand_serial(X509 *pCert);
PKI_EXPORT s32 PKI_x509CreateCertificate(EVP_PKEY *pKey, X509 **ppCert);
/* The key store password from the two settings, in a new 256-byte SMAllocMem buffer. The
 * caller wipes it and releases it with PKI_ReleasePassword. 0, or -1. */
PKI_EXPORT s32 PKI_GetKeyStorePassword(astring **ppPassword);
PKI_EXPORT void PKI_ReleasePassword(astring *pPassword);
/* Writes the key store (owner-only file) with pPassword; prints the creation or open failure
 * line. */
PKI_EXPORT s32 PKI_PKCS12Create(EVP_PKEY *pKey, X509 *pCert, const astring *pPassword);
PKI_EXPORT s32 PKI_ExtractFromPKCS12(const astring *pPassword, EVP_PKEY **ppKey, X509 **ppCert);

#ifdef __cplusplus
}
#endif

#endif
