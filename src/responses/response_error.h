// ResponseError: a response file that cannot be used. Its text names the file and what is wrong
// with it, ready to be shown as it stands; nothing has been rendered from the file by then.
#pragma once

#include <stdexcept>
#include <string>

namespace earstage {

struct ResponseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace earstage
