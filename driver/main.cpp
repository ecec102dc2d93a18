/*
 * Hands the arguments to run_fenk and returns its exit status.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return fenk::run_fenk(argc, argv); }
