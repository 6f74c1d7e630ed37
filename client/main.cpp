#include "client/async_main.hpp"
#include "client/run_command.hpp"

int main(int argc, char** argv) { return wendro::client::client_main(argc, argv, &wendro::client::run_command); }
