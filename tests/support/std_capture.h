// What the process writes to standard output and standard error while a piece of test
// code runs, both streams going to one file as they do when a harness collects them.
#pragma once
#include <functional>
#include <string>

namespace test_support {

std::string captured_output(const std::function<void()>& body);

}  // namespace test_support
