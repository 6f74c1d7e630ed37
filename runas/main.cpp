#include "runas/entry.hpp"

int main(int argc, char** argv) { return wendro::runas::runas_main(argc, argv); }
