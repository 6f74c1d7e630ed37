#include "daemon/process_modes.hpp"

int main(int argc, char** argv) { return wendro::daemon::daemon_main(argc, argv); }
