// The guard of every emulated call: qxw::Guarded runs the body of an exported C function
// inside a qxw::Call, which applies the scenario's delay for the call, checks the scenario
// and counts the call against its fault, and at its end writes the call's journal record.
// Any exception the body throws (std::bad_alloc included) stops at the guard and becomes the
// call's documented failure, recorded as "exception" in the journal. Internal to platform/.
//
//   s32 SMMkDirExist(const astring *pDirectory) {
//     return qxw::Guarded("qxsupt", "SMMkDirExist", SM_STATUS_FAILURE, [&](qxw::Call &call) -> s32 {
//       call.Args()["directory"] = ...;
//       if (call.Failed()) return call.FaultStatus(SM_STATUS_FAILURE);
//       ...
//     });
//   }
#ifndef QXCALL_H
#define QXCALL_H

#include <new>
#include <type_traits>

#include "qxworld.h"

// Exported from libqxsupt.so.4, which carries the one world of a process for the other
// platform libraries and the tests; every other symbol of the world stays hidden.
#pragma GCC visibility push(default)
namespace qxw {

class Call {
 public:
  // Applies faults.<name>.delay, then counts this call of `name` against faults.<name>.
  Call(const char *pLib, const char *pName);
  // Writes {"lib", "call", <Args()>, "status"} (and "delay" when one was applied); never throws.
  ~Call();
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  // True when the scenario is unusable or faults.<name> makes this call fail.
  bool Failed() const { return failed_; }
  // Counts one more call of the name (an attempt inside this call) and tells whether it fails.
  bool FaultAgain();
  // The status a failing call returns: faults.<name>.status, else `fallback`.
  long long FaultStatus(long long fallback) const;
  const char *Name() const { return pName_; }

  // The record's fields; "status" is the call's result unless SetStatus() names another.
  json &Args() { return args_; }
  void SetStatus(long long status) {
    status_ = status;
    statusSet_ = true;
  }
  bool StatusSet() const { return statusSet_; }
  // Called by Guarded when the body threw: the result is `status`, with the reason recorded.
  void Abandon(long long status, const char *pWhy);

 private:
  const char *pLib_;
  const char *pName_;
  bool failed_ = true;
  bool statusSet_ = false;
  long long status_ = 0;
  double delay_ = 0;
  json args_ = json::object();
};
// The templates below are compiled into each library that uses them, and stay hidden there.
#pragma GCC visibility pop

// The record's status of a failed call: its result, or -1 for a call that returns a pointer.
template <typename R>
long long FailureStatus(R result) {
  if constexpr (std::is_integral_v<R>) {
    return static_cast<long long>(result);
  } else {
    return -1;
  }
}

// Runs `body(call)` under the guard and returns its result; `onException` when it throws.
// Integral results are the record's status unless the body set one.
template <typename R, typename Body>
R Guarded(const char *pLib, const char *pName, R onException, Body &&body) noexcept {
  try {
    Call call(pLib, pName);
    try {
      R result = body(call);
      if constexpr (std::is_integral_v<R>) {
        if (!call.StatusSet()) call.SetStatus(static_cast<long long>(result));
      }
      return result;
    } catch (const std::bad_alloc &) {
      call.Abandon(FailureStatus(onException), "out of memory");
    } catch (...) {
      call.Abandon(FailureStatus(onException), "internal error");
    }
  } catch (...) {
    // The guard itself could not be set up (no memory): the call fails unrecorded.
  }
  return onException;
}

// The same for calls that return nothing.
template <typename Body>
void GuardedVoid(const char *pLib, const char *pName, Body &&body) noexcept {
  try {
    Call call(pLib, pName);
    try {
      body(call);
    } catch (...) {
      call.Abandon(-1, "internal error");
    }
  } catch (...) {
  }
}

}  // namespace qxw

#endif
