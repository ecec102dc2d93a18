#include "driver/driver.h"

#include <cstdio>

namespace fenk {

int run_fenk(int, char**) {
  std::fputs("fenk: not yet assembled\n", stderr);
  return 1;
}

}  // namespace fenk
