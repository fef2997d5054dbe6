// Named events: one lock file per name under run/, held with flock. The kernel drops the
// lock when its holder dies, so a killed tool never keeps the next run out.
//
// SMEventOpen tries to take the lock at once. When it gets it, nobody else held the event:
// this process keeps holding it and answers null, and the SMEventCreate of the same name
// that follows hands out that held lock. When it cannot, another process holds the event and
// SMEventOpen answers a handle that holds nothing (released with SMEventDestroy).
// Lock files are owner-only (qxw::OpenLockFile), so no other user can hold an event, and are
// never removed: a file unlinked while held would let a second holder in.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <set>

#include "qxcall.h"
#include "qxsupapi.h"
#include "qxworldio.h"
#include "supt_internal.h"

using qxsupt::kLib;
using qxsupt::Text;

namespace {

struct EventHandle {
  std::string name;
  int fd = -1;  // the held lock, or -1 for a handle on an event held elsewhere
};

std::map<std::string, EventHandle *> &Held() {
  static std::map<std::string, EventHandle *> held;
  return held;
}

std::set<EventHandle *> &Live() {
  static std::set<EventHandle *> live;
  return live;
}

bool ValidName(const char *p) {
  if (p == nullptr || p[0] == '\0' || strlen(p) > 128) return false;
  if (strcmp(p, ".") == 0 || strcmp(p, "..") == 0) return false;
  for (; *p != '\0'; ++p) {
    char ch = *p;
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
              ch == '_' || ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

enum LockResult { LOCK_TAKEN, LOCK_BUSY, LOCK_ERROR };

// Takes the event's lock without waiting.
LockResult TryLock(const std::string &name, int *pFd) {
  std::string dir = qxw::PlatformPath("run");
  std::string path = dir + "/" + name + ".lock";
  int fd = qxw::OpenLockFile(path, nullptr);
  if (fd < 0) return LOCK_ERROR;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? LOCK_BUSY : LOCK_ERROR;
  }
  *pFd = fd;
  return LOCK_TAKEN;
}

EventHandle *NewHandle(const std::string &name, int fd) {
  EventHandle *h = new (std::nothrow) EventHandle;
  if (h == nullptr) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  h->name = name;
  h->fd = fd;
  Live().insert(h);
  if (fd >= 0) Held()[name] = h;
  return h;
}

void Release(EventHandle *h) {
  if (h->fd >= 0) {
    close(h->fd);
    Held().erase(h->name);
  }
  Live().erase(h);
  delete h;
}

}  // namespace

extern "C" {

void *SMEventCreate(const astring *pName, booln manualReset, booln initialState) {
  return qxw::Guarded(
      kLib, "SMEventCreate", static_cast<void *>(nullptr), [&](qxw::Call &call) -> void * {
        EventHandle *h = nullptr;
        if (ValidName(pName) && !call.Failed()) {
          auto it = Held().find(pName);
          if (it != Held().end()) {
            h = it->second;
          } else {
            int fd = -1;
            if (TryLock(pName, &fd) == LOCK_TAKEN) h = NewHandle(pName, fd);
          }
        }
        call.Args() = {
            {"name", Text(pName)}, {"manualReset", manualReset}, {"initialState", initialState}};
        call.SetStatus(h ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE);
        return h;
      });
}

void *SMEventOpen(const astring *pName) {
  return qxw::Guarded(kLib, "SMEventOpen", static_cast<void *>(nullptr),
                      [&](qxw::Call &call) -> void * {
                        EventHandle *h = nullptr;
                        const char *outcome = "error";
                        if (ValidName(pName) && !call.Failed()) {
                          if (Held().count(pName) != 0) {
                            outcome = "free";
                          } else {
                            int fd = -1;
                            switch (TryLock(pName, &fd)) {
                              case LOCK_TAKEN:
                                // Nobody held it; keep it for the SMEventCreate that follows.
                                if (NewHandle(pName, fd) != nullptr) outcome = "free";
                                break;
                              case LOCK_BUSY:
                                h = NewHandle(pName, -1);
                                outcome = "held elsewhere";
                                break;
                              case LOCK_ERROR:
                                break;
                            }
                          }
                        }
                        call.Args() = {{"name", Text(pName)}, {"outcome", outcome}};
                        call.SetStatus(h ? SM_STATUS_SUCCESS : SM_STATUS_FAILURE);
                        return h;
                      });
}

s32 SMEventDestroy(void *pHandle) {
  return qxw::Guarded(kLib, "SMEventDestroy", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    std::string name;
    EventHandle *h = static_cast<EventHandle *>(pHandle);
    if (h == nullptr) {
      status = SM_STATUS_NULL_ARGUMENT;
    } else if (Live().count(h) != 0) {
      name = h->name;
      Release(h);
      status = SM_STATUS_SUCCESS;
    }
    call.Args() = {{"name", name.empty() ? qxw::json() : qxw::json(name)}};
    return status;
  });
}

s32 SMEventClean(const astring *pName) {
  return qxw::Guarded(kLib, "SMEventClean", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
    s32 status = SM_STATUS_FAILURE;
    if (pName == nullptr || pName[0] == '\0') {
      status = SM_STATUS_NULL_ARGUMENT;
    } else {
      // Only this process's own hold is cleaned; another holder's is the kernel's to end.
      auto it = Held().find(pName);
      if (it != Held().end()) Release(it->second);
      status = SM_STATUS_SUCCESS;
    }
    call.Args() = {{"name", Text(pName)}};
    return status;
  });
}

}  // extern "C"
