// earstage: renders sound files for headphones with the earstage virtualizer.
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  return earstage::cli::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
