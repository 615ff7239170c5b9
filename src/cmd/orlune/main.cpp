/*
 * Passes the command line to orlune::Main and exits with its result.
 */
#include "cmd/orlune/app.h"

int main(int argc, char** argv) {
  return orlune::Main(argc, argv);
}
