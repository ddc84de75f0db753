/*
 * Hands the command-line arguments to corvyn::run and returns its result as the process exit
 * status.
 */
#include "app/run.h"

int main(int argc, char** argv) { return corvyn::run(argc, argv); }
