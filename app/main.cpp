// The quick desk program. Until the bar window is built this shows what the program would
// start with: where its settings live and the eight order templates they hold.
#include <cstdio>
#include <exception>

#include "uQuickDeskINIFiles.h"
#include "uQuickDeskOrders.h"

int main() {
  try {
    std::printf("Quick Desk: settings file %s\n", GetINIFile().FileName().c_str());
    GetOrders().LoadSettings();
    for (int i = 0; i < GetOrders().Count(); ++i)
      std::printf("  button %d: %s\n", i + 1, GetOrderCaption(i).c_str());
    std::printf("The bar window is not built yet.\n");
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "quickdesk: %s\n", e.what());
    return 1;
  }
}
