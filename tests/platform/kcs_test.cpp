// The BMC command library and the emulated controller.
#include <string.h>

#include "esmiocts.h"
#include "kcs_test_util.h"
#include "qxtest_fixture.h"
#include "qxhipmapi.h"
#include "qxsupapi.h"

namespace qxtest {
namespace {

using KcsTest = ModelControllerTest;

// A caller that knows only the record's 72 bytes (request type at 16, controller address at
// 20, request and response lengths at 24 and 28, the bytes from 32), as a program built apart
// from these headers writes them, is answered at those bytes.
TEST_F(KcsTest, RecordBytesAsAnotherProgramWritesThem) {
  u8 raw[72] = {};
  raw[16] = ESM_IPMI_REQTYPE_IRREX;
  raw[20] = ESM_IPMI_RSSA_BMC;
  // Sets the lowest byte of a 32-bit length; the zeros around it complete the number on a
  // little-endian machine.
  raw[24] = 2;     // request bytes
  raw[28] = 40;    // room for the response
  raw[32] = 0x18;  // Get Device ID: network function 0x06, LUN 0
  raw[33] = 0x01;
  EsmIPMICmdIoctlReq r;
  // Both copies below move 72 bytes, so a record of another size would be overrun or only partly
  // filled.
  ASSERT_EQ(sizeof r, sizeof raw);
  memcpy(&r, raw, sizeof raw);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  memcpy(raw, &r, sizeof raw);
  // Three leading bytes (network function with LUN, command, completion code) and 15 bytes of
  // device data. The first is the request's 0x18 with 4 added: 0x1c.
  EXPECT_EQ(raw[28], 18);  // the response's length
  EXPECT_EQ(std::vector<u8>(raw + 32, raw + 35), (std::vector<u8>{0x1c, 0x01, 0x00}));
  EXPECT_EQ(raw[32 + 18], 0);  // the buffer after the response is zero
}

TEST_F(KcsTest, GetDeviceIdIsRealistic) {
  EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  // Firmware 7.10 appears as 0x07 0x10, the minor number in BCD. The manufacturer 48879 is 0xBEEF,
  // sent low byte first as ef be 00.
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x01, 0x00, 0x20, 0x81, 0x07, 0x10, 0x02, 0xbf,
                                          0xef, 0xbe, 0x00, 0x00, 0x0b, 0x00, 0x0a, 0x00, 0x00}));
  // Each field can be traced into the answer: minor 40 becomes 0x40, ipmiVersion 81 is 0x51,
  // manufacturer 674 is 0x02A2 and gives a2 02 00, product 258 is 0x0102 and gives 02 01. Without
  // SDRs the top bit of the revision byte is clear, so it is 0x03.
  Scenario(R"({"controller": {"fwVersion": {"major": 4, "minor": 40},
      "deviceId": {"deviceId": 1, "deviceRevision": 3, "deviceProvidesSdrs": false, "ipmiVersion": 81,
                   "additionalSupport": 1, "manufacturerId": 674, "productId": 258, "auxFirmware": [1, 2, 3, 4]}}})");
  r = Request({0x18, 0x01}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x01, 0x00, 0x01, 0x03, 0x04, 0x40, 0x51, 0x01,
                                          0xa2, 0x02, 0x00, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04}));
  // Get Device ID takes no data, so one extra byte is answered with 0xc7, a wrong request length.
  // The exchange itself still returns 1.
  r = Request({0x18, 0x01, 0x00}, 40);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x01, 0xc7}));
}

TEST_F(KcsTest, ResponseLengthCountsWhatTheCallerExpected) {
  // The same request gives 18 bytes when there is room for 40; with 3 expected, the length handed
  // back stays at 3.
  EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, 3);
  ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(Response(r), (std::vector<u8>{0x1c, 0x01, 0x00}));
  json rec = Journal("QXHIPMCommand").back();
  EXPECT_EQ(rec["request"], "18 01");
  EXPECT_EQ(rec["rspLen"], 3);
  EXPECT_EQ(rec["rspLenOut"], 3);
  EXPECT_EQ(rec["completionCode"], 0);
  EXPECT_EQ(rec["status"], 1);
}

TEST_F(KcsTest, UnknownRequestsAnswerC1) {
  // An unknown command of a known network function, another network function, and the OEM one:
  // each completes with status 1 and carries the refusal in the completion code.
  for (std::vector<u8> req :
       {std::vector<u8>{0x18, 0x02}, std::vector<u8>{0x28, 0x01}, std::vector<u8>{0xc0, 0x00}}) {
    EsmIPMICmdIoctlReq r = Request(req, 10);
    ASSERT_EQ(QXHIPMCommand(&r, &r), 1);
    EXPECT_EQ(Response(r), (std::vector<u8>{static_cast<u8>(req[0] | 4), req[1], 0xc1}));
  }
}

