// The guard of every emulated call (qxcall.h).
#include "qxcall.h"

namespace qxw {

Call::Call(const char *pLib, const char *pName) : pLib_(pLib), pName_(pName) {
  delay_ = FaultDelay(pName);
  failed_ = FaultHit(pName);  // true as well when the scenario is unusable
}

Call::~Call() {
  try {
    if (delay_ > 0) args_["delay"] = delay_;
    Journal(pLib_, pName_, std::move(args_), status_);
  } catch (...) {
    // A record that cannot be built (no memory) is lost, as one that cannot be written.
  }
}

bool Call::FaultAgain() { return FaultHit(pName_); }

long long Call::FaultStatus(long long fallback) const { return qxw::FaultStatus(pName_, fallback); }

void Call::Abandon(long long status, const char *pWhy) {
  status_ = status;
  statusSet_ = true;
  try {
    args_["exception"] = pWhy;
  } catch (...) {
  }
}

}  // namespace qxw
