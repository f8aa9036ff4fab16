// korvexd entry point.
#include <cstdio>

int main() {
  std::puts("korvexd: not yet wired");
  return 1;
}
