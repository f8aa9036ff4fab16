// korvexctl entry point.
#include <cstdio>

int main() {
  std::puts("korvexctl: not yet wired");
  return 1;
}
