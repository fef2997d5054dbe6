// Probe platform library of the integrity tests: loaded from the tool set's lib directory.
extern "C" const char *QXHProbeGreeting(void) { return "probe ok"; }
