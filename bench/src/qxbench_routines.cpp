// In-process figures of the bounded routines beside the C library calls an administrator's
// code would otherwise use. Both sides of a pair copy, append, format or fill the same bytes
// in the same buffers, so the ratio of their times is the price of the bounds checks.
//
// The two sides are timed in turns inside one benchmark: each iteration runs a batch of
// calls of one side and then a batch of the other (the order alternating), each batch timed
// with the time-stamp counter. A shared machine's slow phases so fall on both sides alike,
// and the ratio is taken within microseconds instead of across separate runs.
//
// Names: "<figure>/<arg>", arg the bytes written (terminator included) or the format case.
// Counters: "ratio" (ours / libc), "ours_time" and "libc_time" (seconds per call).
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <stdio.h>
#include <string.h>

#include "qxisocppsecurecompat.h"

namespace {

// The destination is always larger than any text, so every call succeeds.
constexpr size_t kDestSize = 8192;

// Every benchmark works on the same two buffers, so both sides of a pair see the same
// alignment (the speed of a block copy depends on it) and the same cache lines. Both are
// 64-byte aligned, and the destination starts 1 KiB past a 4 KiB boundary: a destination at
// the source's offset within a page makes loads wait on unrelated stores and would measure
// that instead of the copy.
constexpr size_t kDestOffset = 1024;
alignas(4096) char g_area[2 * kDestSize + kDestOffset];
char *const g_src = g_area;
char *const g_dst = g_area + kDestSize + kDestOffset;

// The pointer as a value the compiler cannot follow back to its buffer, so that it makes
// no assumptions about the buffers of a call (both sides get the same opaque pointers).
template <typename T>
T *Opaque(T *p) {
  asm volatile("" : "+r"(p));
  return p;
}

// Puts a text of len characters and a terminator into g_src; returns it.
const char *MakeText(size_t len) {
  for (size_t i = 0; i < len; i++) g_src[i] = static_cast<char>('a' + i % 26);
  g_src[len] = '\0';
  return Opaque(g_src);
}

// Calls per timed batch: long enough that reading the counter is a small part of it.
constexpr int kBatch = 128;

// Times ours() and libc() in alternating batches; sets the counters of the pair.
template <typename Ours, typename Libc>
void TimePair(benchmark::State &state, Ours ours, Libc libc) {
  unsigned long long oursTicks = 0;
  unsigned long long libcTicks = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      bool runOurs = (side == 0) == oursFirst;
      unsigned long long t0 = __rdtsc();
      if (runOurs) {
        for (int i = 0; i < kBatch; i++) ours();
      } else {
        for (int i = 0; i < kBatch; i++) libc();
      }
      unsigned long long ticks = __rdtsc() - t0;
      (runOurs ? oursTicks : libcTicks) += ticks;
    }
    oursFirst = !oursFirst;
  }
  // Seconds per call: the benchmark's time shared out in proportion to the ticks (an
  // inverted rate: the elapsed seconds divided by the value given).
  double total = static_cast<double>(oursTicks + libcTicks);
  double calls = static_cast<double>(state.iterations()) * kBatch;
  const auto kPerCall = benchmark::Counter::kIsRate | benchmark::Counter::kInvert;
  if (oursTicks > 0 && libcTicks > 0) {
    state.counters["ours_time"] =
        benchmark::Counter(calls / (static_cast<double>(oursTicks) / total), kPerCall);
    state.counters["libc_time"] =
        benchmark::Counter(calls / (static_cast<double>(libcTicks) / total), kPerCall);
  }
  state.counters["ratio"] =
      libcTicks > 0 ? static_cast<double>(oursTicks) / static_cast<double>(libcTicks) : 0;
}

// strcpy_s against the copy that checks the length by hand: strlen, then memcpy.
void Strcpy(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  const char *pSrc = MakeText(size - 1);
  char *pDst = Opaque(g_dst);
  TimePair(
      state,
      [=] {
        benchmark::DoNotOptimize(pSrc);
        benchmark::DoNotOptimize(strcpy_s(pDst, kDestSize, pSrc));
        benchmark::ClobberMemory();
      },
      [=] {
        benchmark::DoNotOptimize(pSrc);
        size_t len = strlen(pSrc);
        int status = 34;
        if (len < kDestSize) {
          memcpy(pDst, pSrc, len + 1);
          status = 0;
        }
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
      });
}

// Appending: the destination holds the first half of the text, the source the second half
// (count = its length); the destination is cut back to its first half before each call.
void Strncat(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  size_t keep = (size - 1) / 2;
  size_t count = size - 1 - keep;
  const char *pSrc = MakeText(count);
  char *pDst = Opaque(g_dst);
  memset(pDst, 'z', keep);
  pDst[keep] = '\0';
  TimePair(
      state,
      [=] {
        pDst[keep] = '\0';
        benchmark::DoNotOptimize(pSrc);
        benchmark::DoNotOptimize(strncat_s(pDst, kDestSize, pSrc, count));
        benchmark::ClobberMemory();
      },
      [=] {
        pDst[keep] = '\0';
        benchmark::DoNotOptimize(pSrc);
        benchmark::DoNotOptimize(strncat(pDst, pSrc, count));
        benchmark::ClobberMemory();
      });
}

