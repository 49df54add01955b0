// The fuzz targets as ordinary programs: without the fuzzing compiler each
// target links this main, which runs the target once over every file of the
// directories (or files) it is given, so the normal test run replays the
// committed corpus and every past finding. A failed property aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void run_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    std::exit(1);
  }
  // An empty vector's data() may be null; the fuzzer hands a valid pointer.
  static const uint8_t none = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
}

}  // namespace

// Directories that do not exist are skipped (a target may have no findings
// yet), but a run that finds no file at all fails: the corpus went missing.
int main(int argc, char** argv) {
  size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      run_file(path);
      ++files;
      continue;
    }
    if (!std::filesystem::is_directory(path, ec)) continue;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    for (const auto& file : found) {
      run_file(file);
      ++files;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", files);
  return files == 0 ? 1 : 0;
}
