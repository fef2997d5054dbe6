// Helper program of the harness's own tests: one small job per first argument, results on
// standard output.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

// main() picks one job from argv[1] and returns that job's result as the exit status: 2 for
// missing arguments or an unknown job, 1 when a file or the terminal cannot be opened. The jobs
// share no state but this flag, which the SIGINT handler sets and DoInterrupt() polls. Results go
// through stdio, except for the dialogue of DoAsk(), which goes straight to the terminal.
volatile sig_atomic_t g_interrupted = 0;

// Only stores to a volatile sig_atomic_t, which a signal handler may do at any moment; printing is
// left to the loop in DoInterrupt().
void OnInterrupt(int) { g_interrupted = 1; }

// Prints the seconds time() saw pass over a sleep of argv[2] seconds.
int DoSleep(int argc, char **argv) {
  if (argc < 3) return 2;
  time_t before = time(nullptr);
  sleep(static_cast<unsigned>(atoi(argv[2])));
  printf("elapsed %ld\n", static_cast<long>(time(nullptr) - before));
  return 0;
}

double Now(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double TimeOfDay() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Waits argv[2] seconds through sleep(), nanosleep() and usleep() (a third each) and prints
// the whole seconds each clock saw pass.
int DoClocks(int argc, char **argv) {
  if (argc < 3) return 2;
  // The first two calls get a third rounded down and usleep() the rest, a second at a time: 10
  // splits into 3, 3 and 4; 2 into 0, 0 and 2.
  int total = atoi(argv[2]);
  time_t t0 = time(nullptr);
  double tod0 = TimeOfDay(), real0 = Now(CLOCK_REALTIME), mono0 = Now(CLOCK_MONOTONIC);
  sleep(static_cast<unsigned>(total / 3));
  struct timespec ts = {total / 3, 0};
  nanosleep(&ts, nullptr);
  for (int i = 0; i < total - 2 * (total / 3); ++i) usleep(1000000);
  // Each difference is taken before the cast drops its fraction, so 2.99 seconds print as 2.
  printf("time %ld gettimeofday %ld realtime %ld monotonic %ld\n",
         static_cast<long>(time(nullptr) - t0), static_cast<long>(TimeOfDay() - tod0),
         static_cast<long>(Now(CLOCK_REALTIME) - real0),
         static_cast<long>(Now(CLOCK_MONOTONIC) - mono0));
  return 0;
}

int DoIds() {
  printf("uid=%d euid=%d gid=%d egid=%d\n", static_cast<int>(getuid()), static_cast<int>(geteuid()),
         static_cast<int>(getgid()), static_cast<int>(getegid()));
  return 0;
}

// Starts at 2 to skip the job name. The brackets make empty arguments and outer spaces visible.
int DoArgs(int argc, char **argv) {
  printf("argv0=%s\n", argv[0]);
  for (int i = 2; i < argc; ++i) printf("[%s]\n", argv[i]);
  return 0;
}

// A variable set to nothing prints "NAME=", one not in the environment "NAME unset".
int DoEnv(int argc, char **argv) {
  for (int i = 2; i < argc; ++i) {
    const char *value = getenv(argv[i]);
    if (value == nullptr)
      printf("%s unset\n", argv[i]);
    else
      printf("%s=%s\n", argv[i], value);
  }
  return 0;
}

int DoCat() {
  char buf[4096];
  ssize_t n;
  while ((n = read(0, buf, sizeof buf)) > 0) fwrite(buf, 1, static_cast<size_t>(n), stdout);
  return 0;
}

int DoWrite(int argc, char **argv) {
  if (argc < 4) return 2;
  FILE *f = fopen(argv[2], "w");
  if (f == nullptr) {
    printf("cannot write %s\n", argv[2]);
    return 1;
  }
  // fputs() adds no newline, so the file holds just the bytes of argv[3].
  fputs(argv[3], f);
  fclose(f);
  printf("wrote %s\n", argv[2]);
  return 0;
}

int DoRead(int argc, char **argv) {
  if (argc < 3) return 2;
  FILE *f = fopen(argv[2], "r");
  if (f == nullptr) {
    printf("missing %s\n", argv[2]);
    return 1;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
  fclose(f);
  return 0;
}

// Asks for a secret on /dev/tty with echo off, as the tools do, then reports it.
int DoAsk() {
  // The controlling terminal, reached even when standard input and output are redirected.
  int tty = open("/dev/tty", O_RDWR);
  if (tty < 0) {
    printf("no tty\n");
    return 1;
  }
  struct termios saved, quiet;
  tcgetattr(tty, &saved);
  quiet = saved;
  // Only ECHO is cleared: line mode stays as it was, and `saved` can restore the rest.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(tty, TCSANOW, &quiet);
  (void)!write(tty, "Secret: ", 8);
  char line[256];
  ssize_t n = read(tty, line, sizeof line - 1);
  tcsetattr(tty, TCSANOW, &saved);
  // At most 255 bytes were read, so the terminator fits; end of input or an error gives an empty
  // line.
  line[n > 0 ? n : 0] = '\0';
  line[strcspn(line, "\r\n")] = '\0';
  dprintf(tty, "\ngot %s\nPress enter: ", line);
  n = read(tty, line, sizeof line - 1);
  dprintf(tty, "bye\n");
  close(tty);
  return 0;
}

int DoTty() {
  int tty = open("/dev/tty", O_RDWR);
  printf(tty < 0 ? "no tty\n" : "tty\n");
  if (tty >= 0) close(tty);
  return 0;
}

// Waits for the terminal's interrupt; exits 130 when it came.
int DoInterrupt() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnInterrupt;
  // The handler must be in place before "waiting" is printed, since a reader of that line may send
  // SIGINT at once.
  sigaction(SIGINT, &sa, nullptr);
  printf("waiting\n");
  // Without the flush the line could sit in the stdio buffer while pause() blocks.
  fflush(stdout);
  while (!g_interrupted) pause();
  printf("interrupted\n");
  // The shell's convention for death by a signal: 128 plus 2, the number of SIGINT.
  return 130;
}

int DoCwd() {
  char buf[4096];
  printf("%s\n", getcwd(buf, sizeof buf) != nullptr ? buf : "?");
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string job = argc > 1 ? argv[1] : "";
  if (job == "sleep") return DoSleep(argc, argv);
  if (job == "clocks") return DoClocks(argc, argv);
  if (job == "ids") return DoIds();
  if (job == "args") return DoArgs(argc, argv);
  if (job == "env") return DoEnv(argc, argv);
  if (job == "cat") return DoCat();
  if (job == "write") return DoWrite(argc, argv);
  if (job == "read") return DoRead(argc, argv);
  if (job == "ask") return DoAsk();
  if (job == "tty") return DoTty();
  if (job == "interrupt") return DoInterrupt();
  if (job == "cwd") return DoCwd();
  if (job == "stderr") {
    fputs("to stderr\n", stderr);
    puts("to stdout");
    return 0;
  }
  // Without a number, "exit" falls through to the unknown job.
  if (job == "exit" && argc > 2) return atoi(argv[2]);
  if (job == "abort") abort();
  if (job == "hang") {
    // pause() returns after a handled signal, hence the loop.
    for (;;) pause();
  }
  printf("unknown job\n");
  return 2;
}
