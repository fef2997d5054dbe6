/* The floor of a tool's start: a program that the loader starts with exactly the shared
 * libraries of the tool (the build links it after the tool with the tool's own list of
 * needed libraries) and that ends at once with the status of a bad command line. */
int main(void) { return 255; }
