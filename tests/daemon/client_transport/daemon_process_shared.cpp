// The daemon process fixture of the start-up tests, built into this program as well.
#include "tests/daemon/startup/daemon_process.cpp"
