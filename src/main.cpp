#include "commands/entry.hpp"

int main(int argc, char** argv) { return korvane::commands::program_main(argc, argv); }
