// zorv: the everyday program. Files to .zrv containers and back, pipes, the
// bare link stream, live links, every core.
#include <string_view>

#include "cli/files.h"
#include "cli/link_command.h"
#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "link") return zorv_cli::run_link(argc - 1, argv + 1);
  auto parsed = zorv_cli::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  zorv_cli::run_settings& s = std::get<zorv_cli::run_settings>(parsed);
  if (s.files.empty()) s.files.push_back("-");
  zorv_cli::install_signal_handlers();
  if (s.op == zorv_cli::operation::bench) return zorv_cli::run_bench(s) ? 0 : 1;
  if (s.op == zorv_cli::operation::list) zorv_cli::print_list_heading();
  // 1 after any error, else 2 after any warning, as gzip.
  bool failed = false, warned = false;
  for (const std::string& name : s.files) {
    const zorv_cli::outcome o = zorv_cli::run_file(s, name);
    failed = failed || o == zorv_cli::outcome::failed;
    warned = warned || o == zorv_cli::outcome::warning;
  }
  return failed ? 1 : warned ? 2 : 0;
}