TEST_F(KcsTest, RequestLengthsBeyondTheBufferAreRefusedAndNothingIsTouched) {
  // A request needs at least its two leading bytes and at most the buffer's 40. The value
  // 0xffffffff would slip past a check that adds to the length and wraps around.
  struct Case {
    u32 reqLen, rspLen;
  } cases[] = {{41, 3}, {41, 41}, {0xffffffff, 3}, {1, 3}, {0, 3}};
  for (const Case &c : cases) {
    EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, c.rspLen);
    // Set after Request has built the record, so that the stated length disagrees with the two
    // bytes really there.
    r.Parameters.IRREx.ReqPhaseBufLen = c.reqLen;
    EsmIPMICmdIoctlReq before = r;
    EXPECT_EQ(QXHIPMCommand(&r, &r), 0) << c.reqLen << "/" << c.rspLen;
    EXPECT_EQ(memcmp(&r, &before, sizeof r), 0) << c.reqLen << "/" << c.rspLen;
  }
  EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, 3);
  r.ReqType = 10;
  EXPECT_EQ(QXHIPMCommand(&r, &r), 0);
  // The upper limit itself: 40 request bytes are accepted and reach the controller, which objects
  // to the length with 0xc7, while 41 are refused before that.
  EsmIPMICmdIoctlReq full = Request({0x18, 0x01}, 40, 40);
  EXPECT_EQ(QXHIPMCommand(&full, &full), 1);
  EXPECT_EQ(Response(full)[2], 0xc7);
}

TEST_F(KcsTest, AnswersAreCutToTheCallersRecord) {
  for (const AnswerCutCase &c : AnswerCutCases()) {
    Scenario(R"({"controller": {"ipmi": {"28 11": ")" + KcsHex(AnswerCutData(c.dataLen)) +
             R"("}}})");
    // Passes a callback, so the journal is read when ExpectAnswerCut asks for it and not before
    // the call.
    ExpectAnswerCut(c, [&] { return Journal("QXHIPMCommand").back(); });
  }
}

TEST_F(KcsTest, ScriptedResponsesByRequestBytes) {
  // Keys are the leading bytes of a request, with or without 0x; values are the completion code
  // and data that follow the two header bytes. A list gives one answer per call and then repeats
  // its last, and null or false means no answer.
  Scenario(R"({"controller": {"ipmi": {
      "18 01": "00 aa",
      "c0 bf": "00 04 27",
      "c0 bf 01": ["00 05 00", "c3", null],
      "0x18 0x02": "d5",
      "18 03": false}}})");
  // Returns whether the exchange completed; *pRsp is set only then, so after a failure it still
  // holds the previous answer.
  auto exchange = [](std::vector<u8> req, std::vector<u8> *pRsp) {
    EsmIPMICmdIoctlReq r = Request(req, 40);
    bool ok = QXHIPMCommand(&r, &r) == 1;
    if (ok) *pRsp = Response(r);
    return ok;
  };
  std::vector<u8> rsp;
  ASSERT_TRUE(exchange({0x18, 0x01}, &rsp));
  EXPECT_EQ(rsp, (std::vector<u8>{0x1c, 0x01, 0x00, 0xaa}));
  ASSERT_TRUE(exchange({0xc0, 0xbf, 0x02}, &rsp));  // "c0 bf" only
  EXPECT_EQ(rsp, (std::vector<u8>{0xc4, 0xbf, 0x00, 0x04, 0x27}));
  ASSERT_TRUE(exchange({0xc0, 0xbf, 0x01}, &rsp));  // the longest key wins
  EXPECT_EQ(rsp, (std::vector<u8>{0xc4, 0xbf, 0x00, 0x05, 0x00}));
  ASSERT_TRUE(exchange({0xc0, 0xbf, 0x01}, &rsp));
  EXPECT_EQ(rsp, (std::vector<u8>{0xc4, 0xbf, 0xc3}));
  EXPECT_FALSE(exchange({0xc0, 0xbf, 0x01}, &rsp));  // null: no answer
  EXPECT_FALSE(exchange({0xc0, 0xbf, 0x01}, &rsp));  // and it repeats
  ASSERT_TRUE(exchange({0x18, 0x02}, &rsp));
  EXPECT_EQ(rsp, (std::vector<u8>{0x1c, 0x02, 0xd5}));
  EXPECT_FALSE(exchange({0x18, 0x03}, &rsp));
}

