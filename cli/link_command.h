// `zorv link`: one command at each end of a live link, both directions at
// once. argv[0] is "link"; returns the exit status.
#pragma once

namespace zorv_cli {

int run_link(int argc, char** argv);

}  // namespace zorv_cli
