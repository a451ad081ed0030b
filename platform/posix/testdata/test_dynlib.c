/* A tiny library for the dynamic-library tests. */
int PlatformTestAnswer(void) { return 42; }