TEST_F(KcsTest, ExchangeFaultsAndAbsentController) {
  // The list is used up call by call: the first exchange goes through and the second fails.
  Scenario(R"({"faults": {"QXHIPMCommand": {"fail": [false, true]}}})");
  EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, 3);
  EXPECT_EQ(QXHIPMCommand(&r, &r), 1);
  EXPECT_EQ(QXHIPMCommand(&r, &r), 0);
  Scenario(R"({"controller": {"present": false}})");
  EXPECT_EQ(QXHIPMIsBMCPresent(), 0);
  r = Request({0x18, 0x01}, 3);
  // An absent controller fails the exchange with 0 instead of answering with a completion code.
  EXPECT_EQ(QXHIPMCommand(&r, &r), 0);
  u16 major = 0, minor = 0;
  EXPECT_NE(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  char *reply = nullptr;
  EXPECT_NE(QXHIPMCtlcfgPassthru("ctlcfg get BIOS.SataSettings.EmbSata ", &reply), 0);
  // A failed call leaves the pointer null, so there is nothing to free here.
  EXPECT_EQ(reply, nullptr);
}

TEST_F(KcsTest, PresenceScriptedPerCall) {
  Scenario(R"({"controller": {"present": [true, false]}})");
  EXPECT_EQ(QXHIPMIsBMCPresent(), 1);
  EXPECT_EQ(QXHIPMIsBMCPresent(), 0);
  EXPECT_EQ(Journal("QXHIPMIsBMCPresent").back()["status"], 0);
}

TEST_F(KcsTest, RetryCountsAttempts) {
  // Two attempts fail and the third succeeds, so attemptsMade is 3 although 180 were allowed.
  Scenario(R"({"faults": {"QXHIPMCommandRetry": {"fail": [true, true, false]}}})");
  EsmIPMICmdIoctlReq r = Request({0x18, 0x01}, 3);
  EXPECT_EQ(QXHIPMCommandRetry(&r, &r, 180), 1);
  json rec = Journal("QXHIPMCommandRetry").back();
  EXPECT_EQ(rec["attempts"], 180);
  EXPECT_EQ(rec["attemptsMade"], 3);
  // From the first attempt on, every one fails, so all 5 are spent before the call returns 0.
  Scenario(R"({"faults": {"QXHIPMCommandRetry": {"failFrom": 1}}})");
  EXPECT_EQ(QXHIPMCommandRetry(&r, &r, 5), 0);
  EXPECT_EQ(Journal("QXHIPMCommandRetry").back()["attemptsMade"], 5);
  // The stated request length of 41 exceeds the 40-byte buffer, which no repetition could cure.
  EsmIPMICmdIoctlReq bad = Request({0x18, 0x01}, 3, 41);
  EXPECT_EQ(QXHIPMCommandRetry(&bad, &bad, 180), 0);
  EXPECT_EQ(Journal("QXHIPMCommandRetry").back()["attemptsMade"],
            1);  // a refused record is not retried
}

TEST_F(KcsTest, FirmwareVersion) {
  u16 major = 0, minor = 0;
  ASSERT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 10);
  // These are plain numbers: minor 70 comes back as 70, not in the BCD form that Get Device ID
  // uses.
  Scenario(R"({"controller": {"fwVersion": {"major": 2, "minor": 70}}})");
  ASSERT_EQ(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 70);
  Scenario(R"({"faults": {"QXHIPMGetKorvoFwVersion": {"fail": true}}})");
  // Clears the 2 and 70 of the previous call, so that the zero below shows the failing call wrote
  // nothing.
  major = minor = 0;
  EXPECT_NE(QXHIPMGetKorvoFwVersion(&major, &minor), 0);
  EXPECT_EQ(major, 0);
}

// Runs one command and hands back its reply as a string, with the status in *pStatus. A null reply
// becomes "(null)", which keeps it apart from an empty one.
std::string Ctlcfg(const char *command, s32 *pStatus) {
  char *reply = nullptr;
  *pStatus = QXHIPMCtlcfgPassthru(command, &reply);
  std::string text = reply ? reply : "(null)";
  // The reply is the caller's to free, and only after the copy above has been taken from it.
  SMFreeMem(reply);
  return text;
}

