/*
 * Hands the command line to `program_main` and returns its result.
 */
#include "app/entry.hpp"

int main(int argc, char** argv) { return korvane::app::program_main(argc, argv); }
