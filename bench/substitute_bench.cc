// Substitution speed of an HTML page: 64 KiB with 100 variable references, 30 variables
// in the list (about what a served page carries).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "util/variables.h"

static void BM_substitute_64k_page(benchmark::State& state) {
  VariableList list;
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("variable_" + std::to_string(i));
  for (const std::string& name : names) add_variable(&list, name.c_str(), "value", 0, 0);
  std::string page;
  for (int i = 0; page.size() < 65536; ++i) {
    page += std::string(640, 'x');
    page += (i % 2 == 0) ? "$variable_7" : "$unknown";
  }
  page.resize(65536);
  std::vector<char> out(2 * page.size());
  for (auto _ : state) {
    size_t n = substitute_variables(&list, page.data(), page.size(), out.data(), out.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  clear_variables(&list);
}
BENCHMARK(BM_substitute_64k_page);