TEST_F(KcsTest, CtlcfgGetAnswersNameValueLines) {
  // The rows show that a trailing blank and the case of a name do not matter, that a group lists
  // its attributes one per line, and that a refused command returns status 2 together with an
  // error text as its reply.
  struct Case {
    const char *command;
    s32 status;
    const char *reply;
  } cases[] = {
      {"ctlcfg get BIOS.SataSettings.EmbSata ", 0, "EmbSata=AhciMode\n"},
      {"ctlcfg get korvo.servicemodule.ChipsetSATASupported", 0, "ChipsetSATASupported=Enabled\n"},
      {"ctlcfg get bios.SysSecurity.SmmSecurityMitigation", 0, "SmmSecurityMitigation=Disabled\n"},
      {"ctlcfg get korvo.servicemodule", 0,
       "ChipsetSATASupported=Enabled\nServiceModuleEnable=Enabled\n"},
      {"ctlcfg get BIOS.NoSuch.Thing", 2,
       "ERROR: BIOS.NoSuch.Thing is not a valid attribute or group.\n"},
      {"ctlcfg frob x", 2, "ERROR: invalid command.\n"},
      {"othertool get x", 2, "ERROR: invalid command.\n"},
  };
  for (const Case &c : cases) {
    s32 status = 0;
    EXPECT_EQ(Ctlcfg(c.command, &status), c.reply) << c.command;
    EXPECT_EQ(status, c.status) << c.command;
  }
  char *reply = nullptr;
  EXPECT_EQ(QXHIPMCtlcfgPassthru(nullptr, &reply), SM_STATUS_NULL_ARGUMENT);
  EXPECT_EQ(QXHIPMCtlcfgPassthru("ctlcfg get x", nullptr), SM_STATUS_NULL_ARGUMENT);
  // The first record belongs to the first row of the table; its command is kept with the trailing
  // blank.
  json rec = Journal("QXHIPMCtlcfgPassthru").front();
  EXPECT_EQ(rec["command"], "ctlcfg get BIOS.SataSettings.EmbSata ");
  EXPECT_EQ(rec["reply"], "EmbSata=AhciMode\n");
  EXPECT_EQ(rec["status"], 0);
}

TEST_F(KcsTest, CtlcfgAnswersTheScenarioAttributes) {
  // Scenario attributes are laid over the built-in ones: EmbSata is replaced, New is added and
  // SmmSecurityMitigation keeps its default. The group lists them by full name, so Misc comes
  // before SataSettings and SysSecurity.
  Scenario(
      R"({"controller": {"attributes": {"BIOS.SataSettings.EmbSata": "RaidMode", "BIOS.Misc.New": "X"}}})");
  s32 status = 0;
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "EmbSata=RaidMode\n");
  EXPECT_EQ(Ctlcfg("ctlcfg get bios", &status),
            "New=X\nEmbSata=RaidMode\nSmmSecurityMitigation=Disabled\n");
  EXPECT_EQ(status, 0);
}

TEST_F(KcsTest, ConfigureFeatureIsSeenByALaterCtlcfgRead) {
  s32 status = 0;
  EXPECT_EQ(Ctlcfg("ctlcfg get korvo.servicemodule.ChipsetSATASupported", &status),
            "ChipsetSATASupported=Enabled\n");
  // The feature is named in another form than the ctlcfg attribute, yet both reach the same
  // setting; 0 reads back as Disabled.
  ASSERT_EQ(
      SMHOSMIExportConfigureFeature("Korvo.Embedded.1#ServiceModule.1#ChipsetSATASupported", 0), 0);
  qxw::Reload();  // a later run
  EXPECT_EQ(Ctlcfg("ctlcfg get korvo.servicemodule.ChipsetSATASupported", &status),
            "ChipsetSATASupported=Disabled\n");
  EXPECT_EQ(Ctlcfg("ctlcfg set BIOS.SataSettings.EmbSata RaidMode", &status),
            "Object value modified successfully\n");
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "EmbSata=RaidMode\n");
}

TEST_F(KcsTest, CtlcfgScriptedStatusesAndReplies) {
  // One entry serves each call. A bare nonzero number is a status without a reply, an object gives
  // both, even a reply beside a failing status, and a bare 0 lets the normal answer through.
  Scenario(
      R"({"controller": {"ctlcfg": [5, {"status": -1, "reply": "SmmSecurityMitigation=Enabled\n"},
      {"status": 0, "reply": "EmbSata=AhciMode"}, 0]}})");
  s32 status = 0;
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "(null)");
  EXPECT_EQ(status, 5);
  EXPECT_EQ(Ctlcfg("ctlcfg get bios.SysSecurity.SmmSecurityMitigation", &status),
            "SmmSecurityMitigation=Enabled\n");
  EXPECT_EQ(status, -1);
  // A scripted reply is passed on exactly as written, so this one has no line feed, unlike the
  // normal answer of the next call.
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "EmbSata=AhciMode");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "EmbSata=AhciMode\n");
  EXPECT_EQ(status, 0);
}

TEST_F(KcsTest, CtlcfgReplyAllocationFailure) {
  // The two faults count separately: the first allocation fails, and so does the third passthru
  // call, with the call that ran out of memory counted as the first. Only the second call gets
  // through.
  Scenario(
      R"({"faults": {"SMAllocMem": {"failAt": 1}, "QXHIPMCtlcfgPassthru": {"failAt": 3, "status": 9}}})");
  s32 status = 0;
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "(null)");
  EXPECT_EQ(status, SM_STATUS_NO_MEMORY);
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "EmbSata=AhciMode\n");
  EXPECT_EQ(Ctlcfg("ctlcfg get BIOS.SataSettings.EmbSata ", &status), "(null)");
  EXPECT_EQ(status, 9);
}

}  // namespace
}  // namespace qxtest
