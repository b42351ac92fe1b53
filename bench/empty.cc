// An empty C++ program linked as d88cut is (the C++ runtime in it, the C
// library shared, the same hardening), with what every run of the tools
// has: a vector of strings and a handler for memory that runs out. What the
// runtime costs a run before it does anything.
#include <new>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    return args.empty() ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}
