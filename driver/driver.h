// The program: start-up, command line, run mode, exit status.
#pragma once

namespace fenk {

int run_fenk(int argc, char** argv);

}  // namespace fenk