void Memcpy(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  const char *pSrc = MakeText(size);
  char *pDst = Opaque(g_dst);
  TimePair(
      state,
      [=] {
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(HSAmemcpy_s(pDst, kDestSize, pSrc, size));
        benchmark::ClobberMemory();
      },
      [=] {
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(memcpy(pDst, pSrc, size));
        benchmark::ClobberMemory();
      });
}

// Filling: HSAmemset_s stores byte by byte through a volatile pointer by its definition;
// explicit_bzero is the C library's fill that the compiler may not drop either.
void Memset(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0));
  char *pDst = Opaque(g_dst);
  TimePair(
      state,
      [=] {
        benchmark::DoNotOptimize(size);
        benchmark::DoNotOptimize(HSAmemset_s(pDst, kDestSize, 0, size));
        benchmark::ClobberMemory();
      },
      [=] {
        benchmark::DoNotOptimize(size);
        explicit_bzero(pDst, size);
        benchmark::ClobberMemory();
      });
}

// Formatting, with the texts the tools form: an INI path from the install directory, a
// destination path from a directory and a file name, a numbered status line.
enum FormatCase { kFormatIniPath, kFormatDestPath, kFormatStatusLine, kFormatCaseCount };

const char *const kInstallDir = "/opt/qxhsa/hsa";
const char *const kUserDir = "/var/log/collections";
const char *const kFileName = "TSR20261220203000_ABCDEFG.zip";

// The bound of every formatting call: the tools' usual path buffer.
constexpr size_t kFormatBound = 256;

int FormatOurs(char *pBuf, int which) {
  switch (which) {
    case kFormatIniPath:
      return sprintf_s(pBuf, kFormatBound, "%s%c%s%c%s", kInstallDir, '/', "ini", '/',
                       "qxhsady64.ini");
    case kFormatDestPath:
      return sprintf_s(pBuf, kFormatBound, "%s/%s", kUserDir, kFileName);
    default:
      return sprintf_s(pBuf, kFormatBound, "FAILURE: %x status %d", 0xc1u, -1);
  }
}

int FormatOursCounted(char *pBuf, int which) {
  switch (which) {
    case kFormatIniPath:
      return _snprintf_s(pBuf, kFormatBound, kFormatBound, "%s%c%s%c%s", kInstallDir, '/', "ini",
                         '/', "qxhsady64.ini");
    case kFormatDestPath:
      return _snprintf_s(pBuf, kFormatBound, kFormatBound, "%s/%s", kUserDir, kFileName);
    default:
      return _snprintf_s(pBuf, kFormatBound, kFormatBound, "FAILURE: %x status %d", 0xc1u, -1);
  }
}

int FormatLibc(char *pBuf, int which) {
  switch (which) {
    case kFormatIniPath:
      return snprintf(pBuf, kFormatBound, "%s%c%s%c%s", kInstallDir, '/', "ini", '/',
                      "qxhsady64.ini");
    case kFormatDestPath:
      return snprintf(pBuf, kFormatBound, "%s/%s", kUserDir, kFileName);
    default:
      return snprintf(pBuf, kFormatBound, "FAILURE: %x status %d", 0xc1u, -1);
  }
}

template <int (*Format)(char *, int)>
void FormatPair(benchmark::State &state) {
  int which = static_cast<int>(state.range(0));
  char *pBuf = Opaque(g_dst);
  TimePair(
      state,
      [=] {
        benchmark::DoNotOptimize(which);
        benchmark::DoNotOptimize(Format(pBuf, which));
        benchmark::ClobberMemory();
      },
      [=] {
        benchmark::DoNotOptimize(which);
        benchmark::DoNotOptimize(FormatLibc(pBuf, which));
        benchmark::ClobberMemory();
      });
}

void CopySizes(benchmark::internal::Benchmark *b) {
  for (int64_t size : {16, 64, 256, 1024, 4096}) b->Arg(size);
}

void FormatCases(benchmark::internal::Benchmark *b) {
  for (int64_t which = 0; which < kFormatCaseCount; which++) b->Arg(which);
}

}  // namespace

BENCHMARK(Strcpy)->Name("strcpy_s")->Apply(CopySizes);
BENCHMARK(Strncat)->Name("strncat_s")->Apply(CopySizes);
BENCHMARK(Memcpy)->Name("HSAmemcpy_s")->Apply(CopySizes);
BENCHMARK(Memset)->Name("HSAmemset_s")->Apply(CopySizes);
BENCHMARK(FormatPair<FormatOurs>)->Name("sprintf_s")->Apply(FormatCases);
BENCHMARK(FormatPair<FormatOursCounted>)->Name("_snprintf_s")->Apply(FormatCases);

BENCHMARK_MAIN();
