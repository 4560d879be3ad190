#pragma once

#include "main/handlers.h"

namespace driver {

// Parses the command line and runs exactly one handler. A parse that ends the
// run (help, usage error) comes back as its exit status.
handlers::HandlerResult run(int argc, char** argv);

}  // namespace driver
